// The latency loopback against a simulated card: the echo in each send mode,
// with and without the content check.

#include <cstdint>
#include <thread>
#include <vector>

#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration::latency_tests {
namespace {

using tirm::test::pattern;

// Sends host bytes to the simulated card with tirmrtLatencyLoopback and judges each call by the
// status it returns. The fixture makes card 1 current on the test's thread, which gives the calls
// there a context; the threaded test creates one context per worker instead. The last test runs on
// the bare one_card fixture, without tirmrtSetDevice, and expects this status.
constexpr tirmrtStatus k_no_context = 0x80300284;

class latency_loopback : public one_card {
  protected:
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    }
};

TEST_F(latency_loopback, EchoesEverySizeInItsSendModes) {
    struct round_trip {
        std::uint32_t size;
        std::int32_t mode;
    };
    // One message holds small packages only; framed and automatic take any size,
    // and the automatic mode goes framed already somewhat below 1024 bytes.
    const round_trip cases[] = {{1, 0},     {512, 0},     {1, 1},       {1000, 1},
                                {4096, 1},  {1 << 20, 1}, {8 << 20, 1}, {1, -1},
                                {1000, -1}, {4096, -1},   {8 << 20, -1}};
    for (const round_trip& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in mode " << c.mode);
        const std::vector<std::uint8_t> data = pattern(c.size, 7);
        EXPECT_EQ(tirmrtLatencyLoopback(data.data(), c.size, true, c.mode), TIRM_SUCC);
        EXPECT_EQ(tirmrtLatencyLoopback(data.data(), c.size, false, c.mode), TIRM_SUCC);
    }
}

TEST_F(latency_loopback, EmptyLoopbackSucceeds) {
    EXPECT_EQ(tirmrtLatencyLoopback(nullptr, 0, true, 0), TIRM_SUCC);
    EXPECT_EQ(tirmrtLatencyLoopback(nullptr, 0, false, -1), TIRM_SUCC);
}

TEST_F(latency_loopback, NullBytesWithASizeGetNoEcho) {
    // A null pointer passes with size 0, as above, but not with 16 bytes to send, even with the
    // content check off.
    EXPECT_EQ(tirmrtLatencyLoopback(nullptr, 16, false, 0), 0x80300981u);
}

TEST_F(latency_loopback, LostLinkEndsTheWait) {
    sim::card::fault f;
    f.kind = sim::card::fault_kind::lose_link;
    ASSERT_TRUE(sim::card::set_fault(1, f));
    const std::vector<std::uint8_t> data = pattern(64, 7);
    EXPECT_NE(tirmrtLatencyLoopback(data.data(), 64, true, 1), TIRM_SUCC);
}

TEST_F(latency_loopback, ThreadsEchoOnTheirOwnContexts) {
    constexpr int k_threads = 4;
    // 1 is not success, so a slot that its thread never wrote fails the comparison at the end.
    std::vector<tirmrtStatus> results(k_threads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // Captured by value, t stays the thread's own number while the loop counts on. Each thread
        // writes its own slot alone, so the vector needs no lock.
        threads.emplace_back([&results, t] {
            tirmrtContext context = nullptr;
            results[t] = tirmrtCreateContext(&context, 1);
            const std::vector<std::uint8_t> data = pattern(4096 + t, 7);
            // A failed context creation skips the loop and the first failed echo ends it, so the
            // slot keeps that status.
            for (int i = 0; i < 20 && results[t] == TIRM_SUCC; ++i) {
                results[t] = tirmrtLatencyLoopback(data.data(), 4096 + t, true, -1);
            }
            if (context != nullptr) {
                tirmrtDestroyContext(context);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(results, std::vector<tirmrtStatus>(k_threads, TIRM_SUCC));
}

using latency_without_card = one_card;

TEST_F(latency_without_card, NeedsACurrentContext) {
    const std::uint8_t byte = 1;
    // The same size and mode succeed above with a context, so the missing context decides the
    // answer.
    EXPECT_EQ(tirmrtLatencyLoopback(&byte, 1, true, 0), k_no_context);
}

}  // namespace
}  // namespace tirm::rt::integration::latency_tests
