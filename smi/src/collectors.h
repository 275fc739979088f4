#pragma once

// What the tool reads from a card: the shell commands it sends and the parsers
// of their answers. The parsers take any text, as the card may send anything;
// the collectors run on the calling thread's current card.

#include <cstdint>
#include <map>
#include <string>

#include "tirm_rt/base.h"

namespace tirm::smi {

// Shell time-outs, in milliseconds.
inline constexpr std::int32_t k_short_timeout = 1000;
inline constexpr std::int32_t k_memory_timeout = 2000;
inline constexpr std::int32_t k_proc_timeout = 3000;

inline constexpr const char* k_meminfo_cmd = "cat /proc/meminfo";
inline constexpr const char* k_temperature_cmd = "cat /sys/class/thermal/thermal_zone0/temp";
inline constexpr const char* k_top_cmd =
    "top -bn1 | grep -E \"CPU:|Load average:\" | grep -v \"grep\"";

// Runs a shell command on the calling thread's card. *output is null before
// the call and stays null when the card answers nothing; a text belongs to the
// runtime until this thread's next shell command.
tirmrtStatus shell(const char* command, std::int32_t timeout, const char** output,
                   const char* const* args = nullptr, std::uint64_t count = 0);

// An integer at the start of text (after white space), as atoi reads it, held
// to the int range.
int read_int(const char* text);

// ----------------------------------------------------------------- parsers

// The CMM totals in KiB from the line with "total size=" and "used=".
void parse_cmm_usage(const char* text, std::uint32_t& total, std::uint32_t& used);
// The first "V<digits>.<digits>.<digits>" of text, or "--".
std::string parse_firmware_version(const std::string& text);
// The KiB of the NPU blocks of process pid: the "length=" figures of the lines
// that name "_pid<pid>" with no further digit (the card's pattern also picks
// the processes whose ids only begin with those digits).
std::int32_t parse_process_npu_memory(const std::string& text, std::int32_t pid);
// The CPU line and the load-average line of top's output, and the usage: 100
// less the idle figure of the CPU line. usage keeps its value when the CPU line
// has no idle figure.
void parse_top_output(const std::string& text, std::string& cpu_line, std::string& load_line,
                      double& usage);
// The NPU cores and their utilization texts, by core name.
using npu_table = std::map<std::string, std::string>;
// Adds the n-th "core:" value and the n-th "utilization:" value as a pair, for
// as many pairs as both have; a core already in the table keeps its value.
void parse_npu_top(const std::string& text, npu_table& table);
// The mean utilization of the named cores, truncated (0 without any).
int npu_average(const npu_table& table);
// "<degrees>C" of a millidegree text, rounded half away from zero.
std::string format_temperature(const char* text);
// MemTotal and the memory in use (MemTotal less MemFree, never below 0), kB.
void parse_meminfo(const char* text, std::uint32_t& total, std::uint32_t& used);
// A figure as an int, truncated toward zero and held to the int range.
int truncate_to_int(double value);

// -------------------------------------------------------------- collectors

// 0 with the card's CMM in KiB, or 1 when the command fails or says nothing.
int get_cmm_usage(std::uint32_t& total, std::uint32_t& used);
// The firmware version, or "--".
std::string get_firmware_version();
// 0 with the KiB of NPU memory held for pid, or 1 when the command fails.
int get_process_npu_memory(std::int32_t pid, std::int32_t& kib);
// 0 with the CPU usage in percent (0 without output), or the shell's status.
tirmrtStatus get_cpu_usage(double& usage);
// 0 with the NPU cores' utilization, or 1 when the command fails or says nothing.
int get_npu_usage(npu_table& table);
// The full program path of a host process, or "" when it cannot be read.
std::string get_process_name(std::int32_t pid);

}  // namespace tirm::smi
