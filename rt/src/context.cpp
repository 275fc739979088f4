/*
 * Keeps the contexts of a card and the thread bindings that decide which of them a call works in,
 * and implements the C functions for contexts and for creating or finding streams. A manager owns
 * its contexts through shared pointers, a process-wide registry turns raw handles into live
 * objects, and a thread map stores bare pointers by thread id. Creation enters a context in all
 * three; destruction waits for its streams, tells the card, then clears the bindings and the
 * manager's entry. Where locks nest, the manager's is taken first, then that of the thread map or
 * the registry.
 */
#include "context.h"

#include <stdexcept>
#include <utility>

#include "control.h"
#include "device.h"
#include "device_manager.h"
#include "memory.h"
#include "registry.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "context";
constexpr const char* k_manager_tag = "context manager";

constexpr std::uint32_t k_status_nil = rt_status(PART_CONTEXT, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_unknown = rt_status(PART_CONTEXT, CAUSE_INVALID_VALUE);
constexpr std::uint32_t k_status_create_failed = rt_status(PART_CONTEXT, CAUSE_PART_SPECIFIC + 1);
constexpr std::uint32_t k_status_destroy_failed = rt_status(PART_CONTEXT, CAUSE_PART_SPECIFIC + 2);
constexpr std::uint32_t k_status_bind_failed = rt_status(PART_CONTEXT, CAUSE_PART_SPECIFIC + 3);
constexpr std::uint32_t k_status_unbound = rt_status(PART_CONTEXT, CAUSE_PART_SPECIFIC + 4);
constexpr std::uint32_t k_status_not_actived = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 3);
constexpr std::uint32_t k_status_stream_nil = rt_status(PART_STREAM, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_stream_create_failed =
    rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 1);

// One registry for the whole process, since a bare handle does not tell which manager it came
// from.
handle_registry<context>& live_contexts() {
    static handle_registry<context> registry;
    return registry;
}

// Bindings by thread id. The pointers own nothing, so a context has to be forgotten here when its
// manager drops it, and a reader passes a pointer through context::find before following it.
struct thread_map {
    std::mutex lock;
    std::unordered_map<std::uint32_t, context*> contexts;
};

thread_map& threads() {
    static thread_map map;
    return map;
}

}  // namespace

namespace thread_contexts {

// Replaces any earlier binding of the thread. One context may be bound to several threads.
void bind(std::uint32_t tid, context* target) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    map.contexts[tid] = target;
}

void unbind(std::uint32_t tid) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    map.contexts.erase(tid);
}

context* lookup(std::uint32_t tid) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    const auto found = map.contexts.find(tid);
    return found == map.contexts.end() ? nullptr : found->second;
}

// Walks the whole map, because more than one thread may be bound to the context. erase returns the
// next iterator, so the loop steps on by itself only when nothing was removed.
void forget(const context* target) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    for (auto it = map.contexts.begin(); it != map.contexts.end();) {
        it = it->second == target ? map.contexts.erase(it) : std::next(it);
    }
}

}  // namespace thread_contexts

// The manager is kept as a bare pointer and must outlive the context. A missing default stream
// throws, which create_context turns into a null result; that is why creation and destruction can
// use default_stream() without a check.
context::context(context_manager& manager, std::uint32_t id)
    : manager_(&manager),
      id_(id),
      stream_manager_(std::make_shared<stream_manager>(
          manager.device_id(), id, manager.card_channel(), card_stream_control::instance())) {
    if (stream_manager_->default_stream() == nullptr) {
        throw std::runtime_error("no default stream");
    }
}

context::~context() {
    // The entry goes before the memory is released, so a later context at the same address cannot
    // lose its own entry to this one.
    live_contexts().remove(this);
}

std::shared_ptr<context> context::find(const void* handle) {
    return live_contexts().find(handle);
}

void context::synchronize() {
    stream_manager_->synchronize();
}

context_manager::context_manager(std::uint32_t device_id, channel& card_channel)
    : device_id_(device_id), channel_(card_channel) {}

// Unbinds the threads that still work in these contexts, so that a later lookup does not return a
// pointer the manager no longer owns.
context_manager::~context_manager() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : contexts_) {
        thread_contexts::forget(entry.second.get());
    }
}

// Builds a context, binds the calling thread to it and announces it to the card, all under lock_.
// The result is null only when building it throws; an error from the card is logged and the
// context is still kept and returned.
context* context_manager::create_context(std::int32_t timeout) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::uint32_t tid = os::thread_id();
    std::shared_ptr<context> created;
    try {
        created = std::make_shared<context>(*this, next_id_);
        contexts_.emplace(next_id_, created);
    } catch (const std::exception&) {
        TIRM_LOG_ERROR(k_manager_tag, "create context instance fail");
        return nullptr;
    }
    // Without this entry context::find would not recognise the handle that the caller receives.
    live_contexts().add(created);
    TIRM_LOG_INFO(k_manager_tag, "context {} is created, bind to thread {}", next_id_, tid);
    thread_contexts::bind(tid, created.get());
    const std::uint32_t ret =
        control().create_context(*created->streams().default_stream(), next_id_, timeout);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: create context({}) failed, ret {:#x}", next_id_,
                       ret);
    }
    // Moves on after a card error too, so the id just sent is not used for the next context. An
    // exception above returns earlier and leaves the id for the next try.
    ++next_id_;
    return created.get();
}

