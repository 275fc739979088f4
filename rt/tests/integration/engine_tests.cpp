// The NPU engine through the C interface against a simulated card: set-up,
// models from card memory and from files, IO information, IO objects and runs
// whose outputs are checked byte for byte, and bad models, bad arguments and
// bad answers. The card's bandwidth test needs a P2P group (p2p_tests).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tirm/sim/model.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_rt.h"

namespace tirm::rt::integration::engine_tests {
namespace {

using tirm::test::card_buffer;
using tirm::test::pattern;

namespace model = ::tirm::sim::model;
using bytes = std::vector<std::uint8_t>;

constexpr tirmrtStatus k_nil = 0x80300702;
constexpr tirmrtStatus k_invalid = 0x80300703;
constexpr tirmrtStatus k_unsupported = 0x80300704;
constexpr tirmrtStatus k_decode = 0x80300709;
// Returned when the request reached the card and the card refused it, whereas k_nil and k_invalid
// come from argument checks and k_decode from an answer that could not be read.
constexpr tirmrtStatus k_card = 0x8030070c;
constexpr tirmrtStatus k_no_entry = 0x80300781;
constexpr tirmrtStatus k_load_failed = 0x8030050c;
constexpr tirmrtStatus k_no_context = 0x80300284;
constexpr char k_version[] = "1.8.0-beta 3f2a9c1d";

// One input of 1x224x224x3 bytes, one output of 1000 floats.
model::description classifier() {
    model::description d;
    d.compiler_version = k_version;
    d.cmm_size = 20618160;
    d.seed = 0x5EED;
    // The byte size is stated apart from the dimensions and has to agree with them: 1 x 224 x 224
    // x 3 = 150528 at one byte each, and below 1 x 1000 floats of 4 bytes = 4000.
    d.inputs = {{"data", model::k_layout_nhwc, model::k_type_uint8, {{150528, {1, 224, 224, 3}}}}};
    d.outputs = {{"prob", model::k_layout_none, model::k_type_fp32, {{4000, {1, 1000}}}}};
    return d;
}

// Two inputs of one name, three outputs, three shape groups; one output has
// more dimensions than the caller's record holds.
model::description detector() {
    model::description d;
    d.compiler_version = "2.0.0 00c0ffee";
    d.model_type = 2;
    d.sys_size = 1 << 20;
    d.cmm_size = 3 << 20;
    d.seed = 99;
    // Makes one shape for each of the three groups, with the byte size repeated as its only
    // dimension. For the float tensors that dimension is therefore bytes and not elements: boxes
    // in group 0 has size 16 and dims {16}.
    auto group_sizes = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        return std::vector<model::shape>{{a, {a}}, {b, {b}}, {c, {c}}};
    };
    d.inputs = {{"frame", model::k_layout_nhwc, model::k_type_uint8, group_sizes(64, 256, 1024)},
                {"frame", model::k_layout_none, model::k_type_fp32, group_sizes(4, 4, 4)}};
    d.outputs = {{"boxes", model::k_layout_none, model::k_type_fp32, group_sizes(16, 32, 48)},
                 {"scores", model::k_layout_none, model::k_type_fp32, group_sizes(8, 8, 8)},
                 {"deep", model::k_layout_none, model::k_type_uint8, group_sizes(2, 2, 2)}};
    // Only the dimensions grow to 40, the size stays at 2 bytes. Index 31 is the last one that
    // fits a record of 32, so one odd value there shows both where the list is cut and how a wide
    // number is narrowed.
    d.outputs[2].shapes[0].dims.assign(40, 1);
    d.outputs[2].shapes[0].dims[31] = 0x100000007;  // reaches the caller cut to 32 bits
    return d;
}

// A folder of model files, removed at the end of the scope.
class model_files {
  public:
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder. Within one process the name repeats, so the destructor has to clear the folder
    // before the next test makes its own.
    model_files()
        : folder_(std::filesystem::path(::testing::TempDir()) /
                  ("engine_models_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~model_files() { std::filesystem::remove_all(folder_); }
    std::string write(const char* name, const bytes& content) const {
        const std::string path = (folder_ / name).string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete when its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return path;
    }
    std::string folder() const { return folder_.string(); }

  private:
    std::filesystem::path folder_;
};

class engine_card : public one_card {
  protected:
    // The device has to be set before the engine is started on it, and TearDown undoes both in
    // reverse. TearDown expects the finalize to succeed, so a test that finalizes the engine
    // itself starts it again before it ends.
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
        ASSERT_EQ(tirmrtEngineInit(TIRM_VNPU_ENABLE), TIRM_SUCC);
    }
    void TearDown() override {
        EXPECT_EQ(tirmrtEngineFinalize(), TIRM_SUCC);
        EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
        one_card::TearDown();
    }

    // Loads an image through card memory freed right after the load.
    static std::uint64_t load(const bytes& image) {
        card_buffer copy(image);
        // Stays 0 when the load fails without writing it. The tests take 0 as no model, and the
        // calls on a single model refuse it as an argument.
        std::uint64_t id = 0;
        EXPECT_EQ(tirmrtEngineLoadFromMem(copy.get(), image.size(), &id), TIRM_SUCC);
        return id;
    }
    static tirmrtEngineIOInfo io_info(std::uint64_t id) {
        tirmrtEngineIOInfo info = nullptr;
        EXPECT_EQ(tirmrtEngineGetIOInfo(id, &info), TIRM_SUCC);
        return info;
    }
    // The memory that every loaded model needs together.
    static std::uint64_t loaded_cmm() {
        // Model id 0 asks for the total over the loaded models, although most other calls refuse
        // that id. Both values start at 1 so that an expected 0 must have been written by the
        // call.
        std::uint64_t sys = 1;
        std::uint64_t cmm = 1;
        EXPECT_EQ(tirmrtEngineGetUsageFromModelId(0, &sys, &cmm), TIRM_SUCC);
        return cmm;
    }
};

TEST_F(engine_card, InitKindsReadBackAsSet) {
    // The first round runs on the engine that SetUp already started, so an init over a running
    // engine must succeed and replace the kind. Later rounds start from a finalized engine.
    for (tirmrtEngineVNpuKind kind = 0; kind <= 3; ++kind) {
        ASSERT_EQ(tirmrtEngineInit(kind), TIRM_SUCC);
        // Not one of the kinds set here, so a read that succeeds without writing fails the
        // comparison.
        tirmrtEngineVNpuKind got = 0xFFFFFFFF;
        ASSERT_EQ(tirmrtEngineGetVNpuKind(&got), TIRM_SUCC);
        EXPECT_EQ(got, kind);
        EXPECT_EQ(tirmrtEngineFinalize(), TIRM_SUCC);
    }
    EXPECT_EQ(tirmrtEngineInit(TIRM_VNPU_ENABLE), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineGetVNpuKind(nullptr), k_nil);
    // A kind the card does not know is the card's refusal.
    EXPECT_EQ(tirmrtEngineInit(9), k_card);
}

TEST_F(engine_card, ArgumentChecksAnswerWithoutReachingTheCard) {
    std::uint64_t id = 0;
    std::uint32_t set = 5;
    tirmrtEngineModelType type = 0;
    tirmrtEngineP2pBwResult bw{};
    int some = 0;
    // The address of a plain host integer, neither an image nor an IO object. Each row that passes
    // it has another bad argument, so the row is refused for that one and the address is not used.
    void* image = &some;
    // The rows also fix the order of the checks. Context affinity 3 is in range and gets
    // k_unsupported, while 9 is out of range and gets k_invalid, so the range is looked at first.
    // The status for a null result differs between sisters: k_invalid for the queries on an image
    // in memory, k_nil for those on a file. A bandwidth size of 0 counts as k_nil, a mode of 0 as
    // k_invalid.
    const struct {
        const char* what;
        tirmrtStatus got;
        tirmrtStatus expected;
    } cases[] = {
        {"affinity 0", tirmrtEngineSetAffinity(1, 0), k_invalid},
        {"affinity 8", tirmrtEngineSetAffinity(1, 8), k_invalid},
        {"affinity of model 0", tirmrtEngineSetAffinity(0, 1), k_invalid},
        {"context affinity 3", tirmrtEngineSetContextAffinity(1, 1, 3), k_unsupported},
        {"context affinity 9", tirmrtEngineSetContextAffinity(1, 1, 9), k_invalid},
        {"get context affinity", tirmrtEngineGetContextAffinity(1, 1, &set), k_unsupported},
        {"context affinity of context 0", tirmrtEngineGetContextAffinity(1, 0, &set), k_invalid},
        {"get affinity into null", tirmrtEngineGetAffinity(1, nullptr), k_nil},
        {"context of model 0", tirmrtEngineCreateContext(0, &id), k_invalid},
        {"unload 0", tirmrtEngineUnload(0), k_invalid},
        {"load from null", tirmrtEngineLoadFromMem(nullptr, 16, &id), k_invalid},
        {"load size 0", tirmrtEngineLoadFromMem(image, 0, &id), k_invalid},
        {"load into null", tirmrtEngineLoadFromMem(image, 16, nullptr), k_nil},
        {"load null path", tirmrtEngineLoadFromFile(nullptr, &id), k_nil},
        {"image type into null", tirmrtEngineGetModelTypeFromMem(image, 16, nullptr), k_invalid},
        {"file type into null", tirmrtEngineGetModelType("m", nullptr), k_nil},
        {"image usage into null", tirmrtEngineGetUsageFromMem(image, 16, nullptr, &id), k_invalid},
        {"file usage into null", tirmrtEngineGetUsage("m", &id, nullptr), k_nil},
        {"type of model 0", tirmrtEngineGetModelTypeFromModelId(0, &type), k_invalid},
        {"io info of model 0", tirmrtEngineGetIOInfo(0, nullptr), k_invalid},
        {"run model 0", tirmrtEngineExecute(0, 1, 0, image), k_invalid},
        {"run context 0", tirmrtEngineExecute(1, 0, 0, image), k_invalid},
        {"run without io", tirmrtEngineExecuteAsync(1, 1, 0, nullptr, nullptr), k_nil},
        {"bandwidth into null", tirmrtEngineP2pBwTest(nullptr, 1, 1), k_nil},
        {"bandwidth mode 0", tirmrtEngineP2pBwTest(&bw, 0, 1), k_invalid},
        {"bandwidth size 0", tirmrtEngineP2pBwTest(&bw, 1, 0), k_nil},
    };
    const std::uint64_t answers = card_state(1).answers;
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    // The rows above passed these two as results. A refused call must leave them as they were, 5
    // and 0.
    EXPECT_EQ(set, 5u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(tirmrtEngineGetModelCompilerVersion(0), nullptr);
    EXPECT_EQ(card_state(1).answers, answers);
}

TEST_F(engine_card, ModelLoadedFromCardMemoryAnswersItsQueries) {
    const std::uint64_t id = load(model::build(classifier(), 4096));
    ASSERT_NE(id, 0u);
    // 9 is not a type this model has, and sys below starts at 1 while 0 is expected: both start
    // wrong on purpose, so that success without a written result is noticed.
    tirmrtEngineModelType type = 9;
    EXPECT_EQ(tirmrtEngineGetModelTypeFromModelId(id, &type), TIRM_SUCC);
    EXPECT_EQ(type, static_cast<tirmrtEngineModelType>(TIRM_MODEL_TYPE_1CORE));
    const char* version = tirmrtEngineGetModelCompilerVersion(id);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, k_version);
    std::uint64_t sys = 1;
    std::uint64_t cmm = 0;
    EXPECT_EQ(tirmrtEngineGetUsageFromModelId(id, &sys, &cmm), TIRM_SUCC);
    // The classifier description sets no sys_size, so the card reports 0 for it and the full
    // cmm_size beside it.
    EXPECT_EQ(sys, 0u);
    EXPECT_EQ(cmm, 20618160u);
    std::uint32_t set = 0;
    EXPECT_EQ(tirmrtEngineGetAffinity(id, &set), TIRM_SUCC);
    // A freshly loaded model has affinity 7, the highest value the argument check lets through.
    // The loop below ends on 7 again and so leaves the model as it was loaded.
    EXPECT_EQ(set, 7u);
    for (std::uint32_t wanted : {1u, 6u, 7u}) {
        EXPECT_EQ(tirmrtEngineSetAffinity(id, wanted), TIRM_SUCC);
        EXPECT_EQ(tirmrtEngineGetAffinity(id, &set), TIRM_SUCC);
        EXPECT_EQ(set, wanted);
    }
    std::uint64_t context = 0;
    EXPECT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    EXPECT_NE(context, 0u);
    // Unloading ends the model's contexts too.
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
    // Reset because the earlier query left the real type here. After the unload the id is unknown
    // to the card, so the query fails and 9 has to stay, and a second unload is refused in the
    // same way.
    type = 9;
    EXPECT_EQ(tirmrtEngineGetModelTypeFromModelId(id, &type), k_card);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ(tirmrtEngineUnload(id), k_card);
}

TEST_F(engine_card, CompilerVersionIsCutAndBelongsToTheThread) {
    model::description d = classifier();
    d.compiler_version.assign(300, 'v');
    // Marks the last character that should survive. Of 300 characters 255 are kept, index 0 to
    // 254, so an x at the end of the result shows that the cut falls exactly there and not one
    // place earlier.
    d.compiler_version[254] = 'x';
    const std::uint64_t long_id = load(model::build(d));
    const std::uint64_t short_id = load(model::build(classifier()));
    const char* first = tirmrtEngineGetModelCompilerVersion(long_id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::strlen(first), 255u);
    EXPECT_EQ(first[254], 'x');
    const char* second = tirmrtEngineGetModelCompilerVersion(short_id);
    // Both calls return the same address: the second version overwrites the first in the thread's
    // buffer. A caller that needs a version beyond its next call on that thread has to copy it.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, k_version);
    EXPECT_EQ(tirmrtEngineUnload(long_id), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(short_id), TIRM_SUCC);
}

TEST_F(engine_card, ModelFilesLoadAndBadOnesReleaseEverything) {
    model_files files;
    const std::string good = files.write("good.tmmodel", model::build(classifier(), 100000));
    bytes garbled = model::build(classifier());
    // One flipped byte leaves the length right, so the file is read and copied like a good one and
    // it takes the card to find the damage.
    garbled[70] ^= 0xFF;
    // Taken before the good load, so the comparisons below cover that load as well: card memory
    // that was used to bring a file over has to be given back after success and after failure.
    const std::uint32_t allocations = card_state(1).allocations;
    std::uint64_t id = 0;
    ASSERT_EQ(tirmrtEngineLoadFromFile(good.c_str(), &id), TIRM_SUCC);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
    // The status shows how far a file came. A missing file and a directory are refused as bad
    // arguments, an empty file fails as a load, and files with content that is no valid model are
    // refused by the card.
    const struct {
        const char* what;
        std::string path;
        tirmrtStatus expected;
    } cases[] = {
        {"missing", files.folder() + "/none.tmmodel", k_invalid},
        {"directory", files.folder(), k_invalid},
        {"empty", files.write("empty.tmmodel", {}), k_load_failed},
        {"garbled", files.write("garbled.tmmodel", garbled), k_card},
        {"not a model", files.write("text.tmmodel", bytes(300, 'a')), k_card},
    };
    for (const auto& c : cases) {
        // Set again in each round, so a failing load that wrote an id, even 0, would be seen.
        id = 77;
        EXPECT_EQ(tirmrtEngineLoadFromFile(c.path.c_str(), &id), c.expected) << c.what;
        EXPECT_EQ(id, 77u) << c.what;
        EXPECT_EQ(card_state(1).allocations, allocations) << c.what;
    }
    // The failed loads returned no id, so the total over all models is the way to see that none of
    // them stayed on the card.
    EXPECT_EQ(loaded_cmm(), 0u);
}

TEST_F(engine_card, TemporaryLoadsAreAlwaysUnloaded) {
    model_files files;
    model::description d = detector();
    const bytes image = model::build(d);
    const std::string path = files.write("detector.tmmodel", image);
    tirmrtEngineModelType type = 0;
    EXPECT_EQ(tirmrtEngineGetModelType(path.c_str(), &type), TIRM_SUCC);
    EXPECT_EQ(type, 2u);
    std::uint64_t sys = 0;
    std::uint64_t cmm = 0;
    EXPECT_EQ(tirmrtEngineGetUsage(path.c_str(), &sys, &cmm), TIRM_SUCC);
    EXPECT_EQ(sys, d.sys_size);
    EXPECT_EQ(cmm, d.cmm_size);
    {
        card_buffer copy(image);
        // The query by path already left a 2 here. Without the reset the check below would pass
        // even if the query by memory wrote nothing.
        type = 0;
        EXPECT_EQ(tirmrtEngineGetModelTypeFromMem(copy.get(), image.size(), &type), TIRM_SUCC);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(tirmrtEngineGetUsageFromMem(copy.get(), image.size(), &sys, &cmm), TIRM_SUCC);
        EXPECT_EQ(cmm, d.cmm_size);
        // An image size that is not the image's own is refused by the card.
        EXPECT_EQ(tirmrtEngineGetModelTypeFromMem(copy.get(), image.size() - 1, &type),
                  k_load_failed);
    }
    // A missing file gives k_load_failed in this query, whereas tirmrtEngineLoadFromFile answers
    // k_invalid for one.
    EXPECT_EQ(tirmrtEngineGetModelType((path + ".missing").c_str(), &type), k_load_failed);
    // These queries load a model, ask it and unload it without showing the caller an id. One left
    // behind could not be unloaded by the caller, so the total must be back at 0, after the two
    // failed queries too.
    EXPECT_EQ(loaded_cmm(), 0u);
}

TEST_F(engine_card, IoInfoOfOneInputAndOneOutput) {
    const std::uint64_t id = load(model::build(classifier()));
    tirmrtEngineIOInfo info = io_info(id);
    ASSERT_NE(info, nullptr);
    // The description stays the caller's after the model is gone.
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineGetNumInputs(info), 1u);
    EXPECT_EQ(tirmrtEngineGetNumOutputs(info), 1u);
    std::int32_t groups = 0;
    EXPECT_EQ(tirmrtEngineGetShapeGroupsCount(info, &groups), TIRM_SUCC);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(tirmrtEngineGetInputSizeByIndex(info, 0, 0), 150528u);
    EXPECT_EQ(tirmrtEngineGetOutputSizeByIndex(info, 0, 0), 4000u);
    tirmrtEngineIODims dims{};
    EXPECT_EQ(tirmrtEngineGetInputDims(info, 0, 0, &dims), TIRM_SUCC);
    ASSERT_EQ(dims.dimCount, 4);
    // The record has room for more dimensions than are in use, so just the first dimCount entries
    // are compared.
    EXPECT_EQ((std::vector<int>(dims.dims, dims.dims + 4)), (std::vector<int>{1, 224, 224, 3}));
    EXPECT_EQ(tirmrtEngineGetOutputDims(info, 0, 0, &dims), TIRM_SUCC);
    EXPECT_EQ(dims.dimCount, 2);
    EXPECT_STREQ(tirmrtEngineGetInputNameByIndex(info, 0), "data");
    EXPECT_STREQ(tirmrtEngineGetOutputNameByIndex(info, 0), "prob");
    // Names come back as pointers, so an index past the end has no status to show, only null.
    EXPECT_EQ(tirmrtEngineGetOutputNameByIndex(info, 1), nullptr);
    std::uint32_t value = 0;
    EXPECT_EQ(tirmrtEngineGetInputDataType(info, 0, &value), TIRM_SUCC);
    EXPECT_EQ(value, model::k_type_uint8);
    EXPECT_EQ(tirmrtEngineGetInputDataLayout(info, 0, &value), TIRM_SUCC);
    EXPECT_EQ(value, model::k_layout_nhwc);
    // An output index past the end is k_invalid for type and layout, but k_no_entry for sizes and
    // dimensions further down.
    EXPECT_EQ(tirmrtEngineGetOutputDataType(info, 1, &value), k_invalid);
    EXPECT_EQ(tirmrtEngineGetOutputDataLayout(info, 0, nullptr), k_nil);
    EXPECT_EQ(tirmrtEngineGetInputIndexByName(info, "data"), 0);
    // Names are compared in full, so the prefix "dat" does not find "data". The index is a signed
    // 32-bit value in which a status turns up as a negative number; a caller has to test for that
    // before using it.
    EXPECT_EQ(tirmrtEngineGetInputIndexByName(info, "dat"), static_cast<std::int32_t>(k_invalid));
    EXPECT_EQ(tirmrtEngineGetOutputIndexByName(info, nullptr), static_cast<std::int32_t>(k_nil));
    // Failures in place of a size are the status widened with its sign.
    EXPECT_EQ(tirmrtEngineGetInputSizeByIndex(info, 0, 1), 0xFFFFFFFF80300781u);
    // The shape group comes before the tensor index in these calls. The line above asks for input
    // 1 of group 0, this one for output 0 of group 1; neither exists, and both give k_no_entry,
    // 0x80300781, with its sign bit spread over the upper half.
    EXPECT_EQ(tirmrtEngineGetOutputSizeByIndex(info, 1, 0), 0xFFFFFFFF80300781u);
    EXPECT_EQ(tirmrtEngineGetInputSizeByIndex(nullptr, 0, 0), 0xFFFFFFFF80300702u);
    EXPECT_EQ(tirmrtEngineGetInputDims(info, 1, 0, &dims), k_no_entry);
    EXPECT_EQ(tirmrtEngineGetInputDims(info, 0, 0, nullptr), k_nil);
    // The status takes the place of the count. A loop that ran up to it unchecked would go round
    // more than two billion times.
    EXPECT_EQ(tirmrtEngineGetNumInputs(nullptr), k_nil);
    EXPECT_EQ(tirmrtEngineGetShapeGroupsCount(info, nullptr), k_nil);
    EXPECT_EQ(tirmrtEngineDestroyIOInfo(info), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineDestroyIOInfo(nullptr), k_nil);
}

TEST_F(engine_card, IoInfoOfSeveralShapeGroups) {
    const model::description d = detector();
    const std::uint64_t id = load(model::build(d));
    tirmrtEngineIOInfo info = io_info(id);
    ASSERT_NE(info, nullptr);
    std::int32_t groups = 0;
    EXPECT_EQ(tirmrtEngineGetShapeGroupsCount(info, &groups), TIRM_SUCC);
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(tirmrtEngineGetNumOutputs(info), 3u);
    for (std::uint32_t g = 0; g < 3; ++g) {
        // Tensor 0 is used on both sides because its size differs in each group, 64, 256, 1024 and
        // 16, 32, 48. A mixed-up group would show, which it would not with scores, whose size is 8
        // throughout.
        EXPECT_EQ(tirmrtEngineGetInputSizeByIndex(info, g, 0), d.inputs[0].shapes[g].size);
        EXPECT_EQ(tirmrtEngineGetOutputSizeByIndex(info, g, 0), d.outputs[0].shapes[g].size);
    }
    // Group 3 is one past the last, as the three groups count from 0.
    EXPECT_EQ(tirmrtEngineGetInputSizeByIndex(info, 3, 0), 0xFFFFFFFF80300781u);
    // Of two inputs of one name, the first is found.
    EXPECT_EQ(tirmrtEngineGetInputIndexByName(info, "frame"), 0);
    EXPECT_EQ(tirmrtEngineGetOutputIndexByName(info, "scores"), 1);
    // 40 dimensions: the caller's record takes the first 32.
    tirmrtEngineIODims dims{};
    EXPECT_EQ(tirmrtEngineGetOutputDims(info, 0, 2, &dims), TIRM_SUCC);
    EXPECT_EQ(dims.dimCount, 32);
    EXPECT_EQ(dims.dims[31], 7);
    EXPECT_EQ(tirmrtEngineDestroyIOInfo(info), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

TEST_F(engine_card, IoObjectIsAHostTableOfBuffers) {
    const std::uint64_t id = load(model::build(detector()));
    tirmrtEngineIOInfo info = io_info(id);
    tirmrtEngineIO io = nullptr;
    ASSERT_EQ(tirmrtEngineCreateIO(info, &io), TIRM_SUCC);
    // The IO object must not lean on the description it was made from: the names and counts used
    // from here on are its own.
    EXPECT_EQ(tirmrtEngineDestroyIOInfo(info), TIRM_SUCC);
    // Made-up addresses. Binding stores the address and the size without touching the memory, and
    // this object is not run, so nothing has to exist there.
    auto* const a = reinterpret_cast<void*>(0x1000);
    auto* const b = reinterpret_cast<void*>(0x2000);
    void* got = a;
    std::uint64_t size = 1;
    // An output that was not bound yet is no error: the call succeeds and writes null and 0 over
    // the starting values. Index 3 in the next call is past the three outputs and is refused.
    EXPECT_EQ(tirmrtEngineGetOutputBufferByIndex(io, 2, &got, &size), TIRM_SUCC);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(tirmrtEngineGetOutputBufferByIndex(io, 3, &got, &size), k_invalid);
    EXPECT_EQ(tirmrtEngineGetInputBufferByIndex(io, 0, &got, nullptr), k_invalid);
    // A size of 0 is k_invalid and a null buffer k_nil. Neither changes input 1, which is bound
    // properly a few lines later.
    EXPECT_EQ(tirmrtEngineSetInputBufferByIndex(io, 1, a, 0), k_invalid);
    EXPECT_EQ(tirmrtEngineSetInputBufferByIndex(io, 1, nullptr, 4), k_nil);
    EXPECT_EQ(tirmrtEngineSetOutputBufferByName(io, "scores!", a, 8), k_invalid);
    EXPECT_EQ(tirmrtEngineSetOutputBufferByName(io, "scores", b, 8), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineSetInputBufferByIndex(io, 1, a, 4), TIRM_SUCC);
    // Bound by name and read by index: "scores" is output 1, so both ways have to reach the same
    // slot.
    EXPECT_EQ(tirmrtEngineGetOutputBufferByIndex(io, 1, &got, &size), TIRM_SUCC);
    EXPECT_EQ(got, b);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(tirmrtEngineGetInputBufferByName(io, "frame", &got, &size), TIRM_SUCC);
    EXPECT_EQ(got, nullptr);  // the first "frame" was never set
    EXPECT_EQ(tirmrtEngineGetInputBufferByIndex(io, 1, &got, &size), TIRM_SUCC);
    EXPECT_EQ(got, a);
    EXPECT_EQ(tirmrtEngineSetDynamicBatchSize(nullptr, 1), k_nil);
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineDestroyIO(nullptr), k_nil);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

// IO information and IO objects that were never issued, or that were destroyed,
// are refused by every call as null ones are, with a line that names them; none
// is followed.
TEST_F(engine_card, UnknownIoHandlesAreRefused) {
    const std::uint64_t id = load(model::build(classifier()));
    tirmrtEngineIOInfo destroyed_info = io_info(id);
    tirmrtEngineIO destroyed_io = nullptr;
    ASSERT_EQ(tirmrtEngineCreateIO(destroyed_info, &destroyed_io), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineDestroyIO(destroyed_io), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineDestroyIOInfo(destroyed_info), TIRM_SUCC);
    // Readable memory of 128 zero bytes that is no handle. A null check lets it through, so the
    // refusal has to come from a lookup among the handles that were issued.
    std::uint64_t never_issued[16] = {};

    constexpr std::uint64_t k_nil_size = 0xFFFFFFFF80300702u;
    // Brings 32-bit results, signed or not, to one type for the table. Going through uint32_t
    // drops the sign, so an index of 0x80300702 as a negative number becomes plain 0x80300702 and
    // equals k_nil. The size getters return 64 bits already and are compared with k_nil_size
    // instead.
    const auto status = [](auto result) {
        return std::uint64_t{static_cast<std::uint32_t>(result)};
    };
    std::uint32_t value = 0;
    std::int32_t count = 0;
    tirmrtEngineIODims dims{};
    tirmrtEngineIO made = nullptr;
    // Serves the set calls as an argument and the get calls as a result. The check after the loop
    // can thus tell whether a refused get call wrote to it.
    void* buffer = reinterpret_cast<void*>(0x1000);
    std::uint64_t size = 0;
    struct row {
        const char* function;
        const char* name;  // the handle's name in the line
        std::function<std::uint64_t(void*)> call;
        std::uint64_t expected;
    };
    // Every row is called with both handles. The two name getters return a pointer, which is
    // turned into 1 for a name and 0 for null, so their expected value is 0. The second column is
    // the parameter's name as the log prints it, and it is "info" for tirmrtEngineCreateIO where
    // its sisters have "ioInfo".
    const row rows[] = {
        {"tirmrtEngineGetNumInputs", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetNumInputs(h)); }, k_nil},
        {"tirmrtEngineGetNumOutputs", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetNumOutputs(h)); }, k_nil},
        {"tirmrtEngineGetShapeGroupsCount", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetShapeGroupsCount(h, &count)); }, k_nil},
        {"tirmrtEngineGetInputNameByIndex", "ioInfo",
         [&](void* h) { return std::uint64_t{tirmrtEngineGetInputNameByIndex(h, 0) != nullptr}; },
         0},
        {"tirmrtEngineGetOutputNameByIndex", "ioInfo",
         [&](void* h) { return std::uint64_t{tirmrtEngineGetOutputNameByIndex(h, 0) != nullptr}; },
         0},
        {"tirmrtEngineGetInputIndexByName", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetInputIndexByName(h, "data")); }, k_nil},
        {"tirmrtEngineGetOutputIndexByName", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetOutputIndexByName(h, "prob")); }, k_nil},
        {"tirmrtEngineGetInputDataType", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetInputDataType(h, 0, &value)); }, k_nil},
        {"tirmrtEngineGetOutputDataType", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetOutputDataType(h, 0, &value)); }, k_nil},
        {"tirmrtEngineGetInputDataLayout", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetInputDataLayout(h, 0, &value)); }, k_nil},
        {"tirmrtEngineGetOutputDataLayout", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetOutputDataLayout(h, 0, &value)); }, k_nil},
        {"tirmrtEngineGetInputSizeByIndex", "ioInfo",
         [&](void* h) { return tirmrtEngineGetInputSizeByIndex(h, 0, 0); }, k_nil_size},
        {"tirmrtEngineGetOutputSizeByIndex", "ioInfo",
         [&](void* h) { return tirmrtEngineGetOutputSizeByIndex(h, 0, 0); }, k_nil_size},
        {"tirmrtEngineGetInputDims", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetInputDims(h, 0, 0, &dims)); }, k_nil},
        {"tirmrtEngineGetOutputDims", "ioInfo",
         [&](void* h) { return status(tirmrtEngineGetOutputDims(h, 0, 0, &dims)); }, k_nil},
        {"tirmrtEngineCreateIO", "info",
         [&](void* h) { return status(tirmrtEngineCreateIO(h, &made)); }, k_nil},
        {"tirmrtEngineDestroyIOInfo", "ioInfo",
         [&](void* h) { return status(tirmrtEngineDestroyIOInfo(h)); }, k_nil},
        {"tirmrtEngineSetInputBufferByIndex", "io",
         [&](void* h) { return status(tirmrtEngineSetInputBufferByIndex(h, 0, buffer, 4)); },
         k_nil},
        {"tirmrtEngineSetOutputBufferByIndex", "io",
         [&](void* h) { return status(tirmrtEngineSetOutputBufferByIndex(h, 0, buffer, 4)); },
         k_nil},
        {"tirmrtEngineSetInputBufferByName", "io",
         [&](void* h) { return status(tirmrtEngineSetInputBufferByName(h, "data", buffer, 4)); },
         k_nil},
        {"tirmrtEngineSetOutputBufferByName", "io",
         [&](void* h) { return status(tirmrtEngineSetOutputBufferByName(h, "prob", buffer, 4)); },
         k_nil},
        {"tirmrtEngineGetInputBufferByIndex", "io",
         [&](void* h) { return status(tirmrtEngineGetInputBufferByIndex(h, 0, &buffer, &size)); },
         k_nil},
        {"tirmrtEngineGetOutputBufferByIndex", "io",
         [&](void* h) { return status(tirmrtEngineGetOutputBufferByIndex(h, 0, &buffer, &size)); },
         k_nil},
        {"tirmrtEngineGetInputBufferByName", "io",
         [&](void* h) {
             return status(tirmrtEngineGetInputBufferByName(h, "data", &buffer, &size));
         },
         k_nil},
        {"tirmrtEngineGetOutputBufferByName", "io",
         [&](void* h) {
             return status(tirmrtEngineGetOutputBufferByName(h, "prob", &buffer, &size));
         },
         k_nil},
        {"tirmrtEngineSetDynamicBatchSize", "io",
         [&](void* h) { return status(tirmrtEngineSetDynamicBatchSize(h, 1)); }, k_nil},
        {"tirmrtEngineExecute", "io",
         [&](void* h) { return status(tirmrtEngineExecute(id, 1, 0, h)); }, k_nil},
        {"tirmrtEngineExecuteAsync", "io",
         [&](void* h) { return status(tirmrtEngineExecuteAsync(id, 1, 0, h, nullptr)); }, k_nil},
        {"tirmrtEngineDestroyIO", "io", [&](void* h) { return status(tirmrtEngineDestroyIO(h)); },
         k_nil},
    };
    for (const row& r : rows) {
        // The whole name has to match: "io" rows take the destroyed IO object, while "ioInfo" and
        // "info" rows both take the destroyed description.
        void* const destroyed = std::strcmp(r.name, "io") == 0 ? destroyed_io : destroyed_info;
        // The cast gives both entries the type void*, without which the list would have no common
        // element type.
        for (void* const handle : {static_cast<void*>(never_issued), destroyed}) {
            // A new capture for each call, so that a line logged for an earlier row or handle
            // cannot satisfy this check.
            tirm::test::log_capture log;
            EXPECT_EQ(r.call(handle), r.expected) << r.function;
            EXPECT_TRUE(
                log.has("engine", r.function, fmt::format("Unknown {}({}).", r.name, handle)))
                << r.function;
        }
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(buffer, reinterpret_cast<void*>(0x1000));
    // The run rows used this real model id with a bad IO object. The model has to be still there
    // and unload normally.
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

// A model with its card buffers bound to an IO object.
struct bound_run {
    // Prepares everything for one shape group: inputs filled and copied to the card, outputs given
    // room, and the expected outputs worked out on the host from the same input bytes. The
    // expected outputs come last because they need all inputs.
    bound_run(const model::description& d, std::uint32_t group) {
        for (std::size_t i = 0; i < d.inputs.size(); ++i) {
            // The seed is i + 1, so two inputs differ in content and a swap of them would change
            // the outputs.
            inputs.push_back(
                pattern(d.inputs[i].shapes[group].size, static_cast<std::uint8_t>(i + 1)));
            input_buffers.push_back(std::make_unique<card_buffer>(inputs.back()));
        }
        for (const model::tensor& t : d.outputs) {
            output_buffers.push_back(std::make_unique<card_buffer>(t.shapes[group].size));
        }
        expected = model::expected_outputs(d, group, inputs);
    }
    // Binds the buffers in the model's order.
    void bind(tirmrtEngineIO io) const {
        for (std::uint32_t i = 0; i < input_buffers.size(); ++i) {
            EXPECT_EQ(tirmrtEngineSetInputBufferByIndex(io, i, input_buffers[i]->get(),
                                                        input_buffers[i]->size()),
                      TIRM_SUCC);
        }
        for (std::uint32_t o = 0; o < output_buffers.size(); ++o) {
            EXPECT_EQ(tirmrtEngineSetOutputBufferByIndex(io, o, output_buffers[o]->get(),
                                                         output_buffers[o]->size()),
                      TIRM_SUCC);
        }
    }
    std::vector<bytes> outputs() const {
        std::vector<bytes> out;
        for (const auto& b : output_buffers) {
            out.push_back(b->read());
        }
        return out;
    }

    std::vector<bytes> inputs;
    std::vector<std::unique_ptr<card_buffer>> input_buffers;
    // Held through pointers so that a growing vector moves the pointers and not the buffers, each
    // of which owns a piece of card memory.
    std::vector<std::unique_ptr<card_buffer>> output_buffers;
    std::vector<bytes> expected;
};

tirmrtEngineIO make_io(std::uint64_t id) {
    tirmrtEngineIOInfo info = nullptr;
    EXPECT_EQ(tirmrtEngineGetIOInfo(id, &info), TIRM_SUCC);
    tirmrtEngineIO io = nullptr;
    EXPECT_EQ(tirmrtEngineCreateIO(info, &io), TIRM_SUCC);
    // The IO object stands on its own from here, so the description can go at once. The caller
    // owns the returned object and has to destroy it.
    tirmrtEngineDestroyIOInfo(info);
    return io;
}

TEST_F(engine_card, ExecuteWritesTheExactOutputs) {
    const model::description d = classifier();
    const std::uint64_t id = load(model::build(d));
    std::uint64_t context = 0;
    ASSERT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    bound_run run(d, 0);
    tirmrtEngineIO io = make_io(id);
    run.bind(io);
    // This call returns when the run is over, so the outputs can be read without a stream or a
    // wait.
    ASSERT_EQ(tirmrtEngineExecute(id, context, 0, io), TIRM_SUCC);
    EXPECT_EQ(run.outputs(), run.expected);
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    // The context is not destroyed by a call of its own, as it ends with its model.
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

TEST_F(engine_card, ExecuteRunsTheShapeGroupNamed) {
    const model::description d = detector();
    const std::uint64_t id = load(model::build(d));
    std::uint64_t context = 0;
    ASSERT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    tirmrtEngineIO io = make_io(id);
    // Goes from the larger group to the smaller on one IO object and one context, so nothing of
    // the first run, such as its buffer sizes, may carry over.
    for (std::uint32_t group : {2u, 1u}) {
        SCOPED_TRACE(group);
        bound_run run(d, group);
        // Replaces every binding. The buffers of the round before were freed with their bound_run,
        // so a slot left over would point at card memory that is gone.
        run.bind(io);
        ASSERT_EQ(tirmrtEngineExecute(id, context, group, io), TIRM_SUCC);
        EXPECT_EQ(run.outputs(), run.expected);
    }
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

TEST_F(engine_card, RunsTheCardRefusesLeaveTheOutputsAlone) {
    const model::description d = detector();
    const std::uint64_t id = load(model::build(d));
    const std::uint64_t other = load(model::build(classifier()));
    std::uint64_t context = 0;
    std::uint64_t other_context = 0;
    ASSERT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineCreateContext(other, &other_context), TIRM_SUCC);
    bound_run run(d, 1);
    tirmrtEngineIO io = make_io(id);
    run.bind(io);
    // Read before the first run, so the later comparison shows whether a refused run wrote even
    // one byte.
    const std::vector<bytes> before = run.outputs();
    // The output buffer of group 1 is too small for group 2.
    EXPECT_EQ(tirmrtEngineExecute(id, context, 2, io), k_card);
    EXPECT_EQ(tirmrtEngineExecute(id, context, 3, io), k_card);
    EXPECT_EQ(tirmrtEngineExecute(id, other_context, 1, io), k_card);
    // The batch size is merely stored in the IO object, so setting it succeeds and the run is what
    // fails. Setting 0 afterwards takes it back, as the good run at the end shows.
    EXPECT_EQ(tirmrtEngineSetDynamicBatchSize(io, 4), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineExecute(id, context, 1, io), k_card);
    EXPECT_EQ(tirmrtEngineSetDynamicBatchSize(io, 0), TIRM_SUCC);
    // The size of 32 is right for group 1 and the address is not. The host takes it without a
    // check, and it is the card that turns the run down.
    EXPECT_EQ(tirmrtEngineSetOutputBufferByIndex(io, 0, reinterpret_cast<void*>(0x10), 32),
              TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineExecute(id, context, 1, io), k_card);
    EXPECT_EQ(run.outputs(), before);
    EXPECT_EQ(tirmrtEngineFinalize(), TIRM_SUCC);
    // Puts the real buffer back in output 0. Now the finalized engine is the one reason left for
    // the refusal in the next line.
    run.bind(io);
    EXPECT_EQ(tirmrtEngineExecute(id, context, 1, io), k_card);
    EXPECT_EQ(tirmrtEngineInit(TIRM_VNPU_ENABLE), TIRM_SUCC);
    // The ids from before the finalize still work, so the model and its context outlast a finalize
    // and a new init of the engine.
    EXPECT_EQ(tirmrtEngineExecute(id, context, 1, io), TIRM_SUCC);
    EXPECT_EQ(run.outputs(), run.expected);
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(other), TIRM_SUCC);
}

TEST_F(engine_card, QueuedRunsAreDoneWhenTheirStreamIs) {
    const model::description d = classifier();
    const std::uint64_t id = load(model::build(d));
    std::uint64_t context = 0;
    ASSERT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    bound_run run(d, 0);
    tirmrtEngineIO io = make_io(id);
    run.bind(io);
    ASSERT_EQ(tirmrtEngineExecuteAsync(id, context, 0, io, stream), TIRM_SUCC);
    // The request holds its own copy of the buffers.
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    // The queued call returns once the request is sent. The outputs may be read only after the
    // stream has finished, and the buffers of run must live until then.
    ASSERT_EQ(tirmrtSynchronizeStream(stream), TIRM_SUCC);
    EXPECT_EQ(run.outputs(), run.expected);
    // A run the card refuses is still sent successfully.
    io = make_io(id);
    // The context id is far from the one that was issued. Success here says no more than that the
    // request went out: a refusal by the card does not reach the return value.
    EXPECT_EQ(tirmrtEngineExecuteAsync(id, context + 1000, 0, io, nullptr), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineDestroyIO(io), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

TEST_F(engine_card, ThreadsSharingAContextRunOneAfterTheOther) {
    const model::description d = detector();
    const std::uint64_t id = load(model::build(d));
    std::uint64_t context = 0;
    ASSERT_EQ(tirmrtEngineCreateContext(id, &context), TIRM_SUCC);
    tirmrtContext current = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&current), TIRM_SUCC);
    constexpr int k_threads = 3;
    constexpr int k_runs = 10;
    std::vector<std::unique_ptr<bound_run>> runs;
    std::vector<tirmrtEngineIO> ios;
    for (int t = 0; t < k_threads; ++t) {
        // Thread t runs shape group t with buffers and an IO object of its own, so the context is
        // all that the threads share. The groups differ in size and the expected outputs follow
        // the group, so runs that got mixed up would show in the bytes.
        runs.push_back(std::make_unique<bound_run>(d, static_cast<std::uint32_t>(t)));
        ios.push_back(make_io(id));
        runs.back()->bind(ios.back());
    }
    // One slot for each thread, written by that thread alone and read after the join, so no lock
    // is needed.
    std::vector<int> failures(k_threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            // The current context belongs to a thread. A new one starts without any, and its runs
            // would fail with k_no_context.
            tirmrtSetCurrentContext(current);
            for (int i = 0; i < k_runs; ++i) {
                // Adds 1 for each run that failed. The checks themselves wait for the main thread,
                // so the workers just count.
                failures[t] += tirmrtEngineExecute(id, context, static_cast<std::uint32_t>(t),
                                                   ios[t]) != TIRM_SUCC;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < k_threads; ++t) {
        EXPECT_EQ(failures[t], 0);
        // The buffers hold what the last of the ten runs left, so this checks the final state,
        // while the counter covers the runs before it.
        EXPECT_EQ(runs[t]->outputs(), runs[t]->expected);
        EXPECT_EQ(tirmrtEngineDestroyIO(ios[t]), TIRM_SUCC);
    }
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

TEST_F(engine_card, BadAnswersFailTheCallAndWriteNothing) {
    const std::uint64_t id = load(model::build(classifier()));
    // An answer of another API without the fields the request needs.
    sim::card::fault other;
    other.kind = sim::card::fault_kind::corrupt_api;
    ASSERT_TRUE(sim::card::set_fault(1, other));
    std::uint64_t context = 5;
    EXPECT_EQ(tirmrtEngineCreateContext(id, &context), k_decode);
    // Still the starting value: a failed call must not leave something in the result that looks
    // like a context id.
    EXPECT_EQ(context, 5u);
    sim::card::fault cut;
    cut.kind = sim::card::fault_kind::truncate;
    // At 40 bytes the cut answer is still matched to the waiting call and fails when it is
    // decoded. The card fault tests show that one cut to 28 bytes is not taken as an answer and
    // ends in a time-out.
    cut.length = 40;
    ASSERT_TRUE(sim::card::set_fault(1, cut));
    tirmrtEngineIOInfo info = nullptr;
    EXPECT_EQ(tirmrtEngineGetIOInfo(id, &info), k_decode);
    EXPECT_EQ(info, nullptr);
    // Each fault was for one answer, so this request is served normally. Its success also shows
    // that the two bad answers harmed neither the connection nor the loaded model.
    EXPECT_EQ(tirmrtEngineUnload(id), TIRM_SUCC);
}

// A card whose link goes down: no engine state to finalise afterwards.
class engine_link : public one_card {
  protected:
    // Starts no engine and adds no TearDown: the finalize in engine_card expects success, which it
    // could not get from a card whose link is gone.
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    }
};

TEST_F(engine_link, LostLinkEndsACallThatWaitsWithoutLimit) {
    sim::card::fault lost;
    lost.kind = sim::card::fault_kind::lose_link;
    ASSERT_TRUE(sim::card::set_fault(1, lost));
    tirmrtEngineVNpuKind kind = 3;
    // Without the lost link ending it, this call would wait for ever, as it has no time-out of its
    // own. The result keeps its starting value of 3.
    EXPECT_EQ(tirmrtEngineGetVNpuKind(&kind), 0x8030040cu);
    EXPECT_EQ(kind, 3u);
}

TEST_F(engine_card, ThreadWithoutContextSendsNothing) {
    const std::uint64_t answers = card_state(1).answers;
    tirmrtStatus status = 0;
    tirmrtEngineVNpuKind kind = 0;
    // Joined in the same statement, so the thread is done with status and kind before they are
    // read. It sets no device and no context, and what the main thread set does not carry over to
    // it.
    std::thread([&] { status = tirmrtEngineGetVNpuKind(&kind); }).join();
    EXPECT_EQ(status, k_no_context);
    // An unchanged count of answers shows that the call was refused on the host before anything
    // went to the card.
    EXPECT_EQ(card_state(1).answers, answers);
}

}  // namespace
}  // namespace tirm::rt::integration::engine_tests
