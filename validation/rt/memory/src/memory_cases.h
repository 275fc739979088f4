#pragma once

// What the cases of the memory validation program share: the allocation
// policy, the printed lines and the synchronous copy chains.

#include <cstdint>

#include "tirm/validation/startup.h"
#include "tirm/validation/tools.h"
#include "tirm_rt.h"

inline constexpr std::uint32_t policy = TIRM_MEM_MALLOC_NORMAL_ONLY;

inline constexpr std::uint64_t k_mib = 1048576;
inline constexpr std::uint64_t k_largest = 8388608;

// "size: ", the size right-aligned in 8 characters, "(0x", the size in
// hexadecimal, "): " and an end of line; `lead` replaces "size: ".
void print_size_line(std::uint64_t size, const char* lead = "size: ");

// A measured line: the label, the size in decimal and in hexadecimal, the
// average of a series of k_series copies that took `sum` microseconds and,
// with_rate, the rate in MB/s (2^20 bytes), each right-aligned in 10
// characters. Leaves standard output in fixed notation with 2 decimals.
void print_measured(const char* label, std::uint64_t size, std::uint64_t sum, bool with_rate);

// The copy chain host to card, card to card, card to host on size bytes, with
// the host comparison of what comes back; every buffer is freed again unless a
// fatal check ends the chain (the caller then ends its case).
void copy_chain(std::uint64_t size);
// The same chain on cached card memory, each card range invalidated after
// every write into it.
void cached_copy_chain(std::uint64_t size);
