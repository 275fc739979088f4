/*
 * Drives a simulated card's shell with literal command texts and checks the status and output it
 * answers. Each test fills a card_facts with what the card is doing, passes it with a command
 * through the fixture, and parses the reply much as a status display would. The fixture holds one
 * shell and a hand-moved clock, so a set frequency and the accumulated heat carry over from one
 * command to the next within a test. Time passes only where a test advances that clock, which
 * keeps the load and temperature checks free of real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "services/shell.h"

namespace {

using tirm::sim::card_detail::card_facts;
using tirm::sim::card_detail::card_shell;
using tirm::sim::card_detail::k_command_failed;
using tirm::sim::card_detail::k_unknown_command;
using tirm::sim::card_detail::npu_block;
using tirm::sim::card_detail::shell_result;
using namespace std::chrono_literals;

constexpr const char* k_temp = "cat /sys/class/thermal/thermal_zone0/temp";
constexpr const char* k_top = "top -bn1 | grep -E \"CPU:|Load average:\" | grep -v \"grep\"";
constexpr const char* k_npu_top = "cat /proc/tm_proc/npu/top";
constexpr const char* k_cur_freq = "cat /sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq";

// The trailing .* after the pid makes this a prefix match, and || true turns grep's failure on no
// match into status 0.
std::string npu_memory_cmd(const std::string& pid) {
    return "cat /proc/tm_proc/mem_cmm_info | grep -E 'name=\"npu_.*_pid" + pid + ".*\"' || true";
}

std::string set_freq_cmd(const std::string& khz) {
    return "echo " + khz + " > /sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed";
}

// The total of 256 << 20 bytes is what the memory tests see printed as 262144KB.
card_facts idle_card(std::uint32_t card = 1) {
    card_facts f;
    f.card = card;
    f.cmm_total = 256ull << 20;
    f.busy_streams = 1;  // the stream that asks
    f.streams = 1;
    return f;
}

// The figures a status table reads from the card's answers.
struct figures {
    int millidegrees = 0;
    double idle = 0;
    int npu = 0;
};

class card_shell_test : public ::testing::Test {
  protected:
    shell_result ask(const std::string& command, const card_facts& f) {
        return shell_.run(command, f, now_);
    }
    std::string output(const std::string& command, const card_facts& f) {
        const shell_result r = ask(command, f);
        EXPECT_EQ(r.status, 0) << command;
        return r.output;
    }
    // All three commands run at the same now_, so the figures describe one instant. In the scan
    // formats %* reads a number without storing it, which is why one conversion counts as full
    // success.
    figures read(const card_facts& f) {
        figures out;
        out.millidegrees = std::stoi(output(k_temp, f));
        const std::string top = output(k_top, f);
        EXPECT_EQ(
            std::sscanf(top.c_str(), "CPU: %*f%% usr %*f%% sys %*f%% nic %lf%% idle", &out.idle), 1)
            << top;
        EXPECT_NE(top.find("\nLoad average: "), std::string::npos) << top;
        EXPECT_EQ(std::sscanf(output(k_npu_top, f).c_str(), "core:0 utilization:%d", &out.npu), 1);
        return out;
    }

    // Must stay declared before shell_: members are initialised in declaration order, and shell_
    // is built from this value.
    card_shell::clock::time_point now_ = card_shell::clock::time_point{} + 1000s;
    card_shell shell_{now_};
};

TEST_F(card_shell_test, refuses_texts_it_does_not_know) {
    const card_facts f = idle_card();
    // Near misses matter as much as foreign commands here: an empty pid, a letter after digits, a
    // pid too large for 32 bits, a signed frequency and a trailing space must each be refused,
    // with no output.
    for (const std::string& command :
         {std::string("rm -rf /"), std::string("cat /proc/tm_proc/version "), std::string(""),
          std::string("ls"), npu_memory_cmd(""), npu_memory_cmd("12a"),
          npu_memory_cmd("99999999999"), set_freq_cmd(""), set_freq_cmd("-1200000"),
          set_freq_cmd("1400000 ")}) {
        const shell_result r = ask(command, f);
        EXPECT_EQ(r.status, k_unknown_command) << command;
        EXPECT_TRUE(r.output.empty()) << command;
    }
}

TEST_F(card_shell_test, npu_blocks_are_picked_by_pid_as_the_pattern_picks_them) {
    card_facts f = idle_card();
    // Each block gives the model number, the process id, its bytes of card memory and its bytes of
    // system memory.
    f.npu_blocks = {{1, 12, 4 << 20, 0}, {2, 123, 1 << 20, 0}, {3, 7, 1000, 0}};
    // The pattern takes every process whose id begins with the digits asked.
    const std::string of_12 = output(npu_memory_cmd("12"), f);
    EXPECT_EQ(of_12,
              "block: length=4096KB, name=\"npu_model1_pid12\"\n"
              "block: length=1024KB, name=\"npu_model2_pid123\"\n");
    EXPECT_EQ(output(npu_memory_cmd("123"), f),
              "block: length=1024KB, name=\"npu_model2_pid123\"\n");
    // A block of part of a KiB takes a whole one.
    EXPECT_EQ(output(npu_memory_cmd("7"), f), "block: length=1KB, name=\"npu_model3_pid7\"\n");
    // No match still succeeds, with no output.
    EXPECT_EQ(ask(npu_memory_cmd("5"), f).status, 0);
    EXPECT_EQ(output(npu_memory_cmd("5"), f), "");
}

TEST_F(card_shell_test, card_memory_counts_host_allocations_and_npu_blocks) {
    card_facts f = idle_card();
    f.cmm_used = 3 << 20;
    f.allocations = 2;
    f.npu_blocks = {{1, 40, 1 << 20, 0}};
    // The 3 MiB of host allocations and the 1 MiB block make 4096KB. That is 1.56% of 262144KB,
    // printed as 1%, so the percentage is cut rather than rounded. The two spaces before the pipe
    // are part of the command text.
    EXPECT_EQ(output("cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"", f),
              "total size=262144KB,used=4096KB(1%),remain=258048KB\n");
    const std::string all = output("cat /proc/tm_proc/mem_cmm_info", f);
    EXPECT_NE(all.find("host allocations: count=2, length=3072KB\n"), std::string::npos) << all;
    EXPECT_NE(all.find("name=\"npu_model1_pid40\""), std::string::npos) << all;
    // Blocks never make the used figure exceed the card's memory.
    f.cmm_used = f.cmm_total;
    // The 1 MiB block is still present, so a plain sum would be 257 MiB of 256; the figure stops
    // at the total and the remainder at 0.
    EXPECT_EQ(output("cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"", f),
              "total size=262144KB,used=262144KB(100%),remain=0KB\n");
}

TEST_F(card_shell_test, system_memory_follows_streams_workers_and_models) {
    // Works on the difference of total and free, so the tests compare growth and need not know the
    // idle figure. The newline count confirms that the filter let just the two wanted lines
    // through.
    auto used_kb = [this](const card_facts& f) {
        unsigned total = 0, free = 0;
        const std::string text = output("cat /proc/meminfo | grep -E \"MemTotal|MemFree\"", f);
        EXPECT_EQ(std::sscanf(text.c_str(), "MemTotal: %u kB\nMemFree: %u kB\n", &total, &free), 2)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        return total - free;
    };
    card_facts f = idle_card();
    const unsigned idle = used_kb(f);
    f.streams = 3;
    f.workers = 1;
    f.npu_blocks = {{1, 40, 0, 16 << 20}};
    // Two added streams cost 2048 kB each, the worker 8192 kB and the model's 16 MiB 16384 kB,
    // 28672 kB in all. The block's card memory is 0 here.
    EXPECT_EQ(used_kb(f), idle + 2 * 2048 + 8192 + 16384);
    const std::string all = output("cat /proc/meminfo", f);
    EXPECT_EQ(all.rfind("MemTotal:        2097152 kB\nMemFree:", 0), 0u) << all;
    EXPECT_NE(all.find("\nMemAvailable:"), std::string::npos) << all;
}

TEST_F(card_shell_test, cpu_frequency_takes_the_operating_points_only) {
    const card_facts f = idle_card();
    EXPECT_EQ(output(k_cur_freq, f), "1700000\n");
    const shell_result set = ask(set_freq_cmd("1400000"), f);
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.output, "");
    EXPECT_EQ(output(k_cur_freq, f), "1400000\n");
    // A refused frequency is a known command that fails, unlike a malformed one, and it leaves the
    // earlier setting in force.
    EXPECT_EQ(ask(set_freq_cmd("1300000"), f).status, k_command_failed);
    EXPECT_EQ(output(k_cur_freq, f), "1400000\n");
}

TEST_F(card_shell_test, load_and_temperature_follow_the_work_with_lag) {
    card_facts f = idle_card();
    f.npu_blocks = {{1, 40, 1 << 20, 0}};
    const figures start = read(f);
    EXPECT_GT(start.idle, 95.0);
    EXPECT_EQ(start.npu, 0);

    // Two more streams at work and 25 model runs a second, for a minute.
    f.busy_streams = 3;
    figures last = start;
    for (int second = 1; second <= 60; ++second) {
        now_ += 1s;
        // The run and answer counts are running totals, so they grow by a second's work on each
        // pass.
        f.engine_runs += 25;
        f.answers += 50;
        const figures now = read(f);
        // Equality is allowed because the figures may settle before the minute is over.
        EXPECT_LE(now.idle, last.idle);
        EXPECT_GE(now.millidegrees, last.millidegrees);
        last = now;
    }
    EXPECT_LT(last.idle, 60.0);
    EXPECT_GE(last.npu, 45);
    EXPECT_GT(last.millidegrees, start.millidegrees + 10000);

    // Idle again: the load drops at once, the temperature slowly.
    f.busy_streams = 1;
    // The run count stays put over these ten seconds, so the NPU reads 0, while the temperature
    // must still lie between its starting and its hottest value.
    now_ += 10s;
    const figures cooled = read(f);
    EXPECT_GT(cooled.idle, 95.0);
    EXPECT_EQ(cooled.npu, 0);
    EXPECT_LT(cooled.millidegrees, last.millidegrees);
    EXPECT_GT(cooled.millidegrees, start.millidegrees);
}

TEST_F(card_shell_test, a_slower_cpu_is_busier_for_the_same_work) {
    card_facts f = idle_card();
    // Streams and counts stay the same throughout, and both compared readings follow a 30 s step,
    // so the frequency is what sets them apart.
    f.busy_streams = 2;
    read(f);
    now_ += 30s;
    const double fast_idle = read(f).idle;
    ask(set_freq_cmd("1200000"), f);
    now_ += 30s;
    EXPECT_LT(read(f).idle, fast_idle);
}

TEST(card_shell, cards_start_at_different_temperatures) {
    const auto at = card_shell::clock::time_point{} + 1s;
    // Both shells start and answer at the same instant, leaving the card number as the only
    // difference between them.
    card_shell first(at), second(at);
    const std::string a = first.run(k_temp, idle_card(1), at).output;
    const std::string b = second.run(k_temp, idle_card(2), at).output;
    EXPECT_NE(a, b);
    EXPECT_GT(std::stoi(a), 30000);
    EXPECT_LT(std::stoi(b), 50000);
}

}  // namespace
