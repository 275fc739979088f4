#pragma once

#include <cstdint>

#include "tirm/pkg/host/runtime.h"
#include "tirm/pkg/p2p.h"

namespace tirm::runtime::p2p::request {
class Payload;
}
namespace tirm::runtime::p2p::response {
class Payload;
}

namespace tirm::pkg::host {

// The peer table of a card group, its withdrawal, and bandwidth tests.
class p2p_request : public runtime_request {
  public:
    p2p_request();
    ~p2p_request() override;

    // Replaces the peer table by the count records; records may be null when count is 0.
    void setup_config(const runtime::p2p::config* records, std::uint32_t count);
    // Replaces the test table by the count records; records may be null when count is 0.
    void start_bandwidth_test(std::uint32_t target_id,
                              const runtime::p2p::bandwidth_test_config* records,
                              std::uint32_t count, std::int32_t timeout);
    void remove_config();

    std::int32_t get_api() const;

  private:
    tirm::runtime::p2p::request::Payload* m_payload;
};

class p2p_response : public runtime_response {
  public:
    p2p_response();
    ~p2p_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    // The API of the last answer that passed the check, 0 before.
    std::int32_t get_api() const { return m_api; }
    std::int32_t get_status() const;
    // All zero when the answer carries no result.
    runtime::p2p::bandwidth_test_result get_bandwidth_test_result() const;
    void get_bandwidth_test_result(runtime::p2p::bandwidth_test_result& result) const;

  private:
    bool check_payload();

    const tirm::runtime::p2p::response::Payload* m_payload;
    std::int32_t m_api = 0;
};

}  // namespace tirm::pkg::host
