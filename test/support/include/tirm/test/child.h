#pragma once

// Children of a fork in tests: the ways to make one, a bounded wait for their
// end, and the page faults that their parent takes after one.

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tirm/test/sanitizers.h"
#include "tirm/test/wait.h"

namespace tirm::test {

// The exit status of a process that may not make a pid namespace.
inline constexpr int k_no_pid_namespaces = 77;

// The ways a test makes a child that shares no memory with its parent: fork(),
// and _Fork and a raw clone, which run no fork handler.
struct child_maker {
    const char* what;
    pid_t (*make)();
    bool runs_fork_handlers;
};
inline const child_maker k_child_makers[] = {
    {"fork", [] { return ::fork(); }, true},
    {"_Fork", [] { return ::_Fork(); }, false},
    {"clone",
     [] {
         return static_cast<pid_t>(
             ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
     },
     false},
};

// The ways of k_child_makers that a test of this build may use: fork() alone
// under the thread sanitizer, whose runtime keeps a thread of its own in every
// process that has started one, the child of a fork too, so that a child made
// without fork handlers inherits the sanitizer's locks as that thread left
// them.
inline std::vector<child_maker> usable_child_makers() {
    std::vector<child_maker> makers;
    for (const child_maker& maker : k_child_makers) {
#ifdef TIRM_TEST_THREAD_SANITIZER
        if (!maker.runs_fork_handlers) {
            continue;
        }
#endif
        makers.push_back(maker);
    }
    return makers;
}

// The calling process has one thread. A child made of a process with more
// without fork handlers (_Fork, a raw clone) may make only async-signal-safe
// calls: another thread may have held a lock (of the allocator, of the
// logger) at the fork, which no thread of the child releases.
inline bool has_one_thread() {
    std::error_code ec;
    const std::filesystem::directory_iterator tasks("/proc/self/task", ec);
    return !ec && std::distance(tasks, std::filesystem::directory_iterator()) == 1;
}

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

// The page faults that the process, all its threads, has taken so far: after a
// fork, a write to a page that the child shares until it ends or execs takes
// one, as does the first write to a page that was write-protected for it.
inline long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The page faults that `write` takes in this process once a child that `maker`
// makes, and that ends at once, has ended; -1 when no child could be made or
// it did not end so.
template <typename Write>
long faults_after_a_child(const child_maker& maker, Write write) {
    const pid_t child = maker.make();
    if (child == 0) {
        ::_exit(0);
    }
    if (child < 0 || exit_status_of(child) != 0) {
        return -1;
    }
    const long before = minor_faults();
    write();
    return minor_faults() - before;
}

}  // namespace tirm::test
