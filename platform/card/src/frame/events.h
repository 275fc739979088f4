#pragma once

// The card's events. A record is counted when it arrives (the host's order)
// and completed when its stream reaches it; a wait holds its stream until the
// record it names has been completed.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tirm::sim::card_detail {

class events {
  public:
    void create(std::uint32_t id);
    bool destroy(std::uint32_t id);

    // False for an event the card does not hold.
    bool record_arrived(std::uint32_t id);
    bool record_done(std::uint32_t id);
    // The record a wait arriving now stands for: the latest one that arrived,
    // or the first one to come. 0 for an event the card does not hold.
    std::uint64_t wait_target(std::uint32_t id);
    // True once record `target` was done; false on the time-out (negative:
    // none), when the event is destroyed or the card stops.
    bool wait(std::uint32_t id, std::uint64_t target, std::int32_t timeout_ms);

    void stop();
    std::uint32_t count() const;

  private:
    struct event {
        std::uint64_t arrived = 0;
        std::uint64_t done = 0;
        bool gone = false;
    };

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint32_t, std::shared_ptr<event>> events_;
    bool stopping_ = false;
};

}  // namespace tirm::sim::card_detail
