#pragma once

// Where the parameters of a module call lie in the host's envelope: the field
// numbers from the envelope down to the module message's params. Bytes sent
// behind the envelope along this path (see trailing_bytes) decode as one more
// parameter after those the message holds, since a parser appends a repeated
// field's later occurrences.

#include <cstdint>

#include "tirm/native/request.pb.h"
#include "tirm/request.pb.h"

namespace tirm::pkg {

// The Body's message of each module is the field numbered one above its id.
static_assert(tirm::native::request::Body::kSysMessageFieldNumber == tirm::native::SYS + 1 &&
              tirm::native::request::Body::kVdecMessageFieldNumber == tirm::native::VDEC + 1 &&
              tirm::native::request::Body::kVencMessageFieldNumber == tirm::native::VENC + 1 &&
              tirm::native::request::Body::kIvpsMessageFieldNumber == tirm::native::IVPS + 1 &&
              tirm::native::request::Body::kIveMessageFieldNumber == tirm::native::IVE + 1 &&
              tirm::native::request::Body::kEngineMessageFieldNumber == tirm::native::ENGINE + 1 &&
              tirm::native::request::Body::kDmadimMessageFieldNumber == tirm::native::DMADIM + 1 &&
              tirm::native::request::Body::kDspMessageFieldNumber == tirm::native::DSP + 1);

template <std::uint8_t Module, typename Message>
inline constexpr std::uint32_t k_module_call_params_path[] = {
    tirm::request::Payload::kBodyFieldNumber,
    tirm::request::Body::kNativePayloadFieldNumber,
    tirm::native::request::Payload::kBodyFieldNumber,
    std::uint32_t{Module} + 1,
    Message::kParamsFieldNumber,
};

}  // namespace tirm::pkg
