#pragma once

// Children of a fork in tests: a bounded wait for their end.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>

#include "tirm/test/wait.h"

namespace tirm::test {

// The exit status of a process that may not make a pid namespace.
inline constexpr int k_no_pid_namespaces = 77;

// How a child ended: its wait status, when it ended within the bound.
struct ending {
    bool in_time;
    int status;
};

// Waits for the child, a process of a fork or a raw clone, at most limit; then
// kills it, with its process group where it leads one, and reaps it.
inline ending end_of(pid_t child, std::chrono::milliseconds limit = k_wait_limit) {
    int status = 0;
    if (eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) {
        return {true, status};
    }
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return {false, status};
}

// The child's exit status (end_of), or -1 when it did not exit by itself.
inline int exit_status_of(pid_t child, std::chrono::milliseconds limit = k_wait_limit) {
    const ending e = end_of(child, limit);
    return e.in_time && WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
}

}  // namespace tirm::test
