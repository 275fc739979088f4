// The exit's side of the admission of calls: what the runtime asks before its
// objects go at exit. Each case runs in a child of a fork, whose gate stays
// closed once it closed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/admission.h"
#include "tirm/os/process.h"
#include "tirm/test/child.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/wait.h"

namespace tirm::rt {
namespace {

using test::exit_status_of;

// Runs body in a child of a fork and gives back its exit status.
int in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    return child < 0 ? -2 : exit_status_of(child);
}

// Admits a call on another thread, and ends it when told to.
class running_call {
  public:
    running_call()
        : thread_([this] {
              const admitted_call call("test", "running_call", __LINE__);
              admitted_.store(static_cast<bool>(call));
              entered_.set();
              end_.wait(test::k_wait_limit * 2);
          }) {
        entered_.wait();
    }
    ~running_call() {
        end();
        thread_.join();
    }
    running_call(const running_call&) = delete;
    running_call& operator=(const running_call&) = delete;

    bool admitted() const { return admitted_.load(); }
    void end() { end_.set(); }

  private:
    std::atomic<bool> admitted_{false};
    test::latch entered_;
    test::latch end_;
    std::thread thread_;
};

// The exit waits for a call that runs, and refuses every call that starts
// meanwhile with its status and line; the objects may go once the call ends.
TEST(ExitAdmission, WaitsForTheCallsRunningAndRefusesThoseThatStart) {
    EXPECT_EQ(in_child([] {
                  test::log_capture log;
                  running_call call;
                  if (!call.admitted()) {
                      return 1;
                  }
                  std::atomic<bool> ended{false};
                  std::atomic<bool> may_destroy{false};
                  std::thread exiting([&] {
                      may_destroy.store(calls_end_before_exit());
                      ended.store(true);
                  });
                  std::uint32_t refusal = 0;
                  const bool closed = test::eventually([&] {
                      refusal = admit_call("test", "late_call", __LINE__);
                      if (refusal == 0) {
                          end_call();
                      }
                      return refusal != 0;
                  });
                  const bool waited = !ended.load();
                  call.end();
                  exiting.join();
                  if (!closed || refusal != k_status_process_exiting) {
                      return 2;
                  }
                  if (!log.has("test", "late_call",
                               "the process exits; no call of the runtime starts now")) {
                      return 3;
                  }
                  return !waited ? 4 : !may_destroy.load() ? 5 : !os::objects_go_at_exit() ? 6 : 0;
              }),
              0)
        << "4: the exit did not wait for the running call";
}

// A call that does not end within the exit's wait leaves the runtime's
// objects, and those of the stand-ins below it, as they are.
TEST(ExitAdmission, ACallThatDoesNotEndLeavesTheObjects) {
    EXPECT_EQ(in_child([] {
                  running_call call;
                  const bool may_destroy = calls_end_before_exit();
                  const bool left = !os::objects_go_at_exit();
                  call.end();
                  return !call.admitted() ? 1 : may_destroy ? 2 : !left ? 3 : 0;
              }),
              0);
}

// A thread that exits from inside a call does not wait for itself; a process
// that made no call has nothing to wait for.
TEST(ExitAdmission, TheExitingThreadsOwnCallIsNotWaitedFor) {
    EXPECT_EQ(in_child([] {
                  const admitted_call call("test", "exiting_inside", __LINE__);
                  return !call ? 1 : calls_end_before_exit() ? 0 : 2;
              }),
              0);
    EXPECT_EQ(in_child([] { return calls_end_before_exit() ? 0 : 1; }), 0);
}

}  // namespace
}  // namespace tirm::rt
