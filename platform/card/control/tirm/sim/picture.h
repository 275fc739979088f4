#pragma once

// How the simulated card reads the picture a 232-byte video frame describes,
// for the image processors that compute on card memory, and for the tests that
// build such frames. The fields sit at the frame's own offsets: size and pixel
// format, one stride and one card address per plane, and the crop rectangle.
//
// Formats: luma only (one plane of height rows), and the two semi-planar 4:2:0
// forms, whose second plane holds height / 2 rows of width / 2 interleaved
// chroma pairs. A stride of 0 means the width.

#include <cstdint>
#include <cstring>

namespace tirm::sim::picture {

inline constexpr std::uint32_t k_frame_bytes = 232;

enum format : std::uint32_t {
    k_luma = 0,
    k_nv12 = 1,
    k_nv21 = 2,
};

inline constexpr std::uint32_t k_planes = 3;

struct fields {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = k_luma;
    std::uint32_t stride[k_planes] = {};
    std::uint64_t address[k_planes] = {};
    // The part of the picture an operation reads; a width of 0 takes it whole.
    std::int16_t crop_x = 0;
    std::int16_t crop_y = 0;
    std::int16_t crop_width = 0;
    std::int16_t crop_height = 0;
};

namespace offset {
inline constexpr std::size_t width = 0;
inline constexpr std::size_t height = 4;
inline constexpr std::size_t format = 8;
inline constexpr std::size_t stride = 16;
inline constexpr std::size_t address = 40;
inline constexpr std::size_t crop = 148;
}  // namespace offset

// The fields of a frame's bytes (k_frame_bytes of them).
inline fields read(const void* frame) {
    const auto* b = static_cast<const std::uint8_t*>(frame);
    fields f;
    std::memcpy(&f.width, b + offset::width, 4);
    std::memcpy(&f.height, b + offset::height, 4);
    std::memcpy(&f.format, b + offset::format, 4);
    std::memcpy(f.stride, b + offset::stride, sizeof(f.stride));
    std::memcpy(f.address, b + offset::address, sizeof(f.address));
    std::memcpy(&f.crop_x, b + offset::crop, 2);
    std::memcpy(&f.crop_y, b + offset::crop + 2, 2);
    std::memcpy(&f.crop_width, b + offset::crop + 4, 2);
    std::memcpy(&f.crop_height, b + offset::crop + 6, 2);
    return f;
}

// Writes the fields into a frame's bytes; the other bytes keep their values.
inline void write(const fields& f, void* frame) {
    auto* b = static_cast<std::uint8_t*>(frame);
    std::memcpy(b + offset::width, &f.width, 4);
    std::memcpy(b + offset::height, &f.height, 4);
    std::memcpy(b + offset::format, &f.format, 4);
    std::memcpy(b + offset::stride, f.stride, sizeof(f.stride));
    std::memcpy(b + offset::address, f.address, sizeof(f.address));
    std::memcpy(b + offset::crop, &f.crop_x, 2);
    std::memcpy(b + offset::crop + 2, &f.crop_y, 2);
    std::memcpy(b + offset::crop + 4, &f.crop_width, 2);
    std::memcpy(b + offset::crop + 6, &f.crop_height, 2);
}

// A canvas (32 bytes) the drawing calls draw on: one luma plane in card
// memory. A drawing attribute (28 bytes) gives the colour, whose low byte is
// the luma drawn, and the thickness of a rectangle's border; points are x, y
// and rectangles x, y, width, height, as 16-bit values.
struct canvas {
    std::uint64_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
};

inline canvas read_canvas(const void* bytes) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    canvas c;
    std::memcpy(&c.address, b, 8);
    std::memcpy(&c.width, b + 8, 4);
    std::memcpy(&c.height, b + 12, 4);
    std::memcpy(&c.stride, b + 16, 4);
    return c;
}

inline void write_canvas(const canvas& c, void* bytes) {
    auto* b = static_cast<std::uint8_t*>(bytes);
    std::memcpy(b, &c.address, 8);
    std::memcpy(b + 8, &c.width, 4);
    std::memcpy(b + 12, &c.height, 4);
    std::memcpy(b + 16, &c.stride, 4);
}

namespace draw_offset {
inline constexpr std::size_t colour = 0;
inline constexpr std::size_t thickness = 4;
}  // namespace draw_offset

}  // namespace tirm::sim::picture
