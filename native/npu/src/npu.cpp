/*
 * Turns engine calls into requests to a card and maps the way each call ended to one 32-bit
 * status. The calls go through the inherited call(), whose outcome names the stage reached; the
 * log helpers report that stage and result() converts it, giving the card's own return code only
 * when the answer was read. The IO queries also decode the answer's lists into the process-wide
 * cache, keyed by card and handle, and hand out pointers into it. Creating or destroying a handle
 * drops the records under its key, so those pointers last no longer than the model they describe.
 * Cache access takes the cache's lock here, after the card has answered.
 */
#include "npu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "io_info.h"
#include "tirm/log.h"

namespace tirm::npu {

namespace {

using API = pkg::native::ENGINE_API;
using proxy::address_of;
using proxy::in;
using proxy::outcome;
using proxy::site;
using proxy::stage;

// The message is passed as an argument to a "{}" format, so braces inside it would be printed as
// they are and not parsed.
void debug_at(const site& at, const char* message) {
    proxy::line_at(spdlog::level::debug, at, npu_library::tag, "{}", message);
}

// The lines of the invoke stage: passed at debug level, failed at error level.
void log_invoke(const site& at, const outcome& o) {
    if (o.at == stage::invoke) {
        proxy::error_at(at, npu_library::tag, "Failed to invoke request.");
    } else if (o.at != stage::pack) {
        debug_at(at, "Request invoked.");
    }
}

// The lines of the stages a call went through, under the method's name: each
// stage that passed at debug level, the one that failed at error level.
void log_stages(const site& at, const outcome& o) {
    if (o.at == stage::pack) {
        proxy::error_at(at, npu_library::tag, "Failed to pack request message.");
        return;
    }
    // From here on the request was packed, so the outcome is an invoke failure, an unpack failure
    // or success. An unpack failure logs both earlier stages as passed and then its error line.
    debug_at(at, "Request message packed.");
    log_invoke(at, o);
    if (o.at == stage::unpack) {
        proxy::error_at(at, npu_library::tag, "Failed to unpack response.");
    }
}

// The stages, then the card's return code once the answer is read.
void log_call(const site& at, const outcome& o, std::int32_t ret) {
    log_stages(at, o);
    // ret means something only when the whole answer was read. The doubled braces are format
    // escapes: a code of 0 ends the line with "unpacked{ret: (0)}."
    if (o.ok()) {
        proxy::line_at(spdlog::level::debug, at, npu_library::tag,
                       "Response message unpacked{{ret: ({})}}.", ret);
    }
}

}  // namespace

// The casts keep the bit pattern, so the library's own statuses come out negative: 0x80300708 is
// returned as -2144336120. ret is looked at only in the default case, so callers may pass their
// initial 0 after a failed call without it being taken for success.
std::int32_t npu::result(const outcome& o, std::int32_t ret) {
    switch (o.at) {
        case stage::pack:
            return static_cast<std::int32_t>(k_status_pack);
        case stage::invoke:
            return static_cast<std::int32_t>(o.status);
        case stage::unpack:
            return static_cast<std::int32_t>(k_status_unpack);
        default:
            return ret;
    }
}

template <typename... A, typename... O>
outcome npu::logged_call(const site& at, std::int32_t api, stream_env* env,
                         const proxy::inputs<A...>& args, std::int32_t& ret, O*... outs) {
    // &ret goes ahead of the other outputs because outputs are read in argument order and the
    // return code leads the answer.
    const outcome o = call(api, -1, env, args, &ret, outs...);
    log_call(at, o, ret);
    return o;
}

// The outputs are read straight into the caller's pointers, in the order given, so that order has
// to match the layout of the card's answer.
template <typename... A, typename... O>
std::int32_t npu::logged(const site& at, std::int32_t api, const proxy::inputs<A...>& args,
                         O*... outs) {
    std::int32_t ret = 0;
    const outcome o = logged_call(at, api, nullptr, args, ret, outs...);
    return result(o, ret);
}

// Used for the runs and the small queries. A failure shows only in the returned status, as no
// stage is logged here.
template <typename... A, typename... O>
std::int32_t npu::quiet(std::int32_t api, const proxy::inputs<A...>& args, O*... outs) {
    std::int32_t ret = 0;
    const outcome o = call(api, -1, nullptr, args, &ret, outs...);
    return result(o, ret);
}

template <typename... A>
const char* npu::text(const site& at, std::int32_t api, const proxy::inputs<A...>& args,
                      text_buffer& buffer) {
    // This answer carries no return code, so the text is the only output. A failure at whichever
    // stage therefore becomes a null pointer instead of a status from result().
    pkg::array text;
    const outcome o = call(api, -1, nullptr, args, &text);
    log_stages(at, o);
    if (!o.ok()) {
        return nullptr;
    }
    debug_at(at, "Response message unpacked.");
    return keep_text(text, buffer);
}

const char* npu::keep_text(const pkg::array& text, text_buffer& buffer) {
    // One byte is held back for the terminator. A text of 300 bytes is cut to 255 with the zero at
    // index 255; one of 10 bytes is copied whole with the zero at index 10.
    const std::size_t length = std::min<std::size_t>(text.size, k_text_buffer_size - 1);
    // memcpy needs valid pointers even for a length of zero, so an empty text skips it and simply
    // yields "".
    if (length != 0) {
        std::memcpy(buffer, text.data, length);
    }
    buffer[length] = '\0';
    return buffer;
}

const char* npu::TM_ENGINE_GetVersion(text_buffer& buffer) {
    return text(TIRM_SITE, API::TM_ENGINE_GetVersion, in(), buffer);
}

const char* npu::TM_ENGINE_GetModelToolsVersion(TM_ENGINE_HANDLE handle, text_buffer& buffer) {
    return text(TIRM_SITE, API::TM_ENGINE_GetModelToolsVersion, in(address_of(handle)), buffer);
}

// Nothing is returned, so the log is the only place where a failure of this call can be seen.
void npu::TM_ENGINE_NPUReset() {
    // Only the command of the answer is compared.
    const outcome o = call(API::TM_ENGINE_NPUReset, -1, nullptr, in());
    log_stages(TIRM_SITE, o);
    if (o.ok()) {
        debug_at(TIRM_SITE, "Response message unpacked.");
    }
}

std::int32_t npu::TM_ENGINE_Init(const TM_ENGINE_NPU_ATTR_T* attr) {
    return logged(TIRM_SITE, API::TM_ENGINE_Init, in(attr));
}

std::int32_t npu::TM_ENGINE_GetVNPUAttr(TM_ENGINE_NPU_ATTR_T* attr) {
    return logged(TIRM_SITE, API::TM_ENGINE_GetVNPUAttr, in(), attr);
}

std::int32_t npu::TM_ENGINE_Deinit() {
    return logged(TIRM_SITE, API::TM_ENGINE_Deinit, in());
}

// The model is described by its address and size; address_of turns the pointer into a value for
// the request.
std::int32_t npu::TM_ENGINE_GetModelType(const void* data, std::uint32_t size,
                                         TM_ENGINE_MODEL_TYPE_T* type) {
    return logged(TIRM_SITE, API::TM_ENGINE_GetModelType, in(address_of(data), size), type);
}

template <typename... A>
std::int32_t npu::create_handle(const site& at, std::int32_t api, const proxy::inputs<A...>& args,
                                TM_ENGINE_HANDLE* handle) {
    std::int32_t ret = 0;
    stream_env env{};
    const outcome o = logged_call(at, api, &env, args, ret, handle);
    // Both tests are needed: o.ok() says that the answer was read, ret == 0 that the card made the
    // model. Without them *handle might hold no new value, and the records of some other model
    // could be dropped.
    if (o.ok() && ret == 0) {
        // A card gives a handle value to a new model only once the model that
        // had it is gone: unloaded, or lost when the card started anew (after
        // a runtime session that left the handle undestroyed, for one). The
        // records kept under the value were that model's.
        const card_model model{env.device, address_of(*handle)};
        std::lock_guard<std::mutex> guard(io_cache().lock());
        if (io_cache().erase(model)) {
            TIRM_LOG_DEBUG(npu_library::tag,
                           "Handle: {:#x} of card {} is new: the info kept for it was dropped.",
                           model.handle, model.card);
        }
    }
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_CreateHandle(TM_ENGINE_HANDLE* handle, const void* data,
                                         std::uint32_t size) {
    return create_handle(TIRM_SITE, API::TM_ENGINE_CreateHandle, in(address_of(data), size),
                         handle);
}

std::int32_t npu::TM_ENGINE_CreateHandleV2(TM_ENGINE_HANDLE* handle, const void* data,
                                           std::uint32_t size,
                                           const TM_ENGINE_HANDLE_EXTRA_T& extra) {
    // The fields of extra travel as two separate inputs after the address and size, so their order
    // is part of the request's layout.
    return create_handle(TIRM_SITE, API::TM_ENGINE_CreateHandleV2,
                         in(address_of(data), size, extra.flags, extra.name), handle);
}

std::int32_t npu::TM_ENGINE_DestroyHandle(TM_ENGINE_HANDLE handle) {
    std::int32_t ret = 0;
    stream_env env{};
    const outcome o =
        logged_call(TIRM_SITE, API::TM_ENGINE_DestroyHandle, &env, in(address_of(handle)), ret);
    // When the call itself fails, the records stay cached. Once the answer has been read they are
    // freed, and pointers obtained from the IO queries for this handle must not be used
    // afterwards.
    if (o.ok()) {
        {
            std::lock_guard<std::mutex> guard(io_cache().lock());
            io_cache().erase({env.device, address_of(handle)});
            TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} info was extracted.",
                           address_of(handle));
        }
        TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} destroyed.", address_of(handle));
    }
    return result(o, ret);
}

