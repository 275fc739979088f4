// A card that misbehaves: no answer, a late answer, a corrupt answer, a lost
// link. No call waits past its time-out, and a call without one ends when the
// link goes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration::card_fault_tests {
namespace {

using namespace std::chrono_literals;

constexpr tirmrtStatus k_task_timeout = 0x80300405;
constexpr tirmrtStatus k_task_failed = 0x8030040c;

// What a call on a thread of its own returned, waited for at most `limit`. A
// call that has not returned by then fails the test, and the program ends at
// once with that report: nothing takes the call's thread back, and the
// future would wait for it for ever when it goes.
template <typename T>
T returned_within(std::future<T>& running, std::chrono::milliseconds limit) {
    if (running.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return within " << limit.count()
                      << " ms; the program ends here";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    return running.get();
}

sim::card::fault fault_of(sim::card::fault_kind kind, std::uint32_t delay_ms = 0,
                          std::uint32_t length = 0) {
    sim::card::fault f;
    f.kind = kind;
    f.delay_ms = delay_ms;
    f.length = length;
    return f;
}

class card_faults : public one_card {
  protected:
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    }
};

TEST_F(card_faults, EachBadAnswerEndsTheCallWithinItsTimeOut) {
    struct expectation {
        const char* name;
        sim::card::fault fault;
        tirmrtStatus status;
    };
    const expectation cases[] = {
        {"no answer", fault_of(sim::card::fault_kind::drop), k_task_timeout},
        {"too late", fault_of(sim::card::fault_kind::delay, 1200), k_task_timeout},
        {"other sequence number", fault_of(sim::card::fault_kind::corrupt_seq), k_task_timeout},
        {"header only", fault_of(sim::card::fault_kind::truncate, 0, 28), k_task_timeout},
        {"cut envelope", fault_of(sim::card::fault_kind::truncate, 0, 40), 0x80300909},
        {"other command", fault_of(sim::card::fault_kind::corrupt_cmd), 0x8030090a},
        {"other API", fault_of(sim::card::fault_kind::corrupt_api), 0x80300909},
    };
    for (const expectation& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim::card::set_fault(1, c.fault));
        const auto start = clock_type::now();
        std::string output;
        EXPECT_EQ(shell(k_version_cmd, &output, 300), c.status);
        // Its own time-out ends it: a margin for a loaded machine, while a late
        // answer that was waited for would show in the status.
        EXPECT_LT(ms_since(start), 300 + 2000);
        // The card is well again and a late answer of before is not taken for
        // this one, which waits behind it on the card's stream.
        ASSERT_EQ(shell("cat /proc/tm_proc/uid", &output, -1), TIRM_SUCC);
        EXPECT_EQ(output, "tm_uid: 0x7e110001\n");
    }
}

TEST_F(card_faults, LateAnswerWithinTheTimeOutIsTaken) {
    ASSERT_TRUE(sim::card::set_fault(1, fault_of(sim::card::fault_kind::delay, 200)));
    std::string output;
    EXPECT_EQ(shell("cat /proc/tm_proc/uid", &output, 2000), TIRM_SUCC);
    EXPECT_EQ(output, "tm_uid: 0x7e110001\n");
}

TEST_F(card_faults, LostLinkEndsACallWithoutTimeOut) {
    ASSERT_TRUE(sim::card::set_fault(1, fault_of(sim::card::fault_kind::lose_link)));
    const auto start = clock_type::now();
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output, -1), k_task_failed);
    EXPECT_LT(ms_since(start), 3000);
    // Every later call fails at once.
    EXPECT_EQ(shell(k_version_cmd, &output, -1), k_task_failed);
}

TEST_F(card_faults, LinkWatchReleasesACallThatGetsNoAnswer) {
    sim::card::fault silent = fault_of(sim::card::fault_kind::drop);
    silent.answers = 0;
    ASSERT_TRUE(sim::card::set_fault(1, silent));
    tirmrtContext context = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&context), TIRM_SUCC);
    // Announcing a stream waits for the card without a time-out.
    auto creating = std::async(std::launch::async, [context] {
        tirmrtSetCurrentContext(context);
        tirmrtStream stream = nullptr;
        return tirmrtCreateStream(&stream);
    });
    EXPECT_EQ(creating.wait_for(300ms), std::future_status::timeout);
    const auto start = clock_type::now();
    ASSERT_TRUE(sim::driver::instance().set_link_alive(1, false));
    // The stream is made; only its announcement failed.
    EXPECT_EQ(returned_within(creating, 3s), TIRM_SUCC);
    EXPECT_LT(ms_since(start), 3000);
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output, 1000), k_task_failed);
}

