#pragma once

// Helpers of the validation cases: the program's random source and the
// steady-clock interval measure.

#include <cstddef>
#include <cstdint>
#include <random>

// The program's random engine, seeded once from the platform's random device
// during static initialisation. Drawn only from the thread that runs the cases.
extern std::mt19937 random_engine;

// Fills size bytes with random data: one draw per byte, its top 8 bits, in
// ascending address order.
void fill_random(void* data, std::uint64_t size);

// The steady clock's current reading in nanoseconds.
std::int64_t steady_clock_ns();

// Units of elapsed_time.
inline constexpr int k_unit_us = 1;
inline constexpr int k_unit_ms = 2;
inline constexpr int k_unit_s = 3;
inline constexpr int k_unit_ns = 4;

// The steady-clock time since `start` (nanoseconds), in `unit`: 1
// microseconds, 3 seconds, 4 nanoseconds, any other value milliseconds,
// truncated toward zero (negative when `start` lies ahead). Then stores a new
// clock reading in `start`, so that consecutive calls measure consecutive
// intervals.
std::int64_t elapsed_time(std::int64_t& start, int unit);
