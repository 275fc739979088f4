#pragma once

// The images, blocks and buffers of one IVE operator call, opened in card
// memory. Opening checks a description against what the operator accepts (its
// formats, sizes that do not exceed the engine's) and every plane against the
// live allocations, all in 64 bits; the first refusal is logged with the
// operator's name and kept as the call's return code, and every later check
// of the call fails at once.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "tirm/sim/ive_layout.h"

namespace tirm::sim::card_detail {

class card_memory;

// One plane in card memory: height rows of width elements of element bytes.
struct ive_plane {
    std::uint8_t* bytes = nullptr;
    std::uint64_t row_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t element = 0;

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return bytes + y * row_bytes + std::uint64_t{x} * element;
    }
};

// An image in card memory.
struct ive_image {
    std::uint32_t type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    std::array<ive_plane, 2> plane{};

    // The pixel (x, y) of a one-plane image, read and written as its type
    // holds it; a written value saturates to the type's range.
    std::int64_t get(std::uint32_t x, std::uint32_t y) const;
    void put(std::uint32_t x, std::uint32_t y, std::int64_t value) const;
};

// The engine's largest image side; it bounds the work and the scratch memory
// of one call.
inline constexpr std::uint32_t k_ive_max_side = 4096;
// The most pixels the crop family writes, and multiply-adds a matrix
// multiplication makes, in one call.
inline constexpr std::uint64_t k_ive_max_work = std::uint64_t{1} << 28;

class ive_call {
  public:
    ive_call(card_memory& memory, std::uint32_t card, const char* op)
        : memory_(memory), card_(card), op_(op) {}

    // An image of one of the formats; what names it in a refusal's line.
    bool image(const ive::image& d, std::initializer_list<std::uint32_t> types, const char* what,
               ive_image* out);
    // The luma and the chroma images of a split semi-planar image, as one
    // 4:2:0 image: the luma one plane of 8-bit pixels, the chroma one plane of
    // the luma's width in bytes and half its height.
    bool split_yuv(const ive::image& luma, const ive::image& chroma, const char* what,
                   ive_image* out);
    // The bytes of a block or a buffer.
    bool block(const ive::data& d, const char* what, ive_plane* out);
    bool buffer(const ive::memory& d, std::uint64_t least, const char* what, std::uint8_t** out);
    // size bytes at address.
    bool bytes(std::uint64_t address, std::uint64_t size, const char* what, std::uint8_t** out);
    // The sizes of two images agree.
    bool same_size(const ive_image& a, const ive_image& b, const char* what);
    // True when holds; otherwise the call is refused as invalid with the line.
    bool check(bool holds, const char* what);

    std::int32_t rc() const { return rc_; }
    bool ok() const { return rc_ == 0; }

  private:
    bool plane(std::uint64_t phy, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
               std::uint32_t element, const char* what, ive_plane* out);
    bool refuse(std::int32_t rc, const char* what, const char* why);

    card_memory& memory_;
    const std::uint32_t card_;
    const char* const op_;
    std::int32_t rc_ = 0;
};

}  // namespace tirm::sim::card_detail
