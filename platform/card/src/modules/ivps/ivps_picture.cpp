/*
 * Turns frame and canvas descriptors into bounds-checked plane views of card memory, then runs
 * pixel operations on those views in plain CPU loops. A picture_view is expected to come from
 * view_picture, because the operations rely on what it establishes (one or two planes by format,
 * even sides when there is chroma, a crop inside the picture) and check only how their own
 * arguments fit together. The operations with a separate destination fill one plane_image per
 * plane and store them after the last is computed; pixelate and the drawing functions write
 * straight into the plane. No state is kept between calls.
 */
#include "modules/ivps/ivps_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/params.h"

namespace tirm::sim::card_detail {
namespace {

bool semi_planar(std::uint32_t format) {
    return format == picture::k_nv12 || format == picture::k_nv21;
}

// A plane's bytes, computed apart from card memory and written at the end.
struct plane_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t element = 1;
    std::vector<std::uint8_t> bytes;

    // Takes its shape from the destination plane but packs the rows with no stride gap, so at()
    // and pixel() index differently.
    explicit plane_image(const plane& like)
        : width(like.width),
          height(like.height),
          element(like.element),
          bytes(static_cast<std::size_t>(like.width) * like.height * like.element) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * element;
    }
    // The plane must have the shape this image was built from. Copying row by row leaves the bytes
    // between the end of a row and the next stride untouched.
    void store(const plane& to) const {
        const std::size_t row = static_cast<std::size_t>(width) * element;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(to.data + static_cast<std::size_t>(y) * to.stride, bytes.data() + y * row,
                        row);
        }
    }
};

// Does no bounds check: x and y count elements of this plane, not luma pixels, and must lie inside
// it.
const std::uint8_t* pixel(const plane& p, std::uint32_t x, std::uint32_t y) {
    return p.data + static_cast<std::size_t>(y) * p.stride +
           static_cast<std::size_t>(x) * p.element;
}

// The area in plane units: chroma planes have half the resolution.
area scaled(const area& a, const plane& p, const plane& luma) {
    // A chroma plane of an even, non-zero width is never as wide as its luma, so the width alone
    // tells them apart. Halving is exact only for even values, which is why callers refuse odd
    // geometry for two-plane formats.
    if (p.width == luma.width) {
        return a;
    }
    return {a.x / 2, a.y / 2, a.width / 2, a.height / 2};
}

bool same_size(const picture_view& a, const picture_view& b) {
    return a.fields.width == b.fields.width && a.fields.height == b.fields.height;
}

}  // namespace

// Builds the view in a local and moves it out at the end, so *out is unchanged on every failure.
std::int32_t view_picture(card_memory& memory, const void* frame, picture_view* out) {
    picture_view v;
    v.fields = picture::read(frame);
    const picture::fields& f = v.fields;
    const bool halves = semi_planar(f.format);
    // Even sides are needed because a chroma plane holds one pair for each 2 x 2 luma pixels.
    // Refusing zero here also keeps p.height - 1 below from wrapping.
    if (f.width == 0 || f.height == 0 || f.width > k_largest_side || f.height > k_largest_side ||
        (f.format != picture::k_luma && !halves) ||
        (halves && (f.width % 2 != 0 || f.height % 2 != 0))) {
        return k_call_invalid;
    }
    const std::uint32_t count = halves ? 2 : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        plane p;
        // The second plane holds two-byte chroma pairs at half size: for 1920 x 1080 it is 960 x
        // 540 elements, again 1920 bytes a row.
        p.element = i == 0 ? 1 : 2;
        p.width = i == 0 ? f.width : f.width / 2;
        p.height = i == 0 ? f.height : f.height / 2;
        const std::uint32_t row = p.width * p.element;
        // A stride of 0 means packed rows.
        p.stride = f.stride[i] == 0 ? row : f.stride[i];
        if (p.stride < row) {
            return k_call_invalid;
        }
        // The last row counts only its own bytes, not a full stride, so a buffer that ends right
        // after the final pixel is accepted. With stride 2048, row 1920 and height 1080 that is
        // 2048 x 1079 + 1920 = 2211712 bytes.
        const std::uint64_t span = std::uint64_t{p.stride} * (p.height - 1) + row;
        p.data = memory.range(f.address[i], span);
        if (p.data == nullptr) {
            return k_call_bad_address;
        }
        v.planes.push_back(p);
    }
    // A zero crop width alone selects the whole picture; the other crop fields are then not looked
    // at.
    if (f.crop_width == 0) {
        v.crop = {0, 0, f.width, f.height};
    } else {
        if (f.crop_x < 0 || f.crop_y < 0 || f.crop_width <= 0 || f.crop_height <= 0) {
            return k_call_invalid;
        }
        v.crop = {static_cast<std::uint32_t>(f.crop_x), static_cast<std::uint32_t>(f.crop_y),
                  static_cast<std::uint32_t>(f.crop_width),
                  static_cast<std::uint32_t>(f.crop_height)};
        const bool odd = halves && ((v.crop.x | v.crop.y | v.crop.width | v.crop.height) & 1u);
        // The sums cannot wrap: each term began as a non-negative int32, and two of those fit in
        // 32 unsigned bits.
        if (odd || v.crop.x + v.crop.width > f.width || v.crop.y + v.crop.height > f.height) {
            return k_call_invalid;
        }
    }
    *out = std::move(v);
    return k_call_ok;
}

