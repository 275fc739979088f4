#pragma once

// The figures of the all-gather bandwidth test and the table they are shown in.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tirm::validation {

// Figures one rank keeps of one bandwidth test: per-iteration times in ms.
inline constexpr std::size_t k_bw_figures = 10;
using bw_figures = std::array<float, k_bw_figures>;

// The outcome of one transfer size: per rank its figures (all 0 when it
// failed) and whether its test succeeded.
struct bw_size_run {
    std::uint64_t size = 0;
    std::vector<bw_figures> figures;
    std::vector<bool> passed;
};

// The transfer sizes: 256 bytes, doubling while not above 8 MiB divided by
// the world size.
std::vector<std::uint64_t> bw_sizes(std::uint32_t world_size);

// The table of every size, one row per rank (`devices` are the ranks' card
// ids): its figures ("TIMEOUT " above 999 ms), their minimum and maximum, and
// on the size's first row the mean over all ranks and the resulting MB/s of
// the all-gather, or N/A when a rank failed (MB/s alone when the mean gives no
// rate).
std::string bw_table(const std::vector<bw_size_run>& runs,
                     const std::vector<std::uint32_t>& devices);

}  // namespace tirm::validation
