#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <unistd.h>

#include "tirm/pcie/dma.h"
#include "tirm/pcie/msg.h"
#include "tirm/sim/fabric.h"
#include "tirm/test/wait.h"

namespace {

namespace fabric = tirm::sim::fabric;
using tirm::test::eventually;

constexpr std::int32_t k_host = 1;
constexpr std::int32_t k_card = 0;

// Each test uses its own port so that links never carry over.
class ports_test : public ::testing::Test {
  protected:
    void open_both(std::uint32_t p) {
        port = p;
        ASSERT_EQ(TM_PCIe_OpenMsgPort(k_card, port), 0);
        ASSERT_EQ(TM_PCIe_OpenMsgPort(k_host, port), 0);
    }
    void TearDown() override {
        TM_PCIe_CloseMsgPort(k_host, port);
        TM_PCIe_CloseMsgPort(k_card, port);
    }
    std::uint32_t port = 0;
};

TEST_F(ports_test, messages_travel_both_ways_and_keep_their_boundaries) {
    open_both(9000);
    ASSERT_EQ(TM_PCIe_WriteMsg(k_host, port, "ping", 4), 0);
    ASSERT_EQ(TM_PCIe_WriteMsg(k_host, port, "second", 6), 0);
    ASSERT_EQ(TM_PCIe_WriteMsg(k_card, port, "pong!", 5), 0);
    char buffer[16] = {};
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), 0), 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, 3, 0), 3);  // rest of the message dropped
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 0), 5);
    EXPECT_EQ(std::memcmp(buffer, "pong!", 5), 0);
}

TEST_F(ports_test, read_times_out_with_zero) {
    open_both(9001);
    char buffer[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(ports_test, close_wakes_a_blocked_read_and_hangs_up_on_the_peer) {
    open_both(9002);
    std::int64_t blocked = 0;
    std::thread reader([&] {
        char buffer[4];
        blocked = TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), -1);
    });
    ASSERT_TRUE(
        eventually([this] { return fabric::waiting_reads(fabric::side::host, port) == 1; }));
    ASSERT_EQ(TM_PCIe_WriteMsg(k_host, port, "last", 4), 0);
    TM_PCIe_CloseMsgPort(k_host, port);
    reader.join();
    EXPECT_EQ(blocked, -3);
    char buffer[8];
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), -1), 4);  // queued first
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), -1), -4);
    EXPECT_EQ(TM_PCIe_WriteMsg(k_card, port, "x", 1), -4);
    EXPECT_EQ(TM_PCIe_WriteMsg(k_host, port, "x", 1), -3);
}

TEST_F(ports_test, opening_discards_stale_messages_and_clears_a_hang_up) {
    open_both(9003);
    ASSERT_EQ(TM_PCIe_WriteMsg(k_card, port, "stale", 5), 0);
    TM_PCIe_CloseMsgPort(k_host, port);
    ASSERT_EQ(TM_PCIe_OpenMsgPort(k_host, port), 0);
    char buffer[8];
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 0), 0);
    ASSERT_EQ(TM_PCIe_OpenMsgPort(k_card, port), 0);
    EXPECT_EQ(TM_PCIe_WriteMsg(k_card, port, "fresh", 5), 0);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 0), 5);
}

TEST_F(ports_test, link_down_hangs_up_both_ends) {
    open_both(9004);
    fabric::link_down({port});
    char buffer[4];
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), -1), -4);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), -1), -4);
}

// A lost link takes all its ports down at once: a reader that wakes on one of
// them finds the others down too, so it cannot open its end again while a
// port of the old session is still to go down.
TEST(link_down, takes_every_listed_port_down_at_once) {
    const std::uint32_t ports[] = {9030, 9031, 9032};
    for (std::uint32_t p : ports) {
        ASSERT_EQ(TM_PCIe_OpenMsgPort(k_card, p), 0);
        ASSERT_EQ(TM_PCIe_OpenMsgPort(k_host, p), 0);
    }
    std::int64_t woken = 0;
    std::int64_t others[2] = {};
    std::thread reader([&] {
        char buffer[4];
        woken = TM_PCIe_ReadMsg(k_card, ports[0], buffer, sizeof(buffer), -1);
        others[0] = TM_PCIe_ReadMsg(k_card, ports[1], buffer, sizeof(buffer), 0);
        others[1] = TM_PCIe_ReadMsg(k_card, ports[2], buffer, sizeof(buffer), 0);
    });
    ASSERT_TRUE(
        eventually([&] { return fabric::waiting_reads(fabric::side::card, ports[0]) == 1; }));
    fabric::link_down({ports[2], ports[0], ports[1], ports[0]});
    reader.join();
    EXPECT_EQ(woken, -4);
    EXPECT_EQ(others[0], -4);
    EXPECT_EQ(others[1], -4);
    for (std::uint32_t p : ports) {
        TM_PCIe_CloseMsgPort(k_host, p);
        TM_PCIe_CloseMsgPort(k_card, p);
    }
}

