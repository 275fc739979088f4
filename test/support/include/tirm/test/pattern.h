#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tirm::test {

// size bytes of test data that differ from those of another seed, and from
// one 4 KiB page to the next, so that a block moved to the wrong place, cut
// short or swapped with another shows in a comparison.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 131 + seed + (i >> 12));
    }
    return out;
}

}  // namespace tirm::test
