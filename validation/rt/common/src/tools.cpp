/*
 * Gives the validation cases random bytes, interval timing and the closing banner. Filling
 * advances the one shared engine, so a copy of it taken beforehand replays the same bytes.
 */
#include "tirm/validation/tools.h"

#include <chrono>
#include <iostream>

std::mt19937 random_engine{std::random_device{}()};

void fill_random(void* data, std::uint64_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < size; ++i) {
        // The engine yields 32-bit values, so a draw of 0xAB123456 stores 0xAB.
        bytes[i] = static_cast<std::uint8_t>(random_engine() >> 24);
    }
}

std::int64_t steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t elapsed_time(std::int64_t& start, int unit) {
    // Read before anything else, so the interval leaves out the conversion. A difference of
    // 2999999 ns gives 2999 in microseconds and 2 in milliseconds.
    const std::int64_t difference = steady_clock_ns() - start;
    std::int64_t result;
    switch (unit) {
        case k_unit_us:
            result = difference / 1000;
            break;
        case k_unit_s:
            result = difference / 1000000000;
            break;
        case k_unit_ns:
            result = difference;
            break;
        default:
            result = difference / 1000000;
            break;
    }
    // A second reading, so the time spent converting falls into neither this interval nor the
    // next.
    start = steady_clock_ns();
    return result;
}

int print_result_banner(int result) {
    std::cout << (result == 0 ? "============= UT PASS ============="
                              : "============= UT FAIL =============")
              << std::endl;
    return result;
}
