#pragma once

// The pictures the card's image processors compute on: a frame's description
// (tirm/sim/picture.h) checked against card memory, and the few operations the
// simulated engines carry out on them. Every operation computes its whole
// result first and writes it afterwards, so a destination may overlap its
// source. Each returns a card status: k_call_ok, k_call_invalid for a size,
// format or geometry it does not take, k_call_bad_address for a plane that is
// not inside one live block of card memory.

#include <cstdint>
#include <vector>

#include "memory/memory.h"
#include "tirm/sim/picture.h"

namespace tirm::sim::card_detail {

// The largest picture side the engines take.
inline constexpr std::uint32_t k_largest_side = 8192;

// One plane: rows of `width` elements of `element` bytes, `stride` bytes apart.
struct plane {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::uint32_t element = 1;
};

// A part of a picture, in pixels.
struct area {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct picture_view {
    picture::fields fields;
    std::vector<plane> planes;
    // The frame's crop rectangle, or the whole picture.
    area crop;
};

// The picture that frame (k_frame_bytes) describes, in card memory.
std::int32_t view_picture(card_memory& memory, const void* frame, picture_view* out);

// The crop of src scaled to dst by nearest neighbour; the formats are equal.
std::int32_t crop_resize(const picture_view& src, const picture_view& dst);
// src converted to dst's format, at the same size: luma is copied, the chroma
// pairs are copied or swapped, a luma-only destination drops them, and a
// luma-only source gives neutral chroma (128).
std::int32_t convert(const picture_view& src, const picture_view& dst);
// src mirrored (flip bit 0), turned upside down (flip bit 1) and then rotated
// clockwise by rotation x 90 degrees into dst, whose size must match.
std::int32_t flip_rotate(const picture_view& src, std::int32_t flip, std::int32_t rotation,
                         const picture_view& dst);
// dst = src with overlay blended over it at (x, y): each byte becomes
// (src x (255 - alpha) + overlay x alpha) / 255, rounded; the three share one
// format and src and dst one size.
std::int32_t blend(const picture_view& src, const picture_view& overlay, std::uint32_t x,
                   std::uint32_t y, std::uint8_t alpha, const picture_view& dst);
// Every block x block square of the area (cut at its edges) takes the value of
// its top-left pixel, in every plane; an area beyond the picture is refused.
std::int32_t pixelate(const picture_view& picture, const area& where, std::uint32_t block);
// The luma plane of a canvas in card memory.
std::int32_t view_canvas(card_memory& memory, const void* canvas, plane* out);
// A line from (x0, y0) to (x1, y1), both ends included, one pixel wide, cut at
// the plane's edges.
void draw_line(const plane& luma, std::int32_t x0, std::int32_t y0, std::int32_t x1,
               std::int32_t y1, std::uint8_t value);
// The luma of the rectangle's border, `thickness` pixels wide inside it, set
// to value; the rectangle is cut at the picture's edges.
void draw_border(const plane& luma, const area& rect, std::uint32_t thickness, std::uint8_t value);

}  // namespace tirm::sim::card_detail
