#include "npu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "io_info.h"
#include "tirm/log.h"

namespace tirm::npu {

namespace {

constexpr const char* k_tag = "engine";

using API = pkg::native::ENGINE_API;

std::uint64_t value_of(const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

void* pointer_of(std::uint64_t v) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v));
}

}  // namespace

// The lines of the steps a call went through, written from the method itself
// so that they carry its name: each step that passed at debug level, the one
// that failed at error level.
#define TIRM_ENGINE_LOG_INVOKE(o)                               \
    do {                                                        \
        if ((o).at == stage::invoke_failed) {                   \
            TIRM_LOG_ERROR(k_tag, "Failed to invoke request."); \
        } else if ((o).at != stage::pack_failed) {              \
            TIRM_LOG_DEBUG(k_tag, "Request invoked.");          \
        }                                                       \
    } while (0)

#define TIRM_ENGINE_LOG_STEPS(o)                                      \
    do {                                                              \
        if ((o).at == stage::pack_failed) {                           \
            TIRM_LOG_ERROR(k_tag, "Failed to pack request message."); \
            break;                                                    \
        }                                                             \
        TIRM_LOG_DEBUG(k_tag, "Request message packed.");             \
        TIRM_ENGINE_LOG_INVOKE(o);                                    \
        if ((o).at == stage::unpack_failed) {                         \
            TIRM_LOG_ERROR(k_tag, "Failed to unpack response.");      \
        }                                                             \
    } while (0)

// The steps, then the card's return code once the answer is read.
#define TIRM_ENGINE_LOG_CALL(o, ret)                                               \
    do {                                                                           \
        TIRM_ENGINE_LOG_STEPS(o);                                                  \
        if ((o).ok()) {                                                            \
            TIRM_LOG_DEBUG(k_tag, "Response message unpacked{{ret: ({})}}.", ret); \
        }                                                                          \
    } while (0)

std::int32_t npu::result(const outcome& o, std::int32_t ret) {
    switch (o.at) {
        case stage::pack_failed:
            return static_cast<std::int32_t>(k_status_pack);
        case stage::invoke_failed:
            return static_cast<std::int32_t>(o.status);
        case stage::unpack_failed:
            return static_cast<std::int32_t>(k_status_unpack);
        default:
            return ret;
    }
}

const char* npu::keep_text(const pkg::array& text, text_buffer& buffer) {
    const std::size_t length = std::min<std::size_t>(text.size, k_text_buffer_size - 1);
    if (length != 0) {
        std::memcpy(buffer, text.data, length);
    }
    buffer[length] = '\0';
    return buffer;
}

const char* npu::TM_ENGINE_GetVersion(text_buffer& buffer) {
    pkg::array text;
    const outcome o =
        call(request.pack(API::TM_ENGINE_GetVersion), API::TM_ENGINE_GetVersion, &text);
    TIRM_ENGINE_LOG_STEPS(o);
    if (!o.ok()) {
        return nullptr;
    }
    TIRM_LOG_DEBUG(k_tag, "Response message unpacked.");
    return keep_text(text, buffer);
}

const char* npu::TM_ENGINE_GetModelToolsVersion(TM_ENGINE_HANDLE handle, text_buffer& buffer) {
    pkg::array text;
    const outcome o = call(request.pack(API::TM_ENGINE_GetModelToolsVersion, value_of(handle)),
                           API::TM_ENGINE_GetModelToolsVersion, &text);
    TIRM_ENGINE_LOG_STEPS(o);
    if (!o.ok()) {
        return nullptr;
    }
    TIRM_LOG_DEBUG(k_tag, "Response message unpacked.");
    return keep_text(text, buffer);
}

void npu::TM_ENGINE_NPUReset() {
    const outcome o = call(request.pack(API::TM_ENGINE_NPUReset), API::TM_ENGINE_NPUReset);
    TIRM_ENGINE_LOG_STEPS(o);
    if (o.ok()) {
        TIRM_LOG_DEBUG(k_tag, "Response message unpacked.");
    }
}

