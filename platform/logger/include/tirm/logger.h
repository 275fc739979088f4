#pragma once

#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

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
