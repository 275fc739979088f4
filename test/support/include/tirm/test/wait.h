#pragma once

// Waiting in tests: a test waits for the event it needs, through a latch or a
// bounded poll of a condition, never for a fixed time. The bound only keeps a
// broken test from hanging; it is far above what any sound run needs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tirm::test {

using clock_type = std::chrono::steady_clock;

// How long a wait goes on before the test counts the event as missing.
inline constexpr std::chrono::milliseconds k_wait_limit{10000};

inline std::int64_t ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// Polls the condition until it holds (true) or the limit has passed (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = k_wait_limit) {
    const auto deadline = clock_type::now() + limit;
    while (!condition()) {
        if (clock_type::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the thread of this process sleeps (its state in /proc is S), as it
// does while it blocks in a wait.
inline bool thread_sleeps(std::uint32_t thread_id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread_id) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the parenthesised thread name.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A flag that one thread sets and others wait for; it stays set.
class latch {
  public:
    void set() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool is_set() const {
        std::lock_guard<std::mutex> guard(lock_);
        return set_;
    }
    // True once the flag is set; false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = k_wait_limit) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [this] { return set_; });
    }

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace tirm::test
