/*
 * Adds the runtime part to the envelope classes, for answers and for calls. The module classes
 * built on it take their own payload from this part.
 */
#include "tirm/pkg/device/runtime.h"

#include "tirm/pkg/envelope.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::device {

// Calls request::select by its full name, since this class's own select dereferences m_runtime,
// which is not set yet.
runtime_request::runtime_request()
    : m_runtime(static_cast<tirm::runtime::response::Payload*>(request::select(tirm::RUNTIME))) {
    m_runtime->mutable_head();
    m_runtime->mutable_body();
}

runtime_request::~runtime_request() = default;

google::protobuf::MessageLite* runtime_request::select(std::uint8_t module) {
    return runtime_level::select(*m_runtime, module);
}

runtime_response::runtime_response() = default;

runtime_response::~runtime_response() = default;

bool runtime_response::decode(const void* data, std::uint32_t size) {
    m_runtime = nullptr;
    if (!response::decode(data, size)) {
        return false;
    }
    // A call that named the native part goes on with an empty runtime part,
    // which the check refuses.
    m_runtime = envelope().mutable_body()->mutable_runtime_payload();
    return check_payload();
}

// Needs m_runtime to be set, which decode does just before the call.
bool runtime_response::check_payload() const {
    return runtime_level::check_payload(*m_runtime);
}

// Falls back to the empty default message, so it can be read before a decode and after a failed
// one.
const tirm::runtime::request::Payload& runtime_response::runtime_part() const {
    return m_runtime != nullptr ? *m_runtime : tirm::runtime::request::Payload::default_instance();
}

const google::protobuf::MessageLite* runtime_response::get_payload() const {
    return &runtime_part();
}

}  // namespace tirm::pkg::device
