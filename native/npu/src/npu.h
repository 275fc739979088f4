#pragma once

// The engine module object: one method per engine function of the chip, each
// one call to the card through the module call path. An exported function
// builds one object for its call.

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_engine.h"

namespace tirm::npu {

struct card_model;

struct npu_library {
    using request = pkg::host::npu_request;
    using response = pkg::host::npu_response;
    static constexpr std::uint8_t id = pkg::native::ENGINE;
    static constexpr const char* tag = "engine";
};

// The per-thread text buffers of the two version functions.
inline constexpr std::uint32_t k_text_buffer_size = 256;
using text_buffer = char[k_text_buffer_size];

class npu final : public proxy::module<npu_library> {
  public:
    // Asks the card for the version text and keeps up to 255 characters of it
    // in `buffer`; null on failure.
    const char* TM_ENGINE_GetVersion(text_buffer& buffer);
    void TM_ENGINE_NPUReset();
    std::int32_t TM_ENGINE_Init(const TM_ENGINE_NPU_ATTR_T* attr);
    std::int32_t TM_ENGINE_GetVNPUAttr(TM_ENGINE_NPU_ATTR_T* attr);
    std::int32_t TM_ENGINE_Deinit();
    std::int32_t TM_ENGINE_GetModelType(const void* data, std::uint32_t size,
                                        TM_ENGINE_MODEL_TYPE_T* type);
    std::int32_t TM_ENGINE_CreateHandle(TM_ENGINE_HANDLE* handle, const void* data,
                                        std::uint32_t size);
    std::int32_t TM_ENGINE_CreateHandleV2(TM_ENGINE_HANDLE* handle, const void* data,
                                          std::uint32_t size,
                                          const TM_ENGINE_HANDLE_EXTRA_T& extra);
    std::int32_t TM_ENGINE_DestroyHandle(TM_ENGINE_HANDLE handle);
    std::int32_t TM_ENGINE_GetIOInfo(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_INFO_T** info);
    std::int32_t TM_ENGINE_GetGroupIOInfoCount(TM_ENGINE_HANDLE handle, std::uint32_t* count);
    std::int32_t TM_ENGINE_GetGroupIOInfo(TM_ENGINE_HANDLE handle, std::uint32_t group,
                                          TM_ENGINE_IO_INFO_T** info);
    std::int32_t TM_ENGINE_GetHandleModelType(TM_ENGINE_HANDLE handle,
                                              TM_ENGINE_MODEL_TYPE_T* type);
    std::int32_t TM_ENGINE_CreateContext(TM_ENGINE_HANDLE handle);
    std::int32_t TM_ENGINE_CreateContextV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T* context);
    std::int32_t TM_ENGINE_RunSync(TM_ENGINE_HANDLE handle, const TM_ENGINE_IO_T& io);
    std::int32_t TM_ENGINE_RunSyncV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                     const TM_ENGINE_IO_T& io);
    std::int32_t TM_ENGINE_RunGroupIOSync(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                          std::uint32_t group, const TM_ENGINE_IO_T& io);
    std::int32_t TM_ENGINE_SetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T set);
    std::int32_t TM_ENGINE_GetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T* set);
    std::int32_t TM_ENGINE_GetCMMUsage(TM_ENGINE_HANDLE handle, TM_ENGINE_CMM_INFO_T* usage);
    const char* TM_ENGINE_GetModelToolsVersion(TM_ENGINE_HANDLE handle, text_buffer& buffer);

  private:
    // The logged shape: the stages run with no time-out, the return code read
    // first and then the outputs; a line for each stage under the method's
    // name, the return code in the last. The card's code, 0x80300708 when
    // packing failed, 0x80300709 when the answer could not be read, else
    // invoke's status.
    template <typename... A, typename... O>
    std::int32_t logged(const proxy::site& at, std::int32_t api, const proxy::inputs<A...>& args,
                        O*... outs);
    // The logged shape's call, its outcome and return code given back; *env,
    // when given, receives the ids the call was sent under (its card among
    // them) once the call's stream was found.
    template <typename... A, typename... O>
    proxy::outcome logged_call(const proxy::site& at, std::int32_t api, stream_env* env,
                               const proxy::inputs<A...>& args, std::int32_t& ret, O*... outs);
    // The same stages and statuses without a line.
    template <typename... A, typename... O>
    std::int32_t quiet(std::int32_t api, const proxy::inputs<A...>& args, O*... outs);
    // A text function's call: the answer is the text alone, kept in the buffer.
    template <typename... A>
    const char* text(const proxy::site& at, std::int32_t api, const proxy::inputs<A...>& args,
                     text_buffer& buffer);
    static std::int32_t result(const proxy::outcome& o, std::int32_t ret);

    // The two handle makers: the logged shape, the new handle in *handle; what
    // the cache keeps under the handle's value on its card is dropped.
    template <typename... A>
    std::int32_t create_handle(const proxy::site& at, std::int32_t api,
                               const proxy::inputs<A...>& args, TM_ENGINE_HANDLE* handle);

    // The IO queries: the answer's lists decoded into the cache under (model,
    // group) unless a record is cached there already; the record cached there
    // goes to *info. 0, or the failure of decoding the lists (cache unchanged).
    enum class io_query { whole, group };
    static std::uint32_t cache_io_info(io_query kind, const card_model& model, std::uint32_t group,
                                       pkg::array inputs, std::uint32_t input_count,
                                       pkg::array outputs, std::uint32_t output_count,
                                       TM_ENGINE_IO_INFO_T** info);

    template <typename... Lead>
    std::int32_t run_io(std::int32_t api, const TM_ENGINE_IO_T& io, const Lead&... lead);
    static const char* keep_text(const pkg::array& text, text_buffer& buffer);
};

}  // namespace tirm::npu
