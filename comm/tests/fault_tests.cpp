/*
 * Breaks sessions on purpose and checks that each blocked or later call comes back with 0 or false
 * instead of hanging. The first tests take a live pair or a lone transport and cut the link or
 * close one end while a transfer or handshake waits. The rest run a real host against a card end
 * scripted message by message, which sends lengths and lists that break the protocol. Blocking
 * calls run in a std::async thread, while the test thread waits until they really wait, or plays
 * the peer, before it reads their result.
 */
#include <gtest/gtest.h>

#include "comm_pair.h"

namespace {

using namespace tirm::comm;
using namespace tirm::comm::test;

TEST(lost_link, gives_silent_zero_results_and_sets_the_closed_flag) {
    comm_pair pair(7);
    ASSERT_TRUE(pair.open());
    auto listen = std::async(std::launch::async, [&pair] {
        void* out = nullptr;
        return pair.host->recv(&out, 1, -1);
    });
    // The link may go down only once the receive waits on its port; cut earlier, the test would
    // exercise a receive that starts on a dead link, which is what the later calls cover.
    ASSERT_TRUE(eventually([&pair] { return host_waits(pair.given(1)); }));
    tirm::sim::fabric::link_down({pair.given(0), pair.given(1), pair.given(2), pair.given(3)});
    EXPECT_EQ(listen.get(), 0u);
    EXPECT_TRUE(pair.host->is_closed());
    // Without a time-out, any of these would wait for ever if it waited at all.
    void* out = nullptr;
    EXPECT_EQ(pair.host->recv(&out, SEND_MODE_MESSAGE, -1), 0u);
    EXPECT_EQ(pair.host->recv(&out, 1, -1), 0u);
    const char block[2048] = {1};
    EXPECT_EQ(pair.host->send(block, sizeof(block), SEND_MODE_FRAMED, -1), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST(close, ends_transfers_under_way) {
    comm_pair pair(8);
    ASSERT_TRUE(pair.open());
    // A framed send waits for the card's list, a framed receive for a request.
    const std::vector<std::uint8_t> block = random_block(10 << 20, 1);
    auto sending = std::async(std::launch::async, [&] {
        return pair.host->send(block.data(), block.size(), SEND_MODE_FRAMED, -1);
    });
    auto receiving = std::async(std::launch::async, [&] {
        void* out = nullptr;
        return pair.host->recv(&out, 1, -1);
    });
    // Both transfers must be waiting before the close, or one of them could start afterwards and
    // return 0 merely because the instance is closed already.
    ASSERT_TRUE(
        eventually([&pair] { return host_waits(pair.given(0)) && host_waits(pair.given(1)); }));
    pair.host->close();
    EXPECT_EQ(sending.get(), 0u);
    EXPECT_EQ(receiving.get(), 0u);
    EXPECT_TRUE(pair.host->is_closed());
    EXPECT_EQ(pair.host->send(block.data(), 2048, SEND_MODE_FRAMED, 10), 0u);
}

// A close from another thread ends the handshake that open runs, in either
// role, at once: here the handshake has no time-out of its own.
TEST(close, ends_a_handshake_under_way_at_once) {
    // A positive target makes the instance the host, and k_card_target makes it the card, so the
    // two passes cover both roles.
    for (const std::int32_t target : {k_card_target, 1}) {
        pcie comm;
        set_u32(comm, k_dma_buf_size, 0x100000);
        comm.set_handshake_timeout(-1);
        const std::uint32_t base = next_port_base();
        auto opening = std::async(std::launch::async, [&comm, target, base] {
            return comm.open(make_attr(1, target, base));
        });
        // The handshake waits on the port the peer answers on.
        const auto side =
            target > 0 ? tirm::sim::fabric::side::host : tirm::sim::fabric::side::card;
        // The host sends its SYNC on the base port and reads the ACK on base + 1, while the card
        // reads the SYNC on the base port itself.
        const std::uint32_t answer_port = target > 0 ? base + 1 : base;
        ASSERT_TRUE(eventually([&] {
            return tirm::sim::fabric::waiting_reads(side, answer_port) > 0;
        })) << "target "
            << target;
        comm.close();
        // The bounded wait comes before get(), which has no limit of its own and would block on a
        // handshake that ignored the close.
        ASSERT_EQ(opening.wait_for(tirm::test::k_wait_limit), std::future_status::ready)
            << "target " << target;
        EXPECT_FALSE(opening.get()) << "target " << target;
        EXPECT_TRUE(comm.is_closed());
        EXPECT_EQ(comm.target_id(), -1);
    }
}

TEST(close, of_the_card_mid_transfer_fails_the_host_send) {
    comm_pair pair(9);
    ASSERT_TRUE(pair.open());
    const std::vector<std::uint8_t> block = random_block(10 << 20, 2);
    // The card's receiver takes one chunk, then its side goes away.
    const raw_end card_end{0};
    // Reading the request first proves that the send has begun. The card end then closes without
    // answering with a list, so the host is left in the middle of its exchange.
    auto card_side = std::async(std::launch::async, [&] {
        control_msg request;
        card_end.read(pair.given(0), request);
        pair.card->close();
    });
    EXPECT_EQ(pair.host->send(block.data(), block.size(), SEND_MODE_FRAMED, k_timeout), 0u);
    card_side.get();
}

// A host instance against a scripted card end, for answers a card must never give.
class hostile_card_test : public ::testing::Test {
  protected:
    // The card's four ports are opened before the host opens, so they exist by the time either end
    // writes. The attribute's first argument is 0, where the handshake tests pass 1: nothing here
    // answers a SYNC, so open has to succeed alone.
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            TM_PCIe_OpenMsgPort(0, base + i);
        }
        set_u32(host, k_dma_buf_size, 0x100000);
        ASSERT_TRUE(host.open(make_attr(0, 1, base)));
    }
    void TearDown() override {
        host.close();
        for (int i = 0; i < 4; ++i) {
            TM_PCIe_CloseMsgPort(0, base + i);
        }
    }
    // Runs on a second thread while the test plays the card. The time-out of 500 bounds a script
    // that stops answering, and the buffer is handed back even when the receive gave 0 and out may
    // still be null.
    std::uint64_t host_recv() {
        void* out = nullptr;
        const std::uint64_t n = host.recv(&out, 1, 500);
        host.free_buffer(out);
        return n;
    }
    const std::uint32_t base = next_port_base();
    const raw_end card{0};
    pcie host;
};

TEST_F(hostile_card_test, a_completion_longer_than_expected_is_refused) {
    // The request announces 4096 bytes, so 4097 is one too many. 0x100001 is one more than the
    // 0x100000 buffer set in SetUp, and 0xFFFFFFFF is the largest value the field takes.
    for (std::uint32_t len : {4097u, 0x100001u, 0xFFFFFFFFu}) {
        auto receiving = std::async(std::launch::async, [this] { return host_recv(); });
        card.write(base + 1, control_msg(TRANSFER_REQUEST, 0x1234, 4096));
        sg_msg list;
        ASSERT_GT(card.read(base + 1, &list, sizeof(list)), 0);
        EXPECT_EQ(list.type, DMA_SGLIST_INFO);
        card.write(base + 1, control_msg(DMA_TASK_DONE, len));
        control_msg reply;
        // The refusal still has to be answered, with a count of 0, so that the card does not wait
        // for it. All three lengths use the same session, so each later pass also shows that the
        // exchange before it left the ports in step.
        ASSERT_TRUE(card.read(base + 1, reply));
        EXPECT_EQ(reply.type, DMA_READ_DONE);
        EXPECT_EQ(unpacked(reply.len), 0u);
        EXPECT_EQ(receiving.get(), 0u) << len;
    }
}

TEST_F(hostile_card_test, announced_sizes_beyond_the_limit_are_refused) {
    auto receiving = std::async(std::launch::async, [this] { return host_recv(); });
    card.write(base + 1, control_msg(TRANSFER_REQUEST, 0x1234, 0xF0000000));
    EXPECT_EQ(receiving.get(), 0u);
    receiving = std::async(std::launch::async, [this] { return host_recv(); });
    // A request for no bytes ends with 0 as well, on the session that has just refused the huge
    // one.
    card.write(base + 1, control_msg(TRANSFER_REQUEST, 0x1234, 0));
    EXPECT_EQ(receiving.get(), 0u);
}

TEST_F(hostile_card_test, a_wrapping_list_total_still_moves_the_block) {
    const std::vector<std::uint8_t> block = random_block(2048, 4);
    auto sending = std::async(std::launch::async, [&] {
        return host.send(block.data(), block.size(), SEND_MODE_FRAMED, k_timeout);
    });
    control_msg request;
    ASSERT_TRUE(card.read(base + 0, request));
    sg_msg list;
    list.type = DMA_SGLIST_INFO;
    list.count = 2;
    list.entries[0] = sg_entry{0x5000'0000'0000, 0x80000000};
    list.entries[1] = sg_entry{0x6000'0000'0000, 0x80000000};  // the sum wraps 32 bits to 0
    card.write(base + 0, &list, sg_msg_size(2));
    sg_msg linked;
    ASSERT_GT(card.read(base + 0, &linked, sizeof(linked)), 0);
    ASSERT_EQ(linked.type, DMA_LINKED_LIST);
    // The host has to cut its linked list to the block, whatever room the card offers. The sum is
    // kept in 64 bits so that oversized entries could not wrap round to 2048 and pass.
    std::uint64_t listed = 0;
    for (int i = 0; i < linked.count; ++i) {
        listed += linked.entries[i].size;
    }
    EXPECT_EQ(listed, 2048u);
    card.write(base + 0, control_msg(DMA_READ_DONE, 2048));
    EXPECT_EQ(sending.get(), 2048u);
}

TEST_F(hostile_card_test, list_messages_must_have_their_exact_size) {
    for (std::size_t wire : {37u, 50u}) {
        const std::vector<std::uint8_t> block = random_block(2048, 5);
        auto sending = std::async(std::launch::async, [&] {
            return host.send(block.data(), block.size(), SEND_MODE_FRAMED, 500);
        });
        control_msg request;
        ASSERT_TRUE(card.read(base + 0, request));
        sg_msg list;
        list.type = DMA_SGLIST_INFO;
        // The list offers 3 * 4096 = 12288 bytes, ample for a block of 2048, so room is no reason
        // to fail. What is wrong is the length on the wire, 37 or 50 bytes for a message that
        // declares three entries.
        list.count = 3;
        for (auto& e : list.entries) {
            e = sg_entry{0x5000'0000'0000, 4096};
        }
        card.write(base + 0, &list, wire);
        EXPECT_EQ(sending.get(), 0u) << wire;
    }
}

}  // namespace