std::uint32_t npu::cache_io_info(io_query kind, const card_model& model, std::uint32_t group,
                                 pkg::array inputs, std::uint32_t input_count, pkg::array outputs,
                                 std::uint32_t output_count, TM_ENGINE_IO_INFO_T** info) {
    const std::uint64_t handle = model.handle;
    // Held to the end of the function, so that the lookup, the insertion and the logging of the
    // record form one step for other threads.
    std::lock_guard<std::mutex> guard(io_cache().lock());
    info_map_holder::group_map* groups = io_cache().find(model);
    const bool new_handle = groups == nullptr;
    if (new_handle) {
        TIRM_LOG_DEBUG(npu_library::tag, "No handle: {:#x} in map.", handle);
        groups = &io_cache().insert(model);
        if (kind == io_query::whole) {
            TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} info was inserted.", handle);
        }
    }
    TIRM_LOG_DEBUG(npu_library::tag, "Get handle: {:#x} sub map, count: {}.", handle,
                   groups->size());
    // A record already cached wins and the freshly received lists are ignored. Repeated queries
    // thus return the same pointer, and replacing the record here would leave earlier callers with
    // a freed one.
    auto it = groups->find(group);
    if (it != groups->end()) {
        TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} have a sub map with index: {}.", handle,
                       group);
    } else {
        TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} does not have a sub map with index: {}.",
                       handle, group);
        io_info_ptr record;
        const std::uint32_t status =
            new_io_info(inputs, input_count, outputs, output_count, record);
        if (status != 0) {
            // Only an entry added by this very call is taken back. If the model already had group
            // 0 cached and decoding group 1 fails, erasing the model would free group 0 while
            // callers may still hold it.
            if (new_handle) {
                io_cache().erase(model);
            }
            return status;
        }
        it = groups->emplace(group, std::move(record)).first;
        if (kind == io_query::group) {
            TIRM_LOG_DEBUG(npu_library::tag, "Handle: {:#x} info was inserted.", handle);
        }
    }
    *info = it->second.get();
    // Logged under the lock: a destroy of the handle on another thread cannot
    // free the record while it is being read.
    dump_io_info(*info);
    return 0;
}

