// Runs a model on the NPU engine of card 1, once synchronously and once on a
// stream of its own, and checks every output byte against the computation the
// simulated card makes (tirm/sim/model_format.h):
//
//   tirm_npu_engine [model file]
//
// Without an argument it runs the model that the SDK installs with the
// simulated card (share/tirm/models/npu_example.tmodel), whose path the build
// gives as TIRM_EXAMPLE_MODEL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tirm/sim/model_format.h"
#include "tirm_rt.h"

#ifndef TIRM_EXAMPLE_MODEL
#define TIRM_EXAMPLE_MODEL nullptr
#endif

namespace model = tirm::sim::model;

// Stops the runtime and leaves main: when a call returns a status other than
// TIRM_SUCC, or when a check does not hold.
#define FAIL(...)                          \
    do {                                   \
        std::fprintf(stderr, __VA_ARGS__); \
        tirmFinalize();                    \
        return 1;                          \
    } while (0)
#define CHECK(call)                                     \
    do {                                                \
        const tirmrtStatus status = (call);             \
        if (status != TIRM_SUCC) {                      \
            FAIL("%s failed: 0x%08x\n", #call, status); \
        }                                               \
    } while (0)
#define CHECK_THAT(condition)                       \
    do {                                            \
        if (!(condition)) {                         \
            FAIL("check failed: %s\n", #condition); \
        }                                           \
    } while (0)

// The shape group the runs use.
constexpr std::uint32_t k_group = 0;

// One input or output: its name, its card buffer and its bytes (an input's
// bytes are those sent to the card, an output's those the run must write).
struct tensor {
    const char* name = nullptr;
    void* card = nullptr;
    std::vector<std::uint8_t> bytes;
};

// The bytes of a file; none when it cannot be read.
std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "name (size bytes)" of each, separated by commas.
std::string names_and_sizes(const std::vector<tensor>& list) {
    std::string text;
    for (const tensor& t : list) {
        text += (text.empty() ? "" : ", ") + std::string(t.name) + " (" +
                std::to_string(t.bytes.size()) + " bytes)";
    }
    return text;
}

int main(int argc, char* argv[]) {
    const char* path = argc > 1 ? argv[1] : TIRM_EXAMPLE_MODEL;
    if (path == nullptr || argc > 2) {
        std::fprintf(stderr, "usage: %s [model file]\n", argv[0]);
        return 2;
    }
    // The seed of the model's computation: the image carries it, the IO
    // description does not.
    const std::vector<std::uint8_t> image = read_file(path);
    if (image.size() < model::k_fixed_size) {
        std::fprintf(stderr, "%s is not a model image\n", path);
        return 1;
    }
    const auto seed =
        static_cast<std::uint32_t>(model::read_le(image.data(), model::k_seed_offset, 4));

    CHECK(tirmInit(nullptr));
    CHECK(tirmrtSetDevice(1));
    CHECK(tirmrtEngineInit(TIRM_VNPU_DISABLE));
    std::uint64_t model_id = 0;
    CHECK(tirmrtEngineLoadFromFile(path, &model_id));
    std::uint64_t context_id = 0;
    CHECK(tirmrtEngineCreateContext(model_id, &context_id));
    tirmrtEngineIOInfo info = nullptr;
    CHECK(tirmrtEngineGetIOInfo(model_id, &info));
    std::int32_t groups = 0;
    CHECK(tirmrtEngineGetShapeGroupsCount(info, &groups));
    CHECK_THAT(groups > static_cast<std::int32_t>(k_group));
    tirmrtEngineIO io = nullptr;
    CHECK(tirmrtEngineCreateIO(info, &io));

    // Each input holds a pattern of its own. X, what every output byte is
    // computed from, is the inputs' bytes one after the other.
    std::vector<tensor> inputs(tirmrtEngineGetNumInputs(info));
    std::vector<std::uint8_t> x;
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
        tensor& t = inputs[i];
        t.name = tirmrtEngineGetInputNameByIndex(info, i);
        // A failed size query answers its status widened with its sign.
        const std::uint64_t size = tirmrtEngineGetInputSizeByIndex(info, k_group, i);
        CHECK_THAT(t.name != nullptr && static_cast<std::int64_t>(size) > 0);
        t.bytes.resize(size);
        for (std::size_t b = 0; b < t.bytes.size(); ++b) {
            t.bytes[b] = static_cast<std::uint8_t>(b * 7 + i);
        }
        CHECK(tirmrtMalloc(&t.card, size, TIRM_MEM_MALLOC_NORMAL_ONLY));
        CHECK(tirmrtMemcpy(t.card, t.bytes.data(), size, TIRM_MEMCPY_HOST_TO_DEVICE));
        CHECK(tirmrtEngineSetInputBufferByIndex(io, i, t.card, size));
        x.insert(x.end(), t.bytes.begin(), t.bytes.end());
    }
    const std::uint32_t h = model::fnv1a(x.data(), x.size());
    std::vector<tensor> outputs(tirmrtEngineGetNumOutputs(info));
    for (std::uint32_t o = 0; o < outputs.size(); ++o) {
        tensor& t = outputs[o];
        t.name = tirmrtEngineGetOutputNameByIndex(info, o);
        const std::uint64_t size = tirmrtEngineGetOutputSizeByIndex(info, k_group, o);
        CHECK_THAT(t.name != nullptr && static_cast<std::int64_t>(size) > 0);
        t.bytes.resize(size);
        for (std::uint64_t k = 0; k < size; ++k) {
            t.bytes[k] = model::output_byte(seed, h, x.data(), x.size(), o, k);
        }
        CHECK(tirmrtMalloc(&t.card, size, TIRM_MEM_MALLOC_NORMAL_ONLY));
        CHECK(tirmrtEngineSetOutputBufferByIndex(io, o, t.card, size));
    }

    // Two runs, each into cleared outputs that are then read back: one that
    // returns when the outputs are written, one sent on a stream and waited
    // for with the stream.
    tirmrtStream stream = nullptr;
    CHECK(tirmrtCreateStream(&stream));
    std::size_t wrong = 0;
    for (const bool on_stream : {false, true}) {
        for (const tensor& t : outputs) {
            CHECK(tirmrtMemset(t.card, 0, t.bytes.size()));
        }
        if (on_stream) {
            CHECK(tirmrtEngineExecuteAsync(model_id, context_id, k_group, io, stream));
            CHECK(tirmrtSynchronizeStream(stream));
        } else {
            CHECK(tirmrtEngineExecute(model_id, context_id, k_group, io));
        }
        for (const tensor& t : outputs) {
            std::vector<std::uint8_t> got(t.bytes.size());
            CHECK(tirmrtMemcpy(got.data(), t.card, got.size(), TIRM_MEMCPY_DEVICE_TO_HOST));
            std::size_t differ = 0;
            for (std::size_t k = 0; k < got.size(); ++k) {
                differ += got[k] != t.bytes[k] ? 1 : 0;
            }
            if (differ != 0) {
                std::fprintf(stderr, "%s run: %zu of the %zu bytes of output %s differ\n",
                             on_stream ? "stream" : "synchronous", differ, got.size(), t.name);
            }
            wrong += differ;
        }
    }

    const std::string shapes = names_and_sizes(inputs) + " -> " + names_and_sizes(outputs);
    std::printf("card 1 ran %s, %s, synchronously and on a stream: %s\n", path, shapes.c_str(),
                wrong == 0 ? "every output byte as expected" : "outputs differ");

    for (const std::vector<tensor>* list : {&inputs, &outputs}) {
        for (const tensor& t : *list) {
            CHECK(tirmrtFree(t.card));
        }
    }
    CHECK(tirmrtDestroyStream(stream));
    CHECK(tirmrtEngineDestroyIO(io));
    CHECK(tirmrtEngineDestroyIOInfo(info));
    CHECK(tirmrtEngineUnload(model_id));
    CHECK(tirmrtEngineFinalize());
    CHECK(tirmrtResetDevice(1));
    return tirmFinalize() == TIRM_SUCC && wrong == 0 ? 0 : 1;
}
