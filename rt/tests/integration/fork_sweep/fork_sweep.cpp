// The fork-point sweep. In a build whose libraries call the entry hooks at
// every function entry and return (TIRM_FORK_SWEEP), one thread of a fresh
// process stops at its k-th function entry of a path while another thread
// forks, exits or copies; every point is a process of its own, this program
// run again, so that the objects are made for the first time in it.
//
//     tirm_fork_sweep <path> [every <m>]
//
// The paths, and what must hold at each of their points:
//   log             a thread makes the process's first log line (tirmAppLog)
//                   while another forks; the child logs a line
//   runtime         a thread makes the process's first tirmInit and
//                   tirmrtSetDevice(1) while another forks; the child's
//                   tirmInit is refused (0x80300189) or it runs a runtime of
//                   its own (card 1 opened and reset, tirmFinalize 0)
//   forked_runtime  the same in a worker forked from a fresh process that has
//                   not started the runtime: the worker's first tirmInit, and
//                   a grandchild
//   exit            main calls exit() while a thread copies to card 1 and
//                   back; exit stops at each entry while the copying thread
//                   ends its call and one more
//   copy_at_exit    the copying thread stops at each entry of a copy (to the
//                   card, then from it) that it started before main called
//                   exit(), until exit has destroyed the objects it destroys;
//                   exit then waits for the copy to end
// Each child or worker must end at once; an exiting process must end by
// itself with the status given to exit(). A copy that answers 0 although an
// object had been destroyed at exit (a process_static's destroy_at_exit had
// returned) before it started, or while it was stopped, fails the point:
// such a call must end or be refused. The exit's processes run with glibc's
// MALLOC_PERTURB_, which fills freed memory, so that a use of it shows.
//
// A counting run walks the path first. The sweep then stops at every entry,
// or at every m-th (m chosen so that a path runs about as many points as it
// may in its share of the time, or given) and at every entry inside the
// makings of process-wide objects (between a process_static's make_own and
// its return), many points at once, and prints how many points it covered of
// how many. A stop has a bound: a fork may wait for the stopped thread (a
// fork handler may want what it holds), and such points are counted apart. A
// point fails only by a wrong answer, a crash, or a process that does not end
// within its bound, never by the time a stop took.
// Exits 0 when no point failed, 1 otherwise, 77 in a build whose libraries
// call no entry hooks.
//
// The runs of one point, by the sweep:
//     tirm_fork_sweep count <path> <record fd>
//     tirm_fork_sweep point <path> <record fd> <k>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entry_hooks.h"
#include "functions.h"
#include "tirm/test/child.h"
#include "tirm/test/wait.h"
#include "tirm_rt.h"

