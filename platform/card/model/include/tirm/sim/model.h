#pragma once

// The model images that the simulated card's NPU engine loads, and the
// computation it runs on them.
//
// An image describes a model the way a compiled model does for its users (the
// names, data types, layouts, sizes and dimensions of its inputs and outputs
// in every shape group, the system and card memory it needs, the version text
// of the compiler that made it and its model type), and carries a seed for the
// one computation every simulated model runs, so that a test can compute the
// exact outputs of a run.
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
// FNV-1a of X (offset basis 0x811C9DC5, prime 0x01000193). Byte k of output o
// (both 0-based) is
//     (N > 0 ? X[k mod N] : 0) XOR low byte of mix(seed ^ (o * 0x9E3779B9) ^ (k * 0x85EBCA6B) ^ h)
// with every product taken modulo 2^32 (k cut to 32 bits first) and
//     mix(x): x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15; x *= 0x846CA68B; x ^= x >> 16.
// Every output byte depends on every input byte through h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Values of the data types and layouts used most.
inline constexpr std::uint8_t k_layout_none = 0;
inline constexpr std::uint8_t k_layout_nhwc = 2;
inline constexpr std::uint8_t k_type_uint8 = 3;
inline constexpr std::uint8_t k_type_fp32 = 14;

// One input or output in one shape group.
struct shape {
    std::uint64_t size = 0;  // bytes of the buffer it needs
    std::vector<std::uint64_t> dims;
};

// One input or output of a model.
struct tensor {
    std::string name;
    std::uint8_t layout = k_layout_none;
    std::uint8_t data_type = k_type_uint8;
    std::vector<shape> shapes;  // one per shape group
};

struct description {
    std::string compiler_version;
    std::uint8_t model_type = 0;
    std::uint64_t sys_size = 0;
    std::uint64_t cmm_size = 0;
    std::uint32_t seed = 0;
    std::vector<tensor> inputs;
    std::vector<tensor> outputs;

    // The number of shape groups: that of the first input (every tensor has
    // as many in an image that parses); 0 without inputs.
    std::uint32_t groups() const;
};

// Builds the image of a model, with a body of `body` bytes after the tables
// (filled from the seed). Empty when the description breaks a limit of the
// layout (an empty or over-long name, a tensor whose group count differs,
// no input or no output, too many dimensions ...).
std::vector<std::uint8_t> build(const description& d, std::uint64_t body = 0);

// Writes the image size field (the vector's size) and the checksum of an image
// whose table length field is set: the builder's last step, and the way a test
// makes an image whose tables say what it wants. False, with nothing written,
// when the vector is too short or the table length does not fit it.
bool seal(std::vector<std::uint8_t>& image);

// Reads an image of `size` bytes. Every field is checked against the limits
// above and against the bytes there are; a false return (with the reason in
// *why when it is given) leaves *out unchanged. Nothing is read outside
// [data, data + size).
bool parse(const void* data, std::size_t size, description* out, std::string* why = nullptr);

struct input_view {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};
struct output_view {
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// Runs the model in group `group`: reads size(group) bytes of every input and
// writes size(group) bytes of every output. False, with nothing written, when
// the group does not exist, the buffer counts differ from the model's, or a
// buffer is smaller than its size in the group. Inputs and outputs may
// overlap: the inputs are read whole before an output is written.
bool compute(const description& d, std::uint32_t group, const std::vector<input_view>& inputs,
             const std::vector<output_view>& outputs);

// The outputs of a run on host buffers, as compute makes them; empty when
// compute refuses the run.
std::vector<std::vector<std::uint8_t>> expected_outputs(
    const description& d, std::uint32_t group,
    const std::vector<std::vector<std::uint8_t>>& inputs);

}  // namespace tirm::sim::model
