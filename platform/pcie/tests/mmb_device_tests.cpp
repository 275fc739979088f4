#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tirm/os/device.h"
#include "tirm/pcie/mmb_dev.h"
#include "tirm/sim/fabric.h"
#include "tirm/test/child.h"
#include "tirm/test/sanitizers.h"

namespace {

namespace mmb = tirm::pcie::mmb;
using namespace tirm;

class mmb_test : public ::testing::Test {
  protected:
    void SetUp() override {
        dev = os::open_device(mmb::k_device_path);
        ASSERT_NE(dev, os::k_invalid_handle);
    }
    void TearDown() override { os::close_device(dev); }

    template <typename Record>
    bool request(std::uint32_t code, Record& record) {
        std::size_t returned = 0;
        return os::io_control(dev, code, &record, sizeof(record), &record, sizeof(record),
                              &returned);
    }
    std::uint8_t* map(std::uint64_t length) {
        std::uint64_t address = 0;
        std::size_t returned = 0;
        if (!os::io_control(dev, mmb::IOCTL_MMB_MMAP, &length, sizeof(length), &address,
                            sizeof(address), &returned)) {
            return nullptr;
        }
        return reinterpret_cast<std::uint8_t*>(address);
    }
    os::handle dev = os::k_invalid_handle;
};

TEST_F(mmb_test, contiguous_allocation_maps_flushes_and_is_one_per_handle) {
    mmb::mem_record r{1, 0, 0x2000, 0, 0, 0};
    ASSERT_TRUE(request(mmb::IOCTL_MMB_ALLOC_CACHED, r));
    EXPECT_GE(r.phy, sim::fabric::k_host_base);
    std::uint8_t* vir = map(0x2000);
    ASSERT_NE(vir, nullptr);
    std::memset(vir, 0x5A, 0x2000);
    mmb::mem_record flush{1, 0, 0x2000, 0, r.phy, reinterpret_cast<std::uint64_t>(vir)};
    EXPECT_TRUE(request(mmb::IOCTL_MMB_FLUSH, flush));
    flush.size = 0x2001;
    EXPECT_FALSE(request(mmb::IOCTL_MMB_INVALIDATE, flush));
    mmb::mem_record again{1, 0, 0x1000, 0, 0, 0};
    EXPECT_FALSE(request(mmb::IOCTL_MMB_ALLOC_NONCACHED, again));
    EXPECT_FALSE(map(0x2001));
}

// A transfer that runs off either end of its buffer stops the program at the
// first byte outside, instead of writing over whatever lies beside it.
TEST_F(mmb_test, the_bytes_beside_an_allocation_fault) {
    mmb::mem_record r{1, 0, 0x2000, 0, 0, 0};
    ASSERT_TRUE(request(mmb::IOCTL_MMB_ALLOC_CACHED, r));
    volatile std::uint8_t* vir = map(0x2000);
    ASSERT_NE(vir, nullptr);
    vir[0] = 1;
    vir[0x1FFF] = 1;
    EXPECT_DEATH(vir[0x2000] = 1, "");
    EXPECT_DEATH(vir[-1] = 1, "");
}

TEST_F(mmb_test, scatter_gather_blocks_are_apart_in_phy_and_back_to_back_in_vir) {
    mmb::sg_record r{};
    r.device = 2;
    r.size = 0x400000;
    ASSERT_TRUE(request(mmb::IOCTL_MMB_ALLOC_SG, r));
    ASSERT_EQ(r.count, 4u);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < r.count; ++i) {
        total += r.blocks[i].size;
        if (i > 0) {
            EXPECT_GT(r.blocks[i].phy, r.blocks[i - 1].phy + r.blocks[i - 1].size);
        }
    }
    EXPECT_GE(total, r.size);
    std::uint8_t* vir = map(r.size);
    ASSERT_NE(vir, nullptr);
    // Card-side DMA into block 1 lands one block size into the mapping.
    std::uint8_t card[16] = {1, 2, 3};
    const std::uint64_t card_phy = sim::fabric::attach_card_memory(9, card, sizeof(card));
    ASSERT_NE(card_phy, 0u);
    ASSERT_TRUE(sim::fabric::dma_copy(r.blocks[1].phy, card_phy, 3, sim::fabric::side::card));
    EXPECT_EQ(vir[r.blocks[0].size + 2], 3);
    sim::fabric::detach_card_memory(9);
}

