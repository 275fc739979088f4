/*
 * Counts, for each event id, the records that arrived and the records that are done, and lets
 * callers sleep until enough are done. A caller takes its target from the arrival count first and
 * then waits for the done count to reach it. One mutex guards all of this, and one condition
 * variable wakes the waiters of all events, each of which checks its own event again.
 */
#include "frame/events.h"

#include <chrono>

namespace tirm::sim::card_detail {

void events::create(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = events_[id];
    // Creating an event that exists keeps its counts and its waiters.
    if (!slot) {
        slot = std::make_shared<event>();
    }
}

bool events::destroy(std::uint32_t id) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = events_.find(id);
        if (it == events_.end()) {
            return false;
        }
        it->second->gone = true;
        events_.erase(it);
    }
    changed_.notify_all();
    return true;
}

bool events::record_arrived(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = events_.find(id);
    if (it == events_.end()) {
        return false;
    }
    ++it->second->arrived;
    return true;
}

bool events::record_done(std::uint32_t id) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = events_.find(id);
        if (it == events_.end()) {
            return false;
        }
        ++it->second->done;
    }
    changed_.notify_all();
    return true;
}

std::uint64_t events::wait_target(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = events_.find(id);
    if (it == events_.end()) {
        return 0;
    }
    // After three arrivals the target is 3; before the first it is 1, since 0 means an unknown
    // event.
    return it->second->arrived == 0 ? 1 : it->second->arrived;
}

bool events::wait(std::uint32_t id, std::uint64_t target, std::int32_t timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    auto it = events_.find(id);
    if (it == events_.end() || target == 0) {
        return false;
    }
    // This reference keeps the event alive when destroy erases it during the wait.
    const std::shared_ptr<event> e = it->second;
    auto ended = [&] { return stopping_ || e->gone || e->done >= target; };
    if (timeout_ms < 0) {
        changed_.wait(guard, ended);
    } else {
        changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), ended);
    }
    return e->done >= target;
}

void events::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
}

std::uint32_t events::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::uint32_t>(events_.size());
}

}  // namespace tirm::sim::card_detail
