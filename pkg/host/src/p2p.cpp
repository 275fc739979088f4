/*
 * Builds the peer-to-peer setup, bandwidth test and removal requests and reads their answers.
 * Requests copy the caller's records into protobuf tables, so the arrays are not needed after the
 * call. A response accepts an answer only if it parses, belongs to this module and names a known
 * API; until the first two hold, its getters read a default message.
 */
#include "tirm/pkg/host/p2p.h"

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/p2p/request.pb.h"
#include "tirm/runtime/p2p/response.pb.h"
#include "tirm/runtime/response.pb.h"

namespace tirm::pkg::host {

namespace {

using tirm::runtime::p2p::response::Payload;

// The second text is null because this module has no printf-style line.
constexpr kind::lines k_lines{runtime::P2P, "current module {} is not p2p module", nullptr,
                              "p2p runtime response check payload fail, has head {} has body {}"};

}  // namespace

p2p_request::p2p_request()
    : m_payload(static_cast<tirm::runtime::p2p::request::Payload*>(
          runtime_request::select(runtime::P2P))) {
    m_payload->mutable_head();
    m_payload->mutable_body();
}

p2p_request::~p2p_request() = default;

// Copies count records into the table, which replaces the one from an earlier call. A null records
// gives an empty table whatever count says; otherwise records must hold at least count entries.
void p2p_request::setup_config(const runtime::p2p::config* records, std::uint32_t count) {
    m_payload->mutable_head()->set_api(runtime::p2p::P2P_SETUP_CONFIG);
    auto* table = m_payload->mutable_body()->mutable_config();
    // Without this, setting 2 records and then 3 on the same request would send 5.
    table->Clear();
    if (records == nullptr) {
        return;
    }
    table->Reserve(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const runtime::p2p::config& r = records[i];
        tirm::runtime::p2p::request::Config* c = table->Add();
        c->set_target_id(r.target_id);
        c->set_dma_pci_addr(r.dma_pci_addr);
        c->set_mbox_pci_addr(r.mbox_pci_addr);
        c->set_cmm_phy_addr(r.cmm_phy_addr);
        c->set_cmm_size(r.cmm_size);
    }
}

// The target and timeout at the top apply to the request as a whole, while each record names a
// target of its own. With null records, both are still sent, beside an empty table.
void p2p_request::start_bandwidth_test(std::uint32_t target_id,
                                       const runtime::p2p::bandwidth_test_config* records,
                                       std::uint32_t count, std::int32_t timeout) {
    m_payload->mutable_head()->set_api(runtime::p2p::P2P_START_BANDWIDTH_TEST);
    auto* body = m_payload->mutable_body();
    body->set_target_id(target_id);
    body->set_timeout(timeout);
    auto* table = body->mutable_bw_test_config();
    table->Clear();
    if (records == nullptr) {
        return;
    }
    table->Reserve(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const runtime::p2p::bandwidth_test_config& r = records[i];
        tirm::runtime::p2p::request::BandWidthTestConfig* c = table->Add();
        c->set_target_id(r.target_id);
        c->set_loop_count(r.loop_count);
        c->set_loop_interval(r.loop_interval);
        c->set_chunk_size(r.chunk_size);
    }
}

void p2p_request::remove_config() {
    m_payload->mutable_head()->set_api(runtime::p2p::P2P_REMOVE_CONFIG);
}

std::int32_t p2p_request::get_api() const {
    return m_payload->head().api();
}

p2p_response::p2p_response() : m_payload(&Payload::default_instance()) {}

p2p_response::~p2p_response() = default;

bool p2p_response::decode(const void* data, std::uint32_t size) {
    m_payload = &Payload::default_instance();
    // Back to 0 until check_payload accepts an API, so a failed decode does not show the previous
    // one.
    m_api = 0;
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    m_payload = &runtime_part().body().p2p_payload();
    return check_payload();
}

bool p2p_response::check_payload() {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const int api = m_payload->head().api();
    // Relies on the setup and remove values being the lowest and highest API numbers; a new API
    // outside them is refused until the bounds change.
    if (api < runtime::p2p::P2P_SETUP_CONFIG || api > runtime::p2p::P2P_REMOVE_CONFIG) {
        TIRM_LOG_ERROR("package", "unknown api {} of p2p runtime response", api);
        return false;
    }
    m_api = api;
    return true;
}

std::int32_t p2p_response::get_status() const {
    return m_payload->body().status();
}

runtime::p2p::bandwidth_test_result p2p_response::get_bandwidth_test_result() const {
    const auto& r = m_payload->body().bw_test_result();
    // Positional, so the order must follow the fields of the struct: target, average, minimum,
    // maximum. An answer without a result gives the defaults of the message.
    return {r.target_id(), r.avg(), r.min(), r.max()};
}

void p2p_response::get_bandwidth_test_result(runtime::p2p::bandwidth_test_result& result) const {
    result = get_bandwidth_test_result();
}

}  // namespace tirm::pkg::host