// Returns true when the calling thread has been bound to the default context. The first call
// builds one and returns true, a second returns false because it exists; after
// hand_back_default_context the next call binds the kept context and returns true, and the one
// after that returns false again.
bool context_manager::create_default_context() {
    context* handed_back = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (default_context_ != nullptr) {
            // Reads and clears the mark in one step under the lock, so a single caller gets the
            // context that was handed back.
            if (!std::exchange(default_context_handed_back_, false)) {
                return false;
            }
            handed_back = default_context_;
        }
    }
    // lock_ is released by now because bind_thread and create_context take it themselves, and a
    // std::mutex cannot be locked twice by one thread.
    if (handed_back != nullptr) {
        return bind_thread(handed_back);
    }
    // Only the device manager builds it, one activation at a time.
    context* created = create_context();
    std::lock_guard<std::mutex> lock(lock_);
    default_context_ = created;
    return created != nullptr;
}

// Keeps the context and its streams and only marks it for the next create_default_context. Without
// a default context the mark stays false, so that next call builds one.
void context_manager::hand_back_default_context() {
    std::lock_guard<std::mutex> lock(lock_);
    default_context_handed_back_ = default_context_ != nullptr;
}

std::shared_ptr<context> context_manager::get_default_context() {
    context* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        current = default_context_;
    }
    // With no default context this searches for a null handle, which is never registered, so the
    // result is empty.
    return context::find(current);
}

// The caller holds lock_ and passes a live context, because target is read for its id. Comparing
// the pointer as well refuses a context of another manager that has the same id.
bool context_manager::holds(const context* target) const {
    const auto found = contexts_.find(target->id());
    return found != contexts_.end() && found->second.get() == target;
}

bool context_manager::bind_thread(context* target) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!holds(target)) {
        TIRM_LOG_ERROR(k_manager_tag, "unknown context {}", target->id());
        return false;
    }
    const std::uint32_t tid = os::thread_id();
    thread_contexts::bind(tid, target);
    TIRM_LOG_INFO(k_manager_tag, "bind context {} to thread {}", target->id(), tid);
    return true;
}

bool context_manager::destory_context(context* target, std::int32_t timeout) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!holds(target)) {
        TIRM_LOG_ERROR(k_manager_tag, "unknown context {}", target->id());
        return false;
    }
    if (target == default_context_) {
        TIRM_LOG_ERROR(k_manager_tag, "default context cannot be destoried");
        return false;
    }
    // Copied because the id is still needed after the entry is erased.
    const std::uint32_t id = target->id();
    // The wait runs under lock_, so other calls that need this manager's lock wait as well.
    target->synchronize();
    // Sent on the context's own default stream, whichever context the calling
    // thread works in, so the card always learns of it.
    const std::uint32_t ret =
        control().destroy_context(*target->streams().default_stream(), id, timeout);
    // An error from the card is only logged; the teardown on the host goes on.
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: destroy context({}) failed, ret {:#x}", id, ret);
    }
    memory_on_context_destroyed(target->streams().default_stream()->env().device, id);
    // Threads bound to this context are left without one. tirmrtGetCurrentContext then answers
    // k_status_unbound for them, while calling_context falls back to the default context.
    thread_contexts::forget(target);
    contexts_.erase(id);
    TIRM_LOG_INFO(k_manager_tag, "context {} is destoried", id);
    return true;
}

void context_manager::synchronize() {
    // Held for the whole wait, so no context of this manager can be created or destroyed
    // meanwhile.
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : contexts_) {
        entry.second->synchronize();
    }
}

// Prefers the thread's own context, but only if it belongs to this manager: a thread bound to a
// context of card 0 that asks the manager of card 1 gets card 1's default context, or an empty
// result if there is none.
std::shared_ptr<context> context_manager::calling_context() {
    if (std::shared_ptr<context> current =
            context::find(thread_contexts::lookup(os::thread_id()))) {
        if (&current->manager() == this) {
            return current;
        }
    }
    return get_default_context();
}

}  // namespace tirm::rt

namespace {

using namespace tirm;
using namespace tirm::rt;

// The live context behind a C handle, or empty after the "nil pointer" or
// "unknown context" line.
std::shared_ptr<context> context_of(tirmrtContext handle, const char* function) {
    // Both failures return empty, so callers test the handle for null again to choose their
    // status.
    if (handle == nullptr) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "nil pointer");
        return nullptr;
    }
    std::shared_ptr<context> found = context::find(handle);
    if (!found) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "unknown context {}",
                        fmt::ptr(handle));
    }
    return found;
}

}  // namespace