// No buffer is larger than 256 MiB: a scatter-gather one is at most 64 blocks
// of at most 4 MiB. A larger request, up to the largest 32-bit size, is refused
// with nothing taken and nothing written past the record.
TEST_F(mmb_test, buffers_above_the_limit_are_refused_whole) {
    constexpr std::uint32_t k_limit = 0x10000000;
    struct row {
        std::uint32_t size;
        bool given;
    };
    const row rows[] = {{k_limit, true},
                        {k_limit + 1, false},
                        {0xFFFFFFC0, false},
                        {0xFFFFFFC1, false},
                        {0xFFFFFFFF, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        // The record, with a guard after it that the device must leave alone.
        struct {
            mmb::sg_record record;
            std::uint8_t guard[4096];
        } answer{};
        std::memset(answer.guard, 0x5A, sizeof(answer.guard));
        answer.record.device = 2;
        answer.record.size = r.size;
        std::size_t returned = 0;
        os::handle sg = os::open_device(mmb::k_device_path);
        ASSERT_NE(sg, os::k_invalid_handle);
        EXPECT_EQ(os::io_control(sg, mmb::IOCTL_MMB_ALLOC_SG, &answer.record, sizeof(answer.record),
                                 &answer, sizeof(answer), &returned),
                  r.given);
        for (const std::uint8_t byte : answer.guard) {
            ASSERT_EQ(byte, 0x5A);
        }
        if (r.given) {
            ASSERT_LE(answer.record.count, mmb::k_max_sg_blocks);
            std::uint64_t total = 0;
            for (std::uint32_t i = 0; i < answer.record.count; ++i) {
                total += answer.record.blocks[i].size;
            }
            EXPECT_GE(total, r.size);
        }
        os::close_device(sg);

        mmb::mem_record contiguous{1, 0, r.size, 0, 0, 0};
        os::handle one = os::open_device(mmb::k_device_path);
        ASSERT_NE(one, os::k_invalid_handle);
        EXPECT_EQ(os::io_control(one, mmb::IOCTL_MMB_ALLOC_NONCACHED, &contiguous,
                                 sizeof(contiguous), &contiguous, sizeof(contiguous), &returned),
                  r.given);
        os::close_device(one);
    }
}

// A child of a fork cannot use its parent's devices, so a buffer's pages are
// not the parent's to copy on write: once a child of each kind has come and
// gone, writing every page of a buffer in small pages takes hardly a page
// fault, not one for each page.
TEST_F(mmb_test, a_buffer_stays_writable_across_a_fork) {
#ifdef TIRM_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer's shadow of the buffer is copied on write";
#endif
    constexpr std::uint64_t k_size = 1 << 20;  // below a huge page
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    mmb::mem_record r{1, 0, k_size, 0, 0, 0};
    ASSERT_TRUE(request(mmb::IOCTL_MMB_ALLOC_CACHED, r));
    volatile std::uint8_t* vir = map(k_size);
    ASSERT_NE(vir, nullptr);
    const long pages = static_cast<long>(k_size / page);
    for (const auto& maker : tirm::test::k_child_makers) {
        const long faults = tirm::test::faults_after_a_child(maker, [&] {
            for (std::uint64_t at = 0; at < k_size; at += page) {
                vir[at] = static_cast<std::uint8_t>(vir[at] + 1);
            }
        });
        EXPECT_GE(faults, 0) << maker.what;
        EXPECT_LT(faults, pages / 4) << maker.what;
    }
}

TEST_F(mmb_test, refuses_empty_allocations_and_unknown_codes) {
    mmb::mem_record r{1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(request(mmb::IOCTL_MMB_ALLOC_NONCACHED, r));
    EXPECT_FALSE(request(0x22C999, r));
    EXPECT_EQ(map(16), nullptr);
}

}  // namespace
