// The packages the engine sends: the type word of the header and the run's
// buffers in the order of the IO object.

#include <gtest/gtest.h>

#include <cstdint>

#include "services/engine.h"
#include "stream_fixture.h"
#include "tirm/pkg/head.h"
#include "tirm/request.pb.h"
#include "tirm/runtime/engine/request.pb.h"

namespace tirm::rt::testing {
namespace {

// Adds to the stream fixture a way to decode what reached the transport, so a case can check the
// message itself and not just the returned status.
class EngineInvoke : public StreamFixture {
  protected:
    // The engine part of the one package sent.
    ::tirm::runtime::engine::request::Payload sent_engine_payload() {
        // The protobuf message starts right after the fixed-size header, so parsing skips
        // k_head_size bytes and leaves them out of the length too.
        const auto sent = comm->sent();
        EXPECT_EQ(sent.size(), 1u);
        ::tirm::request::Payload payload;
        EXPECT_TRUE(
            payload.ParseFromArray(sent.back().data.data() + pkg::k_head_size,
                                   static_cast<int>(sent.back().data.size() - pkg::k_head_size)));
        return payload.body().runtime_payload().body().engine_payload();
    }
};

TEST_F(EngineInvoke, TypeWordCarriesTheApiAndTheEngineModule) {
    // The API number sits in bits 16 to 23 and the engine module, 0x02, in bits 8 to 15. For
    // get_affinity that is 0x0D << 16 | 0x02 << 8 = 0x0D0200.
    const struct {
        void (*fill)(pkg::host::engine_request&);
        std::uint32_t type;
    } cases[] = {
        {[](pkg::host::engine_request& r) { r.init_npu(1); }, 0x000200},
        {[](pkg::host::engine_request& r) { r.get_affinity(4); }, 0x0D0200},
        {[](pkg::host::engine_request& r) { r.p2p(1, 64); }, 0x0E0200},
    };
    stream* target = manager->default_stream();
    for (const auto& c : cases) {
        // A new engine per row keeps fields filled for one request out of the next.
        engine e;
        c.fill(e.request());
        // The transport keeps packages from earlier rows, so the count is compared with its value
        // before the call.
        const std::size_t before = comm->sent().size();
        ASSERT_EQ(e.invoke(target, target->env(), -1, false), TIRM_SUCC);
        ASSERT_EQ(comm->sent().size(), before + 1);
        const auto package = comm->sent().back();
        const pkg::head hd = head_of(package.data.data());
        // The braces make a temporary copy, so the macro does not bind a reference to the header's
        // field.
        EXPECT_EQ(std::uint32_t{hd.type}, c.type);
        EXPECT_EQ(std::uint32_t{hd.command}, 0u);
        EXPECT_EQ(std::uint32_t{hd.stream}, target->env().stream);
        EXPECT_EQ(package.mode, 0);
    }
}

TEST_F(EngineInvoke, RunListsInputsBeforeOutputsInEntryOrder) {
    engine_io io;
    io.inputs = {{"a", 0x1000, 16}, {"b", 0x2000, 32}};
    io.outputs = {{"c", 0x3000, 48}};
    stream* target = manager->default_stream();
    ASSERT_EQ(engine().execute(7, 9, 2, io, target, false), TIRM_SUCC);
    const auto payload = sent_engine_payload();
    EXPECT_EQ(payload.head().api(), ::tirm::runtime::engine::RunModel);
    const auto& body = payload.body();
    EXPECT_EQ(body.model_id(), 7u);
    EXPECT_EQ(body.context_id(), 9u);
    EXPECT_EQ(body.group(), 2u);
    // Zero is also what protobuf returns for an unset field, so presence is checked separately
    // from the value.
    ASSERT_TRUE(body.has_run_option());
    EXPECT_EQ(body.run_option(), 0u);
    EXPECT_EQ(body.io().batch(), 0u);
    ASSERT_EQ(body.io().inputs_size(), 2);
    EXPECT_EQ(body.io().inputs(0).addr(), 0x1000u);
    EXPECT_EQ(body.io().inputs(1).size(), 32u);
    ASSERT_EQ(body.io().outputs_size(), 1);
    EXPECT_EQ(body.io().outputs(0).addr(), 0x3000u);
}

}  // namespace
}  // namespace tirm::rt::testing
