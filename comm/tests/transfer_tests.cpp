#include <gtest/gtest.h>

#include "comm_pair.h"

namespace {

using namespace tirm::comm;
using namespace tirm::comm::test;

// One pair for every block test: opening costs a handshake.
class transfer_test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pair = new comm_pair();
        ASSERT_TRUE(pair->open());
    }
    static void TearDownTestSuite() {
        delete pair;
        pair = nullptr;
    }
    static comm_pair* pair;
};
comm_pair* transfer_test::pair = nullptr;

struct block_case {
    std::size_t size;
    std::int64_t mode;
    bool delivered;
    // Not 0: the block is sent in two runs, the first of this many bytes.
    std::size_t front = 0;
};

// Sends from one instance while the other receives; checks what arrives.
void exchange(pcie& from, pcie& to, const block_case& c, std::uint32_t seed) {
    std::vector<std::uint8_t> block = random_block(c.size, seed);
    if (c.size >= 4 && c.mode != RAWDATA) {
        const std::uint32_t command = 0x00010203;  // any word that is not a copy package
        std::memcpy(block.data(), &command, sizeof(command));
    }
    const std::int64_t recv_mode = c.mode == SEND_MODE_MESSAGE ? SEND_MODE_MESSAGE : 1;
    auto received = std::async(std::launch::async, [&] {
        void* out = nullptr;
        const std::uint64_t n = to.recv(&out, recv_mode, c.delivered ? k_timeout : 300);
        std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(out),
                                        static_cast<std::uint8_t*>(out) + (out ? n : 0));
        to.free_buffer(out);
        return bytes;
    });
    const std::uint64_t sent =
        c.front == 0 ? from.send(block.data(), block.size(), c.mode, k_timeout)
                     : from.send_runs(
                           {block.data(), c.front, block.data() + c.front, block.size() - c.front},
                           c.mode, k_timeout);
    const std::vector<std::uint8_t> bytes = received.get();
    if (c.delivered) {
        EXPECT_EQ(sent, c.size) << "size " << c.size << " mode " << c.mode;
        EXPECT_EQ(bytes, block) << "size " << c.size << " mode " << c.mode;
    } else {
        EXPECT_EQ(sent, 0u) << "size " << c.size << " mode " << c.mode;
        EXPECT_TRUE(bytes.empty());
    }
}

const block_case k_blocks[] = {
    {1, SEND_MODE_MESSAGE, true},
    {1023, SEND_MODE_MESSAGE, true},
    {1024, SEND_MODE_MESSAGE, true},
    {1, SEND_MODE_FRAMED, false},  // shorter than a command word
    {1023, SEND_MODE_FRAMED, true},
    {1024, SEND_MODE_FRAMED, true},
    {1025, SEND_MODE_FRAMED, true},
    {10 << 20, SEND_MODE_FRAMED, true},
    {(40 << 20) + 5, SEND_MODE_FRAMED, true},  // its buffer grows as the chunks come
    {1, RAWDATA, true},
    {1025, RAWDATA, true},
    {10 << 20, RAWDATA, true},
    // In two runs: joined for a message, copied from both as they lie by DMA,
    // with the runs' boundary inside the first chunk and past it.
    {100, SEND_MODE_MESSAGE, true, 28},
    {2, SEND_MODE_FRAMED, false, 1},
    {1025, SEND_MODE_FRAMED, true, 28},
    {(10 << 20) + 7, SEND_MODE_FRAMED, true, 60},
    {(10 << 20) + 7, SEND_MODE_FRAMED, true, (4 << 20) + 1},
};

TEST_F(transfer_test, host_to_card_in_every_mode) {
    std::uint32_t seed = 1;
    for (const block_case& c : k_blocks) {
        exchange(*pair->host, *pair->card, c, seed++);
    }
}

TEST_F(transfer_test, card_to_host_in_every_mode) {
    std::uint32_t seed = 100;
    for (const block_case& c : k_blocks) {
        exchange(*pair->card, *pair->host, c, seed++);
    }
}

// A host-started raw copy: the card's framed receive runs its half.
struct copy_run {
    std::uint64_t host_sent;
    std::uint64_t card_received;
};

copy_run run_copy(comm_pair& p, const tirm::pkg::memcpy_package& copy) {
    auto card_side = std::async(std::launch::async, [&p] {
        void* out = nullptr;
        const std::uint64_t n = p.card->recv(&out, 1, k_timeout);
        p.card->free_buffer(out);
        return n;
    });
    const std::uint64_t sent = p.host->send(&copy, sizeof(copy), SEND_MODE_FRAMED, k_timeout);
    return copy_run{sent, card_side.get()};
}

