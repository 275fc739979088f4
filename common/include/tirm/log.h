#pragma once

#include <atomic>
#include <cstdio>
#include <utility>

#include "tirm/logger.h"

namespace tirm::log {

// Every log site writes to this instance; start-up sets the level shared by all.
inline constexpr const char* k_site_name = "/tmp/tirm/tirm_logs.txt";
inline constexpr unsigned long long k_max_size = 0x500000;
inline constexpr unsigned long long k_max_files = 5;

// The instance never changes once made, so each library looks it up once. No
// guard: threads that race at the first line each look it up (the logger
// gives them the same one), and a child forked while another thread looks it
// up finds it or looks it up itself, never waits.
inline spdlog::logger* site() {
    static std::atomic<spdlog::logger*> instance{nullptr};
    spdlog::logger* found = instance.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = tirm::logger::get_instance(k_site_name, k_max_size, k_max_files);
        instance.store(found, std::memory_order_release);
    }
    return found;
}

// Writes "[tag][function][line]: message" at the given level.
template <typename... Args>
void line(spdlog::level::level_enum level, const char* tag, const char* function, int source_line,
          fmt::format_string<Args...> format, Args&&... args) {
    spdlog::logger* lg = site();
    if (!lg->should_log(level)) {
        return;
    }
    try {
        lg->log(level, "[{}][{}][{}]: {}", tag, function, source_line,
                fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A line that cannot be formatted or written is dropped: logging never fails a call.
    }
}

// Writes the red "[assert][function][line]: message" line to standard error, for
// values that callers never pass or the card must never send.
template <typename... Args>
void assert_line(const char* function, int source_line, const char* format, Args... args) {
    std::fprintf(stderr, "\x1b[1;30;31m[assert][%s][%d]: ", function, source_line);
    if constexpr (sizeof...(Args) == 0) {
        std::fputs(format, stderr);
    } else {
        std::fprintf(stderr, format, args...);
    }
    std::fputs("\x1b[0m\n", stderr);
}

}  // namespace tirm::log

#define TIRM_LOG_AT(level, tag, ...) ::tirm::log::line(level, tag, __func__, __LINE__, __VA_ARGS__)
#define TIRM_LOG_DEBUG(tag, ...) TIRM_LOG_AT(spdlog::level::debug, tag, __VA_ARGS__)
#define TIRM_LOG_INFO(tag, ...) TIRM_LOG_AT(spdlog::level::info, tag, __VA_ARGS__)
#define TIRM_LOG_WARN(tag, ...) TIRM_LOG_AT(spdlog::level::warn, tag, __VA_ARGS__)
#define TIRM_LOG_ERROR(tag, ...) TIRM_LOG_AT(spdlog::level::err, tag, __VA_ARGS__)
#define TIRM_LOG_CRITICAL(tag, ...) TIRM_LOG_AT(spdlog::level::critical, tag, __VA_ARGS__)
#define TIRM_ASSERT_LINE(...) ::tirm::log::assert_line(__func__, __LINE__, __VA_ARGS__)
