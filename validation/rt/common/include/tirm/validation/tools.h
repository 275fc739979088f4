#pragma once

// Helpers of the validation cases: the program's random source, the
// steady-clock interval measure, the measured series and the result banner.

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

// Calls per measured series.
inline constexpr int k_series = 100;

// Runs `call` (one call and its check) k_series times, each timed alone in
// whole microseconds, and gives the sum.
template <typename Call>
std::uint64_t time_series(Call call) {
    std::int64_t start = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < k_series; ++i) {
        start = steady_clock_ns();
        call();
        sum += static_cast<std::uint64_t>(elapsed_time(start, k_unit_us));
    }
    return sum;
}

// Prints the line that ends a googletest run with `result` (0 when every case
// passed) on standard output, and gives the result back.
int print_result_banner(int result);
