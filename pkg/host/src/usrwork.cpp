/*
 * Builds the requests that act on user workers and reads their answers. Every command setter calls
 * start first, which names the api and empties the body, so one request object can be reused;
 * set_data is the exception and fills the body of the command already begun. On the answer side,
 * decode descends from the runtime part to this payload and records the api only once
 * check_payload has accepted it.
 */
#include "tirm/pkg/host/usrwork.h"

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/usrwork/request.pb.h"
#include "tirm/runtime/usrwork/response.pb.h"

namespace tirm::pkg::host {

namespace {

using tirm::runtime::usrwork::response::Payload;
namespace work = runtime::usrwork;

constexpr kind::lines k_lines{
    runtime::USRWORK, "current module {} is not usrwork module", nullptr,
    "usrwork runtime response check payload fail, has head {} has body {}"};

}  // namespace

usrwork_request::usrwork_request()
    : m_payload(static_cast<tirm::runtime::usrwork::request::Payload*>(
          runtime_request::select(runtime::USRWORK))) {
    m_payload->mutable_head();
    m_payload->mutable_body();
}

usrwork_request::~usrwork_request() = default;

void usrwork_request::start(int api) {
    m_payload->mutable_head()->set_api(static_cast<work::API>(api));
    // Must run before the fields are set, as it wipes them. Arguments and ports are appended to
    // their lists, so without it a second exec_worker would send the first call's entries as well.
    m_payload->mutable_body()->Clear();
}

void usrwork_request::transfer_file(const char* src, const char* dst, std::int32_t policy) {
    start(work::TRANSFER_FILE);
    auto* body = m_payload->mutable_body();
    body->set_src_path(src != nullptr ? src : "");
    // A null dst leaves the field unset, whereas a null src is sent as an empty path.
    if (dst != nullptr) {
        body->set_dst_path(dst);
    }
    body->set_policy(static_cast<work::FILE_TRANSFER_POLICY>(policy));
}

void usrwork_request::exec_worker(const std::string& path, const std::vector<std::string>& argv,
                                  std::uint32_t exec_param, std::uint32_t port_count,
                                  const std::vector<std::uint32_t>& ports) {
    start(work::EXEC_WORKER);
    auto* body = m_payload->mutable_body();
    body->set_path(path);
    body->mutable_argv()->Reserve(static_cast<int>(argv.size()));
    for (const std::string& arg : argv) {
        body->add_argv(arg);
    }
    body->set_exec_param(exec_param);
    body->set_port_count(port_count);
    body->mutable_ports()->Add(ports.begin(), ports.end());
}

void usrwork_request::kill_worker(std::uint32_t pid) {
    start(work::KILL_WORKER);
    m_payload->mutable_body()->set_pid(pid);
}

void usrwork_request::set_worker_send(std::int32_t pid, const void* data, std::uint32_t len,
                                      std::int32_t timeout) {
    start(work::WORKER_SEND);
    auto* body = m_payload->mutable_body();
    // The conversion is modulo 2^32, so a pid of -1 travels as 4294967295.
    body->set_pid(static_cast<std::uint32_t>(pid));
    body->set_data_size(len);
    body->set_timeout(timeout);
    if (data != nullptr && len != 0) {
        body->set_data(data, len);
    }
}

void usrwork_request::set_worker_recv(std::int32_t pid, std::int32_t size, std::int32_t timeout) {
    start(work::WORKER_RECV);
    auto* body = m_payload->mutable_body();
    body->set_pid(static_cast<std::uint32_t>(pid));
    body->set_data_size(static_cast<std::uint32_t>(size));
    body->set_timeout(timeout);
}

// Replaces both the data and its length. A null pointer counts as no bytes whatever size says:
// set_data(nullptr, 16) stores empty data and data_size 0.
void usrwork_request::set_data(const void* data, std::uint32_t size) {
    auto* body = m_payload->mutable_body();
    if (data == nullptr) {
        size = 0;
    }
    body->set_data(data != nullptr ? data : "", size);
    body->set_data_size(size);
}

std::int32_t usrwork_request::get_api() const {
    return m_payload->head().api();
}

usrwork_response::usrwork_response() : m_payload(&Payload::default_instance()) {}

usrwork_response::~usrwork_response() = default;

bool usrwork_response::decode(const void* data, std::uint32_t size) {
    m_payload = &Payload::default_instance();
    m_api = 0;
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    m_payload = &runtime_part().body().usrwork_payload();
    return check_payload();
}

bool usrwork_response::check_payload() {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const int api = m_payload->head().api();
    // The range test relies on the api values running without gaps from TRANSFER_FILE to
    // WORKER_RECV; an api added after WORKER_RECV is refused until the upper bound moves.
    if (api < work::TRANSFER_FILE || api > work::WORKER_RECV) {
        TIRM_LOG_ERROR("package", "unknown api {} of usrwork runtime response", api);
        return false;
    }
    m_api = api;
    return true;
}

std::int32_t usrwork_response::get_status() const {
    return m_payload->body().status();
}

std::uint32_t usrwork_response::get_pid() const {
    return m_payload->body().pid();
}

std::uint32_t usrwork_response::get_recvlen() const {
    return m_payload->body().recvlen();
}

// Bytes that are present but empty give a non-null pointer and size 0; absent ones give null and
// leave *size as it was, so test the pointer first. The pointer goes into the message and lasts
// until the next decode.
const std::uint8_t* usrwork_response::get_data(std::uint64_t* size) const {
    const auto& body = m_payload->body();
    if (!body.has_data()) {
        TIRM_LOG_ERROR("package", "usrwork runtime response get data fail, no data");
        return nullptr;
    }
    if (size != nullptr) {
        *size = body.data().size();
    }
    return reinterpret_cast<const std::uint8_t*>(body.data().data());
}

}  // namespace tirm::pkg::host
