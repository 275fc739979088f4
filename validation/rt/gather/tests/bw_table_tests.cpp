// The all-gather table: sizes, figures, failed ranks and figures that timed out.

#include "bw_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tirm::validation::bw_figures;
using tirm::validation::bw_size_run;
using tirm::validation::bw_sizes;
using tirm::validation::bw_table;

const std::string k_separator(137, '-');
// The expected text is spelled out here, not taken from bw_table.cpp, so a change of the layout
// there has to be repeated here.
const std::string k_head =
    k_separator + "\n" +
    "|  size   |  id  |    1       2       3       4      5        6       7       8       9      "
    "10    |   min   |   max   | all avg | MB/s |\n" +
    k_separator + "\n";
// Ten figures of eight characters each, the space after the last one included.
const std::string k_ones =
    "  1.000   1.000   1.000   1.000   1.000   1.000   1.000   1.000   1.000   1.000 ";
// A failed rank's dashes cover the minimum and maximum columns as well as the ten figures.
const std::string k_dashes =
    " --.--   --.--   --.--   --.--   --.--   --.--   --.--   --.--   --.--   --.--  |  --.--  |  "
    "--.--  |";

bw_figures all(float value) {
    bw_figures f{};
    f.fill(value);
    return f;
}

TEST(bw_table, SizesDoubleUpToEightMiBOverTheWorldSize) {
    const std::vector<std::uint64_t> two = bw_sizes(2);
    // From 256 = 2^8 to 4194304 = 2^22, both included, there are 15 powers of two.
    ASSERT_EQ(two.size(), 15u);
    EXPECT_EQ(two.front(), 256u);
    EXPECT_EQ(two.back(), 4194304u);
    // 8388608 / 3 is 2796202, which is no power of two; the sizes stop below it at 2^21, one fewer
    // than for two ranks.
    EXPECT_EQ(bw_sizes(3).size(), 14u);
    EXPECT_EQ(bw_sizes(3).back(), 2097152u);
    EXPECT_EQ(bw_sizes(8).back(), 1048576u);
}

TEST(bw_table, EveryRankPassedShowsTheMeanAndTheRate) {
    // One other rank, 1048576 bytes and 1 ms make exactly 1000 MB/s.
    const bw_size_run run{1048576, {all(1.0f), all(1.0f)}, {true, true}};
    EXPECT_EQ(bw_table({run}, {1, 2}),
              k_head + "| 1048576 |    1 | " + k_ones +
                  "|   1.000 |   1.000 |   1.000 |  1000 |\n" + "|         |    2 | " + k_ones +
                  "|   1.000 |   1.000 |         |      |\n" + k_separator + "\n");
    // Three lines of 137 characters and a line break each, which shows that the heading is as wide
    // as the separators.
    EXPECT_EQ(k_head.size(), 3 * 138u);
}

TEST(bw_table, AFailedRankShowsDashesAndTheSizeNoRate) {
    // The first rank has a valid mean, yet the size shows N/A for both the mean and the rate
    // because the second rank failed.
    const bw_size_run run{256, {all(1.0f), bw_figures{}}, {true, false}};
    EXPECT_EQ(bw_table({run}, {1, 2}),
              k_head + "|     256 |    1 | " + k_ones + "|   1.000 |   1.000 |   N/A   |  N/A |\n" +
                  "|         |    2 | " + k_dashes + "         |      |\n" + k_separator + "\n");
}

TEST(bw_table, AFigureAboveTheLimitShowsTimeoutButCountsInTheSummary) {
    bw_figures slow = all(1.0f);
    // The slow rank's mean is (9 * 1 + 1000) / 10 = 100.9, and with the other rank's 1.0 the
    // overall mean is 50.95. The rate of about 0.01 is cut to 0.
    slow[3] = 1000.0f;
    const bw_size_run run{512, {slow, all(1.0f)}, {true, true}};
    const std::string table = bw_table({run}, {3, 4});
    EXPECT_NE(
        table.find("|     512 |    3 |   1.000   1.000   1.000 TIMEOUT   1.000   1.000   1.000 "
                   "  1.000   1.000   1.000 |   1.000 | 1000.000 |  50.950 |    0 |\n"),
        std::string::npos)
        << table;
}

TEST(bw_table, FewerFiguresCountAsZeroAndNoFiguresGiveNoRate) {
    bw_figures half{};
    for (std::size_t i = 0; i < 5; ++i) {
        half[i] = 2.0f;
    }
    // The mean is 5 * 2.0 / 10 = 1.0, and 256 * 1000 / 1048576 is about 0.24, so the rate shows as
    // 0, not as N/A.
    const bw_size_run partial{256, {half, half}, {true, true}};
    EXPECT_NE(bw_table({partial}, {1, 2}).find("|   0.000 |   2.000 |   1.000 |    0 |\n"),
              std::string::npos);
    // Both ranks passed, so the mean of 0 is still shown; only the rate, which would divide by it,
    // becomes N/A.
    const bw_size_run empty{256, {bw_figures{}, bw_figures{}}, {true, true}};
    EXPECT_NE(bw_table({empty}, {1, 2}).find("|   0.000 |   0.000 |   0.000 |  N/A |\n"),
              std::string::npos);
}

}  // namespace
