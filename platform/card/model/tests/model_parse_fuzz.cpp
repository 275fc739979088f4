// Any bytes, sealed so that the checksum lets them through to the tables, are
// read without leaving them; what parses is run when its buffers are small.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tirm/sim/model.h"

namespace model = tirm::sim::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    model::seal(image);
    model::description d;
    if (!model::parse(image.data(), image.size(), &d)) {
        return 0;
    }
    constexpr std::uint64_t k_small = 1 << 16;
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const model::tensor& t : d.inputs) {
        if (t.shapes[0].size > k_small) {
            return 0;
        }
        inputs.emplace_back(static_cast<std::size_t>(t.shapes[0].size), 0x5A);
    }
    for (const model::tensor& t : d.outputs) {
        if (t.shapes[0].size > k_small) {
            return 0;
        }
    }
    model::expected_outputs(d, 0, inputs);
    return 0;
}
