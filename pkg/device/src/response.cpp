/*
 * Holds the parsed envelope of a call, which the classes for its inner parts build on.
 */
#include "tirm/pkg/device/response.h"

#include "tirm/pkg/envelope.h"
#include "tirm/request.pb.h"

namespace tirm::pkg::device {

response::response() : m_payload(new tirm::request::Payload) {}

response::~response() {
    delete m_payload;
}

// The same m_payload serves each call, so pointers into it from the previous call must not be used
// afterwards. The derived decode methods null theirs before they get here.
bool response::decode(const void* data, std::uint32_t size) {
    return envelope_level::decode(*m_payload, data, size, "device decode response message fail");
}

bool response::check_payload() const {
    return envelope_level::check_payload(*m_payload);
}

const google::protobuf::MessageLite* response::get_payload() const {
    return m_payload;
}

std::uint64_t response::get_seq_num() const {
    return m_payload->head().seq_num();
}

std::uint64_t response::get_timestamp() const {
    return m_payload->head().timestamp();
}

version response::get_version() const {
    return envelope_level::version_of(m_payload->head());
}

environment response::get_env() const {
    return envelope_level::env_of(m_payload->head());
}

}  // namespace tirm::pkg::device
