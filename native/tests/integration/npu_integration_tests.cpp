// The engine functions end to end against a simulated card: a model image made
// with the card's model builder is copied into card memory, loaded, described
// and run, and its outputs are compared with the computation the model defines.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/native.h"
#include "tirm/sim/card.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/driver.h"
#include "tirm/sim/model.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_npu.h"
#include "tirm_rt.h"

namespace {

using tirm::test::pattern;

using namespace tirm::sim::codes;

namespace model = tirm::sim::model;

constexpr std::int32_t k_card = 1;

using bytes = std::vector<std::uint8_t>;
using tirm::test::card_buffer;

model::description two_input_model() {
    model::description d;
    d.compiler_version = "model tools 2.1";
    d.model_type = 1;
    d.sys_size = 4096;
    d.cmm_size = 1 << 20;
    d.seed = 42;
    d.inputs = {{"image", model::k_layout_nhwc, model::k_type_uint8, {{48, {1, 4, 4, 3}}}},
                {"scale", model::k_layout_none, model::k_type_fp32, {{4, {1}}}}};
    d.outputs = {{"prob", model::k_layout_none, model::k_type_fp32, {{40, {1, 10}}}}};
    return d;
}

// Loads the model's image from the current context's card memory (freed again
// once loaded).
TM_ENGINE_HANDLE load(const model::description& d) {
    const bytes image = model::build(d, 256);
    EXPECT_FALSE(image.empty());
    card_buffer at(image.size());
    EXPECT_EQ(at.status(), TIRM_SUCC);
    EXPECT_EQ(tirmrtMemcpy(at.get(), image.data(), image.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
    const auto size = static_cast<std::uint32_t>(image.size());
    TM_ENGINE_MODEL_TYPE_T type = -1;
    EXPECT_EQ(TIRM_ENGINE_GetModelType(at.get(), size, &type), 0);
    EXPECT_EQ(type, d.model_type);
    TM_ENGINE_HANDLE handle = nullptr;
    TM_ENGINE_HANDLE_EXTRA_T extra{};
    extra.name = "test model";
    EXPECT_EQ(TIRM_ENGINE_CreateHandleV2(&handle, at.get(), size, &extra), 0);
    return handle;
}

class NpuIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        TM_ENGINE_NPU_ATTR_T attr{};
        ASSERT_EQ(TIRM_ENGINE_Init(&attr), 0);
    }
    void TearDown() override {
        EXPECT_EQ(TIRM_ENGINE_Deinit(), 0);
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }
};

TEST_F(NpuIntegration, ModelIsDescribedAndRunsWithTheExpectedOutput) {
    EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "simulated npu engine 1.0.0");
    const model::description d = two_input_model();
    TM_ENGINE_HANDLE handle = load(d);
    ASSERT_NE(handle, nullptr);

