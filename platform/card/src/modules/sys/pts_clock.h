#pragma once

// The card's presentation time stamp (PTS) clock, in microseconds. It reads 0
// when the card starts and runs with the card's steady clock; a new base sets
// it to the base. A synchronisation sets it to the host's value when that
// value lies within k_sync_tolerance_us of the clock values since the clock
// was last read or set, from that read value to the clock's value now: the
// span takes in the time the host's request spent on its way. Any other value
// is refused (the clock stays as it is). Values wrap modulo 2^64.
//
// Safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace tirm::sim::card_detail {

class pts_clock {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr std::int64_t k_sync_tolerance_us = 1000;

    explicit pts_clock(clock::time_point start = clock::now());

    std::uint64_t read(clock::time_point now = clock::now());
    void init_base(std::uint64_t base, clock::time_point now = clock::now());
    // False when the value is refused.
    bool sync(std::uint64_t value, clock::time_point now = clock::now());

  private:
    std::uint64_t at(clock::time_point now) const;
    void set(std::uint64_t value, clock::time_point now);

    std::mutex lock_;
    clock::time_point origin_;  // the moment the clock read origin_value_
    std::uint64_t origin_value_ = 0;
    std::uint64_t last_seen_ = 0;  // the value last read or set
};

}  // namespace tirm::sim::card_detail
