#pragma once

// How the simulated card reads the IVE engine's structures, whose bytes the
// host carries unchanged: the card's image, block, buffer and box
// descriptions and the fields of the operator controls it uses. All fields
// are little-endian; a description is copied out of and into the structure's
// bytes, so it never aliases them. Tests fill the host's structures with the
// same descriptions.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tirm_native/tm_ive.h"

namespace tirm::sim::ive {

// Pixel formats of an image description.
enum image_type : std::uint32_t {
    k_u8c1 = 0,          // one plane of 8-bit pixels
    k_s8c1 = 1,          // one plane of signed 8-bit pixels
    k_yuv420sp = 2,      // luma plane, then a half-height plane of interleaved U, V
    k_yuv422sp = 3,      // luma plane, then a full-height plane of interleaved U, V
    k_u8c3_package = 4,  // one plane of packed R, G, B
    k_s16c1 = 5,         // one plane of signed 16-bit pixels
    k_u16c1 = 6,         // one plane of 16-bit pixels
    k_u32c1 = 7,         // one plane of 32-bit pixels
    k_u64c1 = 8,         // one plane of 64-bit pixels
};

// TM_IVE_SRC_IMAGE_T and TM_IVE_DST_IMAGE_T: width x height pixels in up to
// three planes, plane i at phy[i] with its rows stride[i] bytes apart. The
// interleaved U, V plane of the semi-planar formats holds width / 2 pairs a row.
struct image {
    std::uint64_t phy[3];
    std::uint64_t vir[3];
    std::uint32_t stride[3];
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t type;  // an image_type
};

// TM_IVE_SRC_DATA_T and TM_IVE_DST_DATA_T: height rows of width bytes, stride bytes apart.
struct data {
    std::uint64_t phy;
    std::uint64_t vir;
    std::uint32_t stride;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t reserved;
};

// TM_IVE_MEM_INFO_T and TM_IVE_DST_MEM_INFO_T: size bytes at phy.
struct memory {
    std::uint64_t phy;
    std::uint64_t vir;
    std::uint32_t size;
    std::uint32_t reserved;
};

// TM_IVE_CROP_BOX_T: a rectangle of an image, in pixels.
struct box {
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t width;
    std::uint16_t height;
};

// The leading bytes of a TM_IVE_MAU_MATRIX_T: where the matrix lies. Operands
// are signed 8-bit values, the product signed 32-bit values and the top-N
// result 32-bit column indices, each matrix row after row.
struct matrix_place {
    std::uint64_t phy;
    std::uint64_t reserved;
};

static_assert(sizeof(image) == sizeof(TM_IVE_SRC_IMAGE_T) &&
              sizeof(image) == sizeof(TM_IVE_DST_IMAGE_T));
static_assert(sizeof(data) == sizeof(TM_IVE_SRC_DATA_T) &&
              sizeof(data) == sizeof(TM_IVE_DST_DATA_T));
static_assert(sizeof(memory) == sizeof(TM_IVE_MEM_INFO_T) &&
              sizeof(memory) == sizeof(TM_IVE_DST_MEM_INFO_T));
static_assert(sizeof(box) == sizeof(TM_IVE_CROP_BOX_T));
static_assert(sizeof(matrix_place) == offsetof(TM_IVE_MAU_MATRIX_T, shape));

// Offsets of the control fields the card reads.
namespace ctrl {
// TM_IVE_DMA_CTRL_T: u32 mode (dma_mode), u64 value at 8.
inline constexpr std::size_t dma_mode = 0;
inline constexpr std::size_t dma_value = 8;
enum dma_mode : std::uint32_t { k_dma_copy = 0, k_dma_set_byte = 1, k_dma_set_word = 2 };
// TM_IVE_ADD_CTRL_T: u8 weights of the first and second source, in 255ths.
inline constexpr std::size_t add_x = 0;
inline constexpr std::size_t add_y = 1;
// TM_IVE_SUB_CTRL_T: u32 mode (sub_mode).
inline constexpr std::size_t sub_mode = 0;
enum sub_mode : std::uint32_t { k_sub_abs = 0, k_sub_floor = 1 };
// TM_IVE_MSE_CTRL_T: u16 divisor of the squared difference (0 as 1).
inline constexpr std::size_t mse_divisor = 0;
// TM_IVE_HYS_EDGE_CTRL_T: u16 high threshold at 2.
inline constexpr std::size_t hys_high = 2;
// TM_IVE_CANNY_EDGE_CTRL_T: u8 gradient threshold.
inline constexpr std::size_t canny_threshold = 0;
// TM_IVE_ERODE_CTRL_T, TM_IVE_DILATE_CTRL_T: the 5x5 mask, non-zero where it takes part.
// TM_IVE_FILTER_CTRL_T: s8 mask[25], u8 right shift of the sum at 25.
inline constexpr std::size_t filter_shift = 25;
// TM_IVE_SOBEL_CTRL_T: s8 mask[25]; an all-zero mask is the 3x3 horizontal gradient.
// TM_IVE_INTEG_CTRL_T: u32 mode (integ_mode).
inline constexpr std::size_t integ_mode = 0;
enum integ_mode : std::uint32_t { k_integ_sum = 0, k_integ_square = 1 };
// TM_IVE_GMM_CTRL_T, TM_IVE_GMM2_CTRL_T: u8 foreground threshold.
inline constexpr std::size_t gmm_threshold = 0;
// TM_IVE_THRESH_CTRL_T: u32 mode (thresh_mode), then u8 low, high, min, mid, max;
// low above high is refused, whatever the mode.
inline constexpr std::size_t thresh_mode = 0;
inline constexpr std::size_t thresh_low = 4;
inline constexpr std::size_t thresh_high = 5;
inline constexpr std::size_t thresh_min = 6;
inline constexpr std::size_t thresh_mid = 7;
inline constexpr std::size_t thresh_max = 8;
enum thresh_mode : std::uint32_t {
    k_thresh_binary = 0,  // min up to low, max above
    k_thresh_trunc = 1,   // the value up to low, max above
    k_thresh_to_min = 2,  // min up to low, the value above
    k_thresh_three = 3,   // min up to low, mid up to high, max above
};
// TM_IVE_16BIT_TO_8BIT_CTRL_T: u16 numerator at 4, u8 denominator at 6, s8 bias at 7.
inline constexpr std::size_t to8_numerator = 4;
inline constexpr std::size_t to8_denominator = 6;
inline constexpr std::size_t to8_bias = 7;
// TM_IVE_MAU_MATMUL_CTRL_T: u32 N of the top-N result (0: none).
inline constexpr std::size_t matmul_top_n = 0;
}  // namespace ctrl

// A description out of a structure's bytes, and into them.
template <typename Description, typename Structure>
Description read(const Structure& s) {
    static_assert(sizeof(Description) <= sizeof(Structure));
    Description d;
    std::memcpy(&d, &s, sizeof(d));
    return d;
}
template <typename Structure, typename Description>
Structure make(const Description& d) {
    static_assert(sizeof(Description) <= sizeof(Structure));
    Structure s{};
    std::memcpy(&s, &d, sizeof(d));
    return s;
}

}  // namespace tirm::sim::ive