// With instant read time-outs a timed read of an empty queue returns at once
// (the time-out here is a day); queued messages and reads without a limit are
// served as ever.
TEST_F(ports_test, instant_read_timeouts_end_timed_reads_of_an_empty_queue) {
    open_both(9005);
    fabric::set_instant_read_timeouts(true);
    char buffer[8];
    auto timed = std::async(std::launch::async, [&] {
        return TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 24 * 3600 * 1000);
    });
    EXPECT_EQ(timed.wait_for(tirm::test::k_wait_limit), std::future_status::ready);
    EXPECT_EQ(timed.get(), 0);
    ASSERT_EQ(TM_PCIe_WriteMsg(k_card, port, "queued", 6), 0);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), 1000), 6);
    auto unlimited = std::async(std::launch::async, [&] {
        return TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), -1);
    });
    ASSERT_TRUE(
        eventually([this] { return fabric::waiting_reads(fabric::side::host, port) == 1; }));
    ASSERT_EQ(TM_PCIe_WriteMsg(k_card, port, "late", 4), 0);
    EXPECT_EQ(unlimited.get(), 4);
    fabric::set_instant_read_timeouts(false);
}

// One end's session ends (it closes or the link goes down) and that end opens
// again; the other end's old session closes only afterwards. That late close
// must not hang up the newer session, which then talks to the other end once
// it opens again.
TEST_F(ports_test, a_stale_close_does_not_hang_up_a_newer_open) {
    struct scenario {
        const char* name;
        std::int32_t first;  // the end that leaves and comes back
        bool link_down;      // the old session ends by a lost link, not a close
    };
    const scenario scenarios[] = {{"host reconnects", k_host, false},
                                  {"card reconnects", k_card, false},
                                  {"host reconnects after a lost link", k_host, true}};
    std::uint32_t next_port = 9010;
    for (const scenario& s : scenarios) {
        const std::int32_t second = s.first == k_host ? k_card : k_host;
        open_both(next_port++);
        if (s.link_down) {
            fabric::link_down({port});
        } else {
            ASSERT_EQ(TM_PCIe_CloseMsgPort(s.first, port), 0) << s.name;
        }
        ASSERT_EQ(TM_PCIe_OpenMsgPort(s.first, port), 0) << s.name;
        ASSERT_EQ(TM_PCIe_CloseMsgPort(second, port), 0) << s.name;  // the stale close
        char buffer[8];
        EXPECT_EQ(TM_PCIe_ReadMsg(s.first, port, buffer, sizeof(buffer), 0), 0) << s.name;
        EXPECT_EQ(TM_PCIe_WriteMsg(s.first, port, "hello", 5), 0) << s.name;
        ASSERT_EQ(TM_PCIe_OpenMsgPort(second, port), 0) << s.name;
        EXPECT_EQ(TM_PCIe_WriteMsg(second, port, "again", 5), 0) << s.name;
        EXPECT_EQ(TM_PCIe_ReadMsg(s.first, port, buffer, sizeof(buffer), 0), 5) << s.name;
        // A close of a live session still hangs up on the other end.
        ASSERT_EQ(TM_PCIe_CloseMsgPort(second, port), 0) << s.name;
        EXPECT_EQ(TM_PCIe_ReadMsg(s.first, port, buffer, sizeof(buffer), -1), -4) << s.name;
        TearDown();
    }
}

// Made at load, before the fabric's state is first used, and so destroyed
// after that state would be if it were an ordinary function-local static, as
// the simulated card's unload and the runtime's shutdown are. When armed, its
// destructor uses the fabric and ends the process with k_exit_ok when every
// call answered as on a live fabric.
constexpr int k_exit_ok = 3;
constexpr int k_exit_wrong = 4;
constexpr std::uint32_t k_exit_port = 9020;

struct late_user {
    bool armed = false;
    ~late_user() {
        if (!armed) {
            return;
        }
        char buffer[4];
        std::uint8_t memory[16] = {};
        const bool ok = TM_PCIe_CloseMsgPort(k_host, k_exit_port) == 0 &&
                        TM_PCIe_ReadMsg(k_card, k_exit_port, buffer, sizeof(buffer), -1) == -4 &&
                        TM_PCIe_CloseMsgPort(k_card, k_exit_port) == 0 &&
                        TM_PCIe_CloseDmaDev(TM_PCIe_OpenDmaDev()) == 0 &&
                        tirm::sim::fabric::map_memory(tirm::sim::fabric::side::host, memory,
                                                      sizeof(memory)) != 0;
        std::_Exit(ok ? k_exit_ok : k_exit_wrong);
    }
} g_late_user;

TEST(fabric_lifetime, ports_close_from_a_static_destructor_at_exit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TM_PCIe_OpenMsgPort(k_card, k_exit_port);
            TM_PCIe_OpenMsgPort(k_host, k_exit_port);
            g_late_user.armed = true;
            alarm(10);  // a hang at exit ends the child by a signal, failing the test
            std::exit(0);
        },
        ::testing::ExitedWithCode(k_exit_ok), "");
}

TEST_F(ports_test, invalid_ports_and_arguments) {
    open_both(9005);
    char buffer[4];
    EXPECT_EQ(TM_PCIe_OpenMsgPort(k_host, tirm::sim::fabric::k_port_limit), -3);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, 9006, buffer, sizeof(buffer), 0), -3);  // never opened
    EXPECT_EQ(TM_PCIe_WriteMsg(k_host, port, buffer, 0), -22);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, nullptr, 4, 0), -22);
}

}  // namespace
