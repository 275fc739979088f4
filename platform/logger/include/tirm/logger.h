#pragma once

#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

// Every formatted log line goes through fmt's vformat_to<char>, the whole
// formatting engine (floats, escapes, widths). fmt 9 leaves it to be compiled
// in every source that logs, where it was most of the code and of the compile
// time; here it is compiled once, in tirm_logger_format, which every user of
// the logger links. (libfmt's own copy cannot serve every compiler: gcc and
// clang spell its name differently.)
#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
#define TIRM_LOGGER_FORMAT_COMPILED_ONCE 1
FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, string_view, format_args, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif

namespace tirm {

// The logger facade. Every name gets a rotating log file of at most max_files
// files of max_size bytes; all names share one spdlog logger, so one level
// (set through any instance) governs every line, and every line reaches every
// file opened so far. Safe to call from any thread and during static
// initialisation or destruction; the result is never null.
class __attribute__((visibility("default"))) logger {
  public:
    static spdlog::logger* get_instance(std::string name, std::uint64_t max_size,
                                        std::uint64_t max_files);
    // Maps 0..6 onto trace..off; values below or above are clamped.
    static spdlog::level::level_enum get_level(std::int32_t level);
};

}  // namespace tirm
