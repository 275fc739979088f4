// Children forked while another thread makes the process's first objects: the
// logger and its files at the process's first lines ("log"), or the runtime,
// the driver stand-in, the fabric and a simulated card at the first tirmInit
// and activation of card 1 ("runtime"). A child logs a line, or starts the
// runtime and opens card 1, and must end at once: refused (0x80300189), or
// with a runtime of its own. One that waits on an object its parent's thread
// was making when it forked is killed at the bound and counted. So is one
// whose first use registered an exit handler or entered a once not yet done
// (std::call_once, pthread_once): either takes a lock that a thread of the
// parent, one the child does not have, may have held at the fork. The program
// sees those through its own __cxa_atexit and pthread_once, which the
// libraries' calls reach before the C library's (not in a sanitizer's build,
// whose own take their place).
//
// Each round is a process of its own, this program run again, so that the
// objects are made for the first time in it.
//
//     tirm_fork_first_use log|runtime [<rounds>]
//
// By default 20 rounds of the log, which take a few milliseconds each, and 10
// of the runtime, which take about a second each.
// Exits 0 when every child of every round ended as it should, 1 otherwise, 77
// when the mode cannot run in this build.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tirm/test/child.h"
#include "tirm/test/sanitizers.h"
#include "tirm_rt.h"

namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t k_refused_in_child = 0x80300189;
// Forks of one round, back to back; those of the runtime a little apart, as a
// child that starts a runtime of its own starts a card.
constexpr int k_log_children = 48;
constexpr int k_runtime_children = 24;
constexpr auto k_runtime_fork_spacing = milliseconds(3);
// The children of a round end in well under a second; one that waits for ever
// is killed at this bound.
constexpr auto k_child_limit = milliseconds(20000);
constexpr auto k_round_limit = milliseconds(120000);

// The exit status of a child whose first use took a lock a thread of its
// parent may have held.
constexpr int k_took_a_parents_lock = 4;

// True in a child, from the fork on: the exit registrations and the onces not
// yet done that its first use enters.
std::atomic<bool> g_watching{false};
std::atomic<int> g_parents_locks{0};

#if !defined(TIRM_TEST_ADDRESS_SANITIZER) && !defined(TIRM_TEST_THREAD_SANITIZER)
// The C library's own, found at the first call, or as this program loads
// (below), whichever comes first: before any fork, so that no child looks it
// up under the loader's lock, which a thread of its parent may have held.
template <typename F>
F next_definition(std::atomic<F>& found, const char* name) {
    F at = found.load();
    if (at == nullptr) {
        at = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
        found.store(at);
    }
    return at;
}

using exit_registration = int (*)(void (*)(void*), void*, void*);
using once_entry = int (*)(pthread_once_t*, void (*)());
std::atomic<exit_registration> g_registration{nullptr};
std::atomic<once_entry> g_once{nullptr};
// glibc's mark of a once that has run.
constexpr int k_once_done = 2;
[[maybe_unused]] const bool g_found_at_load = (next_definition(g_registration, "__cxa_atexit"),
                                               next_definition(g_once, "pthread_once"), true);
#endif

// What a child does and how it ends: 0 when it ended as it should.
int child_logs() {
    return tirmAppLog(2, "fork", "child", __LINE__, "a child's line") == 0 ? 0 : 2;
}

int child_starts_runtime() {
    const tirmrtStatus init = tirmInit(nullptr);
    if (init == k_refused_in_child) {
        return 0;
    }
    if (init != TIRM_SUCC) {
        return 2;
    }
    const tirmrtStatus opened = tirmrtSetDevice(1);
    const bool closed = opened != TIRM_SUCC || tirmrtResetDevice(1) == TIRM_SUCC;
    return tirmFinalize() == TIRM_SUCC && closed && opened == TIRM_SUCC ? 0 : 3;
}

int child_of_round(bool runtime) {
    g_watching.store(true);
    const int ended = runtime ? child_starts_runtime() : child_logs();
    return ended == 0 && g_parents_locks.load() > 0 ? k_took_a_parents_lock : ended;
}

// The children of a round, those that did not exit by themselves, those
// whose first use took a lock of their parent's and those that exited
// otherwise than they should.
struct tally {
    int children = 0;
    int hung = 0;
    int locked = 0;
    int failed = 0;
};

// Waits for the children together, until all have exited or the bound has
// passed; those still there then are killed and counted.
tally end_of(std::vector<pid_t> children) {
    tally t;
    t.children = static_cast<int>(children.size());
    const auto deadline = std::chrono::steady_clock::now() + k_child_limit;
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended <= 0) {
            std::this_thread::sleep_for(milliseconds(1));
            continue;
        }
        children.erase(std::remove(children.begin(), children.end(), ended), children.end());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        t.locked += code == k_took_a_parents_lock ? 1 : 0;
        t.failed += code != 0 && code != k_took_a_parents_lock ? 1 : 0;
    }
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    t.hung = static_cast<int>(children.size());
    return t;
}

