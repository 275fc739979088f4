#pragma once

#include <cstdint>
#include <vector>

#include "tirm/pkg/device/runtime.h"
#include "tirm/pkg/p2p.h"

namespace tirm::runtime::p2p::request {
class Payload;
}
namespace tirm::runtime::p2p::response {
class Payload;
}

namespace tirm::pkg::device {

// The answer to a peer-to-peer call.
class p2p_request : public runtime_request {
  public:
    p2p_request();
    ~p2p_request() override;

    void set_api(std::int32_t api);
    void set_status(std::int32_t status);
    void set_result(const runtime::p2p::bandwidth_test_result& result);

  private:
    tirm::runtime::p2p::response::Payload* m_payload;
};

// A peer-to-peer call: peer table set-up, withdrawal or bandwidth test.
class p2p_response : public runtime_response {
  public:
    p2p_response();
    ~p2p_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The API recorded by the last check that named a known one; 0 before.
    std::int32_t get_api() const { return m_api; }
    std::uint32_t get_target_id() const;
    // Milliseconds the bandwidth test may take; 0 when the call gives none.
    std::int32_t get_timeout() const;
    std::vector<runtime::p2p::config> get_configs() const;
    std::vector<runtime::p2p::bandwidth_test_config> get_bandwidth_test_configs() const;

  private:
    bool check_payload();
    const tirm::runtime::p2p::request::Payload& payload() const;

    std::int32_t m_api = 0;
    tirm::runtime::p2p::request::Payload* m_payload = nullptr;
};

}  // namespace tirm::pkg::device
