// The parsers of the card's answers, on texts a card may send.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "collectors.h"
#include "commands.h"

namespace {

using namespace tirm::smi;

// Text in thousandths of a degree becomes whole degrees: 45500 is 45.5 and shows as 46C, while
// 45499 falls to 45C. The negative row matters because adding a half and cutting off the fraction
// would turn -45.5 into -45, not -46. An oversized figure is first held to the largest int,
// 2147483647, which rounds to 2147484C. Text without a number counts as 0.
TEST(smi_parsers, temperature_rounds_half_away_from_zero) {
    struct {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"45500\n", "46C"},   {"45499\n", "45C"},
        {"45000", "45C"},     {"-45500\n", "-46C"},
        {"  41200\n", "41C"}, {"0\n", "0C"},
        {"junk\n", "0C"},     {"99999999999999\n", "2147484C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_temperature(c.text), c.shown) << c.text;
    }
}

// The usage is 100 less the idle share, so 96.0% idle gives 4.0. Each line's text runs on from its
// label, and the CPU line stops where a later load-average label begins.
TEST(smi_parsers, top_output_gives_lines_and_usage) {
    struct {
        const char* text;
        // The usage the caller holds before the call. It is 7 in the rows where the result is
        // either reset to 0 or left alone, so that the two outcomes can be told apart.
        double usage_before;
        const char* cpu_line;
        const char* load_line;
        double usage;
    } const cases[] = {
        // The figure between "nic" and "idle" is the idle share.
        {"CPU:  3.0% usr  1.0% sys  0.0% nic 96.0% idle  0.0% io\nLoad average: 0.12 0.08 0.02 "
         "1/44 "
         "300\n",
         0, "3.0% usr  1.0% sys  0.0% nic 96.0% idle  0.0% io", "0.12 0.08 0.02 1/44 300\n", 4.0},
        {"CPU: 1% usr 0% sys 0% nic    96%    idle\n", 0, "1% usr 0% sys 0% nic    96%    idle\n",
         "", 4.0},
        // Without "CPU:" the usage is 0 and the CPU line empty.
        {"Load average: 1.00 0.50 0.25 2/50 301\n", 7, "", "1.00 0.50 0.25 2/50 301\n", 0},
        {"", 7, "", "", 0},
        // Without an idle figure the usage stays as it was.
        {"CPU: 5% usr 2% sys\n", 7, "5% usr 2% sys\n", "", 7},
        {"CPU: idle 5% nic\n", 7, "idle 5% nic\n", "", 7},
        // A load-average line before the CPU line leaves the CPU line empty.
        {"Load average: 1.00\nCPU: 0% nic 50% idle\n", 0, "", "1.00\nCPU: 0% nic 50% idle\n", 50},
    };
    for (const auto& c : cases) {
        // Both strings start with a marker. The rows that expect an empty line would otherwise
        // pass even if the parser never wrote to them.
        std::string cpu_line = "old";
        std::string load_line = "old";
        double usage = c.usage_before;
        parse_top_output(c.text, cpu_line, load_line, usage);
        EXPECT_EQ(cpu_line, c.cpu_line) << c.text;
        EXPECT_EQ(load_line, c.load_line) << c.text;
        EXPECT_DOUBLE_EQ(usage, c.usage) << c.text;
    }
}

// The first core goes with the first utilization, the second with the second, and a surplus on
// either side is dropped. The table holds the values as text, so "12%" keeps its sign and still
// counts as 12 in the average. The average loses its fraction: 0 and 33.9 give 16, not 17. An
// empty table averages 0.
TEST(smi_parsers, npu_top_pairs_cores_and_utilizations_in_step) {
    struct {
        const char* text;
        npu_table table;
        int average;
    } const cases[] = {
        {"core:0 utilization:40\ncore:1 utilization:20\n", {{"0", "40"}, {"1", "20"}}, 30},
        // Three cores but two utilizations: the first two pair.
        {"core:0 utilization:10\ncore:1 utilization:30\ncore:2\n", {{"0", "10"}, {"1", "30"}}, 20},
        // Values after white space, line breaks included; a repeated core keeps its first value.
        {"core:\t a  utilization: \n 12%\ncore: a utilization:99", {{"a", "12%"}}, 12},
        {"core:  \n", {}, 0},
        {"no cores here", {}, 0},
        {"core:1 utilization:33.9 core:0 utilization:0", {{"0", "0"}, {"1", "33.9"}}, 16},
    };
    for (const auto& c : cases) {
        // A new table for each row keeps the pairs of one text out of the comparison for the next.
        npu_table table;
        parse_npu_top(c.text, table);
        EXPECT_EQ(table, c.table) << c.text;
        EXPECT_EQ(npu_average(table), c.average) << c.text;
    }
}

// Each figure is found by its own label, so the two may come in either order and blanks may stand
// before the number. A figure that is missing becomes 0.
TEST(smi_parsers, cmm_totals_in_kib) {
    struct {
        const char* text;
        std::uint32_t total;
        std::uint32_t used;
    } const cases[] = {
        {"total size=262144KB,used=4096KB(1%),remain=258048KB\n", 262144, 4096},
        {"total size=   1024KB, used=  24KB\n", 1024, 24},
        // used= is looked for from the start of the text.
        {"used=5KB total size=10KB\n", 10, 5},
        {"total size=2048KB\n", 2048, 0},
        {"nothing\n", 0, 0},
        // Figures beyond 32 bits or below 0 are held to the range.
        {"total size=99999999999999KB,used=-3KB\n", UINT32_MAX, 0},
    };
    for (const auto& c : cases) {
        // Starting from 7 shows that the parser writes both results itself, also when it finds
        // nothing in the text.
        std::uint32_t total = 7;
        std::uint32_t used = 7;
        parse_cmm_usage(c.text, total, used);
        EXPECT_EQ(total, c.total) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

// Used memory is the total less the free figure: 2097152 - 1000 = 2096152. Without a free figure
// the usage is 0, not the whole total. In the row with 30 total and 40 free, a plain unsigned
// subtraction would give 4294967286.
TEST(smi_parsers, meminfo_total_and_used) {
    struct {
        const char* text;
        std::uint32_t total;
        std::uint32_t used;
    } const cases[] = {
        {"MemTotal:        2097152 kB\nMemFree:         1000 kB\n", 2097152, 2096152},
        {"MemFree: 10 kB\nMemTotal: 30 kB\n", 30, 20},
        {"MemTotal: 30 kB\n", 30, 0},
        // A free figure above the total gives no usage rather than a wrapped one.
        {"MemTotal: 30 kB\nMemFree: 40 kB\n", 30, 0},
        {"MemFree: 40 kB\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t total = 7;
        std::uint32_t used = 7;
        parse_meminfo(c.text, total, used);
        EXPECT_EQ(total, c.total) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

// A match needs a capital V and three numbers joined by dots. "V1.2 then" has only two, so the
// search goes on to the next V, and a fourth number is left off. Text without a match gives "--".
TEST(smi_parsers, firmware_version_is_the_first_full_pattern) {
    struct {
        const char* text;
        const char* version;
    } const cases[] = {
        {"TIRM simulated card firmware V3.10.2\n", "V3.10.2"},
        {"V1.2 then V10.20.30.40", "V10.20.30"},
        {"V1.2.3", "V1.2.3"},
        {"VV1.2.3x", "V1.2.3"},
        {"v1.2.3 V1..2.3 V.1.2.3 V1.2.", "--"},
        {"", "--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_firmware_version(c.text), c.version) << c.text;
    }
    // A long run of digits is read without deep recursion.
    const std::string long_run = "V" + std::string(1 << 20, '1') + ".2.3";
    // The run has 1048576 digits, and the result must equal the whole input, so no digit may be
    // lost either.
    EXPECT_EQ(parse_firmware_version(long_run), long_run);
}

// A length counts only when the same line names the process. The digits after "_pid" must end
// where the number ends, though other text such as "_ctx" may follow. Negative lengths add
// nothing, a line without a length adds nothing, and the last line counts without a line break.
TEST(smi_parsers, process_npu_memory_counts_only_the_exact_pid) {
    const std::string blocks =
        "block: length=4096KB, name=\"npu_model1_pid12\"\n"
        "block: length=1024KB, name=\"npu_model2_pid123\"\n"
        "block: length=512KB, name=\"npu_model3_pid12_ctx\"\n"
        "block: length=-5KB, name=\"npu_model4_pid12\"\n"
        "len=1\n"
        "block: name=\"npu_model5_pid12\"\n"
        "block: length=8KB, name=\"npu_model6_pid12\"";
    EXPECT_EQ(parse_process_npu_memory(blocks, 12), 4096 + 512 + 8);
    EXPECT_EQ(parse_process_npu_memory(blocks, 123), 1024);
    // 1 is the beginning of both 12 and 123, so a plain text search would count every one of those
    // blocks.
    EXPECT_EQ(parse_process_npu_memory(blocks, 1), 0);
    EXPECT_EQ(parse_process_npu_memory("", 12), 0);
    // The sum stays within its 32 bits.
    EXPECT_EQ(parse_process_npu_memory("length=2000000000 _pid5\nlength=2000000000 _pid5\n", 5),
              INT32_MAX);
}

// Reading skips leading blanks, stops at the first character that is no digit and gives 0 when
// there is no number.
TEST(smi_parsers, figures_are_held_to_the_int_range) {
    EXPECT_EQ(read_int("  42abc"), 42);
    EXPECT_EQ(read_int("abc"), 0);
    EXPECT_EQ(read_int("99999999999999"), INT_MAX);
    EXPECT_EQ(read_int("-99999999999999"), INT_MIN);
    EXPECT_EQ(truncate_to_int(96.9), 96);
    EXPECT_EQ(truncate_to_int(-3.7), -3);
    // Converting a double outside the int range is undefined in C++, so such values have to be
    // caught before the conversion.
    EXPECT_EQ(truncate_to_int(1e300), INT_MAX);
    EXPECT_EQ(truncate_to_int(-1e300), INT_MIN);
    // NaN compares false with both limits, so a range check made of plain comparisons would let it
    // through to the conversion.
    EXPECT_EQ(truncate_to_int(std::nan("")), 0);
}

// Only an unset variable gives the default of 10000. One that is set but empty, or holds no
// number, gives 0, and -1 passes through unchanged.
TEST(smi_parsers, shell_timeout_comes_from_the_environment) {
    struct {
        const char* value;  // null: unset
        std::int32_t timeout;
    } const cases[] = {
        {nullptr, 10000}, {"2500", 2500}, {"abc", 0}, {"12abc", 12}, {"", 0}, {"-1", -1},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            unsetenv("TIRM_SHELL_TIMEOUT");
        } else {
            // The last argument replaces the value left by the row before; with 0 that value would
            // stay.
            setenv("TIRM_SHELL_TIMEOUT", c.value, 1);
        }
        EXPECT_EQ(shell_timeout(), c.timeout) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    unsetenv("TIRM_SHELL_TIMEOUT");
}

}  // namespace
