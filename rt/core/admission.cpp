#include "admission.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "device_manager.h"
#include "tirm/log.h"
#include "tirm/os/process.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "runtime";

// How long the exit waits for the calls still running once their cards went
// offline, and how often it looks.
constexpr auto k_exit_wait = std::chrono::seconds(2);
constexpr auto k_exit_poll = std::chrono::milliseconds(1);

// The calls of this process that run, and whether it exits: one word, so that
// a call either counts before the exit closes the gate (and is waited for) or
// sees it closed (and is refused).
class call_gate {
  public:
    bool enter() {
        if ((state_.fetch_add(k_one_call, std::memory_order_acq_rel) & k_closed) != 0) {
            leave();
            return false;
        }
        return true;
    }
    void leave() { state_.fetch_sub(k_one_call, std::memory_order_acq_rel); }
    // Refuses every call from now on; gives the count of those running.
    std::uint32_t close() {
        return state_.fetch_or(k_closed, std::memory_order_acq_rel) / k_one_call;
    }
    std::uint32_t running() const { return state_.load(std::memory_order_acquire) / k_one_call; }

  private:
    static constexpr std::uint32_t k_closed = 1;
    static constexpr std::uint32_t k_one_call = 2;
    std::atomic<std::uint32_t> state_{0};
};

// Made at the first call of each process (a child counts its own calls, not
// those its parent's threads ran at the fork), and still read while the
// process exits.
process_static<call_gate> g_gate(left_at_exit);

// The admitted calls the calling thread runs, one inside another. The gate
// counts the outermost: the steps of a call that runs are its own, and are
// admitted whether or not the process exits meanwhile; a thread that exits
// from inside a call does not wait for itself.
thread_local std::uint32_t t_running_here = 0;

std::uint32_t refuse_in_forked_child(const char* tag, const char* function, int source_line) {
    log::line(spdlog::level::err, tag, function, source_line,
              "a forked child cannot use the runtime its parent started; exec, or start the "
              "runtime only in the child");
    return k_status_forked_child;
}

std::uint32_t refuse_while_exiting(const char* tag, const char* function, int source_line) {
    log::line(spdlog::level::err, tag, function, source_line,
              "the process exits; no call of the runtime starts now");
    return k_status_process_exiting;
}

}  // namespace

std::uint32_t admit_call(const char* tag, const char* function, int source_line) {
    if (runtime_started_by_parent()) {
        return refuse_in_forked_child(tag, function, source_line);
    }
    if (t_running_here == 0 && !g_gate->enter()) {
        return refuse_while_exiting(tag, function, source_line);
    }
    ++t_running_here;
    return 0;
}

void end_call() {
    if (--t_running_here == 0) {
        g_gate->leave();
    }
}

call_steps::call_steps() {
    ++t_running_here;
}

call_steps::~call_steps() {
    --t_running_here;
}

bool calls_end_before_exit() {
    call_gate* const gate = g_gate.made_in_this_process();
    if (gate == nullptr) {
        return true;
    }
    const std::uint32_t mine = t_running_here > 0 ? 1 : 0;
    const std::uint32_t running = gate->close();
    if (running <= mine) {
        return true;
    }
    TIRM_LOG_WARN(k_tag, "the process exits while calls run ({}): their cards go offline",
                  running - mine);
    if (device_manager* const devices = device_manager::made_in_this_process()) {
        devices->offline_at_exit();
    }
    const auto deadline = std::chrono::steady_clock::now() + k_exit_wait;
    while (gate->running() > mine) {
        if (std::chrono::steady_clock::now() >= deadline) {
            TIRM_LOG_ERROR(k_tag,
                           "{} calls still run {} s after the exit began: the objects of the "
                           "runtime and of its devices are left as they are",
                           gate->running() - mine, k_exit_wait.count());
            os::leave_objects_at_exit();
            return false;
        }
        std::this_thread::sleep_for(k_exit_poll);
    }
    return true;
}

namespace {
[[maybe_unused]] const bool g_checked_at_exit =
    (check_before_exit_destruction(&calls_end_before_exit), true);
}  // namespace

}  // namespace tirm::rt
