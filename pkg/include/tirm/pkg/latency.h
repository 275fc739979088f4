#pragma once

// Where the latency loopback's bytes lie in each direction's envelope: the
// field numbers from the envelope down to Latency.data. Both directions send
// them behind the envelope along this path (see trailing_bytes).

#include <cstdint>

#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"

namespace tirm::pkg {

inline constexpr std::uint32_t k_latency_request_path[] = {
    tirm::request::Payload::kBodyFieldNumber,
    tirm::request::Body::kRuntimePayloadFieldNumber,
    tirm::runtime::request::Payload::kBodyFieldNumber,
    tirm::runtime::request::Body::kSystemPayloadFieldNumber,
    tirm::runtime::system::request::Payload::kBodyFieldNumber,
    tirm::runtime::system::request::Body::kLatencyFieldNumber,
    tirm::runtime::system::request::Latency::kDataFieldNumber,
};

inline constexpr std::uint32_t k_latency_answer_path[] = {
    tirm::response::Payload::kBodyFieldNumber,
    tirm::response::Body::kRuntimePayloadFieldNumber,
    tirm::runtime::response::Payload::kBodyFieldNumber,
    tirm::runtime::response::Body::kSystemPayloadFieldNumber,
    tirm::runtime::system::response::Payload::kBodyFieldNumber,
    tirm::runtime::system::response::Body::kLatencyFieldNumber,
    tirm::runtime::system::response::Latency::kDataFieldNumber,
};

}  // namespace tirm::pkg
