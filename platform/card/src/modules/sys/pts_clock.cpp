#include "modules/sys/pts_clock.h"

namespace tirm::sim::card_detail {

pts_clock::pts_clock(clock::time_point start) : origin_(start) {}

// A moment before the origin (taken by a caller that lost the race to the
// lock against a new base) reads as the origin.
std::uint64_t pts_clock::at(clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - origin_);
    return origin_value_ + static_cast<std::uint64_t>(elapsed.count() > 0 ? elapsed.count() : 0);
}

void pts_clock::set(std::uint64_t value, clock::time_point now) {
    origin_ = now;
    origin_value_ = value;
    last_seen_ = value;
}

std::uint64_t pts_clock::read(clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    last_seen_ = at(now);
    return last_seen_;
}

void pts_clock::init_base(std::uint64_t base, clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    set(base, now);
}

bool pts_clock::sync(std::uint64_t value, clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto below_seen = static_cast<std::int64_t>(value - last_seen_);
    const auto above_now = static_cast<std::int64_t>(value - at(now));
    if (below_seen < -k_sync_tolerance_us || above_now > k_sync_tolerance_us) {
        return false;
    }
    set(value, now);
    return true;
}

}  // namespace tirm::sim::card_detail
