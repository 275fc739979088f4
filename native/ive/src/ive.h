#pragma once

// The IVE module object: the library's description for the framework, and the
// methods with rules of their own: the crop family, which sends each array of
// pointers as one parameter of the structures they designate, and the matrix
// multiplication with its shape arrays. Every other function is a plain row
// (exports.cpp).

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_ive.h"

namespace tirm::ive {

struct ive_library {
    using request = pkg::host::ive_request;
    using response = pkg::host::ive_response;
    static constexpr std::uint8_t id = pkg::native::IVE;
    static constexpr const char* tag = "ive";
};

// The crop family's methods take arguments checked by the caller (every
// pointer, every pointer of the arrays) and read N from the control. Each
// sends the sources, the destination images, the boxes, the control, enEngine
// and bInstant, and reads the handle.
class ive final : public proxy::module<ive_library> {
  public:
    std::int32_t TM_IVE_CropImage(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                  TM_IVE_DST_IMAGE_T* const dst[], TM_IVE_CROP_BOX_T* const boxes[],
                                  const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                  TM_BOOL bInstant);
    std::int32_t TM_IVE_CropResize(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                   TM_IVE_DST_IMAGE_T* const dst[],
                                   TM_IVE_CROP_BOX_T* const boxes[],
                                   const TM_IVE_CROP_RESIZE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                   TM_BOOL bInstant);
    std::int32_t TM_IVE_CropResizeForSplitYUV(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                              const TM_IVE_SRC_IMAGE_T* src2,
                                              TM_IVE_DST_IMAGE_T* const dst1[],
                                              TM_IVE_DST_IMAGE_T* const dst2[],
                                              TM_IVE_CROP_BOX_T* const boxes[],
                                              const TM_IVE_CROP_RESIZE_CTRL_T* ctrl,
                                              TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
    std::int32_t TM_IVE_CropResize2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                    TM_IVE_DST_IMAGE_T* const dst[],
                                    TM_IVE_CROP_BOX_T* const boxes1[],
                                    TM_IVE_CROP_BOX_T* const boxes2[],
                                    const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                    TM_BOOL bInstant);
    std::int32_t TM_IVE_CropResize2ForSplitYUV(
        TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
        TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
        TM_IVE_CROP_BOX_T* const boxes1[], TM_IVE_CROP_BOX_T* const boxes2[],
        const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);

    // Sends the structures, then the four shape arrays (dims x 4 bytes each,
    // as the caller set them); reads the handle, the output and the two result
    // shapes. Arguments checked by the caller (shape arrays included).
    std::int32_t TM_IVE_MAU_MatMul(TM_IVE_HANDLE* handle, const TM_IVE_MAU_MATMUL_INPUT_T* input,
                                   TM_IVE_MAU_MATMUL_OUTPUT_T* output,
                                   const TM_IVE_MAU_MATMUL_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                                   TM_BOOL bInstant);

  private:
    // CropImage and CropResize: one destination array and one box array,
    // with the control that names their length; the lines under at.
    template <typename Ctrl>
    std::int32_t crop(const proxy::site& at, std::int32_t api, TM_IVE_HANDLE* handle,
                      const TM_IVE_SRC_IMAGE_T* src, TM_IVE_DST_IMAGE_T* const dst[],
                      TM_IVE_CROP_BOX_T* const boxes[], const Ctrl* ctrl, TM_IVE_ENGINE_E enEngine,
                      TM_BOOL bInstant);

    // The structures of n pointers in one buffer; false after the line (the
    // method's site, the buffer's message) when it cannot be allocated.
    template <typename T>
    static bool flatten(const proxy::site& at, proxy::flat_buffer& buffer, T* const pointers[],
                        std::uint16_t n, const char* message);

    // The answer's shape of one result matrix into the caller's array:
    // 4 bytes for each of the dims the card's output names. 0, or 0x8130040A
    // after a line when the answer holds fewer bytes (too_short, with the two
    // sizes) or the caller's array has room for fewer dimensions.
    std::int32_t take_shape(const proxy::site& at, const char* name,
                            fmt::format_string<std::uint32_t, std::uint32_t> too_short,
                            const pkg::array& returned, std::uint8_t dims,
                            const TM_IVE_MAU_MATRIX_T& caller);
};

}  // namespace tirm::ive
