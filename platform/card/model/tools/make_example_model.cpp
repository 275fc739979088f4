// Writes the model that the SDK installs for a first run of the NPU engine
// (share/tirm/models/npu_example.tmodel, examples/npu_engine):
//
//   tirm_make_example_model <output file>
//
// One shape group; the input "image" (8-bit, NHWC 1x16x16x3), the outputs
// "scores" (32-bit floats, 1x64) and "mask" (8-bit, NHWC 1x16x16x1).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "tirm/sim/model.h"

namespace model = tirm::sim::model;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    model::description d;
    d.compiler_version = "tirm-sim example 1.0";
    d.model_type = 0;  // one NPU core
    d.sys_size = 4096;
    d.cmm_size = 64 * 1024;
    d.seed = 0x1E55A9E1;
    d.inputs.push_back(
        {"image", model::k_layout_nhwc, model::k_type_uint8, {{16 * 16 * 3, {1, 16, 16, 3}}}});
    d.outputs.push_back({"scores", model::k_layout_none, model::k_type_fp32, {{64 * 4, {1, 64}}}});
    d.outputs.push_back(
        {"mask", model::k_layout_nhwc, model::k_type_uint8, {{16 * 16, {1, 16, 16, 1}}}});
    const std::vector<std::uint8_t> image = model::build(d);
    if (image.empty()) {
        std::fprintf(stderr, "the example model breaks a limit of the format\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write the model to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
