/*
 * Serves the card's side of the runtime usrwork exchange, where the naming is crossed:
 * usrwork_response decodes a host call held in a request Payload, and usrwork_request fills the
 * response Payload sent back. A call passes the base decode, then the module check, then
 * check_payload, which tests the fields its API needs. The getters read through payload(), which
 * falls back on a default message while nothing is decoded. The answer side writes straight into
 * the message selected at construction, so its setters may come in any order before encoding.
 */
#include "tirm/pkg/device/usrwork.h"

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/usrwork/request.pb.h"
#include "tirm/runtime/usrwork/response.pb.h"

namespace tirm::pkg::device {

namespace {

using tirm::runtime::usrwork::request::Payload;
namespace work = runtime::usrwork;

// The module these classes accept, with the texts that kind::select and kind::check_payload are
// given for a refusal. The two spellings of the module text differ only in their placeholder
// style.
constexpr kind::lines k_lines{
    runtime::USRWORK, "current module {} is not usrwork module",
    "current module %d is not usrwork module",
    "check runtime usrwork response payload fail, has head {} has body {}"};

// Recorded for an API outside the known ones.
constexpr std::int32_t k_unknown_api = 5;

}  // namespace

usrwork_request::usrwork_request()
    : m_payload(static_cast<tirm::runtime::usrwork::response::Payload*>(
          runtime_request::select(runtime::USRWORK))) {
    // Taking the mutable parts marks both as present even if no setter is called, so an answer
    // without fields still carries a head and a body.
    m_payload->mutable_head();
    m_payload->mutable_body();
}

usrwork_request::~usrwork_request() = default;

void usrwork_request::set_api(std::int32_t api) {
    m_payload->mutable_head()->set_api(static_cast<work::API>(api));
}

void usrwork_request::set_status(std::int32_t status) {
    m_payload->mutable_body()->set_status(status);
}

void usrwork_request::set_pid(std::uint32_t pid) {
    m_payload->mutable_body()->set_pid(pid);
}

void usrwork_request::set_recvlen(std::uint32_t recvlen) {
    m_payload->mutable_body()->set_recvlen(recvlen);
}

void usrwork_request::set_data(const void* data, std::uint32_t len) {
    // A null pointer or a zero length leaves the field as it was: has_data stays false on a fresh
    // answer, and data set earlier is kept.
    if (data != nullptr && len != 0) {
        m_payload->mutable_body()->set_data(data, len);
    }
}

usrwork_response::usrwork_response() = default;

usrwork_response::~usrwork_response() = default;

bool usrwork_response::decode(const void* data, std::uint32_t size) {
    // Cleared first, so that a call refused by the envelope or module check leaves the getters
    // with defaults and not with the previous call's fields.
    m_payload = nullptr;
    // The order matters: the module is read only once the base decode has succeeded.
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    // The mutable accessor creates the part if the call lacks it, so the pointer is not null and a
    // missing head or body is found by check_payload.
    m_payload = mutable_runtime_part()->mutable_body()->mutable_usrwork_payload();
    return check_payload();
}

// The fields each API needs. Removing a file on the card names no destination.
bool usrwork_response::check_payload() {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const auto& body = m_payload->body();
    // Stored before the field checks, so a call refused for a missing field still has its API
    // recorded.
    m_api = m_payload->head().api();
    switch (m_api) {
        case work::TRANSFER_FILE:
            if (!body.has_src_path() || !body.has_policy()) {
                return false;
            }
            // A policy outside the known ones would otherwise be read as a copy
            // to the card, with whatever data and destination the call holds.
            if (body.policy() < work::FILE_TRANSFER_FROM_HOST_TO_DEVICE ||
                body.policy() > work::FILE_TRANSFER_REMOVE_FROM_DEVICE) {
                TIRM_LOG_ERROR("package",
                               "unknown file transfer policy {} of runtime usrwork response",
                               static_cast<int>(body.policy()));
                return false;
            }
            // A removal without a destination passes, while a copy within the device without one
            // is refused.
            return body.has_dst_path() || body.policy() == work::FILE_TRANSFER_REMOVE_FROM_DEVICE;
        case work::EXEC_WORKER:
            return body.has_path();
        case work::KILL_WORKER:
            return body.has_pid();
        case work::WORKER_SEND:
        case work::WORKER_RECV:
            return body.has_pid() && body.has_timeout() && body.has_data_size();
        default:
            TIRM_LOG_ERROR("package", "unknown api {} of runtime usrwork response", m_api);
            // Replaces the unknown number, which by then has been logged.
            m_api = k_unknown_api;
            return false;
    }
}

const Payload& usrwork_response::payload() const {
    // Lets each getter run without a decoded call: strings come back empty, numbers zero and lists
    // without elements.
    return m_payload != nullptr ? *m_payload : Payload::default_instance();
}

const std::string& usrwork_response::get_src_path() const {
    // The reference points into the decoded message, so a caller that needs the text past the next
    // decode must copy it.
    return payload().body().src_path();
}

const std::string& usrwork_response::get_dst_path() const {
    return payload().body().dst_path();
}

const std::string& usrwork_response::get_path() const {
    return payload().body().path();
}

std::vector<std::string> usrwork_response::get_argv() const {
    const auto& argv = payload().body().argv();
    return {argv.begin(), argv.end()};
}

std::uint32_t usrwork_response::get_pid() const {
    return payload().body().pid();
}

std::int32_t usrwork_response::get_timeout() const {
    return payload().body().timeout();
}

std::uint32_t usrwork_response::get_data_size() const {
    return payload().body().data_size();
}

std::uint32_t usrwork_response::get_port_count() const {
    return payload().body().port_count();
}

std::vector<std::uint32_t> usrwork_response::get_ports() const {
    const auto& ports = payload().body().ports();
    return {ports.begin(), ports.end()};
}

work::FILE_TRANSFER_POLICY usrwork_response::get_policy() const {
    // Held as an int so that the switch can also meet numbers outside the enum. The default branch
    // covers an object with nothing decoded.
    const int policy = payload().body().policy();
    switch (policy) {
        case work::FILE_TRANSFER_FROM_DEVICE_TO_HOST:
        case work::FILE_TRANSFER_WITHIN_DEVICE:
        case work::FILE_TRANSFER_REMOVE_FROM_DEVICE:
            return static_cast<work::FILE_TRANSFER_POLICY>(policy);
        default:
            return work::FILE_TRANSFER_FROM_HOST_TO_DEVICE;
    }
}

const std::uint8_t* usrwork_response::get_data(std::uint64_t* size) const {
    const auto& body = payload().body();
    // Without data the result is null and size is left unwritten, so callers must test the pointer
    // first. Data that is present but empty gives a non-null pointer and size 0.
    if (!body.has_data()) {
        TIRM_LOG_ERROR("package", "usrwork runtime response get data fail, no data");
        return nullptr;
    }
    if (size != nullptr) {
        *size = body.data().size();
    }
    return reinterpret_cast<const std::uint8_t*>(body.data().data());
}

}  // namespace tirm::pkg::device