namespace {

using std::chrono::milliseconds;
using tirm::test::clock_type;
using tirm::test::end_of;
using tirm::test::ending;

constexpr std::uint32_t k_refused_in_child = 0x80300189;
// What the exit paths pass to exit().
constexpr int k_exit_status = 23;
// How an exiting point ends when a copy answered 0 over destroyed objects.
constexpr int k_copied_over_destroyed = 3;
constexpr std::size_t k_copy_bytes = 64 * 1024;
// How long a stopped thread waits for the fork, for the other thread's copy,
// or (a copy) for the exit to destroy its objects, before it goes on. The
// runtime waits longer for its calls under way when the process exits.
constexpr auto k_fork_stop = milliseconds(250);
constexpr auto k_copy_stop = milliseconds(2000);
constexpr auto k_held_copy_stop = milliseconds(200);
// A child (or the path's own thread) that does not end within the first bound
// fails the point; so does a worker or a point's process that does not end
// within the second.
constexpr auto k_child_limit = milliseconds(20000);
constexpr auto k_point_limit = milliseconds(60000);
// The points mostly wait: for the transport's handshake with a card (200 ms),
// for the stops, and for the lock of the log files, which all processes of a
// user share. A sweep runs this many at once for each core it may use (each
// point's processes take about 20 MiB), and at most k_most_points_at_once.
constexpr unsigned k_points_per_core = 8;
constexpr unsigned k_most_points_at_once = 128;

// ------------------------------------------------------------ the record

// What a point's processes (or a counting run) leave for the sweep, in memory
// shared with it.
enum reach : int {
    k_not_reached = 0,
    k_forked,        // the fork returned while the thread was stopped
    k_fork_waited,   // it did not within the stop
    k_copied,        // the copying thread ended its calls while exit was stopped
    k_copy_waited,   // it did not within the stop
    k_held,          // the copy was stopped until exit had destroyed its objects
    k_held_expired,  // exit had not within the stop
};
enum child_answer : int { k_no_answer = 0, k_refused, k_own_runtime };

struct making {
    std::uint64_t first;    // the entry of its make_own
    std::uint64_t entries;  // entries until make_own returned
    char name[256];         // of its make_own (mangled)
};

constexpr std::size_t k_most_makings = 256;

struct record {
    // Filled by the counting run: the entries of the path's stopping thread
    // (copy_at_exit: of a copy to the card, then of one from it), the makings
    // inside, and the destroy_at_exit that exit ran.
    std::uint64_t entries;
    std::uint64_t entries_to_card;
    std::uint32_t destroyed;
    std::uint32_t makings;
    making making_at[k_most_makings];
    // Given to a point of copy_at_exit (with entries_to_card): how many
    // destroy_at_exit to wait for.
    std::uint32_t destroyed_wanted;
    // Filled by a point.
    std::atomic<int> reached;
    std::atomic<int> answer;
    char at[512];            // the function entered at the point (mangled)
    char destroyed_by[512];  // the first destroy_at_exit that returned
    char failure[512];
    char child_failure[512];
};

template <std::size_t n>
void put(char (&field)[n], const char* text) {
    std::snprintf(field, n, "%s", text != nullptr ? text : "?");
}

// ------------------------------------------------------------ the paths

enum class path { log, runtime, forked_runtime, exit, copy_at_exit };

struct path_about {
    const char* name;
    path which;
    // About the most points a sweep of the path runs by default: every entry
    // up to that, every m-th beyond (and every entry inside a making).
    std::uint64_t points;
};

constexpr path_about k_paths[] = {
    {"log", path::log, 1000},
    {"runtime", path::runtime, 300},
    {"forked_runtime", path::forked_runtime, 300},
    {"exit", path::exit, 1000},
    {"copy_at_exit", path::copy_at_exit, 1000},
};

const path_about* path_named(const char* name) {
    for (const path_about& p : k_paths) {
        if (std::strcmp(p.name, name) == 0) {
            return &p;
        }
    }
    return nullptr;
}

bool exits(path which) {
    return which == path::exit || which == path::copy_at_exit;
}

// ------------------------------------------------------------ the hooks

// The thread that walks the path (whose entries are counted and which
// stops, but in copy_at_exit) and the copying thread of the exit paths (whose
// calls are watched, and which stops in copy_at_exit).
enum class role { none, walker, copier };
thread_local role t_role = role::none;

struct watch {
    tirm::test::function_table functions;
    tirm::test::entry_set makings;     // process_static<...>::make_own
    tirm::test::entry_set destroyers;  // process_static<...>::destroy_at_exit
    record* out = nullptr;
    path which = path::log;
    std::uint64_t point = 0;  // 0 counts only
    // The walker's stop at the point.
    void (*at_point)() = nullptr;
    // destroy_at_exit that returned on the walker.
    std::atomic<std::uint32_t> destroyed{0};
    int making_depth = 0;  // the walker's
};
watch* g_watch = nullptr;

// The copying thread's state. It counts the entries of a copy in the
// direction asked for (copy_at_exit), and stops at the point.
enum copy_direction : int { k_no_copy = 0, k_to_card, k_from_card };
std::atomic<int> g_copy_counted{k_no_copy};  // the direction of the next copy to count
std::atomic<bool> g_copy_counted_ended{false};
std::atomic<bool> g_copy_held{false};
std::atomic<bool> g_copy_held_ended{false};
std::atomic<std::uint32_t> g_copies_ended{0};
std::atomic<bool> g_copier_parked{false};  // asked to stop copying
std::atomic<bool> g_copier_stopped{false};
thread_local int t_depth = 0;
thread_local int t_direction = k_no_copy;  // of the copy under way
thread_local bool t_counting = false;
thread_local std::uint64_t t_copy_entries = 0;
thread_local bool t_saw_destruction = false;

void copier_enters(const void* entry) {
    watch& w = *g_watch;
    if (t_depth++ == 0) {
        t_saw_destruction = w.destroyed.load() > 0;
        t_counting = t_direction == g_copy_counted.load();
        t_copy_entries = 0;
    }
    if (!t_counting) {
        return;
    }
    const std::uint64_t k = ++t_copy_entries;
    const std::uint64_t point =
        t_direction == k_to_card ? w.point : w.point - w.out->entries_to_card;
    if (w.point == 0 || k != point) {
        return;
    }
    // Stops until exit has destroyed its objects.
    put(w.out->at, w.functions.name_at(entry));
    g_copy_held.store(true);
    const bool held = tirm::test::eventually(
        [&] { return w.destroyed.load() >= w.out->destroyed_wanted; }, k_held_copy_stop);
    w.out->reached.store(held ? k_held : k_held_expired);
    t_saw_destruction = t_saw_destruction || w.destroyed.load() > 0;
}

void copier_leaves() {
    if (--t_depth > 0) {
        return;
    }
    if (t_counting) {
        if (g_watch->point == 0) {
            // The counting run: this copy's entries.
            g_watch->out->entries += t_copy_entries;
            if (t_direction == k_to_card) {
                g_watch->out->entries_to_card = t_copy_entries;
            }
        }
        g_copy_counted.store(k_no_copy);
        g_copy_counted_ended.store(true);
        g_copy_held_ended.store(g_copy_held.load());
        t_counting = false;
    }
}

void walker_enters(const void* entry) {
    watch& w = *g_watch;
    if (w.which == path::copy_at_exit) {
        return;
    }
    const std::uint64_t k = ++w.out->entries;
    if (w.makings.contains(entry) && w.making_depth++ == 0 && w.out->makings < k_most_makings) {
        making& made = w.out->making_at[w.out->makings++];
        made.first = k;
        put(made.name, w.functions.name_at(entry));
    }
    if (k == w.point) {
        put(w.out->at, w.functions.name_at(entry));
        w.at_point();
    }
}

void walker_leaves(const void* entry) {
    watch& w = *g_watch;
    if (w.makings.contains(entry) && --w.making_depth == 0 && w.out->makings > 0) {
        making& made = w.out->making_at[w.out->makings - 1];
        made.entries = w.out->entries - made.first + 1;
    }
    if (!w.destroyers.contains(entry)) {
        return;
    }
    // The name first: the copying thread reads it once it sees the count.
    if (w.destroyed.load() == 0) {
        put(w.out->destroyed_by, w.functions.name_at(entry));
    }
    const std::uint32_t destroyed = ++w.destroyed;
    w.out->destroyed = destroyed;
    // copy_at_exit: the stopped copy goes on; exit waits for it to end.
    if (w.which == path::copy_at_exit && w.point != 0 && destroyed == w.out->destroyed_wanted &&
        g_copy_held.load()) {
        tirm::test::eventually([] { return g_copy_held_ended.load() || g_copier_stopped.load(); },
                               k_copy_stop);
    }
}

void on_enter(void* entry) {
    if (t_role == role::walker) {
        walker_enters(entry);
    } else if (t_role == role::copier) {
        copier_enters(entry);
    }
}

void on_leave(void* entry) {
    if (t_role == role::walker) {
        walker_leaves(entry);
    } else if (t_role == role::copier) {
        copier_leaves();
    }
}

// Reads the function names and installs the hooks; before any other thread.
void start_watch(record* out, path which, std::uint64_t point, void (*at_point)()) {
    g_watch = new watch;
    g_watch->functions = tirm::test::function_table::of_this_process();
    g_watch->makings =
        tirm::test::entry_set(g_watch->functions.entries_named({"process_static", "make_own"}));
    g_watch->destroyers = tirm::test::entry_set(
        g_watch->functions.entries_named({"process_static", "destroy_at_exit"}));
    g_watch->out = out;
    g_watch->which = which;
    g_watch->point = point;
    g_watch->at_point = at_point;
    tirm_entry_hooks_install(&on_enter, &on_leave);
}

// ------------------------------------------------------------ the fork paths

// The path's own calls; its failure, or empty.
std::string walk(path which) {
    char text[128] = {};
    if (which == path::log) {
        const int32_t logged = tirmAppLog(2, "fork", "sweep", __LINE__, "the process's first line");
        if (logged != 0) {
            std::snprintf(text, sizeof text, "the path's tirmAppLog answered %d", logged);
        }
        return text;
    }
    const tirmrtStatus init = tirmInit(nullptr);
    const tirmrtStatus opened = init == TIRM_SUCC ? tirmrtSetDevice(1) : init;
    if (init != TIRM_SUCC || opened != TIRM_SUCC) {
        std::snprintf(text, sizeof text,
                      "the path's own tirmInit answered 0x%08" PRIx32
                      ", tirmrtSetDevice 0x%08" PRIx32,
                      init, opened);
    }
    return text;
}

// A child forked at the point: logs a line, or starts the runtime and opens
// card 1; 0 when it answered as it should.
int child_of(path which, record& out) {
    char text[192] = {};
    if (which == path::log) {
        const int32_t logged = tirmAppLog(2, "fork", "child", __LINE__, "a child's line");
        if (logged == 0) {
            return 0;
        }
        std::snprintf(text, sizeof text, "the child's tirmAppLog answered %d", logged);
        put(out.child_failure, text);
        return 1;
    }
    const tirmrtStatus init = tirmInit(nullptr);
    if (init == k_refused_in_child) {
        out.answer.store(k_refused);
        return 0;
    }
    if (init != TIRM_SUCC) {
        std::snprintf(text, sizeof text, "the child's tirmInit answered 0x%08" PRIx32, init);
        put(out.child_failure, text);
        return 1;
    }
    const tirmrtStatus opened = tirmrtSetDevice(1);
    const tirmrtStatus reset = opened == TIRM_SUCC ? tirmrtResetDevice(1) : opened;
    const tirmrtStatus finalized = tirmFinalize();
    if (opened == TIRM_SUCC && reset == TIRM_SUCC && finalized == TIRM_SUCC) {
        out.answer.store(k_own_runtime);
        return 0;
    }
    std::snprintf(text, sizeof text,
                  "the child started a runtime, then tirmrtSetDevice answered 0x%08" PRIx32
                  ", tirmrtResetDevice 0x%08" PRIx32 ", tirmFinalize 0x%08" PRIx32,
                  opened, reset, finalized);
    put(out.child_failure, text);
    return 1;
}

std::string what_ended(const ending& e, milliseconds limit, const char* who) {
    char text[160];
    if (!e.in_time) {
        std::snprintf(text, sizeof text, "%s did not end within %lld s", who,
                      static_cast<long long>(limit.count() / 1000));
    } else if (WIFSIGNALED(e.status)) {
        std::snprintf(text, sizeof text, "%s was killed by signal %d (%s)", who, WTERMSIG(e.status),
                      strsignal(WTERMSIG(e.status)));
    } else {
        std::snprintf(text, sizeof text, "%s exited with %d", who, WEXITSTATUS(e.status));
    }
    return text;
}

record* g_record = nullptr;
// Set when the path's thread stops at the point, or ends its walk.
tirm::test::latch g_walker_stopped;
std::atomic<bool> g_at_point{false};
tirm::test::latch g_walked;
tirm::test::latch g_fork_returned;

// At the point, on the path's thread: the other thread forks.
void ask_for_fork() {
    g_at_point.store(true);
    g_walker_stopped.set();
    g_record->reached.store(g_fork_returned.wait(k_fork_stop) ? k_forked : k_fork_waited);
}

// Walks the path on a thread of its own, stopped at the point while this
// thread forks; 0 when the path, and the child of the fork, answered as they
// should.
int walk_and_fork(path which, record& out) {
    std::string walk_failure;
    std::thread walker([&] {
        t_role = role::walker;
        walk_failure = walk(which);
        t_role = role::none;
        g_walked.set();
        g_walker_stopped.set();
    });
    g_walker_stopped.wait(k_point_limit);
    std::string failure;
    if (g_at_point.load()) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(child_of(which, out));
        }
        g_fork_returned.set();
        if (child < 0) {
            failure = "fork failed";
        } else {
            const ending e = end_of(child, k_child_limit);
            if (!e.in_time || !WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0) {
                failure = out.child_failure[0] != '\0' && e.in_time && WIFEXITED(e.status)
                              ? out.child_failure
                              : what_ended(e, k_child_limit, "the child");
            }
        }
    }
    if (!g_walked.wait(k_child_limit)) {
        put(out.failure, "the path's thread did not end");
        ::_exit(1);
    }
    walker.join();
    // The point's process leaves its runtime as it is: _exit follows.
    if (failure.empty()) {
        failure = walk_failure;
    }
    put(out.failure, failure.c_str());
    return failure.empty() ? 0 : 1;
}

