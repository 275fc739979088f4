#pragma once

// The card's shell: a table of the commands the host sends, each answered with
// text built from the card's state. Nothing is ever run.

#include <cstdint>
#include <string>

namespace tirm::sim::card_detail {

// What the shell's answers report.
struct card_facts {
    std::uint32_t card = 0;
    std::uint64_t cmm_total = 0;  // bytes
    std::uint64_t cmm_used = 0;   // bytes
    std::uint32_t streams = 0;
    std::uint32_t busy_streams = 0;
};

struct shell_result {
    std::int32_t status = 0;
    std::string output;
};

// The status of a command the card does not know, as a shell reports it.
inline constexpr std::int32_t k_unknown_command = 127;

shell_result run_shell(const std::string& command, const card_facts& facts);

}  // namespace tirm::sim::card_detail