namespace tirm::rt {

// Both log under the names of their exports.
std::uint32_t create_context(tirmrtContext* out, std::int32_t device_id, std::int32_t timeout) {
    if (out == nullptr) {
        tirm::log::line(spdlog::level::err, k_tag, "tirmrtCreateContext", __LINE__, "nil pointer");
        return k_status_nil;
    }
    device_manager& devices = device_manager::get_instance();
    // On an active card the calling thread only has to be bound to it; any other card is activated
    // first, and a failure there is returned unchanged.
    if (devices.is_actived(device_id)) {
        devices.bind_thread(tirm::os::thread_id(), device_id);
    } else if (const std::uint32_t ret = devices.active(device_id)) {
        return ret;
    }
    std::shared_ptr<device> card = devices.get_device(device_id);
    // A card that is not found and a context that could not be built end in the same status.
    context* created = card ? card->contexts().create_context(timeout) : nullptr;
    if (created == nullptr) {
        return k_status_create_failed;
    }
    *out = created;
    return TIRM_SUCC;
}

std::uint32_t destroy_context(tirmrtContext handle, std::int32_t timeout) {
    // This shared pointer keeps the object alive past the erase inside the manager, so the context
    // is not destroyed while the manager's lock is held.
    std::shared_ptr<context> target = context_of(handle, "tirmrtDestroyContext");
    if (!target) {
        return handle == nullptr ? k_status_nil : k_status_destroy_failed;
    }
    return target->manager().destory_context(target.get(), timeout) ? TIRM_SUCC
                                                                    : k_status_destroy_failed;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtCreateContext(tirmrtContext* out, int32_t device_id) {
    return tirm::rt::create_context(out, device_id, -1);
}

tirmrtStatus tirmrtDestroyContext(tirmrtContext handle) {
    return tirm::rt::destroy_context(handle, -1);
}

tirmrtStatus tirmrtGetContextId(tirmrtContext handle, uint32_t* id) {
    if (id == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::shared_ptr<context> target = context_of(handle, __func__);
    if (!target) {
        return handle == nullptr ? k_status_nil : k_status_unknown;
    }
    *id = target->id();
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetCurrentContext(tirmrtContext* out) {
    if (out == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    const std::uint32_t tid = tirm::os::thread_id();
    // Reads just the binding, with no fallback to a default context.
    context* current = thread_contexts::lookup(tid);
    if (current == nullptr) {
        TIRM_LOG_ERROR(k_tag, "thread {} hasn't binded any context yet", tid);
        return k_status_unbound;
    }
    *out = current;
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetDefaultContext(tirmrtContext* out, int32_t device_id) {
    if (out == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    device_manager& devices = device_manager::get_instance();
    std::shared_ptr<device> card = devices.get_device(device_id);
    std::shared_ptr<context> found;
    // The card must be active and also have a live default context; if either is lacking, the
    // answer is k_status_not_actived.
    if (devices.is_actived(device_id) && card) {
        found = card->contexts().get_default_context();
    }
    if (!found) {
        TIRM_LOG_ERROR(k_tag, "device {} is not actived", device_id);
        return k_status_not_actived;
    }
    *out = found.get();
    return TIRM_SUCC;
}

// An unknown handle and a refused binding both answer k_status_bind_failed; only a null handle is
// told apart.
tirmrtStatus tirmrtSetCurrentContext(tirmrtContext handle) {
    std::shared_ptr<context> target = context_of(handle, __func__);
    if (!target) {
        return handle == nullptr ? k_status_nil : k_status_bind_failed;
    }
    return target->manager().bind_thread(target.get()) ? TIRM_SUCC : k_status_bind_failed;
}

tirmrtStatus tirmrtCreateStream(tirmrtStream* out) {
    if (out == nullptr) {
        TIRM_LOG_ERROR("stream", "nil pointer");
        return k_status_stream_nil;
    }
    tirmrtContext handle = nullptr;
    if (const std::uint32_t ret = tirmrtGetCurrentContext(&handle)) {
        return ret;
    }
    // Looked up again because another thread may destroy the context after the call above. The
    // answer is then k_status_unbound, as for a thread that has no context.
    std::shared_ptr<context> current = context::find(handle);
    tirm::rt::stream* created = current ? current->streams().create_stream() : nullptr;
    if (created == nullptr) {
        return current ? k_status_stream_create_failed : k_status_unbound;
    }
    *out = created;
    return TIRM_SUCC;
}

// A null argument and a handle that is no longer registered give the same status; only the log
// line differs.
tirmrtStatus tirmrtGetDefaultStream(tirmrtContext handle, tirmrtStream* out) {
    if (out == nullptr || handle == nullptr) {
        TIRM_LOG_ERROR("stream", "nil pointer");
        return k_status_stream_nil;
    }
    std::shared_ptr<context> target = context::find(handle);
    tirm::rt::stream* found = target ? target->streams().default_stream() : nullptr;
    if (found == nullptr) {
        TIRM_LOG_ERROR("stream", "context {} has no default stream", fmt::ptr(handle));
        return k_status_stream_nil;
    }
    *out = found;
    return TIRM_SUCC;
}
