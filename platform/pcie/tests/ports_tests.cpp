#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tirm/pcie/msg.h"
#include "tirm/sim/fabric.h"

namespace {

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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    tirm::sim::fabric::link_down(port);
    char buffer[4];
    EXPECT_EQ(TM_PCIe_ReadMsg(k_host, port, buffer, sizeof(buffer), -1), -4);
    EXPECT_EQ(TM_PCIe_ReadMsg(k_card, port, buffer, sizeof(buffer), -1), -4);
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