std::int32_t npu::TM_ENGINE_Init(const TM_ENGINE_NPU_ATTR_T* attr) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_Init, attr), API::TM_ENGINE_Init, &ret);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_GetVNPUAttr(TM_ENGINE_NPU_ATTR_T* attr) {
    std::int32_t ret = 0;
    const outcome o =
        call(request.pack(API::TM_ENGINE_GetVNPUAttr), API::TM_ENGINE_GetVNPUAttr, &ret, attr);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_Deinit() {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_Deinit), API::TM_ENGINE_Deinit, &ret);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_GetModelType(const void* data, std::uint32_t size,
                                         TM_ENGINE_MODEL_TYPE_T* type) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_GetModelType, value_of(data), size),
                           API::TM_ENGINE_GetModelType, &ret, type);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_CreateHandle(TM_ENGINE_HANDLE* handle, const void* data,
                                         std::uint32_t size) {
    std::int32_t ret = 0;
    std::uint64_t made = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_CreateHandle, value_of(data), size),
                           API::TM_ENGINE_CreateHandle, &ret, &made);
    TIRM_ENGINE_LOG_CALL(o, ret);
    if (o.ok()) {
        *handle = pointer_of(made);
    }
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_CreateHandleV2(TM_ENGINE_HANDLE* handle, const void* data,
                                           std::uint32_t size,
                                           const TM_ENGINE_HANDLE_EXTRA_T& extra) {
    std::int32_t ret = 0;
    std::uint64_t made = 0;
    const outcome o = call(
        request.pack(API::TM_ENGINE_CreateHandleV2, value_of(data), size, extra.flags, extra.name),
        API::TM_ENGINE_CreateHandleV2, &ret, &made);
    TIRM_ENGINE_LOG_CALL(o, ret);
    if (o.ok()) {
        *handle = pointer_of(made);
    }
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_DestroyHandle(TM_ENGINE_HANDLE handle) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_DestroyHandle, value_of(handle)),
                           API::TM_ENGINE_DestroyHandle, &ret);
    TIRM_ENGINE_LOG_CALL(o, ret);
    if (o.ok()) {
        {
            std::lock_guard<std::mutex> guard(io_cache().lock());
            io_cache().erase(value_of(handle));
            TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} info was extracted.", value_of(handle));
        }
        TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} destroyed.", value_of(handle));
    }
    return result(o, ret);
}

std::uint32_t npu::cache_io_info(io_query kind, std::uint64_t handle, std::uint32_t group,
                                 pkg::array inputs, std::uint32_t input_count, pkg::array outputs,
                                 std::uint32_t output_count, TM_ENGINE_IO_INFO_T** info) {
    std::lock_guard<std::mutex> guard(io_cache().lock());
    info_map_holder::group_map* groups = io_cache().find(handle);
    const bool new_handle = groups == nullptr;
    if (new_handle) {
        TIRM_LOG_DEBUG(k_tag, "No handle: {:#x} in map.", handle);
        groups = &io_cache().insert(handle);
        if (kind == io_query::whole) {
            TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} info was inserted.", handle);
        }
    }
    TIRM_LOG_DEBUG(k_tag, "Get handle: {:#x} sub map, count: {}.", handle, groups->size());
    auto it = groups->find(group);
    if (it != groups->end()) {
        TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} have a sub map with index: {}.", handle, group);
    } else {
        TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} does not have a sub map with index: {}.", handle,
                       group);
        io_info_ptr record;
        const std::uint32_t status =
            new_io_info(inputs, input_count, outputs, output_count, record);
        if (status != 0) {
            if (new_handle) {
                io_cache().erase(handle);
            }
            return status;
        }
        it = groups->emplace(group, std::move(record)).first;
        if (kind == io_query::group) {
            TIRM_LOG_DEBUG(k_tag, "Handle: {:#x} info was inserted.", handle);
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
    std::uint32_t unused[2] = {};
    const outcome o =
        call(request.pack(API::TM_ENGINE_GetIOInfo, value_of(handle)), API::TM_ENGINE_GetIOInfo,
             &ret, &inputs, &input_count, &outputs, &output_count, &unused[0], &unused[1]);
    TIRM_ENGINE_LOG_STEPS(o);
    if (!o.ok()) {
        return result(o, ret);
    }
    TIRM_LOG_DEBUG(k_tag, "Response message unpacked(input {}, output {}, ret: {}).", input_count,
                   output_count, ret);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    if (ret == 0) {
        const std::uint32_t status = cache_io_info(io_query::whole, value_of(handle), 0, inputs,
                                                   input_count, outputs, output_count, info);
        if (status != 0) {
            TIRM_LOG_ERROR(k_tag, "Failed to unpack response.");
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
    const outcome o = call(request.pack(API::TM_ENGINE_GetGroupIOInfo, value_of(handle), group),
                           API::TM_ENGINE_GetGroupIOInfo, &ret, &inputs, &input_count, &outputs,
                           &output_count, &unused[0], &unused[1]);
    TIRM_ENGINE_LOG_INVOKE(o);
    if (!o.ok() || ret != 0) {
        return result(o, ret);
    }
    const std::uint32_t status = cache_io_info(io_query::group, value_of(handle), group, inputs,
                                               input_count, outputs, output_count, info);
    return status != 0 ? static_cast<std::int32_t>(status) : ret;
}

std::int32_t npu::TM_ENGINE_GetGroupIOInfoCount(TM_ENGINE_HANDLE handle, std::uint32_t* count) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_GetGroupIOInfoCount, value_of(handle)),
                           API::TM_ENGINE_GetGroupIOInfoCount, &ret, count);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_GetHandleModelType(TM_ENGINE_HANDLE handle,
                                               TM_ENGINE_MODEL_TYPE_T* type) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_GetHandleModelType, value_of(handle)),
                           API::TM_ENGINE_GetHandleModelType, &ret, type);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_CreateContext(TM_ENGINE_HANDLE handle) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_CreateContext, value_of(handle)),
                           API::TM_ENGINE_CreateContext, &ret);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_CreateContextV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T* context) {
    std::int32_t ret = 0;
    std::uint64_t made = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_CreateContextV2, value_of(handle)),
                           API::TM_ENGINE_CreateContextV2, &ret, &made);
    TIRM_ENGINE_LOG_CALL(o, ret);
    if (o.ok()) {
        *context = pointer_of(made);
    }
    return result(o, ret);
}

