/*
 * Packs the crop and matrix calls into requests for the card and unpacks their answers. A crop
 * call first flattens its arrays of pointers into local buffers, one per array, then hands them to
 * result_of with the command and the handle to fill; a failed buffer ends the call before anything
 * is sent. The matrix call also has to bring back two variable-length shapes, so it uses call,
 * reads the shapes from the response afterwards and lets take_shape check them against the
 * caller's arrays.
 */
#include "ive.h"

#include <cstring>

namespace tirm::ive {

namespace {

using API = pkg::native::IVE_API;
using proxy::elements;
using proxy::entries;
using proxy::flat_buffer;
using proxy::in;

// The shape array of one matrix as the caller describes it.
proxy::counted<std::uint32_t> shape_of(const TM_IVE_MAU_MATRIX_T& m) {
    // The length is counted in entries, not bytes: dims of 3 describes three 32-bit values, 12
    // bytes.
    return entries(m.shape, m.dims);
}

}  // namespace

// T is the box or the image structure, deduced from the array. A false return has already been
// logged, so callers only translate it into a status.
template <typename T>
bool ive::flatten(const proxy::site& at, flat_buffer& buffer, T* const pointers[], std::uint16_t n,
                  const char* message) {
    if (buffer.fill(elements(pointers, n))) {
        return true;
    }
    // The message is passed as an argument because fmt wants a constant format string; braces
    // inside it would also print as they are.
    proxy::error_at(at, ive_library::tag, "{}", message);
    return false;
}

// Works for a control type that has a box_count, which is the length of both dst and boxes. The
// buffers are locals so that their parameters stay valid until result_of returns. They are filled
// boxes first but sent images first; the sending order is the one that matters to the card.
template <typename Ctrl>
std::int32_t ive::crop(const proxy::site& at, std::int32_t api, TM_IVE_HANDLE* handle,
                       const TM_IVE_SRC_IMAGE_T* src, TM_IVE_DST_IMAGE_T* const dst[],
                       TM_IVE_CROP_BOX_T* const boxes[], const Ctrl* ctrl, TM_IVE_ENGINE_E enEngine,
                       TM_BOOL bInstant) {
    const std::uint16_t n = ctrl->box_count;
    flat_buffer box_buffer, images;
    // The test stops at the first failure, so one line is logged and the second buffer is not
    // attempted.
    if (!flatten(at, box_buffer, boxes, n, "malloc boxes serialize memory fail") ||
        !flatten(at, images, dst, n, "malloc image serialize memory fail")) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(api, -1, in(src, images.param(), box_buffer.param(), ctrl, enEngine, bInstant),
                     handle);
}

std::int32_t ive::TM_IVE_CropImage(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                   TM_IVE_DST_IMAGE_T* const dst[],
                                   TM_IVE_CROP_BOX_T* const boxes[],
                                   const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                   TM_BOOL bInstant) {
    return crop(TIRM_SITE, API::TM_IVE_CropImage, handle, src, dst, boxes, ctrl, enEngine,
                bInstant);
}

std::int32_t ive::TM_IVE_CropResize(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                    TM_IVE_DST_IMAGE_T* const dst[],
                                    TM_IVE_CROP_BOX_T* const boxes[],
                                    const TM_IVE_CROP_RESIZE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                    TM_BOOL bInstant) {
    return crop(TIRM_SITE, API::TM_IVE_CropResize, handle, src, dst, boxes, ctrl, enEngine,
                bInstant);
}

// Two planes' worth of sources and destinations share one box list: box_count is the length of
// dst1, dst2 and boxes alike. Both sources precede both image buffers in the request.
std::int32_t ive::TM_IVE_CropResizeForSplitYUV(
    TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
    TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
    TM_IVE_CROP_BOX_T* const boxes[], const TM_IVE_CROP_RESIZE_CTRL_T* ctrl,
    TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant) {
    const std::uint16_t n = ctrl->box_count;
    flat_buffer box_buffer, images1, images2;
    if (!flatten(TIRM_SITE, box_buffer, boxes, n, "malloc boxes serialize memory fail") ||
        !flatten(TIRM_SITE, images1, dst1, n, "malloc image1 serialize memory fail") ||
        !flatten(TIRM_SITE, images2, dst2, n, "malloc image2 serialize memory fail")) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(API::TM_IVE_CropResizeForSplitYUV, -1,
                     in(src1, src2, images1.param(), images2.param(), box_buffer.param(), ctrl,
                        enEngine, bInstant),
                     handle);
}

// One box_count covers both box lists and the images, so boxes1, boxes2 and dst must each hold
// that many pointers.
std::int32_t ive::TM_IVE_CropResize2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                     TM_IVE_DST_IMAGE_T* const dst[],
                                     TM_IVE_CROP_BOX_T* const boxes1[],
                                     TM_IVE_CROP_BOX_T* const boxes2[],
                                     const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                     TM_BOOL bInstant) {
    const std::uint16_t n = ctrl->box_count;
    flat_buffer first_boxes, second_boxes, images;
    if (!flatten(TIRM_SITE, first_boxes, boxes1, n, "malloc boxes1 serialize memory fail") ||
        !flatten(TIRM_SITE, second_boxes, boxes2, n, "malloc boxes2 serialize memory fail") ||
        !flatten(TIRM_SITE, images, dst, n, "malloc image serialize memory fail")) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(API::TM_IVE_CropResize2, -1,
                     in(src, images.param(), first_boxes.param(), second_boxes.param(), ctrl,
                        enEngine, bInstant),
                     handle);
}

