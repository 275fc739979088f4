// The C interface of the engine library: each function builds one engine
// module object for its call. A forked child of a started runtime is refused
// first, then the pointer arguments the call needs are checked; nothing is
// sent for a null one. No exception leaves a function.

#include "io_info.h"
#include "npu.h"
#include "tirm/log.h"
#include "tirm_npu.h"

namespace {

using tirm::npu::npu;
using tirm::proxy::nonnull;

thread_local tirm::npu::text_buffer t_engine_version = {};
thread_local tirm::npu::text_buffer t_model_tools_version = {};

constexpr std::int32_t k_no_memory = static_cast<std::int32_t>(tirm::npu::k_status_no_memory);

// Runs one call of the engine library after the checks of every exported
// function (checked: the refusal in a forked child, then the pointers it needs);
// a failure thrown inside it (memory exhausted) becomes the library's
// allocation status.
template <std::size_t N, typename F>
std::int32_t shielded(const tirm::proxy::site& at, const tirm::proxy::required<N>& pointers,
                      F&& call) {
    return npu::checked(at, pointers, tirm::proxy::in(), k_no_memory, std::forward<F>(call));
}

}  // namespace

extern "C" {

const char* TIRM_ENGINE_GetVersion(void) {
    const tirm::proxy::site at = TIRM_SITE;
    return npu::guarded<const char*>(at, nullptr, [&] {
        tirm::proxy::line_at(spdlog::level::debug, at, tirm::npu::npu_library::tag, "{}",
                             tirm::proxy::build_banner("tirm_npu"));
        if (t_engine_version[0] != '\0') {
            return static_cast<const char*>(t_engine_version);
        }
        return npu().TM_ENGINE_GetVersion(t_engine_version);
    });
}

void TIRM_ENGINE_NPUReset(void) {
    shielded(TIRM_SITE, nonnull(), [] {
        npu().TM_ENGINE_NPUReset();
        return 0;
    });
}

int32_t TIRM_ENGINE_Init(TM_ENGINE_NPU_ATTR_T* attr) {
    return shielded(TIRM_SITE, nonnull(attr), [&] { return npu().TM_ENGINE_Init(attr); });
}

int32_t TIRM_ENGINE_GetVNPUAttr(TM_ENGINE_NPU_ATTR_T* attr) {
    return shielded(TIRM_SITE, nonnull(attr), [&] { return npu().TM_ENGINE_GetVNPUAttr(attr); });
}

int32_t TIRM_ENGINE_Deinit(void) {
    return shielded(TIRM_SITE, nonnull(), [] { return npu().TM_ENGINE_Deinit(); });
}

int32_t TIRM_ENGINE_GetModelType(const void* data, uint32_t size, TM_ENGINE_MODEL_TYPE_T* type) {
    return shielded(TIRM_SITE, nonnull(type),
                    [&] { return npu().TM_ENGINE_GetModelType(data, size, type); });
}

int32_t TIRM_ENGINE_CreateHandle(TM_ENGINE_HANDLE* handle, const void* data, uint32_t size) {
    return shielded(TIRM_SITE, nonnull(handle),
                    [&] { return npu().TM_ENGINE_CreateHandle(handle, data, size); });
}

int32_t TIRM_ENGINE_CreateHandleV2(TM_ENGINE_HANDLE* handle, const void* data, uint32_t size,
                                   TM_ENGINE_HANDLE_EXTRA_T* extra) {
    return shielded(TIRM_SITE, nonnull(handle), [&] {
        return extra == nullptr ? npu().TM_ENGINE_CreateHandle(handle, data, size)
                                : npu().TM_ENGINE_CreateHandleV2(handle, data, size, *extra);
    });
}

int32_t TIRM_ENGINE_DestroyHandle(TM_ENGINE_HANDLE handle) {
    return shielded(TIRM_SITE, nonnull(), [&] { return npu().TM_ENGINE_DestroyHandle(handle); });
}

int32_t TIRM_ENGINE_GetIOInfo(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_INFO_T** info) {
    return shielded(TIRM_SITE, nonnull(info),
                    [&] { return npu().TM_ENGINE_GetIOInfo(handle, info); });
}

int32_t TIRM_ENGINE_GetGroupIOInfoCount(TM_ENGINE_HANDLE handle, uint32_t* count) {
    return shielded(TIRM_SITE, nonnull(count),
                    [&] { return npu().TM_ENGINE_GetGroupIOInfoCount(handle, count); });
}

int32_t TIRM_ENGINE_GetGroupIOInfo(TM_ENGINE_HANDLE handle, uint32_t group,
                                   TM_ENGINE_IO_INFO_T** info) {
    return shielded(TIRM_SITE, nonnull(info),
                    [&] { return npu().TM_ENGINE_GetGroupIOInfo(handle, group, info); });
}

int32_t TIRM_ENGINE_GetHandleModelType(TM_ENGINE_HANDLE handle, TM_ENGINE_MODEL_TYPE_T* type) {
    return shielded(TIRM_SITE, nonnull(type),
                    [&] { return npu().TM_ENGINE_GetHandleModelType(handle, type); });
}

int32_t TIRM_ENGINE_CreateContext(TM_ENGINE_HANDLE handle) {
    return shielded(TIRM_SITE, nonnull(), [&] { return npu().TM_ENGINE_CreateContext(handle); });
}

int32_t TIRM_ENGINE_CreateContextV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T* context) {
    return shielded(TIRM_SITE, nonnull(context),
                    [&] { return npu().TM_ENGINE_CreateContextV2(handle, context); });
}

int32_t TIRM_ENGINE_RunSync(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_T* io) {
    return shielded(TIRM_SITE, nonnull(io), [&] { return npu().TM_ENGINE_RunSync(handle, *io); });
}

int32_t TIRM_ENGINE_RunSyncV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                              TM_ENGINE_IO_T* io) {
    return shielded(TIRM_SITE, nonnull(io),
                    [&] { return npu().TM_ENGINE_RunSyncV2(handle, context, *io); });
}

int32_t TIRM_ENGINE_RunGroupIOSync(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                   uint32_t group, TM_ENGINE_IO_T* io) {
    return shielded(TIRM_SITE, nonnull(io),
                    [&] { return npu().TM_ENGINE_RunGroupIOSync(handle, context, group, *io); });
}

int32_t TIRM_ENGINE_SetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T set) {
    return shielded(TIRM_SITE, nonnull(), [&] { return npu().TM_ENGINE_SetAffinity(handle, set); });
}

int32_t TIRM_ENGINE_GetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T* set) {
    return shielded(TIRM_SITE, nonnull(set),
                    [&] { return npu().TM_ENGINE_GetAffinity(handle, set); });
}

int32_t TIRM_ENGINE_GetCMMUsage(TM_ENGINE_HANDLE handle, TM_ENGINE_CMM_INFO_T* usage) {
    return shielded(TIRM_SITE, nonnull(usage),
                    [&] { return npu().TM_ENGINE_GetCMMUsage(handle, usage); });
}

const char* TIRM_ENGINE_GetModelToolsVersion(TM_ENGINE_HANDLE handle) {
    return npu::guarded<const char*>(TIRM_SITE, nullptr, [&] {
        return npu().TM_ENGINE_GetModelToolsVersion(handle, t_model_tools_version);
    });
}

}  // extern "C"
