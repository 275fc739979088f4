#include <gtest/gtest.h>

#include "comm_pair.h"

namespace {

using namespace tirm::comm;
using namespace tirm::comm::test;

struct port_case {
    std::int32_t given_target;
    std::int32_t target;
    std::uint32_t order[4];
};

TEST(open, ports_are_taken_in_role_order) {
    const port_case cases[] = {{3, 3, {0, 1, 2, 3}}, {0, 0, {1, 0, 3, 2}}, {-5, 0, {1, 0, 3, 2}}};
    for (const port_case& c : cases) {
        const std::uint32_t base = next_port_base();
        pcie comm;
        ASSERT_TRUE(comm.open(make_attr(0, c.given_target, base)));
        EXPECT_EQ(comm.target_id(), c.target);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(comm.port(i), base + c.order[i]);
        }
        EXPECT_FALSE(comm.is_closed());
        comm.close();
        EXPECT_TRUE(comm.is_closed());
        EXPECT_EQ(comm.target_id(), -1);
        EXPECT_EQ(comm.port(0), k_invalid_port);
    }
}

TEST(open, a_port_that_fails_closes_the_ones_before_it) {
    const std::uint32_t base = next_port_base();
    open_attr attr = make_attr(0, 2, base);
    attr.ports[1] = tirm::sim::fabric::k_port_limit;  // not a valid port
    pcie comm;
    EXPECT_FALSE(comm.open(attr));
    EXPECT_EQ(comm.target_id(), -1);
    EXPECT_TRUE(comm.is_closed());
    // The first port was closed again: the host's end no longer accepts writes.
    EXPECT_LT(TM_PCIe_WriteMsg(2, base, "x", 1), 0);
}

struct buf_size_case {
    attr_value value;
    std::uint32_t expected;
};

TEST(open, dma_buffer_size_follows_the_attribute) {
    const buf_size_case cases[] = {
        {attr_value(std::uint32_t{0x80000}), 0x100000},  // raised to the minimum
        {attr_value(COMM_TYPE_PCIE), 0x400000},          // another kind: the default
        {attr_value(std::uint32_t{0x200000}), 0x200000},
    };
    for (const buf_size_case& c : cases) {
        pcie comm;
        comm.set_attr(k_dma_buf_size, &c.value);
        ASSERT_TRUE(comm.open(make_attr(0, 1, next_port_base())));
        EXPECT_EQ(comm.send_buffer().size, c.expected);
        EXPECT_EQ(comm.send_buffer().sg, 1);
        comm.close();
    }
}

TEST(handshake, good_peers_shake_hands) {
    comm_pair pair;
    EXPECT_TRUE(pair.open());
    EXPECT_FALSE(pair.host->is_closed());
    EXPECT_FALSE(pair.card->is_closed());
}

TEST(handshake, a_card_that_opens_late_still_shakes_hands) {
    comm_pair pair;
    auto late_card = std::async(std::launch::async, [&pair] {
        // Late: the host has sent its SYNC and waits for an ACK that cannot come.
        EXPECT_TRUE(eventually([&pair] { return host_waits(pair.given(1)); }));
        return pair.card->open(make_attr(1, k_card_target, pair.base));
    });
    EXPECT_TRUE(pair.host->open(make_attr(1, pair.device, pair.base)));
    EXPECT_TRUE(late_card.get());
}

// The host closes and opens again while the card is still closing its side of
// the old session: that late close must not hang up the host's new session,
// which shakes hands as soon as the card opens again.
TEST(handshake, a_host_reconnects_while_the_card_still_closes_the_old_session) {
    comm_pair pair;
    ASSERT_TRUE(pair.open());
    pair.host->close();
    pair.host->set_handshake_timeout(3000);
    auto reopening = std::async(std::launch::async, [&pair] {
        return pair.host->open(make_attr(1, pair.device, pair.base));
    });
    ASSERT_TRUE(eventually([&pair] { return host_waits(pair.given(1)); }));  // SYNC went out
    pair.card->close();
    EXPECT_TRUE(pair.card->open(make_attr(1, k_card_target, pair.base)));
    EXPECT_TRUE(reopening.get());
    const char hello[] = "hello";
    EXPECT_EQ(pair.host->send(hello, sizeof(hello), SEND_MODE_MESSAGE, k_timeout), sizeof(hello));
    void* out = nullptr;
    EXPECT_EQ(pair.card->recv(&out, SEND_MODE_MESSAGE, k_timeout), sizeof(hello));
    pair.card->free_buffer(out);
}

