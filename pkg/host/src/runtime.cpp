/*
 * Builds and reads the runtime part of the envelope, the level between the package and its module
 * payloads, through pointers into the envelope message.
 */
#include "tirm/pkg/host/runtime.h"

#include "tirm/pkg/envelope.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::host {

using tirm::runtime::response::Payload;

runtime_request::runtime_request()
    : m_runtime(static_cast<tirm::runtime::request::Payload*>(request::select(tirm::RUNTIME))) {
    m_runtime->mutable_head();
    m_runtime->mutable_body();
}

runtime_request::~runtime_request() = default;

google::protobuf::MessageLite* runtime_request::select(std::uint8_t module) {
    return runtime_level::select(*m_runtime, module);
}

runtime_response::runtime_response() : m_runtime(&Payload::default_instance()) {}

runtime_response::~runtime_response() = default;

bool runtime_response::decode(const void* data, std::uint32_t size) {
    m_runtime = &Payload::default_instance();
    if (!response::decode(data, size)) {
        return false;
    }
    // For a NATIVE package this accessor returns the default instance, which has neither head nor
    // body, so check_payload refuses it without a separate module test.
    m_runtime = &envelope().body().runtime_payload();
    return check_payload();
}

bool runtime_response::check_payload() const {
    return runtime_level::check_payload(*m_runtime);
}

const google::protobuf::MessageLite* runtime_response::get_payload() const {
    return m_runtime;
}

}  // namespace tirm::pkg::host
