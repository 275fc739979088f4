/*
 * Builds requests for the engine runtime on the card and reads its answers. An engine_request
 * fills one protobuf payload obtained from runtime_request::select: a setter writes the API number
 * into the head and its arguments into the body. An engine_response goes the other way: decode
 * lets the base class parse the bytes, confirms the module, points m_payload at the engine part
 * and checks that the fields the API needs are there. The getters read through m_payload, so they
 * give field defaults until a decode has got as far as the engine part.
 */
#include "tirm/pkg/host/engine.h"

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/engine/request.pb.h"
#include "tirm/runtime/engine/response.pb.h"
#include "tirm/runtime/response.pb.h"

namespace tirm::pkg::host {

namespace {

using tirm::runtime::engine::response::Payload;
namespace eng = tirm::runtime::engine;

// The first two texts say the same thing in two format styles, {} and %d, so a change to one
// belongs in the other too.
constexpr kind::lines k_lines{
    runtime::ENGINE, "current module {} is not engine module",
    "current module %d is not engine module",
    "engine runtime response check payload fail, has head {} has body {}"};

// Writes one Desc per buffer, in the order given. Only address and size go into the message; the
// memory behind the address is not read here.
void append(google::protobuf::RepeatedPtrField<tirm::runtime::engine::Desc>* list,
            const std::vector<engine_buffer>& buffers) {
    // Reserve takes the total capacity, not the growth, hence the current size in the sum: 2
    // entries present and 3 buffers to add reserve 5.
    list->Reserve(list->size() + static_cast<int>(buffers.size()));
    for (const engine_buffer& b : buffers) {
        tirm::runtime::engine::Desc* d = list->Add();
        d->set_addr(b.addr);
        d->set_size(b.size);
    }
}

// Copies everything out of the message, so the result stays valid after the response is decoded
// again or destroyed. An empty field gives an empty vector.
std::vector<engine_io_meta> to_metas(
    const google::protobuf::RepeatedPtrField<tirm::runtime::engine::Meta>& metas) {
    std::vector<engine_io_meta> out;
    out.reserve(metas.size());
    for (const tirm::runtime::engine::Meta& m : metas) {
        engine_io_meta meta;
        meta.name = m.name();
        // Layout and data type are cut to 8 bits, so only codes up to 255 survive unchanged.
        meta.layout = static_cast<std::uint8_t>(m.layout());
        meta.data_type = static_cast<std::uint8_t>(m.data_type());
        meta.shapes.reserve(m.groups_size());
        // One shape per group, in message order; the iterator pairs copy dims and aux_dims into
        // vectors that the shape owns.
        for (const tirm::runtime::engine::OneMeta& g : m.groups()) {
            meta.shapes.push_back({g.size(),
                                   {g.dims().begin(), g.dims().end()},
                                   {g.aux_dims().begin(), g.aux_dims().end()}});
        }
        out.push_back(std::move(meta));
    }
    return out;
}

}  // namespace

engine_request::engine_request()
    : m_payload(static_cast<tirm::runtime::engine::request::Payload*>(
          runtime_request::select(runtime::ENGINE))) {
    // Touching head and body marks both as present, so a call that writes nothing but an API, such
    // as final_npu, still sends a body, if an empty one.
    m_payload->mutable_head();
    m_payload->mutable_body();
}

engine_request::~engine_request() = default;

// Common part of the calls that address a loaded model. The API comes in as an int and is cast
// back to the protobuf enum, so callers must pass an eng::API value.
void engine_request::set_model(int api, std::uint64_t model_id) {
    m_payload->mutable_head()->set_api(static_cast<eng::API>(api));
    m_payload->mutable_body()->set_model_id(model_id);
}

void engine_request::init_npu(std::uint8_t kind) {
    m_payload->mutable_head()->set_api(eng::InitNpu);
    m_payload->mutable_body()->set_vnpu_kind(static_cast<eng::VNpuKind>(kind));
}

void engine_request::final_npu() {
    m_payload->mutable_head()->set_api(eng::FinalNpu);
}

void engine_request::get_npu_type() {
    m_payload->mutable_head()->set_api(eng::GetNpuType);
}

void engine_request::load_model(std::uint64_t address, std::uint64_t size) {
    m_payload->mutable_head()->set_api(eng::LoadModel);
    auto* body = m_payload->mutable_body();
    body->set_addr(address);
    body->set_size(size);
}

void engine_request::get_model_version(std::uint64_t model_id) {
    set_model(eng::GetModelVersion, model_id);
}

void engine_request::get_model_type(std::uint64_t model_id) {
    set_model(eng::GetModelType, model_id);
}

void engine_request::get_memory_usage(std::uint64_t model_id) {
    set_model(eng::GetMemoryUsage, model_id);
}

void engine_request::unload_model(std::uint64_t model_id) {
    set_model(eng::UnloadModel, model_id);
}

void engine_request::create_context(std::uint64_t model_id) {
    set_model(eng::CreateContext, model_id);
}

void engine_request::get_model_io_info(std::uint64_t model_id) {
    set_model(eng::GetModelIoInfo, model_id);
}

// Adds the run's arguments to the API and model id that set_model writes. Batch and buffers go
// into a nested IoDesc.
void engine_request::run_model(std::uint64_t model_id, std::uint64_t context_id,
                               std::uint64_t group, const engine_run_io& io,
                               std::uint32_t run_option) {
    set_model(eng::RunModel, model_id);
    auto* body = m_payload->mutable_body();
    body->set_context_id(context_id);
    body->set_group(group);
    body->set_run_option(run_option);
    tirm::runtime::engine::IoDesc* desc = body->mutable_io();
    desc->set_batch(io.batch);
    append(desc->mutable_inputs(), io.inputs);
    append(desc->mutable_outputs(), io.outputs);
}

void engine_request::set_affinity(std::uint64_t model_id, std::uint32_t affinity) {
    set_model(eng::SetAffinity, model_id);
    m_payload->mutable_body()->set_affinity(affinity);
}

void engine_request::get_affinity(std::uint64_t model_id) {
    set_model(eng::GetAffinity, model_id);
}

void engine_request::p2p(std::uint32_t mode, std::uint64_t size) {
    m_payload->mutable_head()->set_api(eng::P2P);
    auto* body = m_payload->mutable_body();
    // The mode travels in group, the same field run_model uses for its group, so a reader must
    // know the API before it interprets group.
    body->set_group(mode);
    body->set_size(size);
}

std::uint8_t engine_request::get_api() const {
    // Keeps the low 8 bits of the API number: 300 would read as 44.
    return static_cast<std::uint8_t>(m_payload->head().api());
}

engine_response::engine_response() : m_payload(&Payload::default_instance()) {}

engine_response::~engine_response() = default;

bool engine_response::decode(const void* data, std::uint32_t size) {
    // m_payload may still point into the previous answer, and an early failure below would leave
    // it there. When only check_payload fails, the getters read the rejected answer, so test the
    // result before using them.
    m_payload = &Payload::default_instance();
    // The order matters: the module number is looked at only after the bytes have been parsed.
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    m_payload = &runtime_part().body().engine_payload();
    return check_payload();
}

// What each API's answer must carry; a missing field fails without a line of its own.
bool engine_response::check_payload() const {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const tirm::runtime::engine::response::Body& body = m_payload->body();
    const int api = m_payload->head().api();
    switch (api) {
        // Nothing beyond the general check is demanded of these, so get_p2p_result may be empty
        // even after a successful decode.
        case eng::InitNpu:
        case eng::FinalNpu:
        case eng::UnloadModel:
        case eng::RunModel:
        case eng::SetAffinity:
        case eng::P2P:
            return true;
        case eng::GetNpuType:
            return body.has_vnpu_kind();
        case eng::GetEngineVersion:
            return body.has_engine_version() && !body.engine_version().empty();
        case eng::LoadModel:
            // Presence alone is not enough: an id of 0 is refused like a missing one. The same
            // holds for a new context below.
            return body.has_model_id() && body.model_id() != 0;
        case eng::GetModelVersion:
            return body.has_model_version() && !body.model_version().empty();
        case eng::GetModelType:
            return body.has_model_type();
        case eng::GetMemoryUsage:
            return body.has_sys_size() && body.has_cmm_size();
        case eng::CreateContext:
            return body.has_context_id() && body.context_id() != 0;
        case eng::GetModelIoInfo:
            // At least one input and one output are required: 1 input and 0 outputs fail although
            // io_meta is present.
            return body.has_io_meta() && body.io_meta().inputs_size() > 0 &&
                   body.io_meta().outputs_size() > 0;
        case eng::GetAffinity:
            return body.has_affinity() && body.affinity() != 0;
        default:
            // An API not listed above is logged but does not fail the decode.
            TIRM_LOG_ERROR("package", "unknown api {} of engine runtime response", api);
            return true;
    }
}

std::int32_t engine_response::get_status() const {
    return m_payload->body().status();
}

std::uint8_t engine_response::get_npu_type() const {
    return static_cast<std::uint8_t>(m_payload->body().vnpu_kind());
}

std::uint64_t engine_response::get_model_id() const {
    return m_payload->body().model_id();
}

std::string engine_response::get_model_version() const {
    return m_payload->body().model_version();
}

std::uint8_t engine_response::get_model_type() const {
    return static_cast<std::uint8_t>(m_payload->body().model_type());
}

std::uint64_t engine_response::get_sys_size() const {
    return m_payload->body().sys_size();
}

std::uint64_t engine_response::get_cmm_size() const {
    return m_payload->body().cmm_size();
}

std::uint64_t engine_response::get_context_id() const {
    return m_payload->body().context_id();
}

std::uint32_t engine_response::get_affinity() const {
    return m_payload->body().affinity();
}

std::vector<std::uint32_t> engine_response::get_p2p_result() const {
    const auto& results = m_payload->body().p2p_result();
    return {results.begin(), results.end()};
}

engine_io_info engine_response::get_io_info() const {
    // If the answer has no io_meta, protobuf hands out the default message here and both lists
    // come back empty.
    const tirm::runtime::engine::IoMeta& meta = m_payload->body().io_meta();
    return {to_metas(meta.inputs()), to_metas(meta.outputs())};
}

}  // namespace tirm::pkg::host
