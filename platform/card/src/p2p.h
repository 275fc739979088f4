#pragma once

// The card's side of a peer-to-peer group: the table of the group's cards that
// the host sends, the card's own region of it seen from the bus, and the
// bandwidth test that moves that region into peers' memory over the fabric,
// as a card's DMA engine writes into another card's memory across PCIe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tirm::sim::card_detail {

class card_memory;

// One card of the group, as the host described it.
struct p2p_peer {
    std::uint32_t id = 0;
    std::uint64_t dma_pci_addr = 0;
    std::uint64_t mbox_pci_addr = 0;
    std::uint64_t cmm_phy_addr = 0;
    std::uint32_t cmm_size = 0;
};

// One peer of a bandwidth test.
struct p2p_transfer {
    std::uint32_t target_id = 0;
    std::uint32_t loop_count = 0;
    std::uint32_t loop_interval = 0;  // milliseconds between transfers
    std::uint32_t chunk_size = 0;
};

// What one test measured: microseconds per transfer.
struct p2p_figures {
    std::uint32_t target_id = 0;
    std::uint64_t avg = 0;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
};

class p2p_group {
  public:
    // The most cards of a group and peers of one test.
    static constexpr std::size_t k_max_cards = 8;
    static constexpr std::size_t k_max_transfers = 7;

    p2p_group(std::uint32_t card, card_memory& memory) : card_(card), memory_(memory) {}
    ~p2p_group();
    p2p_group(const p2p_group&) = delete;
    p2p_group& operator=(const p2p_group&) = delete;

    // Card statuses (0 or a negative errno value). setup replaces the table.
    std::int32_t setup(const std::vector<p2p_peer>& table);
    std::int32_t remove();
    // Runs the transfers in order, each loop_count times, within timeout_ms
    // (0 or less: the card's own limit); pause waits between transfers and
    // gives false when the card stops.
    std::int32_t bandwidth_test(const std::vector<p2p_transfer>& transfers, std::int32_t timeout_ms,
                                const std::function<bool(std::uint32_t)>& pause,
                                p2p_figures& figures);

  private:
    // Under lock_.
    void unmap();
    const p2p_peer* find(std::uint32_t id) const;

    const std::uint32_t card_;
    card_memory& memory_;
    std::mutex lock_;
    std::vector<p2p_peer> table_;
    std::uint64_t window_ = 0;  // bus address of the card's own region; 0 without a table
};

}  // namespace tirm::sim::card_detail