    TM_ENGINE_IO_INFO_T* info = nullptr;
    ASSERT_EQ(TIRM_ENGINE_GetIOInfo(handle, &info), 0);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->input_size, 2u);
    ASSERT_EQ(info->output_size, 1u);
    EXPECT_STREQ(info->inputs[0].name, "image");
    EXPECT_EQ(info->inputs[0].size, 48u);
    EXPECT_EQ(info->inputs[0].layout, model::k_layout_nhwc);
    ASSERT_EQ(info->inputs[0].shape_size, 4);
    EXPECT_EQ(info->inputs[0].shape[3], 3);
    EXPECT_STREQ(info->inputs[1].name, "scale");
    EXPECT_EQ(info->inputs[1].data_type, model::k_type_fp32);
    EXPECT_STREQ(info->outputs[0].name, "prob");
    EXPECT_EQ(info->outputs[0].size, 40u);
    std::uint32_t groups = 0;
    EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfoCount(handle, &groups), 0);
    EXPECT_EQ(groups, 1u);
    EXPECT_STREQ(TIRM_ENGINE_GetModelToolsVersion(handle), "model tools 2.1");

    TM_ENGINE_CONTEXT_T context = nullptr;
    ASSERT_EQ(TIRM_ENGINE_CreateContextV2(handle, &context), 0);

    const bytes image = pattern(48, 1);
    const bytes scale = pattern(4, 2);
    card_buffer in0(image.size());
    card_buffer in1(scale.size());
    card_buffer out0(40);
    ASSERT_EQ(tirmrtMemcpy(in0.get(), image.data(), image.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
    ASSERT_EQ(tirmrtMemcpy(in1.get(), scale.data(), scale.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
    std::int32_t strides[] = {48, 12, 3};
    TM_ENGINE_IO_BUFFER_T inputs[2] = {};
    inputs[0].phy = in0.phy();
    inputs[0].size = 48;
    inputs[0].strides = strides;
    inputs[0].stride_count = 3;
    inputs[1].phy = in1.phy();
    inputs[1].size = 4;
    TM_ENGINE_IO_BUFFER_T outputs[1] = {};
    outputs[0].phy = out0.phy();
    outputs[0].size = 40;
    TM_ENGINE_IO_T io{};
    io.inputs = inputs;
    io.input_size = 2;
    io.outputs = outputs;
    io.output_size = 1;
    ASSERT_EQ(TIRM_ENGINE_RunSyncV2(handle, context, &io), 0);

    bytes result(40);
    ASSERT_EQ(tirmrtMemcpy(result.data(), out0.get(), result.size(), TIRM_MEMCPY_DEVICE_TO_HOST),
              TIRM_SUCC);
    const auto expected = model::expected_outputs(d, 0, {image, scale});
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(result, expected[0]);

    // A buffer outside card memory is the card's to refuse.
    outputs[0].phy = 0x10;
    EXPECT_EQ(TIRM_ENGINE_RunSync(handle, &io), k_card_bad_address);

    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle), 0);
    TM_ENGINE_MODEL_TYPE_T type = 0;
    EXPECT_EQ(TIRM_ENGINE_GetHandleModelType(handle, &type), k_card_no_entry);
}

TEST_F(NpuIntegration, AffinityAndMemoryUsageOfALoadedModel) {
    const model::description d = two_input_model();
    TM_ENGINE_HANDLE handle = load(d);
    ASSERT_EQ(TIRM_ENGINE_SetAffinity(handle, 2), 0);
    TM_ENGINE_NPU_SET_T set = 0;
    EXPECT_EQ(TIRM_ENGINE_GetAffinity(handle, &set), 0);
    EXPECT_EQ(set, 2u);
    TM_ENGINE_CMM_INFO_T usage{};
    EXPECT_EQ(TIRM_ENGINE_GetCMMUsage(handle, &usage), 0);
    EXPECT_EQ(usage.total_size, d.cmm_size);
    TM_ENGINE_IO_INFO_T* info = nullptr;
    EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle, 1, &info), k_card_invalid);
    EXPECT_EQ(info, nullptr);
    TM_ENGINE_NPU_ATTR_T attr{};
    attr.hard_mode = 9;
    EXPECT_EQ(TIRM_ENGINE_GetVNPUAttr(&attr), 0);
    EXPECT_EQ(attr.hard_mode, 0u);
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle), 0);
}

// A model that shares no name with two_input_model, so that the IO
// information tells the two apart.
model::description depth_model() {
    model::description d;
    d.compiler_version = "model tools 3.0";
    d.model_type = 1;
    d.sys_size = 4096;
    d.cmm_size = 1 << 16;
    d.seed = 7;
    d.inputs = {{"depth", model::k_layout_none, model::k_type_uint8, {{16, {1, 16}}}}};
    d.outputs = {{"near", model::k_layout_none, model::k_type_uint8, {{16, {1, 16}}}},
                 {"far", model::k_layout_none, model::k_type_uint8, {{16, {1, 16}}}}};
    return d;
}

// Two cards started anew, so that each numbers its models from 1, each with
// its engine initialised; the calling thread is bound to card 1, whose
// default context is current.
class NpuTwoCards : public tirm::rt::integration::two_cards {
  protected:
    void SetUp() override {
        // The cards stop, and start again at the first tirmInit.
        tirm::sim::driver::instance().set_card_launcher(tirm::sim::card::start);
        tirm::rt::integration::two_cards::SetUp();
        open_cards();
    }
    void TearDown() override {
        for (const std::int32_t card : {1, 2}) {
            EXPECT_EQ(tirmrtResetDevice(card), TIRM_SUCC);
        }
        tirm::rt::integration::two_cards::TearDown();
    }

    // Card 2 is opened first: the first activation of a card makes its
    // default context current.
    static void open_cards() {
        for (const std::int32_t card : {2, 1}) {
            ASSERT_EQ(tirmrtSetDevice(card), TIRM_SUCC);
            TM_ENGINE_NPU_ATTR_T attr{};
            ASSERT_EQ(TIRM_ENGINE_Init(&attr), 0);
        }
    }
    // Calls go to the card from now on; the thread stays bound to the card it
    // was bound to (tirmrtGetDevice), so that only the current context names
    // the card a call goes to.
    static void use_card(std::int32_t card) {
        tirmrtContext context = nullptr;
        ASSERT_EQ(tirmrtGetDefaultContext(&context, card), TIRM_SUCC);
        ASSERT_EQ(tirmrtSetCurrentContext(context), TIRM_SUCC);
    }
    // The IO information of group 0 (whose record TIRM_ENGINE_GetIOInfo
    // shares), without that function's one-second wait.
    static TM_ENGINE_IO_INFO_T* io_info(TM_ENGINE_HANDLE handle) {
        TM_ENGINE_IO_INFO_T* info = nullptr;
        EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle, 0, &info), 0);
        return info;
    }
    static const char* first_input(const TM_ENGINE_IO_INFO_T* info) {
        return info != nullptr && info->input_size != 0 ? info->inputs[0].name : "";
    }
};

