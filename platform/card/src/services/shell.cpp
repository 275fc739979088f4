/*
 * Answers the host's commands with text computed from a small model of the card's load and
 * temperature. Each call to run takes the lock, first moves the model forward to the given time,
 * then freezes it in a reading from which an answer function builds its text. Fixed command texts
 * are matched whole in a table; the two that carry a number are matched by prefix and suffix after
 * it. Answers that stand for a grep build the full text and keep the wanted lines, so they agree
 * with the unfiltered figures. The frequency command is the one that changes the model, and its
 * effect on the load shows from the next command on.
 */
#include "services/shell.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <iterator>
#include <string_view>

#include "fmt/format.h"
#include "memory/memory.h"

namespace tirm::sim::card_detail {
namespace {

// The card's operating system: its memory in kB (what its services take at
// start, what each stream worker and each user worker adds, and the file
// caches) and its CPU cores.
constexpr std::uint64_t k_system_kb = 2 * 1024 * 1024;
constexpr std::uint64_t k_base_used_kb = 256 * 1024;
constexpr std::uint64_t k_stream_kb = 2048;
constexpr std::uint64_t k_worker_kb = 8192;
constexpr std::uint64_t k_buffers_kb = 8192;
constexpr std::uint64_t k_cached_kb = 65536;
constexpr std::uint32_t k_cpu_cores = 4;
constexpr std::uint32_t k_npu_cores = 3;

// What each kind of work costs, in percent of the CPU (at the highest
// frequency) or of the NPU, and how fast the measured figures follow.
constexpr double k_idle_cpu = 2.0;
constexpr double k_busy_stream_cpu = 20.0;
constexpr double k_worker_cpu = 5.0;
constexpr double k_cpu_per_answer_per_s = 0.02;
constexpr double k_cpu_per_run_per_s = 0.1;
// 50 model runs per second already bring the NPU to 100 percent; advance clamps anything above
// that.
constexpr double k_npu_per_run_per_s = 2.0;
constexpr double k_load_seconds = 2.0;
// One time constant for each entry of load_, in the same order: 1, 5 and 15 minutes.
constexpr double k_load_average_seconds[3] = {60.0, 300.0, 900.0};
// The SoC temperature in millidegrees: idle, what full CPU and NPU load add,
// how fast it follows, and a spread between cards.
constexpr double k_idle_millidegrees = 44500.0;
// Per percent of load, in millidegrees: full CPU load adds 25000 and full NPU load 20000, on top
// of the idle value and the card's spread.
constexpr double k_per_cpu_percent = 250.0;
constexpr double k_per_npu_percent = 200.0;
constexpr double k_thermal_seconds = 30.0;
constexpr double k_card_spread = 1000.0;

// Takes the last entry as the highest, so k_cpu_frequencies has to stay in ascending order.
constexpr std::uint32_t k_top_frequency = k_cpu_frequencies[std::size(k_cpu_frequencies) - 1];
constexpr std::string_view k_firmware = "V3.10.2";
constexpr std::string_view k_setspeed = "/sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed";

// What the card's operating system shows at one moment.
struct reading {
    // A reference, as is load below, so a reading must not outlive the run call that built it or
    // be used without the shell's lock.
    const card_facts& facts;
    double cpu;  // percent
    double npu;  // percent
    const double (&load)[3];
    std::int32_t millidegrees;
    std::uint32_t cpu_khz;
};

double clamp_percent(double value) {
    return std::clamp(value, 0.0, 100.0);
}

// Moves value towards target over `seconds` with the time constant tau.
void follow(double& value, double target, double seconds, double tau) {
    // The exponential step gives the same result for one long interval as for several short ones
    // with the same target, so how often the host asks does not bend the curve. It cannot
    // overshoot: the factor stays between 0 and 1. From 2 towards 100 with tau 2, two seconds give
    // 2 + 98 * 0.632, about 63.9.
    value += (target - value) * (1.0 - std::exp(-seconds / tau));
}

std::string keep_lines(const std::string& text, const std::function<bool(std::string_view)>& keep) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the end of the text; it is kept or dropped like
        // the others and gains a newline when kept.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (keep(line)) {
            out.append(line).push_back('\n');
        }
        start = end + 1;
    }
    return out;
}

bool has(std::string_view line, std::string_view part) {
    return line.find(part) != std::string_view::npos;
}

