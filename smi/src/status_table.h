#pragma once

// The status table: one row per card, gathered on one thread per card, and
// the host processes that use each card.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tirm::smi {

// A host process that uses a card.
struct process_usage {
    std::int32_t pid = 0;
    std::string name;          // full program path, "" when it cannot be read
    std::int32_t npu_mem = 0;  // KiB of card memory held for its NPU work
};

// One row of the table. Texts are cut to their field.
struct card_status {
    std::uint32_t card = 0;  // position in the card list; the sort key
    char name[32] = {};
    char firmware[16] = {};
    char bus_id[16] = {};
    std::uint32_t mem_used = 0;  // MiB
    std::uint32_t mem_total = 0;
    std::uint32_t cmm_used = 0;  // MiB
    std::uint32_t cmm_total = 0;
    char fan[8] = {};
    char temp[8] = {};
    char power[32] = {};
    char cpu[8] = {};
    char npu[12] = {};
    std::vector<process_usage> processes;
};

// Gathers card `id` at position `index` on the calling thread, with a context
// of its own, and appends its row under the lock; a card without a context
// has no row.
void collect_card_status(std::vector<card_status>& rows, std::uint32_t index, std::int32_t id,
                         std::mutex& lock);

using card_collector = std::function<void(std::vector<card_status>& rows, std::uint32_t index,
                                          std::int32_t id, std::mutex& lock)>;
// Runs the collector for every card on a thread of its own, all started
// before any is joined, and gives the rows sorted by position.
std::vector<card_status> gather_card_status(const std::vector<std::uint32_t>& ids,
                                            const card_collector& collect);
// Prints the table of the rows, 98 columns wide.
void print_status_table(std::FILE* out, const std::vector<card_status>& rows);

// Gathers and prints the table of every listed card.
void tirm_smi_show_status();

}  // namespace tirm::smi
