#pragma once

// The engine's IO records on the wire: the IO meta records the card's answers
// carry (one per input or output of a shape group) and the IO buffer entries
// a run call carries to the card. Fields are little-endian.

#include <cstdint>

namespace tirm::pkg::engine_io {

// IO meta record: byte offsets of its fields (32-bit each; shape and strides
// hold max_dims values), and its sizes.
namespace meta_record {
inline constexpr std::uint32_t layout = 0;
inline constexpr std::uint32_t memory_type = 4;
inline constexpr std::uint32_t data_type = 8;
inline constexpr std::uint32_t extra = 12;
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint32_t dims = 20;
inline constexpr std::uint32_t shape = 24;
inline constexpr std::uint32_t strides = 56;
inline constexpr std::uint32_t name = 88;
inline constexpr std::uint32_t max_dims = 8;
// The extra field of a record without extra data.
inline constexpr std::uint32_t no_extra = 0xFFFFFFFF;
// A record is base_size bytes, longer in steps of size_step when its name
// needs the room.
inline constexpr std::uint32_t base_size = 152;
inline constexpr std::uint32_t size_step = 8;
// The smallest record that holds every field: the name needs its terminating zero.
inline constexpr std::uint32_t min_size = name + 1;
}  // namespace meta_record

// IO buffer entry: 64-bit words (indexes below), the strides sign-extended,
// zero beyond the stride count.
namespace buffer_entry {
inline constexpr std::uint32_t phy = 0;
inline constexpr std::uint32_t vir = 1;
inline constexpr std::uint32_t size = 2;
inline constexpr std::uint32_t stride_count = 3;
inline constexpr std::uint32_t strides = 4;
inline constexpr std::uint32_t max_strides = 8;
// Bytes of one entry.
inline constexpr std::uint32_t bytes = (strides + max_strides) * sizeof(std::uint64_t);
}  // namespace buffer_entry

}  // namespace tirm::pkg::engine_io
