#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tirm {

// A boolean that threads wait for. A wait never consumes what is set: the flag
// stays until reset. Time-outs are in milliseconds: negative waits without limit,
// 0 tests once, a positive value waits at most that long.
class signal {
  public:
    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    void reset();
    // Sets the flag and wakes every waiter.
    void set();
    // True when the flag is set (at once, or before the time-out ends).
    bool wait(std::int32_t timeout_ms);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

// A 32-bit mask of bits that threads wait for, with the time-out rules of signal.
class signal_bits {
  public:
    signal_bits() = default;
    signal_bits(const signal_bits&) = delete;
    signal_bits& operator=(const signal_bits&) = delete;

    void reset();
    // Adds the bits to the mask and wakes every waiter.
    void set(std::uint32_t bits);
    // True when every one of the bits is set in the mask.
    bool wait(std::uint32_t bits, std::int32_t timeout_ms);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint32_t mask_ = 0;
};

}  // namespace tirm
