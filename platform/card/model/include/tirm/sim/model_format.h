#pragma once

// The model images that the simulated card's NPU engine loads, and the one
// computation every simulated model runs, so that a program can compute the
// exact outputs of a run.
//
// An image describes a model the way a compiled model does for its users (the
// names, data types, layouts, sizes and dimensions of its inputs and outputs
// in every shape group, the system and card memory it needs, the version text
// of the compiler that made it and its model type), and carries a seed for the
// computation. The runtime's IO description gives everything but the seed,
// which a program reads from the image (read_le(image, k_seed_offset, 4)).
//
// Image layout, little-endian, fields packed without padding:
//
//   offset  size  field
//        0     8  magic "TSIMMDL\0"
//        8     4  format version, k_format_version
//       12     4  table length T: bytes from offset 0 to the end of the checksum
//       16     8  image size: the whole image, T included (at least T)
//       24     4  seed
//       28     1  model type
//       29     3  reserved, 0
//       32     8  system memory the model needs, in bytes
//       40     8  card memory the model needs, in bytes
//       48     4  shape group count G, 1 to k_max_groups
//       52     4  input count, 1 to k_max_tensors
//       56     4  output count, 1 to k_max_tensors
//       60     4  version text length V, 0 to k_max_text
//       64     V  version text (no zero byte)
//   then each input, then each output:
//              4  name length L, 1 to k_max_text
//              L  name (no zero byte)
//              1  layout, 0 to k_max_layout
//              1  data type, 0 to k_max_data_type
//              2  reserved, 0
//   and for each of the G groups:
//              8  buffer size in bytes
//              4  dimension count D, 0 to k_max_dims
//            8*D  dimensions
//   then       4  checksum: FNV-1a (32-bit) of bytes [0, T - 4)
//   then the body: image size - T bytes that nothing reads (they stand for the
//   weights of a model and give an image the size a test wants).
//
// Computation of one run in group g: X is the concatenation of the first
// size(g) bytes of every input, in input order, N its length, and h the 32-bit
// FNV-1a of X (fnv1a below). Byte k of output o (both 0-based) is
// output_byte(seed, h, X, N, o, k):
//     (N > 0 ? X[k mod N] : 0) XOR low byte of mix(seed ^ (o * 0x9E3779B9) ^ (k * 0x85EBCA6B) ^ h)
// with every product taken modulo 2^32 (k cut to 32 bits first) and
//     mix(x): x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15; x *= 0x846CA68B; x ^= x >> 16.
// Every output byte depends on every input byte through h.

#include <cstddef>
#include <cstdint>

namespace tirm::sim::model {

inline constexpr char k_magic[8] = {'T', 'S', 'I', 'M', 'M', 'D', 'L', '\0'};
inline constexpr std::uint32_t k_format_version = 1;
inline constexpr std::uint32_t k_max_groups = 64;
inline constexpr std::uint32_t k_max_tensors = 256;
inline constexpr std::uint32_t k_max_text = 1024;
inline constexpr std::uint32_t k_max_dims = 64;
inline constexpr std::uint8_t k_max_layout = 2;      // NONE 0, NCHW 1, NHWC 2
inline constexpr std::uint8_t k_max_data_type = 15;  // INT4 0 ... FP64 15
// Table length of an image without tensors and text.
inline constexpr std::uint32_t k_fixed_size = 68;
// Offsets of the fixed fields read on their own, and the checksum's size.
inline constexpr std::size_t k_table_length_offset = 12;
inline constexpr std::size_t k_image_size_offset = 16;
inline constexpr std::size_t k_seed_offset = 24;
inline constexpr std::size_t k_checksum_size = 4;

// Values of the data types and layouts used most.
inline constexpr std::uint8_t k_layout_none = 0;
inline constexpr std::uint8_t k_layout_nhwc = 2;
inline constexpr std::uint8_t k_type_uint8 = 3;
inline constexpr std::uint8_t k_type_fp32 = 14;

// The little-endian value of the `width` bytes (1 to 8) at bytes + offset.
constexpr std::uint64_t read_le(const std::uint8_t* bytes, std::size_t offset, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return v;
}

inline constexpr std::uint32_t k_fnv_basis = 0x811C9DC5;
inline constexpr std::uint32_t k_fnv_prime = 0x01000193;

// The 32-bit FNV-1a of `size` bytes, continued from h.
constexpr std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size,
                              std::uint32_t h = k_fnv_basis) {
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * k_fnv_prime;
    }
    return h;
}

constexpr std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352D;
    x ^= x >> 15;
    x *= 0x846CA68B;
    x ^= x >> 16;
    return x;
}

// Byte k of output o of a run of a model with that seed, on the n bytes of X
// at x whose FNV-1a is h.
constexpr std::uint8_t output_byte(std::uint32_t seed, std::uint32_t h, const std::uint8_t* x,
                                   std::uint64_t n, std::uint32_t o, std::uint64_t k) {
    const std::uint32_t m =
        mix(seed ^ (o * 0x9E3779B9u) ^ (static_cast<std::uint32_t>(k) * 0x85EBCA6Bu) ^ h);
    const std::uint8_t v = n == 0 ? 0 : x[static_cast<std::size_t>(k % n)];
    return static_cast<std::uint8_t>(v ^ (m & 0xFF));
}

}  // namespace tirm::sim::model
