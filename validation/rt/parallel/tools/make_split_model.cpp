// Writes the split model that the tensor-parallel program's checks run and
// the reference files of its verify folders:
//
//   make_split_model <dir> <ranks> <folder>[:mismatch]...
//
// <dir>/split_model_<r>.tmodel is rank r's part for r below <ranks>: every
// rank reads the same input "data" and writes two outputs of its own,
// "rank<r>_out0" and "rank<r>_out1", in two shape groups. Each <dir>/<folder>
// gets input/data.bin and output/<output>.bin with the group-0 run's exact
// bytes; with ":mismatch" the first byte of rank 0's first output differs
// while its second output still matches.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tirm/sim/model.h"

namespace fs = std::filesystem;
namespace model = tirm::sim::model;

namespace {

model::tensor make_tensor(const std::string& name, std::uint8_t type, std::uint64_t elem_bytes,
                          std::uint64_t elems) {
    model::tensor t;
    t.name = name;
    t.data_type = type;
    // Group g holds a batch of g + 1.
    for (std::uint64_t batch = 1; batch <= 2; ++batch) {
        t.shapes.push_back(model::shape{batch * elems * elem_bytes, {batch, elems}});
    }
    return t;
}

model::description rank_model(std::uint32_t rank) {
    model::description d;
    d.compiler_version = "1.0-split 0000000" + std::to_string(rank);
    d.cmm_size = 1 << 20;
    d.seed = 0x51D0 + rank;
    d.inputs.push_back(make_tensor("data", model::k_type_uint8, 1, 1024));
    const std::string prefix = "rank" + std::to_string(rank) + "_out";
    d.outputs.push_back(make_tensor(prefix + "0", model::k_type_fp32, 4, 128));
    d.outputs.push_back(make_tensor(prefix + "1", model::k_type_uint8, 1, 256));
    return d;
}

std::vector<std::uint8_t> input_data() {
    std::vector<std::uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return data;
}

bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: make_split_model <dir> <ranks> <folder>[:mismatch]...\n";
        return 2;
    }
    const fs::path dir = argv[1];
    const std::uint32_t ranks = static_cast<std::uint32_t>(std::stoul(argv[2]));
    fs::create_directories(dir);
    const std::vector<std::uint8_t> input = input_data();
    std::vector<std::vector<std::vector<std::uint8_t>>> outputs;
    for (std::uint32_t r = 0; r < ranks; ++r) {
        const model::description d = rank_model(r);
        const std::vector<std::uint8_t> image = model::build(d);
        outputs.push_back(model::expected_outputs(d, 0, {input}));
        if (image.empty() || outputs.back().size() != d.outputs.size() ||
            !write_file(dir / ("split_model_" + std::to_string(r) + ".tmodel"), image)) {
            std::cerr << "cannot make the model of rank " << r << "\n";
            return 1;
        }
    }
    for (int a = 3; a < argc; ++a) {
        std::string folder = argv[a];
        const std::string mark = ":mismatch";
        const bool mismatch = folder.size() > mark.size() &&
                              folder.compare(folder.size() - mark.size(), mark.size(), mark) == 0;
        if (mismatch) {
            folder.resize(folder.size() - mark.size());
        }
        const fs::path verify = dir / folder;
        fs::create_directories(verify / "input");
        fs::create_directories(verify / "output");
        if (!write_file(verify / "input" / "data.bin", input)) {
            return 1;
        }
        for (std::uint32_t r = 0; r < ranks; ++r) {
            for (std::size_t o = 0; o < outputs[r].size(); ++o) {
                std::vector<std::uint8_t> reference = outputs[r][o];
                if (mismatch && r == 0 && o == 0) {
                    reference[0] ^= 0xFF;
                }
                const std::string name = "rank" + std::to_string(r) + "_out" + std::to_string(o);
                if (!write_file(verify / "output" / (name + ".bin"), reference)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}
