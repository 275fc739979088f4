#include "ivps.h"

namespace tirm::ivps {

using proxy::elements;
using proxy::entries;
using proxy::in;

bool ivps::flatten_frames(const proxy::site& at, proxy::flat_buffer& frames,
                          TM_VIDEO_FRAME_T* const* dst, std::int32_t count) {
    if (frames.fill(elements(dst, count))) {
        return true;
    }
    proxy::error_at(at, ivps_library::tag, "malloc dst image memory fail");
    return false;
}

std::int32_t ivps::CropResizeV2(std::int32_t api, const TM_VIDEO_FRAME_T* src,
                                const TM_IVPS_CROP_BOX_T* boxes, std::int32_t count,
                                TM_VIDEO_FRAME_T* const* dst,
                                const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    proxy::flat_buffer frames;
    if (!flatten_frames(TIRM_SITE, frames, dst, count)) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(api, -1, in(src, entries(boxes, count), count, frames.param(), attr));
}

std::int32_t ivps::CropResizeV3(std::int32_t api, const TM_VIDEO_FRAME_T* src,
                                TM_VIDEO_FRAME_T* const* dst, std::int32_t count,
                                const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    proxy::flat_buffer frames;
    if (!flatten_frames(TIRM_SITE, frames, dst, count)) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(api, -1, in(src, frames.param(), count, attr));
}

}  // namespace tirm::ivps
