/*
 * Tests how dma_buffer allocates memory from the simulated driver, either as one contiguous block
 * or as a scatter-gather list. The tests check the resulting descriptor: its block list, sizes,
 * cache functions and the 0xCC fill. A hook in the fabric spoils the driver's answers to show that
 * a bad list is refused with a logged reason and leaves the buffer empty. Sizes of zero or beyond
 * 32 bits are refused as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tirm/comm/dma_buffer.h"
#include "tirm/pcie/mmb_dev.h"
#include "tirm/sim/fabric.h"
#include "tirm/test/log_capture.h"

namespace {

using tirm::comm::dma_buffer;
using tirm::comm::dma_memory;
namespace mmb = tirm::pcie::mmb;

bool all_bytes(const void* p, std::size_t n, std::uint8_t value) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::all_of(b, b + n, [value](std::uint8_t x) { return x == value; });
}

TEST(dma_buffer, contiguous_allocations) {
    dma_buffer cached(1);
    ASSERT_TRUE(cached.alloc(0x100000, true, false));
    EXPECT_EQ(cached.count, 1u);
    EXPECT_EQ(cached.sg, 0);
    EXPECT_TRUE(all_bytes(cached.blks[0].vir, 0x100000, 0xCC));
    // The qualified name reaches the callable held in the descriptor, which is set for cached
    // memory and empty for the uncached buffer below.
    ASSERT_TRUE(cached.dma_memory::flush);
    EXPECT_TRUE(cached.flush(cached.blks[0].phy, cached.blks[0].vir, 0x100000));
    // A copy of the descriptor keeps working with the buffer's cache functions.
    const dma_memory copy = cached;
    EXPECT_TRUE(copy.invalidate(copy.blks[0].phy, copy.blks[0].vir, 16));

    dma_buffer plain(1);
    ASSERT_TRUE(plain.alloc(4096));
    EXPECT_EQ(plain.cached, 0);
    EXPECT_FALSE(plain.dma_memory::flush);
    EXPECT_FALSE(plain.alloc(4096));  // already holds memory
    // The refused second allocation left the first one in place.
    EXPECT_EQ(plain.size, 4096u);
    plain.free();
    // Freeing twice is allowed: the size stays 0 and the buffer can allocate again.
    plain.free();
    EXPECT_EQ(plain.size, 0u);
    EXPECT_TRUE(plain.alloc(8192));
}

TEST(dma_buffer, scatter_gather_is_always_cached_and_back_to_back) {
    dma_buffer sg(2);
    // One byte more than 3 MiB, with caching not asked for; the scatter-gather mode turns it on
    // regardless.
    ASSERT_TRUE(sg.alloc(0x300001, false, true));
    EXPECT_EQ(sg.sg, 1);
    EXPECT_EQ(sg.cached, 1);
    ASSERT_GE(sg.count, 2u);
    for (std::uint32_t i = 1; i < sg.count; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t*>(sg.blks[i].vir),
                  static_cast<std::uint8_t*>(sg.blks[i - 1].vir) + sg.blks[i - 1].size);
    }
    // Reading the whole size from the first block's address relies on the blocks being adjacent,
    // as the loop has just checked.
    EXPECT_TRUE(all_bytes(sg.blks[0].vir, 0x300001, 0xCC));
}

// The driver hands out whole blocks of 1 MiB or more: the list of a size that
// is no whole number of blocks ends inside its last block, at the mapped end.
TEST(dma_buffer, scatter_gather_list_covers_the_requested_size_alone) {
    for (const std::uint32_t size : {0x180000u, 0x4c0000u, 0x880000u, 0x400000u, 0x1000u}) {
        SCOPED_TRACE(size);
        dma_buffer sg(2);
        ASSERT_TRUE(sg.alloc(size, true, true));
        EXPECT_EQ(sg.size, size);
        std::uint64_t listed = 0;
        for (std::uint32_t i = 0; i < sg.count; ++i) {
            EXPECT_GT(sg.blks[i].size, 0u);
            // listed is the sum of the blocks before this one, so it is also the offset at which
            // this block has to start.
            EXPECT_EQ(sg.blks[i].vir, static_cast<std::uint8_t*>(sg.blks[0].vir) + listed);
            listed += sg.blks[i].size;
        }
        EXPECT_EQ(listed, size);
        // Rounds up to whole 1 MiB blocks: 0x180000 gives 2, the second listed with only 0x80000
        // bytes, while 0x400000 gives exactly 4.
        EXPECT_EQ(sg.count, (size + 0xFFFFF) / 0x100000);
    }
}

TEST(dma_buffer, bad_scatter_gather_answers_are_refused) {
    const struct {
        std::function<void(mmb::sg_record&)> fault;
        std::string line;  // logged by the operation "alloc"
    } cases[] = {
        {[](mmb::sg_record& r) { r.count = 0; }, "invalid allocated sg num: 0 of device 3"},
        {[](mmb::sg_record& r) { r.count = 65; }, "invalid allocated sg num: 65 of device 3"},
        {[](mmb::sg_record& r) { r.blocks[1].phy = 0; },
         "invalid allocated memory[1]: phy 0x0 size: "},
        {[](mmb::sg_record& r) { r.blocks[0].size = 0; }, "invalid allocated memory[0]: phy 0x"},
        {[](mmb::sg_record& r) { r.blocks[r.count - 1].size = 1; },  // too little in sum
         "invalid allocated size: expected 4194304, but "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The hook edits the driver's record before the buffer checks it, so each case starts from
        // a good answer with one fault.
        tirm::sim::fabric::set_sg_answer_hook(
            [&c](std::uint8_t* record) { c.fault(*reinterpret_cast<mmb::sg_record*>(record)); });
        tirm::test::log_capture log;
        dma_buffer sg(3);
        EXPECT_FALSE(sg.alloc(0x400000, true, true));
        EXPECT_EQ(sg.count, 0u);
        const std::vector<std::string> lines = log.lines();
        // The text between the operation and the message varies, so only the start of the line and
        // the part after the bracket are compared.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string& l) {
            return l.rfind("[pcie][alloc][", 0) == 0 && l.find("]: " + c.line) != std::string::npos;
        }));
    }
    // The hook is shared by the whole fabric and refers to a loop variable that is gone, so it has
    // to be removed before the next allocation. That one succeeds with the same arguments.
    tirm::sim::fabric::set_sg_answer_hook(nullptr);
    dma_buffer sg(3);
    EXPECT_TRUE(sg.alloc(0x400000, true, true));
}

TEST(dma_buffer, sizes_outside_32_bits_or_zero_are_refused) {
    dma_buffer b(1);
    EXPECT_FALSE(b.alloc(0));
    // One past the largest 32-bit value; cut to 32 bits it would become 0.
    EXPECT_FALSE(b.alloc(0x100000000ULL));
    EXPECT_TRUE(b.alloc(16));
}

}  // namespace
