// The context and stream calls of the C interface: they find the card through
// the device manager and work on its context manager.

#include "admission.h"
#include "context.h"
#include "device.h"
#include "device_manager.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace {

using namespace tirm;
using namespace tirm::rt;

constexpr const char* k_tag = "context";

// Each status joins a part with a cause. Part-specific causes count from CAUSE_PART_SPECIFIC
// within their own part, so +1 occurs for both contexts and streams, and +3 for both contexts and
// devices, without meaning the same error.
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

// The live context behind a C handle, or empty after the "nil pointer" or
// "unknown context" line.
std::shared_ptr<context> context_of(tirmrtContext handle, const char* function) {
    // Null and unknown handles both come back empty; callers test the handle again to choose
    // between the two statuses. The function name is passed in so that the log line carries the
    // export's name and not this helper's.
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
    // Tested first, so that a null out neither activates a card nor builds a context.
    if (out == nullptr) {
        tirm::log::line(spdlog::level::err, k_tag, "tirmrtCreateContext", __LINE__, "nil pointer");
        return k_status_nil;
    }
    device_manager& devices = device_manager::get_instance();
    // A card already active only needs the calling thread bound to it; otherwise it is activated
    // here. A nonzero status from active is passed on unchanged, with *out untouched.
    if (devices.is_actived(device_id)) {
        devices.bind_thread(tirm::os::thread_id(), device_id);
    } else if (const std::uint32_t ret = devices.active(device_id)) {
        return ret;
    }
    std::shared_ptr<device> card = devices.get_device(device_id);
    // The shared card keeps the device alive while its manager builds the context. No device and a
    // failed build end in the same status.
    context* created = card ? card->contexts().create_context(timeout) : nullptr;
    if (created == nullptr) {
        return k_status_create_failed;
    }
    *out = created;
    return TIRM_SUCC;
}

std::uint32_t destroy_context(tirmrtContext handle, std::int32_t timeout, bool await_answer) {
    // This shared owner keeps the object alive while destory_context erases the manager's
    // reference to it, so target stays usable until the call has returned.
    std::shared_ptr<context> target = context_of(handle, "tirmrtDestroyContext");
    if (!target) {
        return handle == nullptr ? k_status_nil : k_status_destroy_failed;
    }
    // False covers a default context, which cannot be removed, and one that another thread removed
    // after context_of found it. An error from the card is not among these: it is logged and the
    // removal still succeeds.
    return target->manager().destory_context(target.get(), timeout, await_answer)
               ? TIRM_SUCC
               : k_status_destroy_failed;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtCreateContext(tirmrtContext* out, int32_t device_id) {
    TIRM_RT_ADMIT_CALL();
    // -1 waits for the card's answer without limit.
    return tirm::rt::create_context(out, device_id, -1);
}

tirmrtStatus tirmrtDestroyContext(tirmrtContext handle) {
    TIRM_RT_ADMIT_CALL();
    return tirm::rt::destroy_context(handle, -1);
}

tirmrtStatus tirmrtGetContextId(tirmrtContext handle, uint32_t* id) {
    TIRM_RT_ADMIT_CALL();
    // Tested before the handle, so a call with both null logs one line.
    if (id == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::shared_ptr<context> target = context_of(handle, __func__);
    if (!target) {
        // A stale handle gets k_status_unknown here, whereas destroying or binding through one
        // reports that operation's own failure status.
        return handle == nullptr ? k_status_nil : k_status_unknown;
    }
    *id = target->id();
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetCurrentContext(tirmrtContext* out) {
    TIRM_RT_ADMIT_CALL();
    if (out == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    const std::uint32_t tid = tirm::os::thread_id();
    // Only the thread's own binding counts. Unlike context_manager::calling_context, there is no
    // fallback to a card's default context, since no card is named here.
    context* current = thread_contexts::lookup(tid);
    if (current == nullptr) {
        TIRM_LOG_ERROR(k_tag, "thread {} hasn't binded any context yet", tid);
        return k_status_unbound;
    }
    *out = current;
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetDefaultContext(tirmrtContext* out, int32_t device_id) {
    TIRM_RT_ADMIT_CALL();
    if (out == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    device_manager& devices = device_manager::get_instance();
    std::shared_ptr<device> card = devices.get_device(device_id);
    std::shared_ptr<context> found;
    // A query only: an inactive card is not activated. An inactive card, a missing device and a
    // card without a default context all leave found empty and share the status below.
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

tirmrtStatus tirmrtSetCurrentContext(tirmrtContext handle) {
    TIRM_RT_ADMIT_CALL();
    std::shared_ptr<context> target = context_of(handle, __func__);
    if (!target) {
        return handle == nullptr ? k_status_nil : k_status_bind_failed;
    }
    // The context's own manager does the binding, so a thread can move to another card's context
    // this way. bind_thread checks under its lock that the context is still held, so one removed
    // since the lookup above yields k_status_bind_failed.
    return target->manager().bind_thread(target.get()) ? TIRM_SUCC : k_status_bind_failed;
}

tirmrtStatus tirmrtCreateStream(tirmrtStream* out) {
    TIRM_RT_ADMIT_CALL();
    if (out == nullptr) {
        TIRM_LOG_ERROR("stream", "nil pointer");
        return k_status_stream_nil;
    }
    tirmrtContext handle = nullptr;
    // An unbound thread gets the context part's status from here, not a stream status.
    if (const std::uint32_t ret = tirmrtGetCurrentContext(&handle)) {
        return ret;
    }
    // The handle is a bare address, and the context may have been removed since it was read. An
    // empty result is then reported as an unbound thread, while a living context that yields no
    // stream gives k_status_stream_create_failed.
    std::shared_ptr<context> current = context::find(handle);
    tirm::rt::stream* created = current ? current->streams().create_stream() : nullptr;
    if (created == nullptr) {
        return current ? k_status_stream_create_failed : k_status_unbound;
    }
    *out = created;
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetDefaultStream(tirmrtContext handle, tirmrtStream* out) {
    TIRM_RT_ADMIT_CALL();
    if (out == nullptr || handle == nullptr) {
        TIRM_LOG_ERROR("stream", "nil pointer");
        return k_status_stream_nil;
    }
    // Looks the handle up directly and not through context_of, so the failure is logged under the
    // stream tag. A context that is gone and a missing default stream both return
    // k_status_stream_nil, the same status as a null argument.
    std::shared_ptr<context> target = context::find(handle);
    tirm::rt::stream* found = target ? target->streams().default_stream() : nullptr;
    if (found == nullptr) {
        TIRM_LOG_ERROR("stream", "context {} has no default stream", fmt::ptr(handle));
        return k_status_stream_nil;
    }
    *out = found;
    return TIRM_SUCC;
}