// One round: a thread makes the first objects while this thread forks.
int run_round(bool runtime) {
    std::atomic<bool> go{false};
    std::atomic<bool> made{false};
    std::atomic<bool> forked{false};
    std::thread maker([&] {
        while (!go.load()) {
        }
        if (runtime) {
            tirmInit(nullptr);
            tirmrtSetDevice(1);
        } else {
            for (int line = 0; line < 16; ++line) {
                tirmAppLog(2, "fork", "maker", __LINE__, "the process's first lines");
            }
        }
        made.store(true);
        // Alive until the last fork: a child whose parent had a thread that
        // ended but was not joined is told of a lost thread by the thread
        // sanitizer.
        while (!forked.load()) {
            std::this_thread::yield();
        }
    });
    go.store(true);
    std::vector<pid_t> children;
    const int most = runtime ? k_runtime_children : k_log_children;
    while (static_cast<int>(children.size()) < most && !made.load()) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(child_of_round(runtime));
        }
        if (child > 0) {
            children.push_back(child);
        }
        if (runtime) {
            std::this_thread::sleep_for(k_runtime_fork_spacing);
        }
    }
    forked.store(true);
    maker.join();
    const tally t = end_of(children);
    if (runtime) {
        tirmrtResetDevice(1);
        tirmFinalize();
    }
    std::printf("%d %d %d %d\n", t.children, t.hung, t.locked, t.failed);
    return 0;
}

// Runs the rounds, each this program again, and adds up what they print.
int run_rounds(const char* self, const char* mode, int rounds) {
    tally all;
    for (int round = 0; round < rounds; ++round) {
        int out[2];
        if (::pipe(out) != 0) {
            return 1;
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // A group of its own, so that a round killed at its bound takes its
            // children with it.
            ::setpgid(0, 0);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(self, self, "round", mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        const int status = child > 0 ? tirm::test::exit_status_of(child, k_round_limit) : -1;
        if (status == -1 && child > 0) {
            ::kill(-child, SIGKILL);
        }
        char text[64] = {};
        const ssize_t got = ::read(out[0], text, sizeof(text) - 1);
        ::close(out[0]);
        tally round_tally;
        if (status != 0 || got <= 0 ||
            std::sscanf(text, "%d %d %d %d", &round_tally.children, &round_tally.hung,
                        &round_tally.locked, &round_tally.failed) != 4) {
            std::printf("round %d of %s did not end (status %d)\n", round, mode, status);
            return 1;
        }
        all.children += round_tally.children;
        all.hung += round_tally.hung;
        all.locked += round_tally.locked;
        all.failed += round_tally.failed;
    }
    std::printf(
        "%s: %d rounds, %d children forked while the first objects were made: %d did not "
        "exit by themselves, %d registered an exit handler or entered a once in their first "
        "use, %d exited otherwise than they should\n",
        mode, rounds, all.children, all.hung, all.locked, all.failed);
    return all.hung == 0 && all.locked == 0 && all.failed == 0 ? 0 : 1;
}

}  // namespace

#if !defined(TIRM_TEST_ADDRESS_SANITIZER) && !defined(TIRM_TEST_THREAD_SANITIZER)
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*destroy)(void*),
                                                                   void* object, void* library) {
    if (g_watching.load()) {
        ++g_parents_locks;
    }
    return next_definition(g_registration, "__cxa_atexit")(destroy, object, library);
}

extern "C" __attribute__((visibility("default"))) int pthread_once(pthread_once_t* once,
                                                                   void (*run)()) {
    if (g_watching.load() && (__atomic_load_n(once, __ATOMIC_ACQUIRE) & k_once_done) == 0) {
        ++g_parents_locks;
    }
    return next_definition(g_once, "pthread_once")(once, run);
}
#endif

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "round") == 0) {
        return run_round(std::strcmp(argv[2], "runtime") == 0);
    }
    const bool known_mode =
        argc >= 2 && (std::strcmp(argv[1], "log") == 0 || std::strcmp(argv[1], "runtime") == 0);
    if (!known_mode || argc > 3) {
        std::fprintf(stderr, "usage: %s log|runtime [<rounds>]\n", argv[0]);
        return 2;
    }
    const bool runtime = std::strcmp(argv[1], "runtime") == 0;
    // A skip ends with the test's SKIP_RETURN_CODE, 77.
#ifdef TIRM_TEST_ADDRESS_SANITIZER
    // Each child is forked while the other thread allocates, and may wait for
    // ever on that sanitizer's allocator, which a fork leaves locked.
    std::printf("%s: skipped under the address sanitizer\n", argv[1]);
    return 77;
#endif
#ifdef TIRM_TEST_THREAD_SANITIZER
    // That sanitizer cannot start threads in a child of a process with threads,
    // and a child with a runtime of its own starts a card's.
    if (runtime) {
        std::puts("runtime: skipped under the thread sanitizer");
        return 77;
    }
#endif
    const int rounds = argc == 3 ? std::atoi(argv[2]) : runtime ? 10 : 20;
    return run_rounds("/proc/self/exe", argv[1], rounds);
}
