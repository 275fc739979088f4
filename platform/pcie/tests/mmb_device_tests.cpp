#include <gtest/gtest.h>

#include <cstring>

#include "tirm/os/device.h"
#include "tirm/pcie/mmb_dev.h"
#include "tirm/sim/fabric.h"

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

TEST_F(mmb_test, refuses_empty_allocations_and_unknown_codes) {
    mmb::mem_record r{1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(request(mmb::IOCTL_MMB_ALLOC_NONCACHED, r));
    EXPECT_FALSE(request(0x22C999, r));
    EXPECT_EQ(map(16), nullptr);
}

}  // namespace
