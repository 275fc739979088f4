#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tirm::rt {

// The runtime's thread wrapper: a thread with a name, a scheduling policy and a
// priority (kept with the wrapper, not applied to the OS thread) and a running
// flag. start returns only once the new thread runs.
class named_thread {
  public:
    named_thread();
    // Clears running and joins a thread that is still held, so an owner that
    // forgot to stop it gets a clean stop instead of the end of the process.
    ~named_thread();
    named_thread(const named_thread&) = delete;
    named_thread& operator=(const named_thread&) = delete;

    // Runs (object->*function)(arguments...) on a new thread; the arguments are
    // copied. Throws std::runtime_error("thread is running") while the wrapper
    // still holds a thread (even one whose body has returned but that is not
    // joined yet), and std::system_error when the OS refuses a thread.
    template <typename Function, typename Object, typename... Arguments>
    void start(std::string name, std::int32_t policy, std::int32_t priority, Function function,
               Object* object, Arguments... arguments) {
        start_body(std::move(name), policy, priority, [function, object, arguments...] {
            std::invoke(function, object, arguments...);
        });
    }

    // Waits for the thread to end; the wrapper then holds no thread. Returns at
    // once when it holds none; throws std::system_error when called from the
    // thread itself.
    void join();

    // True while the body runs. The body tests it in its loop; the owner stores
    // false to ask the body to stop (and must also unblock a body that waits
    // elsewhere).
    std::atomic<bool>& running() { return state_->running; }

    const std::string& name() const { return name_; }
    std::int32_t policy() const { return policy_; }
    std::int32_t priority() const { return priority_; }
    // OS id of the thread, set before start returns; 0 before the first start.
    std::uint32_t os_tid() const { return state_->os_tid; }

  private:
    // Shared with the thread, so that a thread whose wrapper went away first
    // (destroyed from the thread itself) never touches freed memory.
    struct state {
        std::atomic<bool> running{false};
        std::atomic<std::uint32_t> os_tid{0};
    };

    void start_body(std::string name, std::int32_t policy, std::int32_t priority,
                    std::function<void()> body);

    std::thread thread_;
    std::shared_ptr<state> state_;
    std::string name_;
    std::int32_t policy_ = 0;
    std::int32_t priority_ = 0;
};

}  // namespace tirm::rt
