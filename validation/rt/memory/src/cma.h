#pragma once

#include <cstdint>

// The free contiguous host memory, in KiB, that DMA buffers can be taken from.
// This host cannot tell: it logs a warning (tag "pcie") and answers 0.
std::int32_t get_cma_free_size();

// get_cma_free_size in bytes, 0 for a negative answer.
std::uint64_t cma_free_bytes();
