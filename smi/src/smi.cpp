/*
 * Holds the state shared with the SIGINT handler and prints the tool's error lines. The first two
 * interrupts only set smi_done and raise the count, leaving running work to finish.
 */
#include "smi.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tirm::smi {

volatile std::sig_atomic_t smi_done = 0;
volatile std::sig_atomic_t sigint_count = 0;

// May interrupt any code, so it touches only sig_atomic_t variables and calls _exit, which runs no
// destructors and does not flush buffered output.
void on_sigint(int) {
    smi_done = 1;
    sigint_count = sigint_count + 1;
    if (sigint_count >= 3) {
        ::_exit(1);
    }
}

void error_line(const char* function, int line, const char* format, ...) {
    // The clock counts 100-ns ticks since 1970.
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const std::int64_t now =
        std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::time_t seconds = static_cast<std::time_t>(now / 10000000);
    // Whole milliseconds less those of the full seconds, so 0 to 999. With now = 12345678901,
    // seconds is 1234 and the result 1234567 - 1234000 = 567.
    const auto milliseconds = static_cast<unsigned>(now / 10000 - seconds * 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The tool's log level is fixed at errors, so every error line is printed.
    std::printf("%s[%02u-%02u %02u:%02u:%02u:%03u][%s][%s][%s][%04d]: ", "",
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec), milliseconds, "E", "smi", function, line);
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("%s\n", "");
}

}  // namespace tirm::smi
