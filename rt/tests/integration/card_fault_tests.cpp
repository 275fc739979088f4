// A card that misbehaves: no answer, a late answer, a corrupt answer, a lost
// link. No call waits past its time-out, and a call without one ends when the
// link goes.

#include <future>
#include <string>
#include <thread>

#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration {
namespace {

using namespace std::chrono_literals;

constexpr tirmrtStatus k_task_timeout = 0x80300405;
constexpr tirmrtStatus k_task_failed = 0x8030040c;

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
        EXPECT_LT(ms_since(start), 1000);
        // The card is well again and a late answer of before is not taken for this one.
        std::this_thread::sleep_for(c.fault.delay_ms * 1ms);
        ASSERT_EQ(shell("cat /proc/tm_proc/uid", &output), TIRM_SUCC);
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
    ASSERT_EQ(creating.wait_for(3s), std::future_status::ready);
    // The stream is made; only its announcement failed.
    EXPECT_EQ(creating.get(), TIRM_SUCC);
    EXPECT_LT(ms_since(start), 3000);
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output, 1000), k_task_failed);
}

}  // namespace
}  // namespace tirm::rt::integration
