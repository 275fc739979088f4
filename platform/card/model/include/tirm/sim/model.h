#pragma once

// The builder, the bounds-checked parser and the computation of the model
// images that the simulated card's NPU engine loads (their layout and the rule
// of a run's outputs: tirm/sim/model_format.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tirm/sim/model_format.h"

namespace tirm::sim::model {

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
// of the layout and against the bytes there are; a false return (with the
// reason in *why when it is given) leaves *out unchanged. Nothing is read
// outside [data, data + size).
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
