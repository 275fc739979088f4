/*
 * Sends fixed `cat` and `grep` commands to the card through the runtime's shell call and turns the
 * text answers into numbers, strings and a table. A collector runs its command, checks both the
 * status and the output pointer, and hands the text to a parser. The parsers work only on the text
 * and the caller's variables, so they need no card. The process name is the exception: it comes
 * from the host's operating system, not from the card.
 */
#include "collectors.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tirm/os/process.h"
#include "tirm_rt/control.h"

namespace tirm::smi {
namespace {

constexpr const char* k_cmm_cmd = "cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"";
constexpr const char* k_version_cmd = "cat /proc/tm_proc/version";
constexpr const char* k_npu_top_cmd = "cat /proc/tm_proc/npu/top";
// The longest program path the process query takes, with its closing zero.
constexpr std::size_t k_image_path_buffer = 260;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_space(char c) {
    // isspace is undefined for negative values, and a byte above 127 is negative where char is
    // signed, hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A number read with strtol in base 10 after the spaces at `at`, held to the
// u32 range (negative figures count as 0).
std::uint32_t read_kib(const char* at) {
    while (*at == ' ') {
        ++at;
    }
    // Text without digits reads as 0, and reading stops at the first other character, so "512KB"
    // gives 512.
    const long value = std::strtol(at, nullptr, 10);
    if (value < 0) {
        return 0;
    }
    // value is not negative here, so the cast to unsigned long keeps it. With a 64-bit long,
    // 5000000000 is held to 4294967295.
    return static_cast<unsigned long>(value) > UINT32_MAX ? UINT32_MAX
                                                          : static_cast<std::uint32_t>(value);
}

// The end of a run of at least one digit at `at`, or npos.
std::size_t digits_end(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    // An empty run must differ from a valid end, so it gives npos. In "12.3", starting at 0 gives
    // 2 and starting at 2 gives npos.
    return end > at ? end : std::string::npos;
}

// The value of "<key>\s*(\S+)" found at or after `from`, with the end of the
// match; false when no occurrence of key has a value.
bool next_value(const std::string& text, const std::string& key, std::size_t& from,
                std::string& value) {
    for (std::size_t at = text.find(key, from); at != std::string::npos;
         at = text.find(key, at + 1)) {
        std::size_t start = at + key.size();
        // White space includes line breaks, so a value may stand on the line after its key.
        while (start < text.size() && is_space(text[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < text.size() && !is_space(text[end])) {
            ++end;
        }
        if (end > start) {
            value = text.substr(start, end - start);
            // Moving from behind the value lets the next call go on to the next match. On failure
            // from and value stay as they were.
            from = end;
            return true;
        }
    }
    return false;
}

}  // namespace

tirmrtStatus shell(const char* command, std::int32_t timeout, const char** output,
                   const char* const* args, std::uint64_t count) {
    *output = nullptr;
    // The cast only drops the const of the pointer array, to fit the runtime's parameter type; the
    // strings themselves stay const.
    return tirmrtControlExecuteShellCmd(command, const_cast<const char**>(args), count, output,
                                        timeout);
}

int read_int(const char* text) {
    // strtol holds a figure beyond long to LONG_MIN or LONG_MAX, so the clamp to int below also
    // covers numbers of any length.
    const long value = std::strtol(text, nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int truncate_to_int(double value) {
    // NaN fails both range tests below and would reach the cast, so it is sorted out first.
    if (std::isnan(value)) {
        return 0;
    }
    // Converting a double outside the int range is undefined, so both ends are settled before the
    // cast.
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

// ----------------------------------------------------------------- parsers

void parse_cmm_usage(const char* text, std::uint32_t& total, std::uint32_t& used) {
    total = 0;
    used = 0;
    static constexpr const char k_total[] = "total size=";
    static constexpr const char k_used[] = "used=";
    // Each key is searched from the start of the text, so their order does not matter and a
    // missing one leaves its figure at 0. sizeof counts the closing zero, hence the -1 to land
    // just behind the "=".
    if (const char* at = std::strstr(text, k_total)) {
        total = read_kib(at + sizeof(k_total) - 1);
    }
    if (const char* at = std::strstr(text, k_used)) {
        used = read_kib(at + sizeof(k_used) - 1);
    }
}

std::string parse_firmware_version(const std::string& text) {
    // The first V that starts digits, a dot, digits, a dot and digits.
    for (std::size_t at = text.find('V'); at != std::string::npos; at = text.find('V', at + 1)) {
        std::size_t end = digits_end(text, at + 1);
        // Two rounds take the two ".digits" parts. For "V1.45.0_x" end goes 2, 5, 7 and the result
        // is "V1.45.0"; "V1.45" turns to npos in the second round, and the search moves on to the
        // next V.
        for (int part = 0; part < 2 && end != std::string::npos; ++part) {
            end = end < text.size() && text[end] == '.' ? digits_end(text, end + 1)
                                                        : std::string::npos;
        }
        if (end != std::string::npos) {
            return text.substr(at, end - at);
        }
    }
    return "--";
}

std::int32_t parse_process_npu_memory(const std::string& text, std::int32_t pid) {
    // The unsigned form matches the %u that get_process_npu_memory puts in its grep pattern.
    const std::string own = "_pid" + std::to_string(static_cast<std::uint32_t>(pid));
    static constexpr const char k_length[] = "length=";
    std::int64_t kib = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a line break; find then gives npos, which min turns into the
        // text's size, and the loop ends after that line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t length = line.find(k_length);
        if (line.size() <= 6 || length == std::string::npos) {
            continue;
        }
        bool names_pid = false;
        // Tries further occurrences until one is not followed by a digit. For pid 12, "_pid123" is
        // passed over while "_pid12_" counts.
        for (std::size_t at = line.find(own); at != std::string::npos && !names_pid;
             at = line.find(own, at + 1)) {
            const std::size_t after = at + own.size();
            names_pid = after == line.size() || !is_digit(line[after]);
        }
        const int value = read_int(line.c_str() + length + sizeof(k_length) - 1);
        if (names_pid && value > 0) {
            // Capping the 64-bit sum at every step keeps it within int32, so the final cast loses
            // nothing.
            kib = std::min<std::int64_t>(kib + value, INT32_MAX);
        }
    }
    return static_cast<std::int32_t>(kib);
}

void parse_top_output(const std::string& text, std::string& cpu_line, std::string& load_line,
                      double& usage) {
    static const std::string k_cpu = "CPU:";
    static const std::string k_load = "Load average:";
    const std::size_t cpu = text.find(k_cpu);
    const std::size_t load = text.find(k_load);
    cpu_line.clear();
    load_line.clear();
    if (cpu == std::string::npos) {
        usage = 0;
    } else {
        std::size_t start = cpu + k_cpu.size();
        while (start < text.size() && text[start] == ' ') {
            ++start;
        }
        // Up to the line break before the load-average line.
        std::size_t end = text.size();
        if (load != std::string::npos) {
            // The -1 drops the line break before "Load average:". If that text does not come after
            // start, the CPU line is left empty instead of getting a negative length.
            end = load > start ? load - 1 : start;
        }
        cpu_line = text.substr(start, end - start);
        const std::size_t nic = text.find("nic", start);
        const std::size_t idle = text.find("idle", start);
        // The idle figure stands between "nic" and "idle". For "0% nic  95% idle" the trimmed
        // piece is "95%", atof stops at the percent sign, and usage becomes 5.
        if (nic != std::string::npos && idle != std::string::npos && nic < idle) {
            std::size_t from = nic + 3;
            std::size_t to = idle;
            while (from < to && text[from] == ' ') {
                ++from;
            }
            while (to > from && text[to - 1] == ' ') {
                --to;
            }
            usage = 100.0 - std::atof(text.substr(from, to - from).c_str());
        }
    }
    if (load != std::string::npos) {
        std::size_t start = load + k_load.size();
        while (start < text.size() && text[start] == ' ') {
            ++start;
        }
        // Takes everything to the end of the text, a closing line break included.
        load_line = text.substr(start);
    }
}

void parse_npu_top(const std::string& text, npu_table& table) {
    static const std::string k_core = "core:";
    static const std::string k_utilization = "utilization:";
    // Each key has its own cursor, so the n-th values meet whichever key comes first on a line.
    // "core:0 utilization:30%" gives the pair "0" and "30%"; punctuation attached to a value stays
    // in it.
    std::size_t core_from = 0;
    std::size_t utilization_from = 0;
    std::string core;
    std::string utilization;
    while (next_value(text, k_core, core_from, core) &&
           next_value(text, k_utilization, utilization_from, utilization)) {
        table.emplace(core, utilization);
    }
}

int npu_average(const npu_table& table) {
    double sum = 0;
    int count = 0;
    for (const auto& [core, utilization] : table) {
        if (!core.empty()) {
            // atof ignores a trailing "%" and reads text without a number as 0, which still counts
            // in the mean. "30%" and "45%" give 37.5, returned as 37.
            sum += std::atof(utilization.c_str());
            ++count;
        }
    }
    return count == 0 ? 0 : truncate_to_int(sum / count);
}

std::string format_temperature(const char* text) {
    // Dividing by 1000.0 keeps the fraction for rounding: "45678" becomes 45.678 and then "46C",
    // "-1500" becomes "-2C".
    const double degrees = std::round(read_int(text) / 1000.0);
    return std::to_string(truncate_to_int(degrees)) + "C";
}

void parse_meminfo(const char* text, std::uint32_t& total, std::uint32_t& used) {
    total = 0;
    used = 0;
    if (const char* at = std::strstr(text, "MemTotal:")) {
        // The space in the format matches any run of blanks, and total stays 0 when no number
        // follows.
        std::sscanf(at, "MemTotal: %u", &total);
    }
    std::uint32_t free = 0;
    const char* at = std::strstr(text, "MemFree:");
    if (at != nullptr && std::sscanf(at, "MemFree: %u", &free) == 1) {
        // total has to be read before this point. The comparison keeps the unsigned subtraction
        // from wrapping: 2000 less 500 gives 1500, while a free figure above total gives 0.
        used = free < total ? total - free : 0;
    }
}

// -------------------------------------------------------------- collectors

int get_cmm_usage(std::uint32_t& total, std::uint32_t& used) {
    total = 0;
    used = 0;
    const char* output = nullptr;
    if (shell(k_cmm_cmd, k_short_timeout, &output) != TIRM_SUCC || output == nullptr) {
        return 1;
    }
    parse_cmm_usage(output, total, used);
    return 0;
}

std::string get_firmware_version() {
    const char* output = nullptr;
    // The null check also protects the return below, as a std::string must not be built from a
    // null pointer.
    if (shell(k_version_cmd, k_short_timeout, &output) != TIRM_SUCC || output == nullptr) {
        return "--";
    }
    return parse_firmware_version(output);
}

int get_process_npu_memory(std::int32_t pid, std::int32_t& kib) {
    kib = 0;
    char command[128];
    // The command takes about 80 characters even with a ten-digit pid, so it fits the buffer. grep
    // exits with 1 when no line matches; "|| true" makes the command line end with 0 in that case.
    std::snprintf(command, sizeof(command),
                  "cat /proc/tm_proc/mem_cmm_info | grep -E 'name=\"npu_.*_pid%u.*\"' || true",
                  static_cast<unsigned>(pid));
    const char* output = nullptr;
    if (shell(command, k_memory_timeout, &output) != TIRM_SUCC || output == nullptr) {
        return 1;
    }
    kib = parse_process_npu_memory(output, pid);
    return 0;
}

tirmrtStatus get_cpu_usage(double& usage) {
    // The parser leaves usage alone when the CPU line has no idle figure, so this start value is
    // what the caller then gets.
    usage = 0;
    const char* output = nullptr;
    const tirmrtStatus ret = shell(k_top_cmd, k_short_timeout, &output);
    if (ret != TIRM_SUCC) {
        return ret;
    }
    if (output != nullptr) {
        std::string cpu_line;
        std::string load_line;
        parse_top_output(output, cpu_line, load_line, usage);
    }
    return TIRM_SUCC;
}

int get_npu_usage(npu_table& table) {
    const char* output = nullptr;
    if (shell(k_npu_top_cmd, k_short_timeout, &output) != TIRM_SUCC || output == nullptr) {
        return 1;
    }
    // The table is not cleared and known cores keep their old figures, so fresh readings need an
    // empty table.
    parse_npu_top(output, table);
    return 0;
}

std::string get_process_name(std::int32_t pid) {
    // The limit counts the closing zero, so a path of 259 characters is returned and one of 260
    // gives "".
    std::string path = os::process_image_path(static_cast<std::uint32_t>(pid));
    // A path that does not fit the query's buffer is not given at all.
    return path.size() < k_image_path_buffer ? path : std::string();
}

}  // namespace tirm::smi