// The calls of the memory, event and stream-sync and latency services under
// each fault kind. A call whose wait has no limit meets only the faults that
// still let an answer through (a withheld answer would hold it for ever); the
// stream sync, which has a limit, meets them all. A fault is for one answer:
// the card serves the next call soundly.
using kind = sim::card::fault_kind;
constexpr tirmrtStatus k_memory_decode = 0x80300509;
constexpr tirmrtStatus k_memory_other_api = 0x8030050a;
constexpr tirmrtStatus k_latency_decode = 0x80300909;
constexpr tirmrtStatus k_control_decode = 0x80300909;
constexpr tirmrtStatus k_control_other_cmd = 0x8030090a;
constexpr std::uint32_t k_bytes = 4096;

struct fault_case {
    const char* name;
    sim::card::fault fault;
    tirmrtStatus status;
};

// Runs the call with a hang guard: a call that waits for ever fails the test
// and ends the program instead of holding it.
template <typename Call>
tirmrtStatus guarded_call(Call call) {
    auto running = std::async(std::launch::async, call);
    return returned_within(running, test::k_wait_limit);
}

class fault_coverage : public card_faults {
  protected:
    void SetUp() override {
        card_faults::SetUp();
        ASSERT_EQ(tirmrtGetCurrentContext(&context), TIRM_SUCC);
        ASSERT_EQ(tirmrtMalloc(&card_memory, k_bytes, 0), TIRM_SUCC);
        ASSERT_EQ(tirmrtCreateEvent(&event), TIRM_SUCC);
        ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    }
    void TearDown() override {
        sim::card::clear_fault(1);
        if (driver_link_alive()) {
            EXPECT_EQ(tirmrtDestroyStream(stream), TIRM_SUCC);
            EXPECT_EQ(tirmrtDestroyEvent(event), TIRM_SUCC);
            EXPECT_EQ(tirmrtFree(card_memory), TIRM_SUCC);
        }
        card_faults::TearDown();
    }
    static bool driver_link_alive() { return sim::driver::instance().link_alive(1); }

    // The call on a thread of its own, on this test's context.
    template <typename Call>
    tirmrtStatus on_context(Call call) {
        return guarded_call([this, call] {
            tirmrtSetDevice(1);
            tirmrtSetCurrentContext(context);
            return call();
        });
    }
    tirmrtStatus memset_card(std::uint8_t value) {
        return on_context([this, value] { return tirmrtMemset(card_memory, value, k_bytes); });
    }
    // A raw copy that went through returns once the card has taken it too (a
    // moment after the host's copy), so that a fault armed next is not used up
    // by it.
    tirmrtStatus raw_copy(void* to, const void* from, tirmrtMemcpyKind kind) {
        const std::uint64_t copies = card_state(1).copies;
        const tirmrtStatus status =
            on_context([to, from, kind] { return tirmrtMemcpy(to, from, k_bytes, kind); });
        if (status == TIRM_SUCC) {
            EXPECT_TRUE(eventually([copies] { return card_state(1).copies == copies + 1; }));
        }
        return status;
    }
    tirmrtStatus copy_to_card(const std::vector<std::uint8_t>& bytes) {
        return raw_copy(card_memory, bytes.data(), TIRM_MEMCPY_HOST_TO_DEVICE);
    }
    std::vector<std::uint8_t> read_card() {
        std::vector<std::uint8_t> bytes(k_bytes);
        EXPECT_EQ(raw_copy(bytes.data(), card_memory, TIRM_MEMCPY_DEVICE_TO_HOST), TIRM_SUCC);
        return bytes;
    }
    // The event and the stream are made before a fault is armed: making them
    // waits for the card without a limit.
    tirmrtStatus record_and_sync(std::int32_t limit_ms) {
        return on_context([this, limit_ms] {
            const tirmrtStatus status = tirmrtRecordEvent(event, stream);
            return status != TIRM_SUCC ? status
                                       : tirmrtSynchronizeStreamWithTimeout(stream, limit_ms);
        });
    }
    tirmrtStatus loopback() {
        return on_context([] {
            const std::vector<std::uint8_t> data(2048, 0x3C);
            return tirmrtLatencyLoopback(data.data(), static_cast<std::uint32_t>(data.size()), true,
                                         -1);
        });
    }
    // Arms the fault, runs the call, then the sound call after it, which must
    // succeed (a late answer of before carries another sequence number).
    template <typename Call, typename Sound>
    void run_cases(const std::vector<fault_case>& cases, Call call, Sound sound) {
        for (const fault_case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(sim::card::set_fault(1, c.fault));
            EXPECT_EQ(call(), c.status);
            sim::card::clear_fault(1);
            EXPECT_EQ(sound(), TIRM_SUCC);
        }
    }
    template <typename Call>
    void run_cases(const std::vector<fault_case>& cases, Call call) {
        run_cases(cases, call, call);
    }

