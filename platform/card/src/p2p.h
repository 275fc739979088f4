#pragma once

// The card's side of a peer-to-peer group: the table of the group's cards that
// the host sends, the card's own region of it seen from the bus, and the
// bandwidth test that moves that region into peers' memory over the fabric,
// as a card's DMA engine writes into another card's memory across PCIe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tirm/pkg/p2p.h"

namespace tirm::sim::card_detail {

class card_memory;

// One card of the group, as the host described it.
using p2p_peer = pkg::runtime::p2p::config;
// One peer of a bandwidth test; loop_interval is in milliseconds.
using p2p_transfer = pkg::runtime::p2p::bandwidth_test_config;
// What one test measured: microseconds per transfer.
using p2p_figures = pkg::runtime::p2p::bandwidth_test_result;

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