// forked_runtime: the same in a worker, a child of this fresh process.
int fork_point(path which, record& out) {
    if (which != path::forked_runtime) {
        return walk_and_fork(which, out);
    }
    std::fflush(nullptr);
    const pid_t worker = ::fork();
    if (worker == 0) {
        ::_exit(walk_and_fork(which, out));
    }
    if (worker < 0) {
        put(out.failure, "fork failed");
        return 1;
    }
    const ending e = end_of(worker, k_point_limit);
    if (e.in_time && WIFEXITED(e.status)) {
        return WEXITSTATUS(e.status);
    }
    put(out.failure, what_ended(e, k_point_limit, "the worker").c_str());
    return 1;
}

// ------------------------------------------------------------ the exit paths

// exit, at the point: the copying thread ends its call under way and one
// more, which starts while exit is stopped.
void let_copy() {
    const std::uint32_t ended = g_copies_ended.load();
    const bool copied = tirm::test::eventually(
        [&] { return g_copies_ended.load() >= ended + 2 || g_copier_stopped.load(); }, k_copy_stop);
    g_record->reached.store(copied ? k_copied : k_copy_waited);
}

// Opens card 1 and copies to it and back until a copy fails, then stops for
// good. A copy that answers 0 although an object had been destroyed at exit
// before it started (or while it was stopped) ends the process at once.
void copy_until_refused(record& out) {
    std::vector<unsigned char> host(k_copy_bytes, 0x5a);
    void* card = nullptr;
    if (tirmrtSetDevice(1) != TIRM_SUCC || tirmrtMalloc(&card, host.size(), 0) != TIRM_SUCC) {
        put(out.failure, "card 1 or its memory did not open");
        ::_exit(1);
    }
    t_role = role::copier;
    for (int direction = k_to_card; !g_copier_parked.load();
         direction = direction == k_to_card ? k_from_card : k_to_card) {
        t_direction = direction;
        const tirmrtStatus copied =
            direction == k_to_card
                ? tirmrtMemcpy(card, host.data(), host.size(), TIRM_MEMCPY_HOST_TO_DEVICE)
                : tirmrtMemcpy(host.data(), card, host.size(), TIRM_MEMCPY_DEVICE_TO_HOST);
        if (copied == TIRM_SUCC && t_saw_destruction) {
            put(out.failure, direction == k_to_card
                                 ? "a copy to the card answered 0 over destroyed objects"
                                 : "a copy from the card answered 0 over destroyed objects");
            ::_exit(k_copied_over_destroyed);
        }
        g_copies_ended.fetch_add(1);
        if (copied != TIRM_SUCC) {
            break;
        }
    }
    g_copier_stopped.store(true);
    for (;;) {
        ::pause();
    }
}

