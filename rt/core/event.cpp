/*
 * Creates, destroys, records and awaits events on the calling thread's card. A C function finds
 * that card, turns the event handle into an id through a process-wide registry of live events, and
 * calls the card's event manager. The manager checks the id under its lock and passes the command
 * to control(). The manager's map owns the events, while the registry lets event::find tell
 * whether a handle still stands for a live one.
 */
#include "event.h"

#include <new>

#include "admission.h"
#include "control.h"
#include "device.h"
#include "device_manager.h"
#include "registry.h"
#include "tirm/log.h"
#include "tirm/process_static.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_manager_tag = "event manager";
// The event functions of the C interface log under the context tag.
constexpr const char* k_tag = "context";

constexpr std::uint32_t k_status_nil = rt_status(PART_STREAM, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_create_failed = rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 1);
constexpr std::uint32_t k_status_destroy_failed = rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 2);
constexpr std::uint32_t k_status_record_failed = rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 3);
constexpr std::uint32_t k_status_wait_failed = rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 4);

// Built at the first call, which C++ guarantees to happen once even when several threads arrive
// together.
handle_registry<event>& live_events() {
    static process_static<handle_registry<event>> registry;
    return *registry;
}

}  // namespace

event::event(event_manager& manager, std::uint32_t id) : manager_(&manager), id_(id) {}

// Leaving the registry here means that a handle stops being found once its last owner lets go of
// the event.
event::~event() {
    live_events().remove(this);
}

std::shared_ptr<event> event::find(const void* handle) {
    return live_events().find(handle);
}

event_manager::event_manager(context_manager& contexts) : contexts_(contexts) {}

// Finds the context whose default stream carries a create or destroy command, as these have no
// target stream of their own. The operation name is passed in so that the log line names the
// calling method and not this helper.
std::shared_ptr<context> event_manager::carrier(const char* operation) const {
    std::shared_ptr<context> through = contexts_.calling_context();
    if (!through) {
        ::tirm::log::line(spdlog::level::err, k_manager_tag, operation, __LINE__,
                          "device {} has no context", contexts_.device_id());
    }
    return through;
}

// Reads events_ without locking, so the caller must hold lock_.
bool event_manager::known(const char* operation, std::uint32_t id) const {
    if (events_.count(id) == 0) {
        ::tirm::log::line(spdlog::level::err, k_manager_tag, operation, __LINE__,
                          "unknown event {}", id);
        return false;
    }
    return true;
}

// Compares the device of the stream with that of this manager: an event of device 0 is refused for
// a stream of device 1.
bool event_manager::on_this_card(const char* operation, std::uint32_t id,
                                 const stream& target) const {
    if (target.device_id() != contexts_.device_id()) {
        ::tirm::log::line(spdlog::level::err, k_manager_tag, operation, __LINE__,
                          "event {} of device {} cannot go to stream {} of device {}", id,
                          contexts_.device_id(), target.id(), target.device_id());
        return false;
    }
    return true;
}

// The lock covers the whole creation, so two threads cannot take the same id. An allocation
// failure returns before next_id_ moves, and the id is used by the next attempt. The pointer
// returned is not an owner: it stays valid as long as events_ or someone else holds the event.
event* event_manager::create_event() {
    std::lock_guard<std::mutex> lock(lock_);
    const std::uint32_t id = next_id_;
    std::shared_ptr<event> created;
    try {
        created = std::make_shared<event>(*this, id);
        events_.emplace(id, created);
    } catch (const std::bad_alloc&) {
        TIRM_LOG_ERROR(k_manager_tag, "create event instance fail");
        return nullptr;
    }
    // Registered only after construction, since the registry is given the shared pointer, which
    // does not exist yet inside the constructor.
    live_events().add(created);
    const std::shared_ptr<context> through = carrier(__func__);
    const std::uint32_t ret = through
                                  ? control().create_event(*through->streams().default_stream(), id)
                                  : rt_status(PART_STREAM, CAUSE_INVALID_VALUE);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: create event({}) failed, ret {:#x}", id, ret);
    }
    TIRM_LOG_INFO(k_manager_tag, "event {} is created", id);
    ++next_id_;
    return created.get();
}

// The command goes out before the entry is erased. Erasing drops the manager's reference, and if
// that was the last one, the event's destructor takes it out of the registry. A false result means
// that the id was not known here.
bool event_manager::destory_event(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!known(__func__, id)) {
        return false;
    }
    const std::shared_ptr<context> through = carrier(__func__);
    const std::uint32_t ret =
        through ? control().destroy_event(*through->streams().default_stream(), id)
                : rt_status(PART_STREAM, CAUSE_INVALID_VALUE);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: destroy event({}) failed, ret {:#x}", id, ret);
    }
    events_.erase(id);
    TIRM_LOG_INFO(k_manager_tag, "event {} is destoried", id);
    return true;
}

// The id is checked before the stream's device, so a refused call logs one reason only. As in
// wait_event, the result tells whether the event and the stream were accepted; a failure of the
// control command is logged.
bool event_manager::record_event(std::uint32_t id, stream& target) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!known(__func__, id) || !on_this_card(__func__, id, target)) {
        return false;
    }
    const std::uint32_t ret = control().record_event(target, id);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: record event({}) to stream({}) failed, ret {:#x}",
                       id, target.id(), ret);
    }
    return true;
}