// A decimal number that fits 32 bits, the whole text.
bool read_number(std::string_view text, std::uint32_t* value) {
    // Ten digits are enough for 4294967295, and the limit keeps the sum below from overflowing 64
    // bits. Longer texts are refused even when the extra digits are leading zeros.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > UINT_MAX) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// The number between prefix and suffix when command is exactly that.
bool number_between(std::string_view command, std::string_view prefix, std::string_view suffix,
                    std::uint32_t* value) {
    // The length check keeps prefix and suffix from sharing characters and the length of the
    // middle part from wrapping below zero. An empty middle part is then refused by read_number.
    if (command.size() < prefix.size() + suffix.size() ||
        command.substr(0, prefix.size()) != prefix ||
        command.substr(command.size() - suffix.size()) != suffix) {
        return false;
    }
    return read_number(
        command.substr(prefix.size(), command.size() - prefix.size() - suffix.size()), value);
}

// ------------------------------------------------------------ the card's files

std::string version(const reading&) {
    return fmt::format("TIRM simulated card firmware {}\n", k_firmware);
}

std::string uid(const reading& r) {
    return fmt::format("tm_uid: 0x{:08x}\n", 0x7e110000u + r.facts.card);
}

std::string chip_type(const reading&) {
    return "TM310N\n";
}

std::string temperature(const reading& r) {
    return fmt::format("{}\n", r.millidegrees);
}

std::string meminfo(const reading& r) {
    const card_facts& f = r.facts;
    std::uint64_t used = k_base_used_kb + k_stream_kb * f.streams + k_worker_kb * f.workers;
    for (const npu_block& b : f.npu_blocks) {
        used += b.sys_size / 1024;
    }
    // The cap leaves room for buffers and cache, since the unsigned subtraction below would wrap
    // otherwise. With no streams, workers or blocks, used is 262144 kB, free 1761280 kB and
    // available 1835008 kB.
    used = std::min(used, k_system_kb - k_buffers_kb - k_cached_kb);
    const std::uint64_t free = k_system_kb - used - k_buffers_kb - k_cached_kb;
    const std::pair<const char*, std::uint64_t> lines[] = {
        {"MemTotal:", k_system_kb},
        {"MemFree:", free},
        {"MemAvailable:", free + k_buffers_kb + k_cached_kb},
        {"Buffers:", k_buffers_kb},
        {"Cached:", k_cached_kb},
        {"SwapTotal:", 0},
        {"SwapFree:", 0},
    };
    std::string text;
    for (const auto& [key, kb] : lines) {
        text += fmt::format("{:<16}{:>8} kB\n", key, kb);
    }
    return text;
}

std::string meminfo_totals(const reading& r) {
    return keep_lines(meminfo(r), [](std::string_view line) {
        return has(line, "MemTotal") || has(line, "MemFree");
    });
}

// The card memory: what the host allocated and the blocks the NPU engine holds
// for loaded models (each named after its model and the host process that
// loaded it), then the totals.
std::string cmm_info(const reading& r) {
    const card_facts& f = r.facts;
    const std::uint64_t total = f.cmm_total / 1024;
    std::uint64_t used = f.cmm_used / 1024;
    std::string text =
        fmt::format("partition 0: length={}KB, name=\"{}\"\n", total, k_cmm_partition);
    // Printed before the loop, while used still counts the host's allocations alone; the loop then
    // adds the blocks for the totals line.
    text += fmt::format("host allocations: count={}, length={}KB\n", f.allocations, used);
    for (const npu_block& b : f.npu_blocks) {
        // Rounded up, so a block of 1025 bytes shows as 2 KB and a small one never as 0.
        const std::uint64_t kb = (b.cmm_size + 1023) / 1024;
        text +=
            fmt::format("block: length={}KB, name=\"npu_model{}_pid{}\"\n", kb, b.model, b.owner);
        used += kb;
    }
    // Keeps the remaining size from wrapping when allocations and blocks together exceed the
    // total. The percentage is cut to a whole number, and a total of 0 gives 0% instead of a
    // division by zero.
    used = std::min(used, total);
    text += fmt::format("total size={}KB,used={}KB({}%),remain={}KB\n", total, used,
                        total ? used * 100 / total : 0, total - used);
    return text;
}

std::string cmm_totals(const reading& r) {
    return keep_lines(cmm_info(r), [](std::string_view line) { return has(line, "total size"); });
}

std::string top(const reading& r) {
    // Splits the load three to one between user and system time, rounded to one decimal: a load of
    // 50 gives 37.5 usr, 12.5 sys and 50.0 idle.
    const double usr = std::round(r.cpu * 7.5) / 10.0;
    const double sys = std::round(r.cpu * 2.5) / 10.0;
    const std::uint64_t used_kb = k_system_kb - k_cached_kb;
    std::string text = fmt::format("Mem: {}K used, {}K free, 0K shrd, {}K buff, {}K cached\n",
                                   used_kb, k_system_kb - used_kb, k_buffers_kb, k_cached_kb);
    text += fmt::format(
        "CPU: {:4.1f}% usr {:4.1f}% sys  0.0% nic {:4.1f}% idle  0.0% io  0.0% irq  0.0% sirq\n",
        usr, sys, std::max(0.0, 100.0 - usr - sys));
    const std::uint32_t tasks = 40 + r.facts.streams + r.facts.workers;
    // Bounded so that the running count never exceeds the tasks. With 3 streams, 1 worker and 2
    // busy streams the line shows 3/44.
    const std::uint32_t running = 1 + std::min(r.facts.busy_streams, tasks - 1);
    text += fmt::format("Load average: {:.2f} {:.2f} {:.2f} {}/{} {}\n", r.load[0], r.load[1],
                        r.load[2], running, tasks, 300 + r.facts.workers);
    return text;
}

std::string top_cpu(const reading& r) {
    return keep_lines(top(r), [](std::string_view line) { return has(line, "CPU:"); });
}

std::string top_cpu_and_load(const reading& r) {
    return keep_lines(top(r), [](std::string_view line) {
        return has(line, "CPU:") || has(line, "Load average:");
    });
}

std::string npu_top(const reading& r) {
    std::string text;
    for (std::uint32_t core = 0; core < k_npu_cores; ++core) {
        // The model has a single NPU load, so each core reports the same figure, rounded to a
        // whole percent.
        text += fmt::format("core:{} utilization:{}\n", core, std::lround(r.npu));
    }
    return text;
}

std::string cpu_frequency(const reading& r) {
    return fmt::format("{}\n", r.cpu_khz);
}

// The card runs none of the media modules, so their status files list nothing.
std::string nothing_in_use(const char* what) {
    return fmt::format("{} in use: 0\n", what);
}

// The answer is a plain function pointer, so a row can hold a lambda only if it captures nothing;
// whatever an answer needs has to come through the reading.
struct command {
    std::string_view text;
    std::string (*answer)(const reading&);
};

// Exactly the command texts the host sends.
constexpr command k_commands[] = {
    {"cat /proc/tm_proc/version", version},
    {"cat /proc/tm_proc/uid", uid},
    {"cat /proc/tm_proc/chip_type", chip_type},
    {"cat /sys/class/thermal/thermal_zone0/temp", temperature},
    {"cat /proc/meminfo", meminfo},
    {"cat /proc/meminfo | grep -E \"MemTotal|MemFree\"", meminfo_totals},
    {"cat /proc/tm_proc/mem_cmm_info", cmm_info},
    {"cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"", cmm_totals},
    {"top -bn1 | grep -E \"CPU:\" | grep -v \"grep\"", top_cpu},
    {"top -bn1 | grep -E \"CPU:|Load average:\" | grep -v \"grep\"", top_cpu_and_load},
    {"cat /proc/tm_proc/npu/top", npu_top},
    {"cat /sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", cpu_frequency},
    {"cat /proc/tm_proc/vdec", [](const reading&) { return nothing_in_use("decoder groups"); }},
    {"cat /proc/tm_proc/venc", [](const reading&) { return nothing_in_use("encoder channels"); }},
    {"cat /proc/tm_proc/jenc",
     [](const reading&) { return nothing_in_use("JPEG encoder channels"); }},
    {"cat /proc/tm_proc/ivps",
     [](const reading&) { return nothing_in_use("image processing groups"); }},
    {"cat /proc/tm_proc/rgn", [](const reading&) { return nothing_in_use("regions"); }},
    {"cat /proc/tm_proc/ive",
     [](const reading&) { return nothing_in_use("vision operator tasks"); }},
    {"cat /proc/tm_proc/pool", [](const reading&) { return nothing_in_use("block pools"); }},
    {"cat /proc/tm_proc/link_table", [](const reading&) { return nothing_in_use("module links"); }},
};

// The NPU blocks of one host process, as `grep -E 'name="npu_.*_pid<N>.*"'`
// picks them: any line with name="npu_, later _pid and the digits of N, and a
// quote after them. Like the pattern, it also takes processes whose ids begin
// with those digits.
std::string npu_blocks_of(const reading& r, std::uint32_t pid) {
    // Relies on cmm_info writing a block's name as npu_model<model>_pid<owner>; change that format
    // and this search together.
    const std::string digits = "_pid" + std::to_string(pid);
    return keep_lines(cmm_info(r), [&digits](std::string_view line) {
        constexpr std::string_view k_name = "name=\"npu_";
        const std::size_t name = line.find(k_name);
        if (name == std::string_view::npos) {
            return false;
        }
        // Starts behind the name's opening, because the pattern wants _pid after npu_.
        for (std::size_t at = line.find(digits, name + k_name.size()); at != std::string_view::npos;
             at = line.find(digits, at + 1)) {
            if (line.find('"', at + digits.size()) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

card_shell::card_shell(clock::time_point start)
    : last_(start), cpu_(k_idle_cpu), cpu_khz_(k_top_frequency) {}

void card_shell::advance(const card_facts& f, clock::time_point now) {
    if (!started_) {
        started_ = true;
        // Set here and not in the constructor because the spread needs the card's number. It is
        // the settled temperature at idle load: card 5 starts at 44500 + 500 + 1000 = 46000.
        millidegrees_ = k_idle_millidegrees + k_per_cpu_percent * k_idle_cpu +
                        k_card_spread * static_cast<double>(f.card % 4);
        // Work done before the first command becomes the baseline, so it does not show up as a
        // burst in the second.
        last_answers_ = f.answers;
        last_runs_ = f.engine_runs;
        last_ = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - last_).count();
    // Nothing is stored when time has not moved on, so work since the last step is counted in the
    // next one, and the rates below never divide by zero.
    if (seconds <= 0) {
        return;
    }
    // A counter lower than last time counts as no work; a plain unsigned subtraction would wrap to
    // a huge number.
    const double answers = static_cast<double>(f.answers - std::min(f.answers, last_answers_));
    const double runs = static_cast<double>(f.engine_runs - std::min(f.engine_runs, last_runs_));
    // The stream that asks is at work itself, answering.
    const std::uint32_t other_busy = f.busy_streams > 0 ? f.busy_streams - 1 : 0;
    // Two other busy streams, one worker, and 100 answers and 20 runs in 2 seconds give 2 + 40 + 5
    // + 1 + 1 = 49 percent.
    const double at_full_speed =
        k_idle_cpu + k_busy_stream_cpu * other_busy + k_worker_cpu * f.workers +
        k_cpu_per_answer_per_s * answers / seconds + k_cpu_per_run_per_s * runs / seconds;
    // The same work takes a larger share of a slower CPU: 49 percent at the top frequency becomes
    // about 69.4 at 1200000 kHz. The divisor is never zero, as cpu_khz_ starts at the top
    // frequency and run stores only values from the table.
    const double slowdown = static_cast<double>(k_top_frequency) / cpu_khz_;
    follow(cpu_, clamp_percent(at_full_speed * slowdown), seconds, k_load_seconds);
    follow(npu_, clamp_percent(k_npu_per_run_per_s * runs / seconds), seconds, k_load_seconds);
    for (int i = 0; i < 3; ++i) {
        // Uses the CPU load just updated above, so the order of these steps matters. A steady 50
        // percent on 4 cores leads to a load average of 2.0.
        follow(load_[i], k_cpu_cores * cpu_ / 100.0, seconds, k_load_average_seconds[i]);
    }
    follow(millidegrees_,
           k_idle_millidegrees + k_per_cpu_percent * cpu_ + k_per_npu_percent * npu_ +
               k_card_spread * static_cast<double>(f.card % 4),
           seconds, k_thermal_seconds);
    last_answers_ = f.answers;
    last_runs_ = f.engine_runs;
    last_ = now;
}

shell_result card_shell::run(const std::string& text, const card_facts& facts,
                             clock::time_point now) {
    // Held until the answer is built, because the reading refers to load_ directly and the
    // frequency may be set below.
    std::lock_guard<std::mutex> guard(lock_);
    // Comes before the command is looked at, so unknown commands move the figures too, and the
    // time up to a frequency change is reckoned at the old frequency.
    advance(facts, now);
    const reading r{
        facts, cpu_, npu_, load_, static_cast<std::int32_t>(std::lround(millidegrees_)), cpu_khz_};
    for (const command& c : k_commands) {
        if (c.text == text) {
            return shell_result{0, c.answer(r)};
        }
    }
    std::uint32_t number = 0;
    // The suffix ends in "|| true", which is why the status is 0 even when the process has no
    // blocks and the output is empty.
    if (number_between(text, "cat /proc/tm_proc/mem_cmm_info | grep -E 'name=\"npu_.*_pid",
                       ".*\"' || true", &number)) {
        return shell_result{0, npu_blocks_of(r, number)};
    }
    // Text that is not a number, such as "echo fast > ...", does not match here and ends as an
    // unknown command. A number outside the table, such as 1300000, fails with k_command_failed
    // and leaves the frequency as it was.
    if (number_between(text, "echo ", fmt::format(" > {}", k_setspeed), &number)) {
        if (std::find(std::begin(k_cpu_frequencies), std::end(k_cpu_frequencies), number) ==
            std::end(k_cpu_frequencies)) {
            return shell_result{k_command_failed, "sh: write error: Invalid argument\n"};
        }
        cpu_khz_ = number;
        return shell_result{0, {}};
    }
    return shell_result{k_unknown_command, {}};
}

}  // namespace tirm::sim::card_detail