TEST_F(transfer_test, raw_copies_in_all_four_directions) {
    constexpr std::uint32_t size = (10 << 20) + 3;  // several chunks and a ragged end
    card_memory card(1, 2 * size);
    tirm::comm::dma_buffer host_phy(1);
    ASSERT_TRUE(host_phy.alloc(size, false, false));
    const auto expected = random_block(size, 5);
    std::vector<std::uint8_t> host(size);

    // Host virtual memory to card and back.
    ASSERT_EQ(run_copy(*pair, make_copy(1, 0, card.base, expected.data(), size, 1)).host_sent, 57u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), card.bytes.begin()));
    const copy_run back = run_copy(*pair, make_copy(0, card.base, 0, host.data(), size, 1));
    EXPECT_EQ(back.host_sent, 57u);
    EXPECT_EQ(back.card_received, 57u);
    EXPECT_EQ(host, expected);

    // Card to host physical memory, and host physical memory to the card's second half.
    ASSERT_EQ(
        run_copy(*pair, make_copy(2, card.base, host_phy.blks[0].phy, nullptr, size, 1)).host_sent,
        57u);
    EXPECT_EQ(std::memcmp(host_phy.blks[0].vir, expected.data(), size), 0);
    ASSERT_EQ(
        run_copy(*pair, make_copy(3, host_phy.blks[0].phy, card.base + size, nullptr, size, 1))
            .host_sent,
        57u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), card.bytes.begin() + size));
}

// A bounce buffer of no whole MiB: the host's scatter-gather list ends inside
// its last block, where its mapping ends, so that a copy out of card memory,
// which the card moves in chunks as large as the host's list, arrives whole.
TEST(transfer_buffers, of_no_whole_mib_carry_copies_both_ways) {
    for (const std::uint32_t buffer : {0x180000u, 0x880000u}) {
        SCOPED_TRACE(buffer);
        comm_pair p(1, false, buffer);
        ASSERT_TRUE(p.open());
        const std::uint32_t size = buffer * 2 + 5;  // two chunks and a ragged end
        card_memory card(1, size);
        const auto expected = random_block(size, buffer);
        std::vector<std::uint8_t> host(size);
        ASSERT_EQ(run_copy(p, make_copy(1, 0, card.base, expected.data(), size, 1)).host_sent, 57u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), card.bytes.begin()));
        const copy_run back = run_copy(p, make_copy(0, card.base, 0, host.data(), size, 1));
        EXPECT_EQ(back.host_sent, 57u);
        EXPECT_EQ(back.card_received, 57u);
        EXPECT_EQ(host, expected);
    }
}

// A copy whose card range the card's check refuses fails on both sides at its
// first chunk with no byte moved, in every direction, and the link stays in
// step: the next copy runs.
TEST_F(transfer_test, copies_the_card_refuses_move_nothing) {
    constexpr std::uint32_t size = (3 << 20) + 3;  // several chunks
    card_memory card(1, 2 * size);
    tirm::comm::dma_buffer host_phy(1);
    ASSERT_TRUE(host_phy.alloc(size, false, false));
    // The card serves ranges inside the first half of its memory only.
    struct served_range {
        explicit served_range(std::uint64_t end) {
            pair->card->check_copy_ranges(
                [end](std::uint64_t address, std::uint32_t len) { return address + len <= end; });
        }
        ~served_range() { pair->card->check_copy_ranges(nullptr); }
    } const served(card.base + size);
    const std::uint64_t crossing = card.base + size / 2;
    const auto data = random_block(size, 9);
    std::vector<std::uint8_t> host(size, 0xEE);
    std::memset(host_phy.blks[0].vir, 0xEE, size);
    struct refused_case {
        const char* what;
        tirm::pkg::memcpy_package copy;
    } const cases[] = {
        {"host to card", make_copy(1, 0, crossing, data.data(), size, 1)},
        {"card to host", make_copy(0, crossing, 0, host.data(), size, 1)},
        {"card to host physical memory",
         make_copy(2, crossing, host_phy.blks[0].phy, nullptr, size, 1)},
        {"host physical memory to card",
         make_copy(3, host_phy.blks[0].phy, crossing, nullptr, size, 1)},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        const copy_run run = run_copy(*pair, c.copy);
        EXPECT_EQ(run.host_sent, 0u);
        EXPECT_EQ(run.card_received, 0u);
        EXPECT_TRUE(
            std::all_of(card.bytes.begin(), card.bytes.end(), [](auto b) { return b == 0; }));
        EXPECT_EQ(host, std::vector<std::uint8_t>(size, 0xEE));
        const auto* phy_bytes = static_cast<const std::uint8_t*>(host_phy.blks[0].vir);
        EXPECT_TRUE(std::all_of(phy_bytes, phy_bytes + size, [](auto b) { return b == 0xEE; }));
    }
    ASSERT_EQ(run_copy(*pair, make_copy(1, 0, card.base, data.data(), size, 1)).host_sent, 57u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), card.bytes.begin()));
}

TEST_F(transfer_test, zero_byte_copy_completes_without_an_exchange) {
    std::uint8_t host[1] = {};
    const copy_run run = run_copy(*pair, make_copy(1, 0, 0x1000, host, 0, 1));
    EXPECT_EQ(run.host_sent, 57u);
    EXPECT_EQ(run.card_received, 57u);
}

TEST_F(transfer_test, copy_package_of_wrong_size_fails_after_the_request) {
    const auto copy = make_copy(1, 0, 0x1000, this, 16, 1);
    // The host's send ends once its request is out; the card then finds the
    // request at once, and waits in vain only for the package. A card that
    // waited beside the send could give up before the request came and leave
    // it to the next exchange of the pair.
    EXPECT_EQ(pair->host->send(&copy, 56, SEND_MODE_FRAMED, k_timeout), 0u);
    void* out = nullptr;
    EXPECT_EQ(pair->card->recv(&out, 1, 300), 0u);
}

}  // namespace
