#include "signal.h"

#include <chrono>

namespace tirm {

namespace {

// The wait shared by both signals; the caller holds the lock. The predicate is
// tested before blocking and after every wake-up, so a set that comes before the
// wait, or between wake-ups, is never lost.
template <typename Ready>
bool wait_ready(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                std::int32_t timeout_ms, Ready ready) {
    if (ready() || timeout_ms == 0) {
        return ready();
    }
    if (timeout_ms < 0) {
        cv.wait(lock, ready);
        return true;
    }
    // An int32 count of milliseconds is far below the clock's range, so the
    // deadline cannot overflow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return cv.wait_until(lock, deadline, ready);
}

}  // namespace

void signal::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
}

void signal::set() {
    // Notified under the lock: a waiter that returns may destroy the signal at once.
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = true;
    cv_.notify_all();
}

bool signal::wait(std::int32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wait_ready(lock, cv_, timeout_ms, [this] { return flag_; });
}

void signal_bits::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    mask_ = 0;
}

void signal_bits::set(std::uint32_t bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    mask_ |= bits;
    cv_.notify_all();
}

bool signal_bits::wait(std::uint32_t bits, std::int32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wait_ready(lock, cv_, timeout_ms, [this, bits] { return (mask_ & bits) == bits; });
}

}  // namespace tirm
