/*
 * Answers a fixed set of shell command texts with output built from the card's facts. run_shell
 * looks the text up in a table and calls the function beside it, which formats the facts it is
 * given and keeps no state. A text that is not in the table gets status 127 and no output.
 */
#include "shell.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "fmt/format.h"

namespace tirm::sim::card_detail {
namespace {

// The card's operating system memory, in kB: what its services take at start,
// and what each stream worker adds.
constexpr std::uint64_t k_system_kb = 2 * 1024 * 1024;
constexpr std::uint64_t k_base_used_kb = 256 * 1024;
constexpr std::uint64_t k_stream_kb = 2048;
constexpr std::uint32_t k_npu_cores = 3;

std::string version(const card_facts&) {
    return "TIRM simulated card firmware V3.10.2\n";
}

std::string uid(const card_facts& f) {
    // Card 1 reports 0x7e110001.
    return fmt::format("tm_uid: 0x{:08x}\n", 0x7e110000u + f.card);
}

// Three busy streams give 46500; from 40 on it stays at 65000.
std::string temperature(const card_facts& f) {
    // Millidegrees, as the thermal file prints them; busy streams warm it up.
    return fmt::format("{}\n", 45000 + 500 * std::min<std::uint32_t>(f.busy_streams, 40));
}

std::string meminfo(const card_facts& f) {
    // The cap keeps the unsigned subtraction below from wrapping. Two streams use 266240 kB and
    // leave 1830912; from 896 streams on, nothing is free.
    const std::uint64_t used = std::min(k_system_kb, k_base_used_kb + k_stream_kb * f.streams);
    return fmt::format("MemTotal:        {} kB\nMemFree:         {} kB\n", k_system_kb,
                       k_system_kb - used);
}

std::string cmm_info(const card_facts& f) {
    // Bytes become KB, rounded down. A total of 0 reports 0% instead of dividing by zero.
    const std::uint64_t total = f.cmm_total / 1024;
    const std::uint64_t used = f.cmm_used / 1024;
    return fmt::format("total size={}KB,used={}KB({}%),remain={}KB\n", total, used,
                       total ? used * 100 / total : 0, total - used);
}

std::string top(const card_facts& f) {
    // The cap keeps idle positive: three busy streams show 31% usr and 68% idle, ten or more show
    // 95% and 4%.
    const double usr = std::min(95.0, 1.0 + 10.0 * f.busy_streams);
    const double sys = 1.0;
    return fmt::format(
        "CPU: {:4.1f}% usr {:4.1f}% sys  0.0% nic {:4.1f}% idle  0.0% io  0.0% irq  0.0% sirq\n",
        usr, sys, 100.0 - usr - sys);
}

std::string npu_top(const card_facts&) {
    // No engine work runs on this card, so every core is idle.
    std::string text;
    for (std::uint32_t core = 0; core < k_npu_cores; ++core) {
        text += fmt::format("core:{} utilization:0%\n", core);
    }
    return text;
}

std::string chip_type(const card_facts&) {
    return "TM310N\n";
}

struct command {
    std::string_view text;
    std::string (*answer)(const card_facts&);
};

// Exactly the command texts the host sends.
constexpr command k_commands[] = {
    {"cat /proc/tm_proc/version", version},
    {"cat /proc/tm_proc/uid", uid},
    {"cat /sys/class/thermal/thermal_zone0/temp", temperature},
    {"cat /proc/meminfo | grep -E \"MemTotal|MemFree\"", meminfo},
    {"cat /proc/meminfo", meminfo},
    {"cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"", cmm_info},
    {"cat /proc/tm_proc/mem_cmm_info", cmm_info},
    {"top -bn1 | grep -E \"CPU:\" | grep -v \"grep\"", top},
    {"cat /proc/tm_proc/npu/top", npu_top},
    {"cat /proc/tm_proc/chip_type", chip_type},
};

}  // namespace

shell_result run_shell(const std::string& text, const card_facts& facts) {
    for (const command& c : k_commands) {
        // The whole text must match, so one trailing space makes a command unknown.
        if (c.text == text) {
            return shell_result{0, c.answer(facts)};
        }
    }
    return shell_result{k_unknown_command, {}};
}

}  // namespace tirm::sim::card_detail