std::int32_t crop_resize(const picture_view& src, const picture_view& dst) {
    // Equal formats also guarantee equal plane counts and element sizes, which the loop relies on
    // when it indexes both by i.
    if (src.fields.format != dst.fields.format) {
        return k_call_invalid;
    }
    std::vector<plane_image> results;
    for (std::size_t i = 0; i < src.planes.size(); ++i) {
        const plane& from = src.planes[i];
        const area cut = scaled(src.crop, from, src.planes[0]);
        plane_image to(dst.planes[i]);
        for (std::uint32_t y = 0; y < to.height; ++y) {
            const auto sy = static_cast<std::uint32_t>(std::uint64_t{y} * cut.height / to.height);
            for (std::uint32_t x = 0; x < to.width; ++x) {
                // Rounds down, so sx stays below cut.width. Enlarging 4 columns to 8, x = 5 gives
                // 5 x 4 / 8 = 2, and each source column appears twice.
                const auto sx = static_cast<std::uint32_t>(std::uint64_t{x} * cut.width / to.width);
                std::memcpy(to.at(x, y), pixel(from, cut.x + sx, cut.y + sy), to.element);
            }
        }
        results.push_back(std::move(to));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].store(dst.planes[i]);
    }
    return k_call_ok;
}

// Works on whole planes and ignores both crops.
std::int32_t convert(const picture_view& src, const picture_view& dst) {
    if (!same_size(src, dst)) {
        return k_call_invalid;
    }
    plane_image luma(dst.planes[0]);
    for (std::uint32_t y = 0; y < luma.height; ++y) {
        std::memcpy(luma.at(0, y), pixel(src.planes[0], 0, y), luma.width);
    }
    std::vector<plane_image> results{luma};
    if (dst.planes.size() == 2) {
        plane_image chroma(dst.planes[1]);
        // Two-plane formats that differ can only be NV12 and NV21, whose chroma pairs hold the
        // same two bytes in opposite order.
        const bool swap = src.planes.size() == 2 && src.fields.format != dst.fields.format;
        for (std::uint32_t y = 0; y < chroma.height; ++y) {
            for (std::uint32_t x = 0; x < chroma.width; ++x) {
                std::uint8_t* to = chroma.at(x, y);
                if (src.planes.size() == 1) {
                    to[0] = to[1] = 128;
                    continue;
                }
                const std::uint8_t* from = pixel(src.planes[1], x, y);
                to[0] = from[swap ? 1 : 0];
                to[1] = from[swap ? 0 : 1];
            }
        }
        results.push_back(std::move(chroma));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].store(dst.planes[i]);
    }
    return k_call_ok;
}

