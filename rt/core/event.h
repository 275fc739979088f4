#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "context.h"
#include "stream.h"

namespace tirm::rt {

class event_manager;

// A marker that lives on the card; on the host only its id. Its raw pointer is
// the tirmrtEvent handle.
class event {
  public:
    event(event_manager& manager, std::uint32_t id);
    virtual ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    // The live event behind a handle; empty for one that is gone.
    static std::shared_ptr<event> find(const void* handle);

    std::uint32_t id() const { return id_; }
    event_manager& manager() const { return *manager_; }

  private:
    event_manager* manager_;
    std::uint32_t id_;
};

// The events of one card, numbered from 1. Creating and destroying go to the
// card through the calling thread's context on this card (or the card's default
// context); recording and waiting through the stream named, which must be of
// this card.
class event_manager {
  public:
    explicit event_manager(context_manager& contexts);
    event_manager(const event_manager&) = delete;
    event_manager& operator=(const event_manager&) = delete;

    event* create_event();
    // By id: an event handle stands for the event of its id on this card.
    bool destory_event(std::uint32_t id);
    bool record_event(std::uint32_t id, stream& target);
    bool wait_event(std::uint32_t id, stream& target, std::int32_t timeout);

  private:
    // Under lock_: whether the id is known, with the "unknown event" line of the
    // operation when not.
    bool known(const char* operation, std::uint32_t id) const;
    // Under lock_: whether the stream belongs to this card, with a line of the
    // operation when not.
    bool on_this_card(const char* operation, std::uint32_t id, const stream& target) const;
    // The default stream of the context that carries create and destroy.
    std::shared_ptr<context> carrier(const char* operation) const;

    context_manager& contexts_;
    std::uint32_t next_id_ = 1;
    std::mutex lock_;
    std::unordered_map<std::uint32_t, std::shared_ptr<event>> events_;
};

}  // namespace tirm::rt
