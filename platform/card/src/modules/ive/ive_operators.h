#pragma once

// The IVE engine's operators over images already opened in card memory
// (ive_images.h), with sizes and formats already checked by the caller. What
// each computes is written beside it; where an operator of the real engine is
// more elaborate, the simpler deterministic result is named. Neighbourhood
// operators read pixels beyond the border as the nearest border pixel and
// compute into a copy first, so a destination may be its own source.

#include <array>
#include <cstdint>
#include <vector>

#include "modules/ive/ive_images.h"

namespace tirm::sim::card_detail::ive_ops {

using mask = std::array<std::int8_t, 25>;

// Pixelwise, one-plane 8-bit images of one size.
// (wx * a + wy * b) / 255, rounded, saturated: weights of 255 give the saturated sum.
void add(const ive_image& a, const ive_image& b, const ive_image& d, std::uint32_t wx,
         std::uint32_t wy);
// |a - b| (absolute mode) or max(a - b, 0) (floor mode).
void sub(const ive_image& a, const ive_image& b, const ive_image& d, bool absolute);
enum class logic { and_, or_, xor_ };
void bitwise(const ive_image& a, const ive_image& b, const ive_image& d, logic op);
// (a - b)^2 / divisor, saturated to the destination's type.
void mse(const ive_image& a, const ive_image& b, const ive_image& d, std::uint32_t divisor);

// Edges: 255 on an edge, 0 elsewhere.
// Pixels whose magnitude reaches high, and those reaching low that touch one
// of them through 8-connected neighbours reaching low.
void hysteresis(const ive_image& magnitude, const ive_image& d, std::int64_t low,
                std::int64_t high);
// Pixels whose 3x3 Sobel L1 magnitude |gx| + |gy| reaches 8 x threshold
// (no direction suppression).
void canny(const ive_image& s, const ive_image& d, std::uint32_t threshold);
// 8-connected regions of non-zero pixels, numbered from 1 in the raster order
// of their first pixel into d (0 elsewhere); their areas, in that order.
std::vector<std::uint32_t> label(const ive_image& s, const ive_image& d);

// Minimum (erode) or maximum (dilate) over the mask's non-zero positions of
// the 5x5 neighbourhood.
void morphology(const ive_image& s, const ive_image& d, const std::array<std::uint8_t, 25>& m,
                bool dilate);
// The 5x5 correlation with the mask, shifted right, saturated.
void filter(const ive_image& s, const ive_image& d, const mask& m, std::uint32_t shift);
// The 5x5 correlation with the mask into a signed 16-bit image.
void correlate(const ive_image& s, const ive_image& d, const mask& m);
// The 3x3 horizontal Sobel mask as a 5x5 one.
mask sobel_horizontal();
// |gx| + |gy| and the direction atan2(gy, gx) in 256ths of a turn.
void magnitude_angle(const ive_image& gx, const ive_image& gy, const ive_image& mag,
                     const ive_image& ang);

// The 256 counts of an 8-bit image.
std::array<std::uint32_t, 256> histogram(const ive_image& s);
// The equalising map of an 8-bit image: value v to (cdf(v) x 255 + n / 2) / n.
std::array<std::uint8_t, 256> equalize_map(const ive_image& s);
// Inclusive integral image of the values or of their squares.
void integral(const ive_image& s, const ive_image& d, bool squares);
// A running-average background per pixel in model (one byte each): fg is 255
// where |s - background| exceeds threshold, the background becomes the
// rounded mean of itself and s and is written to bg and to the model.
void background(const ive_image& s, const ive_image& fg, const ive_image& bg, std::uint8_t* model,
                std::uint32_t threshold);

struct thresholds {
    std::uint32_t mode;
    std::uint8_t low, high, min, mid, max;
};
// The modes of tirm::sim::ive::ctrl::thresh_mode; false for another mode.
bool threshold(const ive_image& s, const ive_image& d, const thresholds& t);
// v x numerator / denominator + bias, saturated to the destination's type.
void to_8bit(const ive_image& s, const ive_image& d, std::int64_t numerator,
             std::int64_t denominator, std::int64_t bias);
// Full-range integer YUV (semi-planar) to packed RGB:
// R = Y + 359 (V - 128) / 256, G = Y - (88 (U - 128) + 183 (V - 128)) / 256,
// B = Y + 454 (U - 128) / 256, each saturated.
void yuv_to_rgb(const ive_image& s, const ive_image& d);

// The region r of s to the region dr of d, plane by plane, nearest
// neighbour; the regions lie inside their images and are whole elements of
// every plane.
struct region {
    std::uint32_t x, y, width, height;
};
void resize(const ive_image& s, const region& r, const ive_image& d, const region& dr);

// Signed 8-bit a (m x k) times b (k x n) into signed 32-bit c (m x n); then,
// with top > 0, the column indices of each row's top largest values
// (the lower index first among equals), row after row.
void matmul(const std::int8_t* a, const std::int8_t* b, std::uint8_t* c, std::uint32_t m,
            std::uint32_t k, std::uint32_t n);
void top_n(const std::uint8_t* c, std::uint32_t m, std::uint32_t n, std::uint32_t top,
           std::uint8_t* indices);

}  // namespace tirm::sim::card_detail::ive_ops