std::int32_t flip_rotate(const picture_view& src, std::int32_t flip, std::int32_t rotation,
                         const picture_view& dst) {
    if (flip < 0 || flip > 3 || rotation < 0 || rotation > 3 ||
        src.fields.format != dst.fields.format) {
        return k_call_invalid;
    }
    // An odd number of quarter turns exchanges width and height, so a 4 x 2 source needs a 2 x 4
    // destination.
    const bool turned = rotation % 2 == 1;
    const std::uint32_t w = src.fields.width;
    const std::uint32_t h = src.fields.height;
    if (dst.fields.width != (turned ? h : w) || dst.fields.height != (turned ? w : h)) {
        return k_call_invalid;
    }
    std::vector<plane_image> results;
    for (std::size_t i = 0; i < src.planes.size(); ++i) {
        const plane& from = src.planes[i];
        plane_image to(dst.planes[i]);
        for (std::uint32_t y = 0; y < from.height; ++y) {
            for (std::uint32_t x = 0; x < from.width; ++x) {
                // The flipped position, then the clockwise turns.
                std::uint32_t fx = (flip & 1) ? from.width - 1 - x : x;
                std::uint32_t fy = (flip & 2) ? from.height - 1 - y : y;
                std::uint32_t cw = from.width;
                std::uint32_t ch = from.height;
                for (std::int32_t r = 0; r < rotation; ++r) {
                    // One clockwise turn sends (x, y) to (height - 1 - y, x). In a 4 x 2 plane,
                    // (0, 0) goes to (1, 0); the second turn uses the swapped height 4 and gives
                    // (3, 1), the opposite corner. Without the swap the second turn would use the
                    // wrong extent.
                    const std::uint32_t nx = ch - 1 - fy;
                    fy = fx;
                    fx = nx;
                    std::swap(cw, ch);
                }
                std::memcpy(to.at(fx, fy), pixel(from, x, y), to.element);
            }
        }
        results.push_back(std::move(to));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].store(dst.planes[i]);
    }
    return k_call_ok;
}

std::int32_t blend(const picture_view& src, const picture_view& overlay, std::uint32_t x,
                   std::uint32_t y, std::uint8_t alpha, const picture_view& dst) {
    const std::uint32_t format = src.fields.format;
    if (overlay.fields.format != format || dst.fields.format != format || !same_size(src, dst) ||
        x + overlay.fields.width > src.fields.width ||
        y + overlay.fields.height > src.fields.height || (semi_planar(format) && ((x | y) & 1u))) {
        return k_call_invalid;
    }
    std::vector<plane_image> results;
    for (std::size_t i = 0; i < src.planes.size(); ++i) {
        const plane& base = src.planes[i];
        const plane& over = overlay.planes[i];
        // Only at.x and at.y are used. The extent comes from over, which is already in this
        // plane's units; at.width would be halved twice for chroma.
        const area at = scaled({x, y, over.width, over.height}, base, src.planes[0]);
        plane_image to(dst.planes[i]);
        for (std::uint32_t row = 0; row < to.height; ++row) {
            for (std::uint32_t col = 0; col < to.width; ++col) {
                const std::uint8_t* b = pixel(base, col, row);
                std::uint8_t* d = to.at(col, row);
                const bool inside = col >= at.x && col < at.x + over.width && row >= at.y &&
                                    row < at.y + over.height;
                for (std::uint32_t e = 0; e < to.element; ++e) {
                    if (!inside) {
                        d[e] = b[e];
                        continue;
                    }
                    const std::uint8_t o = pixel(over, col - at.x, row - at.y)[e];
                    // Adding 127 before dividing rounds to the nearest value: over a base of 0, an
                    // overlay of 1 gives 1 at alpha 128 and 0 at alpha 127. Alpha 0 returns the
                    // base byte exactly, and 255 the overlay byte.
                    d[e] = static_cast<std::uint8_t>((b[e] * (255u - alpha) + o * alpha + 127u) /
                                                     255u);
                }
            }
        }
        results.push_back(std::move(to));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].store(dst.planes[i]);
    }
    return k_call_ok;
}

