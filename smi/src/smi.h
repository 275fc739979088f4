#pragma once

// What every part of tirm-smi shares: its version, the flag that tells the
// command line a command has run, and the tool's error line.

#include <csignal>

namespace tirm::smi {

inline constexpr const char* k_version = "V3.10.2";

// Set by every command handler once it has run, by the version action and by
// SIGINT: with it set, the end of the command line shows no status table.
extern volatile std::sig_atomic_t smi_done;
// SIGINT deliveries so far.
extern volatile std::sig_atomic_t sigint_count;

// The SIGINT handler: the third delivery ends the process at once with status 1.
void on_sigint(int);

// Prints "[MM-DD hh:mm:ss:mmm][E][smi][function][line]: " and the message on
// standard output, in local time.
void error_line(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace tirm::smi

#define TIRM_SMI_ERROR(function, ...) ::tirm::smi::error_line(function, __LINE__, __VA_ARGS__)