    tirmrtContext context = nullptr;
    void* card_memory = nullptr;
    tirmrtEvent event = nullptr;
    tirmrtStream stream = nullptr;
};

TEST_F(fault_coverage, MemsetUnderFaultsThatLetAnAnswerThrough) {
    run_cases({{"late", fault_of(kind::delay, 100), TIRM_SUCC},
               {"cut envelope", fault_of(kind::truncate, 0, 40), k_memory_decode},
               {"other API", fault_of(kind::corrupt_api), k_memory_other_api},
               {"other command", fault_of(kind::corrupt_cmd), TIRM_SUCC}},
              [this] { return memset_card(0x11); });
    EXPECT_EQ(read_card(), std::vector<std::uint8_t>(k_bytes, 0x11));
}

TEST_F(fault_coverage, RecordAndSyncUnderEveryFault) {
    run_cases(
        {{"no answer", fault_of(kind::drop), k_task_timeout},
         {"late within the limit", fault_of(kind::delay, 100), TIRM_SUCC},
         {"too late", fault_of(kind::delay, 600), k_task_timeout},
         {"other sequence number", fault_of(kind::corrupt_seq), k_task_timeout},
         {"header only", fault_of(kind::truncate, 0, 28), k_task_timeout},
         {"cut envelope", fault_of(kind::truncate, 0, 40), k_control_decode},
         {"other API", fault_of(kind::corrupt_api), k_control_decode},
         {"other command", fault_of(kind::corrupt_cmd), k_control_other_cmd}},
        [this] { return record_and_sync(300); },
        // A late answer holds the stream's later work: the sound sync may
        // wait behind it.
        [this] { return record_and_sync(-1); });
}

TEST_F(fault_coverage, LoopbackUnderFaultsThatLetAnAnswerThrough) {
    run_cases({{"late", fault_of(kind::delay, 100), TIRM_SUCC},
               {"cut envelope", fault_of(kind::truncate, 0, 40), k_latency_decode},
               {"other API", fault_of(kind::corrupt_api), k_latency_decode},
               {"other command", fault_of(kind::corrupt_cmd), TIRM_SUCC}},
              [this] { return loopback(); });
}

// A raw copy has no answer: it runs unchanged under every kind and uses up the
// fault, so the call after it is served soundly.
TEST_F(fault_coverage, CopyUsesUpEveryFault) {
    std::vector<std::uint8_t> bytes(k_bytes);
    std::uint8_t value = 1;
    for (const kind k : {kind::drop, kind::delay, kind::truncate, kind::corrupt_api,
                         kind::corrupt_cmd, kind::corrupt_seq, kind::lose_link}) {
        SCOPED_TRACE(static_cast<int>(k));
        std::fill(bytes.begin(), bytes.end(), value++);
        ASSERT_TRUE(sim::card::set_fault(1, fault_of(k, 2000, 10)));
        EXPECT_EQ(copy_to_card(bytes), TIRM_SUCC);
        EXPECT_EQ(read_card(), bytes);
        EXPECT_TRUE(driver_link_alive());
    }
}

// A lost link ends each call, with or without a time-out, and the calls after it.
TEST_F(fault_coverage, LostLinkEndsEachCall) {
    const std::function<tirmrtStatus()> calls[] = {[this] { return memset_card(0x22); },
                                                   [this] { return record_and_sync(-1); },
                                                   [this] { return loopback(); }};
    // The card keeps its memory, which cannot be freed once the link is down:
    // it goes first. Each call ends at the lost link, whatever the card makes
    // of the freed address.
    ASSERT_EQ(tirmrtFree(card_memory), TIRM_SUCC);
    ASSERT_TRUE(sim::card::set_fault(1, fault_of(kind::lose_link)));
    EXPECT_EQ(calls[0](), k_task_failed);
    for (const auto& call : calls) {
        EXPECT_EQ(call(), k_task_failed);
    }
    std::vector<std::uint8_t> bytes(k_bytes);
    EXPECT_EQ(copy_to_card(bytes), k_task_failed);
}

}  // namespace
}  // namespace tirm::rt::integration::card_fault_tests
