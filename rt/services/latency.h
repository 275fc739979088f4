#pragma once

#include <cstdint>

#include "tirm/pkg/host/system.h"

namespace tirm::rt {

// The latency loopback: the card echoes the caller's bytes, on the calling
// thread's current context. One service per thread, used by one call at a time;
// each call stamps its request afresh.
class latency {
  public:
    latency() = default;
    latency(const latency&) = delete;
    latency& operator=(const latency&) = delete;

    std::uint32_t loopback(const void* data, std::uint32_t size, bool perform_check,
                           std::int64_t send_mode);

  private:
    // One exchange with the card on the current context's default stream.
    std::uint32_t invoke(std::int32_t timeout, std::int64_t send_mode);

    pkg::host::latency_request request_;
    pkg::host::latency_response response_;
};

}  // namespace tirm::rt