// Works in place without a plane_image. Each square's corner is only ever overwritten with itself,
// so it still holds its original value when the rest of the square reads it.
std::int32_t pixelate(const picture_view& picture, const area& where, std::uint32_t block) {
    const bool halves = semi_planar(picture.fields.format);
    if (block == 0 || where.x + where.width > picture.fields.width ||
        where.y + where.height > picture.fields.height ||
        (halves && ((where.x | where.y | where.width | where.height | block) & 1u))) {
        return k_call_invalid;
    }
    for (const plane& p : picture.planes) {
        const area a = scaled(where, p, picture.planes[0]);
        // An even block is required for two-plane formats, so the chroma step is exact and at
        // least 1, and its squares cover the same part of the picture as the luma ones.
        const std::uint32_t step = p.width == picture.planes[0].width ? block : block / 2;
        for (std::uint32_t y = 0; y < a.height; ++y) {
            for (std::uint32_t x = 0; x < a.width; ++x) {
                const std::uint32_t px = a.x + x;
                const std::uint32_t py = a.y + y;
                // Division finds the square, counted from the area's corner and not the picture's:
                // with step 8, x = 13 reads column a.x + 8.
                const std::uint8_t* corner = pixel(p, a.x + x / step * step, a.y + y / step * step);
                // At the corner itself source and destination are the same bytes, which memcpy
                // does not allow.
                std::memmove(p.data + static_cast<std::size_t>(py) * p.stride +
                                 static_cast<std::size_t>(px) * p.element,
                             corner, p.element);
            }
        }
    }
    return k_call_ok;
}

std::int32_t view_canvas(card_memory& memory, const void* canvas, plane* out) {
    const picture::canvas c = picture::read_canvas(canvas);
    plane p;
    p.width = c.width;
    p.height = c.height;
    p.stride = c.stride == 0 ? c.width : c.stride;
    if (c.width == 0 || c.height == 0 || c.width > k_largest_side || c.height > k_largest_side ||
        p.stride < c.width) {
        return k_call_invalid;
    }
    // As for a picture plane, the last row needs only its width.
    p.data = memory.range(c.address, std::uint64_t{p.stride} * (p.height - 1) + p.width);
    if (p.data == nullptr) {
        return k_call_bad_address;
    }
    *out = p;
    return k_call_ok;
}

void draw_line(const plane& luma, std::int32_t x0, std::int32_t y0, std::int32_t x1,
               std::int32_t y1, std::uint8_t value) {
    const std::int32_t dx = std::abs(x1 - x0);
    const std::int32_t dy = -std::abs(y1 - y0);
    const std::int32_t sx = x0 < x1 ? 1 : -1;
    const std::int32_t sy = y0 < y1 ? 1 : -1;
    // Bresenham's line for all directions: dy is held negative, and error tells which axis is due
    // a step. From (0, 0) to (3, 1) it starts at 3 - 1 = 2 and visits (0, 0), (1, 0), (2, 1), (3,
    // 1).
    std::int32_t error = dx + dy;
    for (;;) {
        // Points off the plane are skipped but still walked, so the visible part keeps the slope
        // of the full line.
        if (x0 >= 0 && y0 >= 0 && static_cast<std::uint32_t>(x0) < luma.width &&
            static_cast<std::uint32_t>(y0) < luma.height) {
            luma.data[static_cast<std::size_t>(y0) * luma.stride + x0] = value;
        }
        if (x0 == x1 && y0 == y1) {
            return;
        }
        // Both tests must use the error from before this step; a diagonal move is both of them
        // passing.
        const std::int32_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void draw_border(const plane& luma, const area& rect, std::uint32_t thickness, std::uint8_t value) {
    // Added in 64 bits so that a large rectangle is clamped instead of wrapping. A rectangle that
    // starts beyond the plane leaves the loops empty.
    const std::uint32_t right =
        std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, luma.width);
    const std::uint32_t bottom =
        std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, luma.height);
    for (std::uint32_t y = rect.y; y < bottom; ++y) {
        for (std::uint32_t x = rect.x; x < right; ++x) {
            // Distances are measured to the uncut rectangle, so a side beyond the plane is not
            // redrawn at the plane's edge: with x 90, width 20 and a plane 100 wide, no right
            // border appears unless thickness exceeds 10. A thickness of 0 draws nothing, and one
            // of at least half the shorter side fills the rectangle.
            const bool edge = x - rect.x < thickness || y - rect.y < thickness ||
                              rect.x + rect.width - 1 - x < thickness ||
                              rect.y + rect.height - 1 - y < thickness;
            if (edge) {
                luma.data[static_cast<std::size_t>(y) * luma.stride + x] = value;
            }
        }
    }
}

}  // namespace tirm::sim::card_detail