// Counts (or, at a point, stops) the next copy in the direction; returns once
// it ended, or once it is stopped.
void count_copy(int direction, const std::atomic<bool>& stopped_at_point) {
    g_copy_counted_ended.store(false);
    g_copy_counted.store(direction);
    tirm::test::eventually(
        [&] {
            return g_copy_counted_ended.load() || stopped_at_point.load() ||
                   g_copier_stopped.load();
        },
        k_point_limit);
}

// Starts the runtime and the copying thread, then exits while it copies:
// exit: from the point of view of the exiting thread; copy_at_exit: while
// the copying thread is stopped at the point. A counting run (which counts
// the entries of exit, or of a copy each way) stops the copying thread before
// it exits, so that it counts all of exit.
[[noreturn]] void exit_while_copying(path which, record& out) {
    if (tirmInit(nullptr) != TIRM_SUCC) {
        put(out.failure, "the runtime did not start");
        ::_exit(1);
    }
    std::thread(copy_until_refused, std::ref(out)).detach();
    tirm::test::eventually([] { return g_copies_ended.load() > 0 || g_copier_stopped.load(); },
                           k_point_limit);
    if (which == path::copy_at_exit) {
        const std::uint64_t point = g_watch->point;
        if (point == 0) {
            count_copy(k_to_card, g_copy_held);
            count_copy(k_from_card, g_copy_held);
        } else {
            // A copy shorter than the one counted ends before the point.
            count_copy(point <= out.entries_to_card ? k_to_card : k_from_card, g_copy_held);
        }
    }
    if (g_copier_stopped.load()) {
        put(out.failure, "a copy failed before exit");
        ::_exit(1);
    }
    if (g_watch->point == 0) {
        g_copier_parked.store(true);
        tirm::test::eventually([] { return g_copier_stopped.load(); }, k_point_limit);
    }
    t_role = role::walker;
    std::exit(k_exit_status);
}