std::int32_t npu::TM_ENGINE_GetIOInfo(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_INFO_T** info) {
    std::int32_t ret = 0;
    pkg::array inputs;
    pkg::array outputs;
    std::uint32_t input_count = 0;
    std::uint32_t output_count = 0;
    // The answer holds two more values after the output count. They are read so that the outputs
    // match its layout, and are then dropped.
    std::uint32_t unused[2] = {};
    stream_env env{};
    const outcome o = call(API::TM_ENGINE_GetIOInfo, -1, &env, in(address_of(handle)), &ret,
                           &inputs, &input_count, &outputs, &output_count, &unused[0], &unused[1]);
    log_stages(TIRM_SITE, o);
    if (!o.ok()) {
        return result(o, ret);
    }
    TIRM_LOG_DEBUG(npu_library::tag, "Response message unpacked(input {}, output {}, ret: {}).",
                   input_count, output_count, ret);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // With a non-zero code from the card, neither the cache nor *info is touched. On success the
    // record is kept under group 0, the same slot that TM_ENGINE_GetGroupIOInfo uses for group 0,
    // so whichever query comes first fills it for both.
    if (ret == 0) {
        const std::uint32_t status =
            cache_io_info(io_query::whole, {env.device, address_of(handle)}, 0, inputs, input_count,
                          outputs, output_count, info);
        if (status != 0) {
            TIRM_LOG_ERROR(npu_library::tag, "Failed to unpack response.");
            return static_cast<std::int32_t>(status);
        }
    }
    std::this_thread::sleep_until(until);
    return ret;
}

std::int32_t npu::TM_ENGINE_GetGroupIOInfo(TM_ENGINE_HANDLE handle, std::uint32_t group,
                                           TM_ENGINE_IO_INFO_T** info) {
    std::int32_t ret = 0;
    pkg::array inputs;
    pkg::array outputs;
    std::uint32_t input_count = 0;
    std::uint32_t output_count = 0;
    std::uint32_t unused[2] = {};
    stream_env env{};
    const outcome o =
        call(API::TM_ENGINE_GetGroupIOInfo, -1, &env, in(address_of(handle), group), &ret, &inputs,
             &input_count, &outputs, &output_count, &unused[0], &unused[1]);
    // Only the invoke stage is logged here; pack and unpack failures show in the returned status
    // alone.
    log_invoke(TIRM_SITE, o);
    if (!o.ok() || ret != 0) {
        return result(o, ret);
    }
    const std::uint32_t status =
        cache_io_info(io_query::group, {env.device, address_of(handle)}, group, inputs, input_count,
                      outputs, output_count, info);
    return status != 0 ? static_cast<std::int32_t>(status) : ret;
}

