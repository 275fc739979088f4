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

// Waits for the child, a process of a fork or a raw clone, at most limit (then
// kills it); its exit status, or -1 when it did not exit by itself.
inline int exit_status_of(pid_t child, std::chrono::milliseconds limit = k_wait_limit) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tirm::test