// Each card numbers its own models: the first model of each card has the same
// handle value, and each is described as its own card has it.
TEST_F(NpuTwoCards, EachCardsHandleIsDescribedByItsOwnModel) {
    const TM_ENGINE_HANDLE on_first = load(two_input_model());
    use_card(2);
    const TM_ENGINE_HANDLE on_second = load(depth_model());
    ASSERT_EQ(on_first, on_second) << "each card gives its first model the same handle";

    use_card(1);
    TM_ENGINE_IO_INFO_T* first = io_info(on_first);
    EXPECT_STREQ(first_input(first), "image");
    use_card(2);
    TM_ENGINE_IO_INFO_T* second = io_info(on_second);
    EXPECT_STREQ(first_input(second), "depth");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->output_size, 2u);

    // Card 2's handle goes; card 1's record stays as it was.
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(on_second), 0);
    use_card(1);
    EXPECT_EQ(io_info(on_first), first);
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(on_first), 0);
}

// A handle left undestroyed when the runtime stops: a later tirmInit asking
// for fewer cards stops card 2, and the next one asking for two starts it
// anew, numbering its models from 1 again. Its new model, given the value of
// the earlier handle, is described as it is, not as the earlier model was.
TEST_F(NpuTwoCards, AHandleValueGivenAgainByACardStartedAnewIsDescribedAfresh) {
    use_card(2);
    const TM_ENGINE_HANDLE earlier = load(two_input_model());
    EXPECT_STREQ(first_input(io_info(earlier)), "image");
    for (const std::int32_t card : {1, 2}) {
        ASSERT_EQ(tirmrtResetDevice(card), TIRM_SUCC);
    }
    ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
    tirm::rt::integration::use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
    tirm::rt::integration::use_cards(2);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    open_cards();

    use_card(2);
    const TM_ENGINE_HANDLE later = load(depth_model());
    ASSERT_EQ(later, earlier) << "the card started anew gives the earlier value again";
    TM_ENGINE_IO_INFO_T* info = io_info(later);
    EXPECT_STREQ(first_input(info), "depth");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->output_size, 2u);
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(later), 0);
}

// Refusals come back in the answer shape of their call: the card's code, not
// a failure to read the answer.
TEST_F(NpuIntegration, RefusedCallsKeepTheirAnswerShape) {
    TM_ENGINE_HANDLE unknown = reinterpret_cast<TM_ENGINE_HANDLE>(std::uintptr_t{999});
    TM_ENGINE_NPU_SET_T set = 0;
    EXPECT_EQ(TIRM_ENGINE_GetAffinity(unknown, &set), k_card_no_entry);
    TM_ENGINE_CONTEXT_T context = nullptr;
    EXPECT_EQ(TIRM_ENGINE_CreateContextV2(unknown, &context), k_card_no_entry);
    TM_ENGINE_IO_INFO_T* info = nullptr;
    EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(unknown, 0, &info), k_card_no_entry);
    EXPECT_EQ(info, nullptr);
    TM_ENGINE_NPU_ATTR_T attr{};
    attr.hard_mode = 9;
    EXPECT_EQ(TIRM_ENGINE_Init(&attr), k_card_invalid);
}

// A call the card does not serve (the system module's sleep, which the host
// answers itself) is answered in its module's shape with a refusal, through
// the same call path every module library takes.
TEST_F(NpuIntegration, CallTheCardDoesNotServeIsRefusedInItsAnswerShape) {
    struct sys_module
        : tirm::proxy::native<tirm::pkg::host::sys_request, tirm::pkg::host::sys_response> {
        sys_module() : native(tirm::pkg::native::SYS) {}
        std::int32_t call(std::int32_t api) {
            if (!request.pack(api, std::uint32_t{1})) {
                return -1;
            }
            if (invoke(-1, nullptr) != 0) {
                return -2;
            }
            std::int32_t ret = 0;
            return response.unpack(api, &ret) ? ret : -3;
        }
    };
    EXPECT_EQ(sys_module().call(tirm::pkg::native::SYS_API::TM_SYS_Sleep), k_card_not_supported);
}

}  // namespace
