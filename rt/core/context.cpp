/*
 * Creates, binds, finds and removes the contexts of a card. The manager's contexts_ map holds the
 * owning references, while two process-wide tables only refer to them: a registry that turns a raw
 * handle back into a shared owner, and a map from thread id to current context. Creation fills the
 * owner map, the registry and the thread's binding before it tells the card; removal synchronises
 * the streams, tells the card, then drops bindings and last the owner. Where both are held, the
 * manager's lock is taken before the thread map's.
 */
#include "context.h"

#include <stdexcept>
#include <utility>

#include "control.h"
#include "memory.h"
#include "registry.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/process_static.h"

namespace tirm::rt {

namespace {

constexpr const char* k_manager_tag = "context manager";

// The registries below refer to contexts and own none. Left at exit: the
// contexts leave them as their cards go, after the registries' making ended.
handle_registry<context>& live_contexts() {
    static process_static<handle_registry<context>> registry(left_at_exit);
    return *registry;
}

// The lock guards the map, not the contexts it points to. A pointer read from it may go stale once
// the lock is released, so it has to pass through context::find before it is dereferenced, as
// calling_context does.
struct thread_map {
    std::mutex lock;
    std::unordered_map<std::uint32_t, context*> contexts;
};

thread_map& threads() {
    static process_static<thread_map> map(left_at_exit);
    return *map;
}

}  // namespace

namespace thread_contexts {

void bind(std::uint32_t tid, context* target) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    // Overwrites an earlier entry, so a thread has at most one current context.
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

void forget(const context* target) {
    thread_map& map = threads();
    std::lock_guard<std::mutex> lock(map.lock);
    // Several threads may share one context, so the scan does not stop at the first match. erase
    // returns the next iterator, which keeps the loop valid after a removal.
    for (auto it = map.contexts.begin(); it != map.contexts.end();) {
        it = it->second == target ? map.contexts.erase(it) : std::next(it);
    }
}

}  // namespace thread_contexts

context::context(context_manager& manager, std::uint32_t id)
    : manager_(&manager),
      id_(id),
      stream_manager_(std::make_shared<stream_manager>(
          manager.device_id(), id, manager.card_channel(), card_stream_control::instance())) {
    // Creating and destroying a context both dereference default_stream() without a test and rely
    // on this check. The throw is caught in create_context before the context has entered a table.
    if (stream_manager_->default_stream() == nullptr) {
        throw std::runtime_error("no default stream");
    }
}

context::~context() {
    // Runs when the last shared owner lets go, which can be later than the erase from contexts_ if
    // a caller still holds a result of find.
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

// The body runs before the member map releases its contexts, so the bindings are gone before the
// addresses they name.
context_manager::~context_manager() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : contexts_) {
        thread_contexts::forget(entry.second.get());
    }
}

// lock_ is held throughout, the wait for the card's answer included, so other calls that need this
// manager's lock wait as well. next_id_ advances only at the end: if building context 1 throws,
// the next call tries 1 again.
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
    // Cannot move into the constructor, where no shared owner exists yet to register.
    live_contexts().add(created);
    TIRM_LOG_INFO(k_manager_tag, "context {} is created, bind to thread {}", next_id_, tid);
    thread_contexts::bind(tid, created.get());
    const std::uint32_t ret =
        control().create_context(*created->streams().default_stream(), next_id_, timeout);
    // A failed announcement is only logged: the context stays owned and bound, uses up its number
    // and is returned.
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: create context({}) failed, ret {:#x}", next_id_,
                       ret);
    }
    ++next_id_;
    return created.get();
}

void context_manager::create_default_context(bool claims) {
    std::unique_lock<std::mutex> lock(lock_);
    if (default_context_ == nullptr) {
        // create_context takes lock_ itself, and a std::mutex must not be locked twice by one
        // thread.
        lock.unlock();
        // Only the device manager builds it, one activation at a time.
        context* created = create_context();
        lock.lock();
        default_context_ = created;
        // A failed build leaves the default context null and unclaimed, so the next activation
        // tries again.
        default_context_claimed_ = claims && created != nullptr;
        return;
    }
    // The short circuit keeps a passing activation from using up the claim. Say a query built the
    // context: the first claiming activation gets false from exchange and binds its thread, the
    // second gets true and returns.
    if (!claims || std::exchange(default_context_claimed_, true)) {
        return;
    }
    context* unclaimed = default_context_;
    lock.unlock();
    bind_thread(unclaimed);
}

std::shared_ptr<context> context_manager::get_default_context() {
    context* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        current = default_context_;
    }
    return context::find(current);
}

bool context_manager::holds(const context* target) const {
    const auto found = contexts_.find(target->id());
    // Numbers start at 1 on each card, so the address must match too: context 1 of another card
    // would pass a test by number alone. The target must be alive, since its id is read.
    return found != contexts_.end() && found->second.get() == target;
}

bool context_manager::bind_thread(context* target) {
    // Check and binding share one hold of lock_, so destory_context cannot remove the target
    // between them.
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

bool context_manager::destory_context(context* target, std::int32_t timeout, bool await_answer) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!holds(target)) {
        TIRM_LOG_ERROR(k_manager_tag, "unknown context {}", target->id());
        return false;
    }
    // default_context_ is a bare pointer that calling_context falls back on; removing its target
    // would leave it dangling.
    if (target == default_context_) {
        TIRM_LOG_ERROR(k_manager_tag, "default context cannot be destoried");
        return false;
    }
    const std::uint32_t id = target->id();
    target->synchronize();
    // Sent on the context's own default stream, whichever context the calling
    // thread works in, so the card always learns of it.
    const std::uint32_t ret =
        control().destroy_context(*target->streams().default_stream(), id, timeout, await_answer);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: destroy context({}) failed, ret {:#x}", id, ret);
    }
    // Reads the device number through the target's stream, so it has to come before the erase. It
    // is reached even when the card reported a failure, as is the rest of the host-side removal.
    memory_on_context_destroyed(target->streams().default_stream()->env().device, id);
    thread_contexts::forget(target);
    // May release the last owner, which is why the log line below uses the saved id and not the
    // target.
    contexts_.erase(id);
    TIRM_LOG_INFO(k_manager_tag, "context {} is destoried", id);
    return true;
}

void context_manager::synchronize() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : contexts_) {
        entry.second->synchronize();
    }
}

// A thread bound to a context of card 1 that calls card 0 gets card 0's default context; its
// binding is left as it is.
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
