#pragma once

// The encoder module object: the library's description for the framework's
// rows, and one method for each function with rules of its own (the SVC-T
// configuration of the channel attribute, the user data, the function this
// host does not offer). An exported function builds one object for its call.

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_venc.h"

namespace tirm::venc {

struct venc_library {
    using request = pkg::host::venc_request;
    using response = pkg::host::venc_response;
    static constexpr std::uint8_t id = pkg::native::VENC;
    static constexpr const char* tag = "venc";
};

class venc final : public proxy::module<venc_library> {
  public:
    // The attribute, then its SVC-T blob (empty unless the GOP mode is SVC-T).
    std::int32_t TM_VENC_CreateChn(std::int32_t chn, const TM_VENC_CHN_ATTR_T* attr);
    std::int32_t TM_VENC_CreateChnEx(std::int32_t* chn, const TM_VENC_CHN_ATTR_T* attr);
    std::int32_t TM_VENC_SetChnAttr(std::int32_t chn, const TM_VENC_CHN_ATTR_T* attr);
    // An SVC-T configuration in the answer is rebuilt in the library's store.
    std::int32_t TM_VENC_GetChnAttr(std::int32_t chn, TM_VENC_CHN_ATTR_T* attr);
    // The descriptor, then the bytes it describes.
    std::int32_t TM_VENC_SetUsrData(std::int32_t chn, const TM_VENC_USR_DATA_T* user);
    // The card's bytes into the caller's buffer, at most its capacity.
    std::int32_t TM_VENC_GetUsrData(std::int32_t chn, TM_VENC_USR_DATA_T* user);
    std::int32_t TM_VENC_JpegGetThumbnail();

  private:
    // Runs the call with no time-out: the card's return code once the answer
    // is read with the outputs, else the status of the stage that failed.
    template <typename... A, typename... O>
    std::int32_t returned(std::int32_t api, const proxy::inputs<A...>& args, O*... outs);
};

}  // namespace tirm::venc
