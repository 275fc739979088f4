/*
 * Parses a package received by the host into one envelope message and gives read access to the
 * fields of its head. decode skips the fixed-size header, parses the rest and returns the verdict
 * of check_payload, so the getters should be read only after it has returned true. The object owns
 * the message, and get_payload lends a pointer to it that ends with the object.
 */
#include "tirm/pkg/host/response.h"

#include <climits>

#include "tirm/log.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::host {

response::response() : m_payload(new tirm::response::Payload) {}

response::~response() {
    delete m_payload;
}

bool response::decode(const void* data, std::uint32_t size) {
    if (data == nullptr || size <= k_head_size) {
        TIRM_LOG_ERROR("package", "invalid response message, size: {}", size);
        return false;
    }
    // Cannot wrap below zero: the test above lets through only sizes of at least k_head_size + 1,
    // which leaves one envelope byte.
    const std::uint32_t envelope_size = size - k_head_size;
    // The parser takes an int; a larger package cannot be a valid envelope.
    if (envelope_size > static_cast<std::uint32_t>(INT_MAX) ||
        !m_payload->ParseFromArray(static_cast<const std::uint8_t*>(data) + k_head_size,
                                   static_cast<int>(envelope_size))) {
        TIRM_LOG_ERROR("package", "host decode response message fail");
        return false;
    }
    return check_payload();
}

// A head naming NATIVE over a body that holds only the runtime part is refused here, since reading
// the absent part would silently yield an all-default message.
bool response::check_payload() const {
    bool ok = m_payload->has_head() && m_payload->has_body() && m_payload->has_tail();
    if (ok) {
        const int module = m_payload->head().module();
        switch (module) {
            case tirm::RUNTIME:
                ok = m_payload->body().has_runtime_payload();
                break;
            case tirm::NATIVE:
                ok = m_payload->body().has_native_payload();
                break;
            default:
                TIRM_LOG_ERROR("package", "unknown package module {}", module);
                TIRM_ASSERT_LINE("unknown package module %d", module);
                ok = false;
                break;
        }
    }
    if (!ok) {
        TIRM_LOG_ERROR("package", "invalid response message payload");
    }
    return ok;
}

const google::protobuf::MessageLite* response::get_payload() const {
    return m_payload;
}

std::uint64_t response::get_seq_num() const {
    return m_payload->head().seq_num();
}

version response::get_version() const {
    const tirm::Version& v = m_payload->head().version();
    return {v.major(), v.minor(), v.patch()};
}

environment response::get_env() const {
    const tirm::Environment& e = m_payload->head().env();
    return {e.pid(), e.tid()};
}

std::uint64_t response::get_timestamp() const {
    return m_payload->head().timestamp();
}

}  // namespace tirm::pkg::host
