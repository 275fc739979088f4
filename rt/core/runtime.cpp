#include <cstdarg>
#include <cstdio>

#include "admission.h"
#include "device_manager.h"
#include "tirm/log.h"
#include "tirm/logger.h"
#include "tirm_rt.h"

namespace {

constexpr std::uint64_t k_log_file_size = 0x500000;
constexpr std::uint64_t k_log_files = 5;
constexpr std::size_t k_app_message_size = 1024;

spdlog::logger* configured_logger() {
    return tirm::logger::get_instance(tirmrtConfigGetLogPath(), k_log_file_size, k_log_files);
}

}  // namespace

tirmrtStatus tirmInit(const char* config) {
    TIRM_RT_ADMIT_CALL();
    if (config != nullptr && config[0] != '\0') {
        // A configuration that cannot be loaded leaves the settings in force.
        tirmrtConfigLoad(config);
    }
    // The configured number is the logger's own level; out-of-range values are clamped.
    configured_logger()->set_level(tirm::logger::get_level(tirmrtConfigGetLogLevel(0)));
    return tirm::rt::device_manager::get_instance().init();
}

tirmrtStatus tirmFinalize(void) {
    TIRM_RT_ADMIT_CALL();
    return tirm::rt::device_manager::get_instance().deinit();
}

tirmrtStatus tirmSetLogLevel(int32_t level) {
    configured_logger()->set_level(tirm::logger::get_level(level));
    return TIRM_SUCC;
}

int32_t tirmAppLog(int32_t level, const char* tag, const char* func, int32_t line,
                   const char* format, ...) {
    char message[k_app_message_size];
    va_list arguments;
    va_start(arguments, format);
    const int written =
        format == nullptr ? -1 : std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    if (written < 0) {
        return -1;
    }
    if (message[0] == '\0') {
        return 0;
    }
    spdlog::logger* site = tirm::log::site();
    const spdlog::level::level_enum at = tirm::logger::get_level(level);
    try {
        // The message is an argument, never a format: braces in it stay as they are.
        if (tag != nullptr && func != nullptr) {
            site->log(at, "[APP][{}][{}][{}]: {}", tag, func, line, message);
        } else if (tag != nullptr || func != nullptr) {
            site->log(at, "[APP][{}][{}]: {}", tag != nullptr ? tag : func, line, message);
        } else {
            site->log(at, "[APP][{}]: {}", line, message);
        }
    } catch (...) {
        // A line that cannot be written is dropped: logging never fails a call.
    }
    return 0;
}
