#pragma once

// The checksum of card memory that the DMA engines and the DSP cores give.

#include <cstdint>

namespace tirm::sim::card_detail {

// The sum of the bytes, each taken unsigned, modulo 2^32.
inline std::uint32_t byte_sum(const std::uint8_t* bytes, std::uint64_t size) {
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    return sum;
}

}  // namespace tirm::sim::card_detail
