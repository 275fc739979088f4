#include "tirm/logger.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include <spdlog/details/fmt_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>

#include "safe_file_sink.h"
#include "tirm/process_static.h"

namespace tirm {
namespace {

// Every line of every file: time, process id, thread id, level, then the
// caller's message, which starts with the system's own "[tag][function][line]: ".
constexpr const char* k_layout = "[%Y-%m-%d %H:%M:%S.%e][%P][%t][%l]%v";

// The %t of the layout: the id of the thread that writes the line. spdlog's
// own keeps it per thread from the first line on, and so a child forked
// without exec would write its parent's thread's; this one is kept per thread
// only while the thread's process is the one that asked (current_thread_id).
class thread_id_flag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        spdlog::details::fmt_helper::append_int(current_thread_id(), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<thread_id_flag>();
    }
};

// Hands each line to every file, under a lock of its own that the fork
// handlers take too.
class every_file final : public spdlog::sinks::dist_sink<std::mutex> {
  public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
};

// The process-wide logger and the names whose files it writes. Made on first
// use and left at exit, so lines logged during static initialisation or
// destruction of other objects still find it; destroyed, its files closed,
// when the library is unloaded. A child of a fork keeps it: the
// fork handlers leave it whole and unlocked, and make the child open its own
// files.
struct registry {
    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::shared_ptr<logging::safe_file_sink>> sinks;
    std::shared_ptr<every_file> files = std::make_shared<every_file>();
    spdlog::logger shared{"tirm", files};

    registry() {
        shared.set_level(spdlog::level::info);
        shared.flush_on(spdlog::level::warn);
    }
};

registry& the_registry();

// A fork takes every lock of the logger first, in the order a line and a new
// name take them, so that none is held in the child by a thread that the
// child does not have: the child may log at once.
void before_fork() {
    registry& r = the_registry();
    r.lock.lock();
    r.files->lock();
    for (const auto& sink : r.sinks) {
        sink->before_fork();
    }
}

// Releases what before_fork took, in the reverse order, each file's lock
// through release.
void after_fork(void (logging::safe_file_sink::*release)()) {
    registry& r = the_registry();
    for (auto sink = r.sinks.rbegin(); sink != r.sinks.rend(); ++sink) {
        ((**sink).*release)();
    }
    r.files->unlock();
    r.lock.unlock();
}

void after_fork_in_parent() {
    after_fork(&logging::safe_file_sink::after_fork_in_parent);
}

void after_fork_in_child() {
    after_fork(&logging::safe_file_sink::after_fork_in_child);
}

registry& the_registry() {
    static process_static<registry> r(&process_static<registry>::keep_inherited, left_at_exit);
    return *r;
}

// Registered once, as the library loads, and not by the making of the
// registry: a fork may then wait for a making under way, which never waits for
// the fork.
[[maybe_unused]] const int g_fork_handlers =
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

spdlog::logger* logger::get_instance(std::string name, std::uint64_t max_size,
                                     std::uint64_t max_files) {
    registry& r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.names.insert(name).second) {
        auto sink = logging::safe_file_sink::open(name, max_size, max_files);
        // Names that lead to one file (two other users' folders both give way
        // to this user's own) write each line into it once.
        if (sink && std::none_of(r.sinks.begin(), r.sinks.end(),
                                 [&](const auto& open) { return open->writes_same_file(*sink); })) {
            auto layout = std::make_unique<spdlog::pattern_formatter>();
            layout->add_flag<thread_id_flag>('t').set_pattern(k_layout);
            sink->set_formatter(std::move(layout));
            r.files->add_sink(sink);
            r.sinks.push_back(sink);
        }
    }
    return &r.shared;
}

spdlog::level::level_enum logger::get_level(std::int32_t level) {
    if (level <= spdlog::level::trace) {
        return spdlog::level::trace;
    }
    if (level >= spdlog::level::off) {
        return spdlog::level::off;
    }
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace tirm
