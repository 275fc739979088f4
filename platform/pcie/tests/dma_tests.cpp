/*
 * Runs linked-list DMA tasks between two plain vectors that a simulated fabric gives physical
 * addresses, one as host memory and one as a card's. The fixture maps both and opens a DMA handle
 * before each test, then undoes all three. The tests submit descriptor lists and look at the
 * vectors directly, or expect a negative result.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tirm/pcie/dma.h"
#include "tirm/sim/fabric.h"

namespace {

using namespace tirm::sim::fabric;

class dma_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bytes wrap at 256, so host[i] holds i mod 256 and a copied byte shows which offset
        // it came from.
        std::iota(host.begin(), host.end(), 0);
        host_phy = map_memory(side::host, host.data(), host.size());
        card_phy = attach_card_memory(7, card.data(), card.size());
        ASSERT_NE(host_phy, 0u);
        ASSERT_EQ(card_phy, k_card_memory_base + 7 * k_card_memory_span);
        handle = TM_PCIe_OpenDmaDev();
        ASSERT_GT(handle, 0);
    }
    void TearDown() override {
        TM_PCIe_CloseDmaDev(handle);
        unmap_memory(host_phy);
        detach_card_memory(7);
    }
    std::vector<std::uint8_t> host = std::vector<std::uint8_t>(4096);
    std::vector<std::uint8_t> card = std::vector<std::uint8_t>(8192);
    std::uint64_t host_phy = 0, card_phy = 0;
    std::int64_t handle = -1;
};

TEST_F(dma_test, linked_list_moves_blocks_in_both_directions) {
    // Host bytes 0 to 9 land at card[100..109] and bytes 10 to 29 at card[4000..4019], hence the
    // 10 expected at card[4000].
    const TM_PCIe_DmaDesc to_card[] = {{host_phy, card_phy + 100, 10, 0},
                                       {host_phy + 10, card_phy + 4000, 20, 0}};
    ASSERT_EQ(TM_PCIe_CreatDmaLlpTask(handle, to_card, 2, TM_PCIE_DMA_HOST_TO_CARD), 0);
    EXPECT_EQ(card[100], 0);
    EXPECT_EQ(card[109], 9);
    EXPECT_EQ(card[4000], 10);
    // host[1000] starts as 1000 mod 256 = 232, so reading 10 there proves that the copy back
    // happened.
    const TM_PCIe_DmaDesc to_host[] = {{card_phy + 4000, host_phy + 1000, 20, 0}};
    ASSERT_EQ(TM_PCIe_CreatDmaLlpTask(handle, to_host, 1, TM_PCIE_DMA_CARD_TO_HOST), 0);
    EXPECT_EQ(host[1000], 10);
    side owner = side::host;
    EXPECT_TRUE(owner_of(card_phy + 8191, 1, &owner));
    EXPECT_EQ(owner, side::card);
}

TEST_F(dma_test, refuses_unmapped_ranges_wrong_sides_and_bad_handles) {
    // The first record ends at offset 8200, eight bytes past the 8192 attached.
    const TM_PCIe_DmaDesc cases[][1] = {
        {{host_phy, card_phy + 8190, 10, 0}},  // runs past the card's memory
        {{host_phy + 4096, card_phy, 1, 0}},   // past the host range
        {{card_phy, host_phy, 10, 0}},         // card source in a host-to-card task
        {{host_phy, card_phy, 0, 0}},          // empty record
    };
    for (const auto& desc : cases) {
        EXPECT_LT(TM_PCIe_CreatDmaLlpTask(handle, desc, 1, TM_PCIE_DMA_HOST_TO_CARD), 0);
    }
    EXPECT_LT(TM_PCIe_CreatDmaLlpTask(handle, cases[0], 1, 2), 0);
    EXPECT_LT(TM_PCIe_CreatDmaLlpTask(handle + 100, cases[0], 1, 0), 0);
    EXPECT_EQ(attach_card_memory(7, card.data(), card.size()), 0u);  // already attached
}

}  // namespace
