/*
 * Fills answers to P2P calls and reads the calls into plain structs. A call passes the runtime
 * decode, then the module test, then a check of its payload and API number, and only then does
 * decode return true. The getters go through payload(), which stands in an empty message until a
 * call has got far enough to have one.
 */
#include "tirm/pkg/device/p2p.h"

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/p2p/request.pb.h"
#include "tirm/runtime/p2p/response.pb.h"
#include "tirm/runtime/request.pb.h"

namespace tirm::pkg::device {

namespace {

using tirm::runtime::p2p::request::Payload;

// The entries go by position: the module to match, the log line for a mismatch, no printf-style
// line, and the line for a failed payload check.
constexpr kind::lines k_lines{runtime::P2P, "current module {} is not p2p module", nullptr,
                              "p2p runtime response check payload fail, has head {} has body {}"};

}  // namespace

p2p_request::p2p_request()
    : m_payload(static_cast<tirm::runtime::p2p::response::Payload*>(
          runtime_request::select(runtime::P2P))) {
    // Makes head and body present in the answer even if no setter runs.
    m_payload->mutable_head();
    m_payload->mutable_body();
}

p2p_request::~p2p_request() = default;

void p2p_request::set_api(std::int32_t api) {
    m_payload->mutable_head()->set_api(static_cast<runtime::p2p::API>(api));
}

void p2p_request::set_status(std::int32_t status) {
    m_payload->mutable_body()->set_status(status);
}

void p2p_request::set_result(const runtime::p2p::bandwidth_test_result& result) {
    // Creates the result message if needed, so a result of all zeros is still present in the
    // answer.
    auto* r = m_payload->mutable_body()->mutable_bw_test_result();
    r->set_target_id(result.target_id);
    r->set_avg(result.avg);
    r->set_min(result.min);
    r->set_max(result.max);
}

p2p_response::p2p_response() = default;

p2p_response::~p2p_response() = default;

bool p2p_response::decode(const void* data, std::uint32_t size) {
    m_payload = nullptr;
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    // mutable_p2p_payload creates an empty payload when the call has none, so m_payload is never
    // null here and check_payload can dereference it.
    m_payload = mutable_runtime_part()->mutable_body()->mutable_p2p_payload();
    return check_payload();
}

bool p2p_response::check_payload() {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const int api = m_payload->head().api();
    // A range test, so a new API number has to lie between these two or move a bound. m_api is
    // written only after it passes.
    if (api < runtime::p2p::P2P_SETUP_CONFIG || api > runtime::p2p::P2P_REMOVE_CONFIG) {
        TIRM_LOG_ERROR("package", "unknown api {} of p2p runtime response", api);
        return false;
    }
    m_api = api;
    return true;
}

const Payload& p2p_response::payload() const {
    return m_payload != nullptr ? *m_payload : Payload::default_instance();
}

std::uint32_t p2p_response::get_target_id() const {
    return payload().body().target_id();
}

std::int32_t p2p_response::get_timeout() const {
    return payload().body().timeout();
}

std::vector<runtime::p2p::config> p2p_response::get_configs() const {
    std::vector<runtime::p2p::config> out;
    const auto& table = payload().body().config();
    out.reserve(static_cast<std::size_t>(table.size()));
    for (const auto& c : table) {
        // Fills the struct by position, so this order must follow the order of its fields.
        out.push_back(
            {c.target_id(), c.dma_pci_addr(), c.mbox_pci_addr(), c.cmm_phy_addr(), c.cmm_size()});
    }
    return out;
}

std::vector<runtime::p2p::bandwidth_test_config> p2p_response::get_bandwidth_test_configs() const {
    std::vector<runtime::p2p::bandwidth_test_config> out;
    const auto& table = payload().body().bw_test_config();
    out.reserve(static_cast<std::size_t>(table.size()));
    for (const auto& c : table) {
        out.push_back({c.target_id(), c.loop_count(), c.loop_interval(), c.chunk_size()});
    }
    return out;
}

}  // namespace tirm::pkg::device
