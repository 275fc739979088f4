#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tirm {

// A blocking FIFO with a bound on the number of queued elements. Shutting it
// ends every wait at once and refuses later pushes; what is still queued can be
// taken out without waiting.
template <typename T>
class lock_queue {
  public:
    explicit lock_queue(std::uint32_t max_count) : max_count_(max_count) {}
    // Frees the queue's storage only: elements that hold resources must have
    // been taken out before.
    virtual ~lock_queue() = default;
    lock_queue(const lock_queue&) = delete;
    lock_queue& operator=(const lock_queue&) = delete;

    // Appends the element and wakes one waiter; false when the queue is full or
    // shut, and the element then stays with the caller.
    bool push(const T& element) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_ || items_.size() >= max_count_) {
                return false;
            }
            items_.push_back(element);
        }
        cond_.notify_one();
        return true;
    }

    // Moves the front element out, waiting at most timeout ms (negative: without
    // limit, 0: not at all). False when nothing came in time or the queue was
    // shut while empty.
    bool pop(T& out, std::int32_t timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        auto ready = [this] { return !items_.empty() || shut_; };
        if (timeout < 0) {
            cond_.wait(guard, ready);
        } else if (timeout > 0) {
            cond_.wait_until(guard,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout),
                             ready);
        }
        if (items_.empty()) {
            return false;
        }
        out = items_.front();
        items_.pop_front();
        return true;
    }

    void shut() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            shut_ = true;
        }
        cond_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }

  private:
    const std::uint32_t max_count_;
    std::deque<T> items_;
    mutable std::mutex lock_;
    std::condition_variable cond_;
    bool shut_ = false;
};

}  // namespace tirm
