/*
 * Checks the host side of the engine package in both directions. Requests are encoded, stripped of
 * their package head and parsed again with protobuf, so the tests see the fields that would really
 * be sent. Answers are built as protobuf messages, packed into bytes and given to decode, whose
 * result depends on the API named in the answer and on the fields present. The last test reads a
 * fully filled answer back through the getters.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tirm/pkg/host/engine.h"
#include "tirm/request.pb.h"
#include "tirm/runtime/engine/request.pb.h"
#include "tirm/runtime/engine/response.pb.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {
namespace {

namespace eng = tirm::runtime::engine;
using host::engine_request;
using host::engine_response;

// Encodes r and gives back the engine part by value, so the result does not depend on the
// request's buffer. The checks are EXPECT because gtest's ASSERT macros need a function returning
// void; after a failed encode the envelope stays empty and the caller's own checks run on default
// values.
eng::request::Payload engine_part(engine_request& r) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(make_type(KIND_RUNTIME, 2, r.get_api())), len);
    EXPECT_NE(pkg, nullptr);
    tirm::request::Payload envelope;
    if (pkg != nullptr) {
        // The protobuf message starts behind the package head, so both the address and the length
        // move by k_head_size.
        EXPECT_TRUE(
            envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    }
    // Reading a submessage that is not set gives its default instance, so this chain works on an
    // empty envelope too.
    return envelope.body().runtime_payload().body().engine_payload();
}

// An engine answer for api whose Body is filled by fill.
bytes engine_answer(int api, const std::function<void(eng::response::Body&)>& fill) {
    // Starts from a runtime answer with the same 2 that engine_part puts in the type; the mutable
    // calls below create each missing level on the way down to the engine part.
    tirm::response::Payload e = runtime_answer(2);
    auto* part =
        e.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_engine_payload();
    part->mutable_head()->set_api(static_cast<eng::API>(api));
    // mutable_body() makes the body present even if fill sets nothing, so such an answer has an
    // empty body, not an absent one.
    fill(*part->mutable_body());
    return package(e);
}

TEST(host_engine, setters_without_arguments_write_no_body_field) {
    engine_request fin;
    fin.final_npu();
    // A size of 0 means that no field was written, not even one explicitly set to zero.
    EXPECT_EQ(engine_part(fin).body().ByteSizeLong(), 0u);
    EXPECT_EQ(fin.get_api(), eng::FinalNpu);
    engine_request type;
    type.get_npu_type();
    EXPECT_EQ(engine_part(type).body().ByteSizeLong(), 0u);
    EXPECT_EQ(type.get_api(), eng::GetNpuType);
}

TEST(host_engine, run_model_lists_inputs_then_outputs_with_the_batch) {
    host::engine_run_io io;
    io.batch = 4;
    io.inputs = {{0x1000, 100}, {0x2000, 200}};
    io.outputs = {{0x3000, 300}};
    engine_request r;
    // Model 7, context 8, group 1 and run option 0; the distinct values would expose swapped
    // arguments.
    r.run_model(7, 8, 1, io, 0);
    const eng::request::Payload part = engine_part(r);
    EXPECT_EQ(part.head().api(), eng::RunModel);
    const auto& body = part.body();
    EXPECT_EQ(body.model_id(), 7u);
    EXPECT_EQ(body.context_id(), 8u);
    EXPECT_EQ(body.group(), 1u);
    // The option was passed as 0, so its presence is checked apart from its value: a zero must
    // still be written.
    EXPECT_TRUE(body.has_run_option());
    EXPECT_EQ(body.run_option(), 0u);
    EXPECT_EQ(body.io().batch(), 4u);
    ASSERT_EQ(body.io().inputs_size(), 2);
    ASSERT_EQ(body.io().outputs_size(), 1);
    // Index 1 is the second input, which shows that the order of the list is kept.
    EXPECT_EQ(body.io().inputs(1).addr(), 0x2000u);
    EXPECT_EQ(body.io().inputs(1).size(), 200u);
    EXPECT_EQ(body.io().outputs(0).addr(), 0x3000u);
}

TEST(host_engine, p2p_writes_the_mode_into_group_and_no_model) {
    engine_request r;
    r.p2p(1, 4096);
    const eng::request::Payload part = engine_part(r);
    EXPECT_EQ(part.body().group(), 1u);
    EXPECT_EQ(part.body().size(), 4096u);
    // Presence is tested because an unset id would read as 0 just like one written as zero.
    EXPECT_FALSE(part.body().has_model_id());
}

// One answer and the result decode must give for it. name becomes part of the gtest test name, so
// it must be unique and hold only letters, digits and underscores.
struct requirement_case {
    const char* name;
    int api;
    std::function<void(eng::response::Body&)> fill;
    bool result;
};

class host_engine_requirement : public testing::TestWithParam<requirement_case> {};

TEST_P(host_engine_requirement, answer_passes_only_with_what_its_api_returns) {
    const requirement_case& c = GetParam();
    const bytes answer = engine_answer(c.api, c.fill);
    engine_response r;
    EXPECT_EQ(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())), c.result);
}

// For answers whose body carries no field.
void none(eng::response::Body&) {}

// The cases fix what each API's answer needs. The NPU type and the two memory sizes only have to
// be present, while versions must not be empty and model id, context id and affinity must not be
// zero. InitNpu, SetAffinity and RunModel pass with an empty body.
INSTANTIATE_TEST_SUITE_P(
    apis, host_engine_requirement,
    testing::Values(
        requirement_case{"init_npu", eng::InitNpu, none, true},
        requirement_case{"set_affinity_without_fields", eng::SetAffinity, none, true},
        requirement_case{"run_model", eng::RunModel, none, true},
        requirement_case{"npu_type_missing", eng::GetNpuType, none, false},
        requirement_case{"npu_type_zero", eng::GetNpuType,
                         [](eng::response::Body& b) { b.set_vnpu_kind(eng::Disable); }, true},
        requirement_case{"engine_version_empty", eng::GetEngineVersion,
                         [](eng::response::Body& b) { b.set_engine_version(""); }, false},
        requirement_case{"engine_version", eng::GetEngineVersion,
                         [](eng::response::Body& b) { b.set_engine_version("1.2"); }, true},
        requirement_case{"load_model_id_zero", eng::LoadModel,
                         [](eng::response::Body& b) { b.set_model_id(0); }, false},
        requirement_case{"load_model", eng::LoadModel,
                         [](eng::response::Body& b) { b.set_model_id(3); }, true},
        requirement_case{"model_version_empty", eng::GetModelVersion,
                         [](eng::response::Body& b) { b.set_model_version(""); }, false},
        requirement_case{"model_type", eng::GetModelType,
                         [](eng::response::Body& b) { b.set_model_type(eng::NPU1); }, true},
        requirement_case{"memory_usage_half", eng::GetMemoryUsage,
                         [](eng::response::Body& b) { b.set_sys_size(1); }, false},
        requirement_case{"memory_usage", eng::GetMemoryUsage,
                         [](eng::response::Body& b) {
                             // Both sizes are zero and still pass, while the case above fails with
                             // one size missing: presence counts here, not the value.
                             b.set_sys_size(0);
                             b.set_cmm_size(0);
                         },
                         true},
        requirement_case{"context_id_zero", eng::CreateContext,
                         [](eng::response::Body& b) { b.set_context_id(0); }, false},
        requirement_case{"io_info_without_outputs", eng::GetModelIoInfo,
                         [](eng::response::Body& b) { b.mutable_io_meta()->add_inputs(); }, false},
        requirement_case{"io_info", eng::GetModelIoInfo,
                         [](eng::response::Body& b) {
                             // One input and one output are enough, even with none of their own
                             // fields set; the case above lacks the output and is refused.
                             b.mutable_io_meta()->add_inputs();
                             b.mutable_io_meta()->add_outputs();
                         },
                         true},
        requirement_case{"affinity_zero", eng::GetAffinity,
                         [](eng::response::Body& b) { b.set_affinity(0); }, false},
        requirement_case{"affinity", eng::GetAffinity,
                         [](eng::response::Body& b) { b.set_affinity(3); }, true}),
    [](const testing::TestParamInfo<requirement_case>& info) {
        return std::string(info.param.name);
    });

TEST(host_engine, getters_copy_the_answer_fields) {
    // Fills fields beyond what GetModelIoInfo needs, so that one decoded answer serves all the
    // getters below.
    const bytes answer = engine_answer(eng::GetModelIoInfo, [](eng::response::Body& b) {
        // A negative status does not make decode fail; it is handed on for the caller to judge.
        b.set_status(-3);
        b.set_model_version("v9");
        b.set_sys_size(11);
        b.set_cmm_size(12);
        b.add_p2p_result(5);
        b.add_p2p_result(6);
        // Gives the one input and the one output the same content, so checking the input's details
        // covers the shared filling.
        for (auto* list : {b.mutable_io_meta()->add_inputs(), b.mutable_io_meta()->add_outputs()}) {
            list->set_name("t");
            list->set_layout(eng::NHWC);
            list->set_data_type(eng::FP32);
            // Group 1 gets size 100, dims {1, 224} and aux dims {11}; group 2 gets size 200, dims
            // {2, 224} and aux dims {12}.
            for (std::uint64_t g = 1; g <= 2; ++g) {
                eng::OneMeta* group = list->add_groups();
                group->set_size(100 * g);
                group->add_dims(g);
                group->add_dims(224);
                group->add_aux_dims(g + 10);
            }
        }
    });
    engine_response r;
    ASSERT_TRUE(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
    EXPECT_EQ(r.get_status(), -3);
    EXPECT_EQ(r.get_model_version(), "v9");
    EXPECT_EQ(r.get_sys_size(), 11u);
    EXPECT_EQ(r.get_cmm_size(), 12u);
    // The answer sets no model id, and the getter gives 0 for it.
    EXPECT_EQ(r.get_model_id(), 0u);
    EXPECT_EQ(r.get_p2p_result(), (std::vector<std::uint32_t>{5, 6}));
    const host::engine_io_info info = r.get_io_info();
    ASSERT_EQ(info.inputs.size(), 1u);
    ASSERT_EQ(info.outputs.size(), 1u);
    const host::engine_io_meta& in = info.inputs[0];
    EXPECT_EQ(in.name, "t");
    EXPECT_EQ(in.layout, eng::NHWC);
    EXPECT_EQ(in.data_type, eng::FP32);
    ASSERT_EQ(in.shapes.size(), 2u);
    // Index 1 is the group made with g = 2, so 100 * 2 = 200.
    EXPECT_EQ(in.shapes[1].size, 200u);
    EXPECT_EQ(in.shapes[1].dims, (std::vector<std::uint64_t>{2, 224}));
    EXPECT_EQ(in.shapes[1].aux_dims, (std::vector<std::uint64_t>{12}));
    // The first group still has only its own two dims, so nothing runs over from one group to the
    // next.
    EXPECT_EQ(in.shapes[0].dims, (std::vector<std::uint64_t>{1, 224}));
}

}  // namespace
}  // namespace tirm::pkg::test