// Each failure scenario runs the real side against a scripted raw peer; they
// run at the same time so that the time-outs overlap.
TEST(handshake, failures_and_slow_peers) {
    struct scenario {
        const char* name;
        bool host_side;  // the transport plays the host (else the card)
        bool expected;
        std::function<void(const raw_end&, std::uint32_t base)> peer;
    };
    const raw_end fake_card{0};
    const raw_end fake_host{1};
    const scenario scenarios[] = {
        {"card answers a wrong seq", true, false,
         [](const raw_end& peer, std::uint32_t base) {
             control_msg sync;
             while (peer.read(base + 0, sync, 1500)) {
                 peer.write(base + 1, control_msg(HANDSHAKE_SYNC_ACK, sync.seq + 5));
             }
         }},
        {"card answers after the host's ACK wait", true, true,
         [](const raw_end& peer, std::uint32_t base) {
             // The ACK goes out once the host's ACK wait ran out and it sent
             // its SYNC again.
             control_msg sync;
             control_msg again;
             if (peer.read(base + 0, sync) && peer.read(base + 0, again)) {
                 peer.write(base + 1, control_msg(HANDSHAKE_SYNC_ACK, sync.seq + 1));
             }
             control_msg msg;
             while (peer.read(base + 0, msg, 500) && msg.type != HANDSHAKE_DONE) {
             }
         }},
        {"host repeats its SYNC before DONE", false, true,
         [](const raw_end& peer, std::uint32_t base) {
             control_msg ack;
             peer.write(base + 0, control_msg(HANDSHAKE_SYNC, 41));
             peer.write(base + 0, control_msg(HANDSHAKE_SYNC, 41));
             peer.read(base + 1, ack);
             peer.write(base + 0, control_msg(HANDSHAKE_DONE, ack.seq + 1));
         }},
        {"host's DONE comes late", false, true,
         [](const raw_end& peer, std::uint32_t base) {
             control_msg ack;
             peer.write(base + 0, control_msg(HANDSHAKE_SYNC, 77));
             peer.read(base + 1, ack);
             std::this_thread::sleep_for(std::chrono::milliseconds(600));
             peer.write(base + 0, control_msg(HANDSHAKE_DONE, 79));
         }},
        {"host's DONE has a wrong seq", false, false,
         [](const raw_end& peer, std::uint32_t base) {
             control_msg ack;
             peer.write(base + 0, control_msg(HANDSHAKE_SYNC, 5));
             peer.read(base + 1, ack);
             peer.write(base + 0, control_msg(HANDSHAKE_DONE, 8));
         }},
        {"no peer at all", true, false, [](const raw_end&, std::uint32_t) {}},
    };
    std::vector<std::future<void>> runs;
    for (const scenario& s : scenarios) {
        runs.push_back(std::async(std::launch::async, [&s, &fake_card, &fake_host] {
            const std::uint32_t base = next_port_base();
            const raw_end& peer = s.host_side ? fake_card : fake_host;
            for (std::uint32_t i = 0; i < 4; ++i) {
                TM_PCIe_OpenMsgPort(peer.target, base + i);
            }
            pcie comm;
            comm.set_handshake_timeout(1500);
            set_u32(comm, k_dma_buf_size, 0x100000);
            std::thread peer_thread([&] {
                // A card-role transport must have opened its ports before the
                // scripted host writes; it then waits for the SYNC.
                if (!s.host_side) {
                    EXPECT_TRUE(eventually([base] {
                        return tirm::sim::fabric::waiting_reads(tirm::sim::fabric::side::card,
                                                                base) > 0;
                    }));
                }
                s.peer(peer, base);
            });
            // The card's role swaps the given ports; the scripts use given numbers.
            const bool opened = comm.open(make_attr(1, s.host_side ? 1 : 0, base));
            peer_thread.join();
            EXPECT_EQ(opened, s.expected) << s.name;
            comm.close();
            for (std::uint32_t i = 0; i < 4; ++i) {
                TM_PCIe_CloseMsgPort(peer.target, base + i);
            }
        }));
    }
    for (auto& run : runs) {
        run.get();
    }
}

}  // namespace