// ------------------------------------------------------------ a point's process

record* map_record(int fd) {
    void* const mapped = ::mmap(nullptr, sizeof(record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<record*>(mapped);
}

// A counting run (point 0) or a point.
[[noreturn]] void run_point(const path_about& p, int fd, std::uint64_t point) {
    g_record = map_record(fd);
    if (g_record == nullptr) {
        ::_exit(2);
    }
    start_watch(g_record, p.which, point, exits(p.which) ? &let_copy : &ask_for_fork);
    if (exits(p.which)) {
        exit_while_copying(p.which, *g_record);
    }
    // Not exit(): what the process exits with is not what these points ask.
    ::_exit(fork_point(p.which, *g_record));
}

// ------------------------------------------------------------ the sweep

std::string demangled(const char* name) {
    if (name[0] == '\0') {
        return "";
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? text.get() : name;
}

// A record in memory of its own, to share with a process that runs this
// program again (the fd, which it inherits).
class shared_record {
  public:
    shared_record() : fd_(::memfd_create("tirm_fork_sweep", 0)) {
        if (fd_ >= 0 && ::ftruncate(fd_, sizeof(record)) == 0) {
            r_ = map_record(fd_);
        }
    }
    ~shared_record() {
        if (r_ != nullptr) {
            ::munmap(r_, sizeof(record));
        }
        close_fd();
    }
    shared_record(const shared_record&) = delete;
    shared_record& operator=(const shared_record&) = delete;

    bool ok() const { return r_ != nullptr; }
    int fd() const { return fd_; }
    record& get() const { return *r_; }
    // Once the process that uses it has started.
    void close_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
    record* r_ = nullptr;
};

// A runtime folder of a point's own (the card's sandboxes live there): the
// simulated card looks through the folder at its start, and the sandboxes
// that other points leave there would lengthen its path.
class runtime_folder {
  public:
    runtime_folder() {
        char name[] = "/tmp/tirm_fork_sweep.XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~runtime_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    runtime_folder(const runtime_folder&) = delete;
    runtime_folder& operator=(const runtime_folder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs this program again, in a process group of its own, with the runtime
// folder.
pid_t start(const path_about& p, const runtime_folder& folder,
            const std::vector<std::string>& arguments) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    ::setpgid(0, 0);
    ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
    if (exits(p.which)) {
        ::setenv("MALLOC_PERTURB_", "165", 1);
    }
    // By its own name, which a listing of the processes shows.
    std::error_code unread;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", unread);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
}

bool ended_as_it_should(const path_about& p, const ending& e) {
    const int wanted = exits(p.which) ? k_exit_status : 0;
    return e.in_time && WIFEXITED(e.status) && WEXITSTATUS(e.status) == wanted;
}

// What a point's process left: its failure, or empty.
std::string failure_of(const path_about& p, const ending& e, const record& r) {
    if (ended_as_it_should(p, e)) {
        return "";
    }
    std::string why =
        r.failure[0] != '\0' && e.in_time && WIFEXITED(e.status)
            ? r.failure
            : what_ended(e, k_point_limit, exits(p.which) ? "the exiting process" : "the point");
    if (e.in_time && WIFEXITED(e.status) && WEXITSTATUS(e.status) == k_copied_over_destroyed) {
        why += " (the first destroyed by " + demangled(r.destroyed_by) + ")";
    }
    if (r.reached.load() == k_fork_waited) {
        why += " (the fork waited for the stopped thread, and came later)";
    }
    return why;
}

unsigned cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::size_t points_at_once() {
    return std::min<std::size_t>(cores() * k_points_per_core, k_most_points_at_once);
}

struct counted {
    std::uint64_t entries = 0;
    std::uint64_t entries_to_card = 0;
    std::uint32_t destroyed = 0;
    std::vector<making> makings;
};

bool count_path(const path_about& p, counted& c) {
    shared_record shared;
    const runtime_folder folder;
    if (!shared.ok() || folder.path().empty()) {
        std::printf("%s: no shared memory or runtime folder for the counting run\n", p.name);
        return false;
    }
    const pid_t child = start(p, folder, {"count", p.name, std::to_string(shared.fd())});
    shared.close_fd();
    const ending e = end_of(child, k_point_limit);
    const record& r = shared.get();
    const std::string failure = failure_of(p, e, r);
    if (!failure.empty()) {
        std::printf("%s: the counting run failed: %s\n", p.name, failure.c_str());
        return false;
    }
    c.entries = r.entries;
    c.entries_to_card = r.entries_to_card;
    c.destroyed = r.destroyed;
    c.makings.assign(r.making_at, r.making_at + std::min<std::uint32_t>(r.makings, k_most_makings));
    return true;
}

// Every m-th entry and those inside the makings.
std::vector<std::uint64_t> points_of(const counted& c, std::uint64_t every) {
    std::vector<std::uint64_t> points;
    for (std::uint64_t k = every; k <= c.entries; k += every) {
        points.push_back(k);
    }
    for (const making& m : c.makings) {
        for (std::uint64_t k = m.first; k < m.first + m.entries && k <= c.entries; ++k) {
            points.push_back(k);
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

struct point_result {
    std::uint64_t point;
    int reached;
    int answer;
    std::string at;
    std::string failure;
};

// A descriptor that becomes readable once the process ended, or -1.
int pidfd_of(pid_t process) {
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
}

// Runs the points, many at once.
std::vector<point_result> run_points(const path_about& p, const counted& c,
                                     const std::vector<std::uint64_t>& points) {
    struct running {
        pid_t pid;
        int ended;  // its pidfd, readable once it ended
        std::uint64_t point;
        std::unique_ptr<shared_record> shared;
        std::unique_ptr<runtime_folder> folder;
        clock_type::time_point started;
    };
    std::vector<running> pool;
    std::vector<point_result> results;
    const std::size_t most = points_at_once();
    std::size_t next = 0;
    const auto finish = [&](std::size_t at, bool in_time) {
        running& r = pool[at];
        // The point's process, then whatever it left behind.
        if (!in_time) {
            ::kill(r.pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(r.pid, &status, 0);
        ::kill(-r.pid, SIGKILL);
        ::close(r.ended);
        const record& got = r.shared->get();
        results.push_back({r.point, got.reached.load(), got.answer.load(), demangled(got.at),
                           failure_of(p, {in_time, status}, got)});
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    };
    while (next < points.size() || !pool.empty()) {
        while (pool.size() < most && next < points.size()) {
            auto shared = std::make_unique<shared_record>();
            auto folder = std::make_unique<runtime_folder>();
            const std::uint64_t point = points[next++];
            if (!shared->ok() || folder->path().empty()) {
                results.push_back({point, k_not_reached, k_no_answer, "",
                                   "no shared memory or runtime folder for the point"});
                continue;
            }
            shared->get().entries_to_card = c.entries_to_card;
            shared->get().destroyed_wanted = c.destroyed;
            const pid_t pid = start(
                p, *folder, {"point", p.name, std::to_string(shared->fd()), std::to_string(point)});
            shared->close_fd();
            const int ended = pidfd_of(pid);
            pool.push_back(
                {pid, ended, point, std::move(shared), std::move(folder), clock_type::now()});
        }
        std::vector<pollfd> watched;
        for (const running& r : pool) {
            watched.push_back({r.ended, POLLIN, 0});
        }
        ::poll(watched.data(), watched.size(), 1000);
        for (std::size_t at = pool.size(); at-- > 0;) {
            if (watched[at].revents != 0) {
                finish(at, true);
            } else if (clock_type::now() - pool[at].started > k_point_limit) {
                finish(at, false);
            }
        }
    }
    std::sort(results.begin(), results.end(),
              [](const point_result& a, const point_result& b) { return a.point < b.point; });
    return results;
}

// The object that a process_static's make_own makes, from its name.
std::string made_object(const char* make_own) {
    const std::string name = demangled(make_own);
    const std::string open = "process_static<";
    const std::size_t from = name.find(open);
    const std::size_t to = name.rfind(">::make_own");
    if (from == std::string::npos || to == std::string::npos || to < from + open.size()) {
        return name;
    }
    std::string made = name.substr(from + open.size(), to - from - open.size());
    while (!made.empty() && made.back() == ' ') {
        made.pop_back();
    }
    return made;
}

// Sorted points as ranges: "12-15, 19".
std::string ranges(const std::vector<std::uint64_t>& points) {
    std::string text;
    for (std::size_t i = 0; i < points.size();) {
        std::size_t j = i;
        while (j + 1 < points.size() && points[j + 1] == points[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(points[i]);
        if (j > i) {
            text += "-" + std::to_string(points[j]);
        }
        i = j + 1;
    }
    return text;
}

void print_failures(const path_about& p, const std::vector<point_result>& results) {
    std::map<std::string, std::vector<const point_result*>> by_failure;
    for (const point_result& r : results) {
        if (!r.failure.empty()) {
            by_failure[r.failure].push_back(&r);
        }
    }
    for (const auto& [failure, failed] : by_failure) {
        std::vector<std::uint64_t> points;
        for (const point_result* r : failed) {
            points.push_back(r->point);
        }
        const std::string& at = failed.front()->at;
        std::printf(
            "%s: FAILED at %zu points (%s): %s; the first %s\n", p.name, failed.size(),
            ranges(points).c_str(), failure.c_str(),
            at.empty() ? "before its point was reached" : ("at the entry of " + at).c_str());
    }
}

int sweep(const path_about& p, std::uint64_t every) {
    const auto started = clock_type::now();
    if (tirm_entry_hooks_called() == 0) {
        std::printf(
            "%s: skipped: the libraries of this build call no entry hooks (configure "
            "with -DTIRM_FORK_SWEEP=ON)\n",
            p.name);
        return 77;
    }
    // The waits for the points' processes, many at once.
    const int own = pidfd_of(::getpid());
    if (own < 0) {
        std::printf("%s: skipped: this kernel has no pidfd_open (Linux 5.3)\n", p.name);
        return 77;
    }
    ::close(own);
    // The sweep knows the makings and the destruction at exit by these names.
    const tirm::test::function_table functions = tirm::test::function_table::of_this_process();
    for (const char* name : {"make_own", "destroy_at_exit"}) {
        if (functions.entries_named({"process_static", name}).empty()) {
            std::printf("%s: no process_static<...>::%s in the libraries\n", p.name, name);
            return 1;
        }
    }
    counted c;
    if (!count_path(p, c)) {
        return 1;
    }
    if (exits(p.which) && c.destroyed == 0) {
        std::printf("%s: the counting run's exit destroyed no process_static\n", p.name);
        return 1;
    }
    if (every == 0) {
        every = std::max<std::uint64_t>(1, (c.entries + p.points - 1) / p.points);
    }
    const std::vector<std::uint64_t> points = points_of(c, every);
    const std::vector<point_result> results = run_points(p, c, points);
    std::map<int, std::uint64_t> reached;
    std::map<int, std::uint64_t> answers;
    std::size_t failed = 0;
    for (const point_result& r : results) {
        ++reached[r.reached];
        ++answers[r.answer];
        failed += r.failure.empty() ? 0 : 1;
    }
    std::uint64_t inside_makings = 0;
    for (const making& m : c.makings) {
        inside_makings += m.entries;
    }
    const std::string chosen = every == 1 ? "every entry" : "one entry in " + std::to_string(every);
    const std::string inside = std::to_string(inside_makings) + (every == 1 ? " of them" : "") +
                               " inside " + std::to_string(c.makings.size()) +
                               (c.makings.size() == 1 ? " making" : " makings") +
                               " of process-wide objects";
    std::string makings;
    if (!c.makings.empty()) {
        makings = (every == 1 ? "; " : ", and the ") + inside;
    }
    std::printf("%s: covered %zu of %" PRIu64 " points (%s%s), %zu at a time, %.1f s\n", p.name,
                points.size(), c.entries, chosen.c_str(), makings.c_str(), points_at_once(),
                std::chrono::duration<double>(clock_type::now() - started).count());
    switch (p.which) {
        case path::exit:
            std::printf("%s: the copying thread ended its calls while exit was stopped at %" PRIu64
                        " points, not within %lld ms at %" PRIu64 "; %" PRIu64
                        " points not reached\n",
                        p.name, reached[k_copied], static_cast<long long>(k_copy_stop.count()),
                        reached[k_copy_waited], reached[k_not_reached]);
            break;
        case path::copy_at_exit:
            std::printf("%s: the copy was stopped until exit had destroyed its %" PRIu32
                        " objects at %" PRIu64 " points, not within %lld ms at %" PRIu64
                        "; %" PRIu64 " points not reached\n",
                        p.name, c.destroyed, reached[k_held],
                        static_cast<long long>(k_held_copy_stop.count()), reached[k_held_expired],
                        reached[k_not_reached]);
            break;
        default:
            std::printf("%s: forked at %" PRIu64 " points, and at %" PRIu64
                        " more after the fork waited %lld ms for the stopped thread; %" PRIu64
                        " points not reached; %" PRIu64 " children refused, %" PRIu64
                        " ran a runtime of their own\n",
                        p.name, reached[k_forked], reached[k_fork_waited],
                        static_cast<long long>(k_fork_stop.count()), reached[k_not_reached],
                        answers[k_refused], answers[k_own_runtime]);
    }
    if (!c.makings.empty()) {
        std::string listed;
        for (const making& m : c.makings) {
            const std::uint64_t last = m.first + std::max<std::uint64_t>(m.entries, 1) - 1;
            listed += (listed.empty() ? "" : ", ") + made_object(m.name) + " " +
                      std::to_string(m.first) + (last > m.first ? "-" + std::to_string(last) : "");
        }
        std::printf("%s: the makings: %s\n", p.name, listed.c_str());
    }
    print_failures(p, results);
    std::printf("%s: %zu of %zu points failed\n", p.name, failed, points.size());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const path_about* const p = argc >= 3 ? path_named(argv[2]) : nullptr;
    if (argc == 4 && std::strcmp(argv[1], "count") == 0 && p != nullptr) {
        run_point(*p, std::atoi(argv[3]), 0);
    }
    if (argc == 5 && std::strcmp(argv[1], "point") == 0 && p != nullptr) {
        run_point(*p, std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    }
    const path_about* const swept = argc >= 2 ? path_named(argv[1]) : nullptr;
    const bool every_given = argc == 4 && std::strcmp(argv[2], "every") == 0;
    if (swept == nullptr || (argc != 2 && !every_given)) {
        std::fprintf(stderr, "usage: %s log|runtime|forked_runtime|exit|copy_at_exit [every <m>]\n",
                     argv[0]);
        return 2;
    }
    return sweep(*swept, every_given ? std::strtoull(argv[3], nullptr, 10) : 0);
}
