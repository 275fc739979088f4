#include "tirm/validation/tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t k_second = 1000000000;

struct unit_case {
    int unit;
    std::int64_t divisor;
};

// A start point 5.5 s back: each unit's count is the interval divided by its
// divisor, plus at most the little time the call itself takes.
TEST(elapsed_time, CountsInTheUnitItIsGiven) {
    const unit_case cases[] = {
        {k_unit_us, 1000}, {k_unit_ms, 1000000}, {k_unit_s, k_second},
        {k_unit_ns, 1},    {7, 1000000},         {0, 1000000},
    };
    for (const unit_case& c : cases) {
        const std::int64_t interval = 5 * k_second + k_second / 2;
        std::int64_t start = steady_clock_ns() - interval;
        const std::int64_t got = elapsed_time(start, c.unit);
        EXPECT_GE(got, interval / c.divisor) << "unit " << c.unit;
        EXPECT_LE(got, (interval + k_second / 4) / c.divisor) << "unit " << c.unit;
    }
}

// 2.5 s ahead is -2 whole seconds: the division truncates toward zero.
TEST(elapsed_time, AStartAheadGivesANegativeCountTruncatedTowardZero) {
    std::int64_t start = steady_clock_ns() + 2 * k_second + k_second / 2;
    EXPECT_EQ(elapsed_time(start, k_unit_s), -2);
    start = steady_clock_ns() + k_second;
    EXPECT_LT(elapsed_time(start, k_unit_ms), 0);
}

TEST(elapsed_time, StoresANewStartReadAfterTheInterval) {
    const std::int64_t before = steady_clock_ns();
    std::int64_t start = before - k_second;
    elapsed_time(start, k_unit_us);
    EXPECT_GE(start, before);
    EXPECT_LE(start, steady_clock_ns());
}

TEST(fill_random, DrawsOneTopByteForEachByteInOrder) {
    std::vector<std::uint8_t> bytes(64);
    const std::mt19937 saved = random_engine;
    fill_random(bytes.data(), bytes.size());
    std::mt19937 replay = saved;
    for (std::uint8_t b : bytes) {
        EXPECT_EQ(b, static_cast<std::uint8_t>(replay() >> 24));
    }
    EXPECT_EQ(random_engine, replay);
}

}  // namespace