std::int32_t npu::TM_ENGINE_GetGroupIOInfoCount(TM_ENGINE_HANDLE handle, std::uint32_t* count) {
    return quiet(API::TM_ENGINE_GetGroupIOInfoCount, in(address_of(handle)), count);
}

std::int32_t npu::TM_ENGINE_GetHandleModelType(TM_ENGINE_HANDLE handle,
                                               TM_ENGINE_MODEL_TYPE_T* type) {
    return quiet(API::TM_ENGINE_GetHandleModelType, in(address_of(handle)), type);
}

std::int32_t npu::TM_ENGINE_CreateContext(TM_ENGINE_HANDLE handle) {
    return logged(TIRM_SITE, API::TM_ENGINE_CreateContext, in(address_of(handle)));
}

std::int32_t npu::TM_ENGINE_CreateContextV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T* context) {
    return logged(TIRM_SITE, API::TM_ENGINE_CreateContextV2, in(address_of(handle)), context);
}

template <typename... Lead>
std::int32_t npu::run_io(std::int32_t api, const TM_ENGINE_IO_T& io, const Lead&... lead) {
    // This must come before dump_io and flatten_io_buffers: flattening relies on buffer and stride
    // counts and arrays that have been checked. A refused set returns its status and nothing is
    // sent.
    const std::uint32_t refused = check_io(io);
    if (refused != 0) {
        return static_cast<std::int32_t>(refused);
    }
    dump_io(io);
    // These vectors own the bytes that the array views below point to, so they have to stay alive
    // until the call has returned. Three inputs give 3 * 96 = 288 bytes.
    const std::vector<std::uint8_t> inputs = flatten_io_buffers(io.inputs, io.input_size);
    const std::vector<std::uint8_t> outputs = flatten_io_buffers(io.outputs, io.output_size);
    const auto as_array = [](const std::vector<std::uint8_t>& v) {
        return pkg::array{v.data(), static_cast<std::uint32_t>(v.size())};
    };
    // The lead values open the request and the IO fields follow in a fixed order. For
    // TM_ENGINE_RunGroupIOSync that means handle, context and group, then the inputs with their
    // count, the outputs with theirs, the batch size and the flags.
    return quiet(api, in(lead..., as_array(inputs), io.input_size, as_array(outputs),
                         io.output_size, io.batch_size, io.run_flags));
}

std::int32_t npu::TM_ENGINE_RunSync(TM_ENGINE_HANDLE handle, const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunSync, io, address_of(handle));
}

std::int32_t npu::TM_ENGINE_RunSyncV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                      const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunSyncV2, io, address_of(handle), address_of(context));
}

std::int32_t npu::TM_ENGINE_RunGroupIOSync(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                           std::uint32_t group, const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunGroupIOSync, io, address_of(handle), address_of(context),
                  group);
}

std::int32_t npu::TM_ENGINE_SetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T set) {
    return logged(TIRM_SITE, API::TM_ENGINE_SetAffinity, in(address_of(handle), set));
}

std::int32_t npu::TM_ENGINE_GetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T* set) {
    return logged(TIRM_SITE, API::TM_ENGINE_GetAffinity, in(address_of(handle)), set);
}

std::int32_t npu::TM_ENGINE_GetCMMUsage(TM_ENGINE_HANDLE handle, TM_ENGINE_CMM_INFO_T* usage) {
    std::int32_t ret = 0;
    pkg::array reported;
    outcome o =
        call(API::TM_ENGINE_GetCMMUsage, -1, nullptr, in(address_of(handle)), &ret, &reported);
    // The usage is read only from a successful answer, and only when it is whole.
    if (o.ok() && ret == 0 && reported.size < sizeof(usage->total_size)) {
        // Rewriting the stage makes a short answer count as an unpack failure for everything
        // below: the log shows the error, the copy is skipped and result() gives k_status_unpack.
        // It has to happen before log_call.
        o.at = stage::unpack;
    }
    log_call(TIRM_SITE, o, ret);
    if (o.ok() && ret == 0) {
        // Only total_size is written; other fields of *usage keep what the caller had in them.
        std::memcpy(&usage->total_size, reported.data, sizeof(usage->total_size));
    }
    return result(o, ret);
}

}  // namespace tirm::npu