// The timeout goes to control() unchanged; tirmrtStreamWaitEvent passes -1 for it.
bool event_manager::wait_event(std::uint32_t id, stream& target, std::int32_t timeout) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!known(__func__, id) || !on_this_card(__func__, id, target)) {
        return false;
    }
    const std::uint32_t ret = control().wait_event(target, id, timeout);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: wait event({}) in stream({}) failed, ret {:#x}", id,
                       target.id(), ret);
    }
    return true;
}

}  // namespace tirm::rt

namespace {

using namespace tirm;
using namespace tirm::rt;

// The event manager of the calling thread's card, or empty with the status of
// tirmrtGetDevice.
std::shared_ptr<device> calling_card(std::uint32_t* status) {
    std::int32_t id = 0;
    *status = tirmrtGetDevice(&id);
    if (*status != TIRM_SUCC) {
        return nullptr;
    }
    // The shared pointer keeps the card alive while the calling function uses its event manager,
    // even if the device manager forgets its cards meanwhile.
    std::shared_ptr<device> card = device_manager::get_instance().get_device(id);
    if (!card) {
        *status = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 4);
    }
    return card;
}

// The id of the live event behind a handle; false after the "unknown event" line.
bool event_id_of(tirmrtEvent handle, const char* function, std::uint32_t* id) {
    // Holding the event as a shared pointer keeps it alive until its id has been read, even when
    // another thread destroys it at the same time.
    std::shared_ptr<event> found = event::find(handle);
    if (!found) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "unknown event {}",
                        fmt::ptr(handle));
        return false;
    }
    *id = found->id();
    return true;
}

// Records or waits: the event's id on the calling thread's card, in a live stream.
template <typename Call>
tirmrtStatus in_stream(tirmrtEvent handle, tirmrtStream stream_handle, const char* function,
                       std::uint32_t refused, Call call) {
    // The checks run from cheap to specific, and the first that fails decides the status: null
    // handles, the thread's card, the event, the stream. A missing card returns the status from
    // calling_card, while an unknown event or stream returns refused, the code chosen by the C
    // function.
    if (handle == nullptr || stream_handle == nullptr) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "nil pointer");
        return k_status_nil;
    }
    std::uint32_t status = TIRM_SUCC;
    std::shared_ptr<device> card = calling_card(&status);
    if (!card) {
        return status;
    }
    std::uint32_t id = 0;
    if (!event_id_of(handle, function, &id)) {
        return refused;
    }
    // Held until the call below has returned, so the stream cannot be destroyed while the manager
    // uses the reference to it.
    std::shared_ptr<stream> target = stream::find(stream_handle);
    if (!target) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "unknown stream {}",
                        fmt::ptr(stream_handle));
        return refused;
    }
    return call(card->events(), id, *target) ? TIRM_SUCC : refused;
}

}  // namespace

tirmrtStatus tirmrtCreateEvent(tirmrtEvent* out) {
    TIRM_RT_ADMIT_CALL();
    if (out == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::uint32_t status = TIRM_SUCC;
    std::shared_ptr<device> card = calling_card(&status);
    if (!card) {
        return status;
    }
    // The address of the event becomes the handle, the same address that event::find later looks
    // up. out is written only on success, so a failed call leaves the caller's variable as it was.
    event* created = card->events().create_event();
    if (created == nullptr) {
        return k_status_create_failed;
    }
    *out = created;
    return TIRM_SUCC;
}

tirmrtStatus tirmrtDestroyEvent(tirmrtEvent handle) {
    TIRM_RT_ADMIT_CALL();
    if (handle == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::uint32_t status = TIRM_SUCC;
    std::shared_ptr<device> card = calling_card(&status);
    if (!card) {
        return status;
    }
    std::uint32_t id = 0;
    // A second destroy of the same handle finds no live event and ends here with
    // k_status_destroy_failed, unless a new event has come to lie at the same address.
    if (!event_id_of(handle, __func__, &id)) {
        return k_status_destroy_failed;
    }
    return card->events().destory_event(id) ? TIRM_SUCC : k_status_destroy_failed;
}

tirmrtStatus tirmrtRecordEvent(tirmrtEvent handle, tirmrtStream stream_handle) {
    TIRM_RT_ADMIT_CALL();
    // __func__ is passed along because inside in_stream it would name the template and not the C
    // function.
    return in_stream(handle, stream_handle, __func__, k_status_record_failed,
                     [](event_manager& events, std::uint32_t id, stream& target) {
                         return events.record_event(id, target);
                     });
}

tirmrtStatus tirmrtStreamWaitEvent(tirmrtStream stream_handle, tirmrtEvent handle) {
    TIRM_RT_ADMIT_CALL();
    // This C function takes the stream first, whereas in_stream takes the event first.
    return in_stream(handle, stream_handle, __func__, k_status_wait_failed,
                     [](event_manager& events, std::uint32_t id, stream& target) {
                         return events.wait_event(id, target, -1);
                     });
}

tirmrtStatus tirmrtStreamWaitEventWithTimeout(tirmrtStream stream_handle, tirmrtEvent handle,
                                              int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    // The lambda captures the timeout by value, so in_stream needs no parameter for it and serves
    // recording and both kinds of wait.
    return in_stream(handle, stream_handle, __func__, k_status_wait_failed,
                     [timeout](event_manager& events, std::uint32_t id, stream& target) {
                         return events.wait_event(id, target, timeout);
                     });
}
