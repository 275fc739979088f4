#pragma once

// The IVPS module object: the library's description for the framework, and
// the two methods with rules of their own, which send an array of destination
// frames as one parameter. Every other function is a plain row (exports.cpp).

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_ivps.h"

namespace tirm::ivps {

struct ivps_library {
    using request = pkg::host::ivps_request;
    using response = pkg::host::ivps_response;
    static constexpr std::uint8_t id = pkg::native::IVPS;
    static constexpr const char* tag = "ivps";
};

class ivps final : public proxy::module<ivps_library> {
  public:
    // The crop-and-resize calls with boxes: src, the count boxes, the count,
    // the count destination frames one after another, attr. The destination
    // frames are not written back. Arguments checked by the caller.
    std::int32_t CropResizeV2(std::int32_t api, const TM_VIDEO_FRAME_T* src,
                              const TM_IVPS_CROP_BOX_T* boxes, std::int32_t count,
                              TM_VIDEO_FRAME_T* const* dst, const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
    // The same without boxes: src, the destination frames, the count, attr.
    std::int32_t CropResizeV3(std::int32_t api, const TM_VIDEO_FRAME_T* src,
                              TM_VIDEO_FRAME_T* const* dst, std::int32_t count,
                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr);

  private:
    // The count destination frames in one buffer; false after the line, under
    // the method's name, when the buffer cannot be allocated.
    static bool flatten_frames(const proxy::site& at, proxy::flat_buffer& frames,
                               TM_VIDEO_FRAME_T* const* dst, std::int32_t count);
};

}  // namespace tirm::ivps