template <typename... Lead>
std::int32_t npu::run_io(std::int32_t api, const TM_ENGINE_IO_T& io, const Lead&... lead) {
    const std::uint32_t refused = check_io(io);
    if (refused != 0) {
        return static_cast<std::int32_t>(refused);
    }
    dump_io(io);
    const std::vector<std::uint8_t> inputs = flatten_io_buffers(io.inputs, io.input_size);
    const std::vector<std::uint8_t> outputs = flatten_io_buffers(io.outputs, io.output_size);
    const auto as_array = [](const std::vector<std::uint8_t>& v) {
        return pkg::array{v.data(), static_cast<std::uint32_t>(v.size())};
    };
    std::int32_t ret = 0;
    const outcome o =
        call(request.pack(api, lead..., as_array(inputs), io.input_size, as_array(outputs),
                          io.output_size, io.batch_size, io.run_flags),
             api, &ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_RunSync(TM_ENGINE_HANDLE handle, const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunSync, io, value_of(handle));
}

std::int32_t npu::TM_ENGINE_RunSyncV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                      const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunSyncV2, io, value_of(handle), value_of(context));
}

std::int32_t npu::TM_ENGINE_RunGroupIOSync(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                           std::uint32_t group, const TM_ENGINE_IO_T& io) {
    return run_io(API::TM_ENGINE_RunGroupIOSync, io, value_of(handle), value_of(context), group);
}

std::int32_t npu::TM_ENGINE_SetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T set) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_SetAffinity, value_of(handle), set),
                           API::TM_ENGINE_SetAffinity, &ret);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_GetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T* set) {
    std::int32_t ret = 0;
    const outcome o = call(request.pack(API::TM_ENGINE_GetAffinity, value_of(handle)),
                           API::TM_ENGINE_GetAffinity, &ret, set);
    TIRM_ENGINE_LOG_CALL(o, ret);
    return result(o, ret);
}

std::int32_t npu::TM_ENGINE_GetCMMUsage(TM_ENGINE_HANDLE handle, TM_ENGINE_CMM_INFO_T* usage) {
    std::int32_t ret = 0;
    pkg::array reported;
    outcome o = call(request.pack(API::TM_ENGINE_GetCMMUsage, value_of(handle)),
                     API::TM_ENGINE_GetCMMUsage, &ret, &reported);
    // The usage is read only from a successful answer, and only when it is whole.
    if (o.ok() && ret == 0 && reported.size < sizeof(usage->total_size)) {
        o.at = stage::unpack_failed;
    }
    TIRM_ENGINE_LOG_CALL(o, ret);
    if (o.ok() && ret == 0) {
        std::memcpy(&usage->total_size, reported.data, sizeof(usage->total_size));
    }
    return result(o, ret);
}

}  // namespace tirm::npu