// Combines the two sources of the split form with the two box lists, giving four buffers of the
// same length n.
std::int32_t ive::TM_IVE_CropResize2ForSplitYUV(
    TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
    TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
    TM_IVE_CROP_BOX_T* const boxes1[], TM_IVE_CROP_BOX_T* const boxes2[],
    const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant) {
    const std::uint16_t n = ctrl->box_count;
    flat_buffer first_boxes, second_boxes, images1, images2;
    if (!flatten(TIRM_SITE, first_boxes, boxes1, n, "malloc boxes1 serialize memory fail") ||
        !flatten(TIRM_SITE, second_boxes, boxes2, n, "malloc boxes2 serialize memory fail") ||
        !flatten(TIRM_SITE, images1, dst1, n, "malloc image1 serialize memory fail") ||
        !flatten(TIRM_SITE, images2, dst2, n, "malloc image2 serialize memory fail")) {
        return status(CAUSE_ALLOC_FAILED);
    }
    return result_of(API::TM_IVE_CropResize2ForSplitYUV, -1,
                     in(src1, src2, images1.param(), images2.param(), first_boxes.param(),
                        second_boxes.param(), ctrl, enEngine, bInstant),
                     handle);
}

std::int32_t ive::TM_IVE_MAU_MatMul(TM_IVE_HANDLE* handle, const TM_IVE_MAU_MATMUL_INPUT_T* input,
                                    TM_IVE_MAU_MATMUL_OUTPUT_T* output,
                                    const TM_IVE_MAU_MATMUL_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                    TM_BOOL bInstant) {
    // The caller's result descriptors: their arrays receive the card's shapes
    // and their pointers stay in the caller's output.
    const TM_IVE_MAU_MATRIX_T mulres = output->mulres;
    const TM_IVE_MAU_MATRIX_T topnres = output->topnres;
    std::int32_t ret = 0;
    // The card's output lands in a local first, so a failed call leaves the caller's output as it
    // was.
    TM_IVE_MAU_MATMUL_OUTPUT_T answer{};
    const proxy::outcome o =
        call(API::TM_IVE_MAU_MatMul, -1, nullptr,
             in(input, output, ctrl, enEngine, bInstant, shape_of(input->first),
                shape_of(input->second), shape_of(mulres), shape_of(topnres)),
             &ret, handle, &answer);
    if (!o.ok()) {
        return module_result(ive_library::id, o, ret);
    }
    *output = answer;
    // The assignment above replaced the shape pointers with the answer's, so the caller's own are
    // put back; dims stays as the card returned it.
    output->mulres.shape = mulres.shape;
    output->topnres.shape = topnres.shape;
    pkg::array mulres_shape;
    pkg::array topnres_shape;
    // Positions 3 and 4 follow the return code, the handle and the output, which call has already
    // read.
    if (!response.get_array(3, mulres_shape) || !response.get_array(4, topnres_shape)) {
        return status(CAUSE_DECODE_FAILED);
    }
    if (const std::int32_t s =
            take_shape(TIRM_SITE, "mulres", "mulres shape size {} is less than  {}", mulres_shape,
                       answer.mulres.dims, mulres)) {
        return s;
    }
    // By now the mulres shape is in the caller's array, and it stays there if this one is refused.
    if (const std::int32_t s =
            take_shape(TIRM_SITE, "topnres", "topnres shape size {} is less than to {}",
                       topnres_shape, answer.topnres.dims, topnres)) {
        return s;
    }
    return ret;
}

std::int32_t ive::take_shape(const proxy::site& at, const char* name,
                             fmt::format_string<std::uint32_t, std::uint32_t> too_short,
                             const pkg::array& returned, std::uint8_t dims,
                             const TM_IVE_MAU_MATRIX_T& caller) {
    // For dims of 3 this is 12 bytes: an answer of 8 is refused, one of 16 is accepted and its
    // last 4 bytes are ignored.
    const std::uint32_t required = std::uint32_t{dims} * sizeof(std::uint32_t);
    if (returned.size < required) {
        proxy::error_at(at, ive_library::tag, too_short, std::uint32_t{returned.size},
                        std::uint32_t{required});
        return status(CAUSE_SHORT_RESULT);
    }
    // Guards the copy below against writing past the caller's array: 3 returned dimensions do not
    // fit an array described with dims of 2.
    if (dims > caller.dims) {
        proxy::error_at(at, ive_library::tag, "{} shape has {} dimensions, the caller's array {}",
                        name, std::uint32_t{dims}, std::uint32_t{caller.dims});
        return status(CAUSE_SHORT_RESULT);
    }
    // With no dimensions the pointers may be null, and memcpy must not be given null even for zero
    // bytes.
    if (required != 0) {
        std::memcpy(caller.shape, returned.data, required);
    }
    return 0;
}

}  // namespace tirm::ive
