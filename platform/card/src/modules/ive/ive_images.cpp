/*
 * Turns the image, data and memory records of an ive call into bounds-checked pointers into card
 * memory, and reads and writes single elements through them. Each check on a record returns false
 * on refusal and leaves its return code in the call. Image and block records go through one stride
 * and range check, plain buffers through a size and range check. A multi-step check stops at its
 * first refusal, and the pointers it gives may be used only after it returned true.
 */
#include "modules/ive/ive_images.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "memory/memory.h"
#include "modules/params.h"
#include "tirm/log.h"

namespace tirm::sim::card_detail {
namespace {

// The planes of a format: bytes per element of each, and how many pixels one
// element of the second plane covers across and down.
struct format {
    std::uint32_t planes;
    std::uint32_t element[2];
    std::uint32_t across;
    std::uint32_t down;
};

// Leaves out untouched for a type it does not know. A format of one plane has 0 as its second
// element size and covers 1 by 1, so the divisibility test in image() passes for any size.
bool format_of(std::uint32_t type, format* out) {
    switch (type) {
        case ive::k_u8c1:
        case ive::k_s8c1:
            *out = {1, {1, 0}, 1, 1};
            return true;
        case ive::k_yuv420sp:
            *out = {2, {1, 2}, 2, 2};
            return true;
        case ive::k_yuv422sp:
            *out = {2, {1, 2}, 2, 1};
            return true;
        case ive::k_u8c3_package:
            *out = {1, {3, 0}, 1, 1};
            return true;
        case ive::k_s16c1:
        case ive::k_u16c1:
            *out = {1, {2, 0}, 1, 1};
            return true;
        case ive::k_u32c1:
            *out = {1, {4, 0}, 1, 1};
            return true;
        case ive::k_u64c1:
            *out = {1, {8, 0}, 1, 1};
            return true;
        default:
            return false;
    }
}

// Copies through memcpy because nothing here checks that an address or stride is aligned to T.
template <typename T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Saturates instead of wrapping: as std::uint8_t, 300 is stored as 255 and -5 as 0.
template <typename T>
void store(std::uint8_t* p, std::int64_t v) {
    const auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    // The maximum of std::uint64_t does not fit the signed bounds of the clamp, so that type tops
    // out at 2^63 - 1.
    const std::int64_t hi = std::numeric_limits<T>::max() > std::numeric_limits<std::int64_t>::max()
                                ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(std::numeric_limits<T>::max());
    const T t = static_cast<T>(std::clamp(v, lo, hi));
    std::memcpy(p, &t, sizeof(t));
}

}  // namespace

std::int64_t ive_image::get(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = plane[0].at(x, y);
    switch (type) {
        case ive::k_s8c1:
            return load<std::int8_t>(p);
        case ive::k_s16c1:
            return load<std::int16_t>(p);
        case ive::k_u16c1:
            return load<std::uint16_t>(p);
        case ive::k_u32c1:
            return load<std::uint32_t>(p);
        case ive::k_u64c1:
            return static_cast<std::int64_t>(load<std::uint64_t>(p));
        // The remaining formats give one unsigned byte of the first plane.
        default:
            return *p;
    }
}

// Const because it changes card memory, not the image record.
void ive_image::put(std::uint32_t x, std::uint32_t y, std::int64_t value) const {
    std::uint8_t* p = plane[0].at(x, y);
    switch (type) {
        case ive::k_s8c1:
            store<std::int8_t>(p, value);
            return;
        case ive::k_s16c1:
            store<std::int16_t>(p, value);
            return;
        case ive::k_u16c1:
            store<std::uint16_t>(p, value);
            return;
        case ive::k_u32c1:
            store<std::uint32_t>(p, value);
            return;
        case ive::k_u64c1:
            store<std::uint64_t>(p, value);
            return;
        default:
            store<std::uint8_t>(p, value);
            return;
    }
}

// Always false, so that a check can log, set the code and fail in one return statement.
bool ive_call::refuse(std::int32_t rc, const char* what, const char* why) {
    TIRM_LOG_WARN("card", "card {}: ive {}: {} {}", card_, op_, what, why);
    rc_ = rc;
    return false;
}

// The caller computes holds before ok() is tested, so the condition must be harmless to evaluate
// even after an earlier refusal.
bool ive_call::check(bool holds, const char* what) {
    if (!ok()) {
        return false;
    }
    return holds || refuse(k_call_invalid, what, "made the operator refuse the call");
}

// Needs a height of at least 1, since height - 1 would wrap at 0; image() and block() refuse 0
// before they call it.
bool ive_call::plane(std::uint64_t phy, std::uint64_t stride, std::uint32_t width,
                     std::uint32_t height, std::uint32_t element, const char* what,
                     ive_plane* out) {
    const std::uint64_t row = std::uint64_t{width} * element;
    if (stride < row) {
        return refuse(k_call_invalid, what, "has a stride shorter than its rows");
    }
    // The last row needs no padding after it: 4 rows of 100 bytes at stride 128 take 128 * 3 + 100
    // = 484 bytes, not 512.
    std::uint8_t* bytes = memory_.range(phy, stride * (height - 1) + row);
    if (bytes == nullptr) {
        return refuse(k_call_bad_address, what, "is not in card memory");
    }
    *out = {bytes, stride, width, height, element};
    return true;
}

bool ive_call::image(const ive::image& d, std::initializer_list<std::uint32_t> types,
                     const char* what, ive_image* out) {
    if (!ok()) {
        return false;
    }
    format f{};
    if (std::find(types.begin(), types.end(), d.type) == types.end() || !format_of(d.type, &f)) {
        return refuse(k_call_invalid, what, "has a format the operator does not take");
    }
    // Comes after the format lookup, which supplies across and down. Divisibility keeps the second
    // plane's size exact and above 0.
    if (d.width == 0 || d.height == 0 || d.width > k_ive_max_side || d.height > k_ive_max_side ||
        d.width % f.across != 0 || d.height % f.down != 0) {
        return refuse(k_call_invalid, what, "has a size the engine does not take");
    }
    *out = {d.type, d.width, d.height, f.planes, {}};
    if (!plane(d.phy[0], d.stride[0], d.width, d.height, f.element[0], what, &out->plane[0])) {
        return false;
    }
    // The second plane is measured in elements: a 640 x 480 k_yuv420sp image has 320 x 240 of 2
    // bytes, so its stride must be at least 640.
    return f.planes == 1 || plane(d.phy[1], d.stride[1], d.width / f.across, d.height / f.down,
                                  f.element[1], what, &out->plane[1]);
}

bool ive_call::split_yuv(const ive::image& luma, const ive::image& chroma, const char* what,
                         ive_image* out) {
    ive_image y;
    ive_image uv;
    if (!image(luma, {ive::k_u8c1}, what, &y) || !image(chroma, {ive::k_u8c1}, what, &uv) ||
        !check(y.width % 2 == 0 && y.height % 2 == 0 && uv.width == y.width &&
                   uv.height == y.height / 2,
               what)) {
        return false;
    }
    // Two bytes become one element, so 640 elements of 1 byte turn into 320 of 2. The row keeps
    // its length in bytes, and the range already checked still holds.
    uv.plane[0].width /= 2;
    uv.plane[0].element = 2;
    *out = {ive::k_yuv420sp, y.width, y.height, 2, {y.plane[0], uv.plane[0]}};
    return true;
}

bool ive_call::block(const ive::data& d, const char* what, ive_plane* out) {
    if (!ok()) {
        return false;
    }
    if (d.width == 0 || d.height == 0 || d.width > k_ive_max_side || d.height > k_ive_max_side) {
        return refuse(k_call_invalid, what, "has a size the engine does not take");
    }
    return plane(d.phy, d.stride, d.width, d.height, 1, what, out);
}

bool ive_call::buffer(const ive::memory& d, std::uint64_t least, const char* what,
                      std::uint8_t** out) {
    if (!ok()) {
        return false;
    }
    // Only the first least bytes are range-checked, even when the record states a larger size.
    if (d.size < least) {
        return refuse(k_call_invalid, what, "is smaller than the operator writes");
    }
    return bytes(d.phy, least, what, out);
}

bool ive_call::bytes(std::uint64_t address, std::uint64_t size, const char* what,
                     std::uint8_t** out) {
    if (!ok()) {
        return false;
    }
    *out = memory_.range(address, size);
    return *out != nullptr || refuse(k_call_bad_address, what, "is not in card memory");
}

// Compares pixel dimensions alone; formats and strides may differ.
bool ive_call::same_size(const ive_image& a, const ive_image& b, const char* what) {
    return check(a.width == b.width && a.height == b.height, what);
}

}  // namespace tirm::sim::card_detail
