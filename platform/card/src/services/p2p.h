#pragma once

// The card's side of a peer-to-peer group: the table of the group's cards that
// the host sends, the card's own region of it seen from the bus, and the
// bandwidth test and the engine's all-gather, which move that region into
// peers' memory over the fabric, as a card's DMA engine writes into another
// card's memory across PCIe, and time each copy.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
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
    // The rounds of an all-gather.
    static constexpr std::uint32_t k_gather_rounds = 10;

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
    // The engine's all-gather: every region holds one block of `size` bytes
    // per card, at the card's place in the table. In each round the card
    // copies its own block into that place of every peer's region; ms gets
    // the time of each round's copies, in milliseconds.
    std::int32_t all_gather(std::uint64_t size, std::vector<float>& ms);

  private:
    // The group as it is now, for copies made without the lock: a removal
    // meanwhile makes them fail, never crash.
    struct group_view {
        std::uint64_t window = 0;
        std::vector<p2p_peer> table;
        std::size_t self = 0;  // this card's entry in the table
    };
    // Empty, after a line that names the work, when the card is in no group.
    std::optional<group_view> view(const char* work);
    // Under lock_.
    void unmap();

    const std::uint32_t card_;
    card_memory& memory_;
    std::mutex lock_;
    std::vector<p2p_peer> table_;
    std::uint64_t window_ = 0;  // bus address of the card's own region; 0 without a table
};

}  // namespace tirm::sim::card_detail
