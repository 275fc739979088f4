/*
 * Builds the host's system requests and reads the system answers, one level below the runtime
 * part. Request constructors run base first, each selecting its part of the message and keeping a
 * pointer into it, so the setters write straight into the envelope that is later encoded. Decoding
 * follows the same chain: base decode, module test, then the pointer moves to the received part.
 * The kept pointers own nothing, and those of an answer hold until the next decode or the end of
 * the object. Until a decode gets that far they point to default instances, so the getters return
 * defaults.
 */
#include "tirm/pkg/host/system.h"

#include <iterator>

#include "tirm/log.h"
#include "tirm/pkg/envelope.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/latency.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"

namespace tirm::pkg::host {

namespace {

namespace sys = runtime::system;
namespace req = tirm::runtime::system::request;
namespace ack = tirm::runtime::system::response;

// The {} formats suit the logger and the %d ones the assert macro. The last entry is null for the
// three sub-modules because only k_system_lines is passed to kind::check_payload.
constexpr kind::lines k_system_lines{runtime::SYSTEM, "current module {} is not system module",
                                     "current module %d is not system module",
                                     "check system response payload fail, has head {} has body {}"};
constexpr kind::lines k_control_lines{sys::CONTROL, "current module {} is not control module",
                                      "current module %d is not control module", nullptr};
constexpr kind::lines k_latency_lines{sys::LATENCY, "current module {} is not latency module",
                                      "current module %d is not latency module", nullptr};
constexpr kind::lines k_log_lines{sys::LOG, "current module {} is not log module",
                                  "current module %d is not log module", nullptr};

}  // namespace

system_request::system_request()
    : m_payload(static_cast<req::Payload*>(runtime_request::select(runtime::SYSTEM))) {
    m_payload->mutable_head();
    m_payload->mutable_body();
}

system_request::~system_request() = default;

// Returns the part of the body for sub_module, adding it if absent; the message keeps ownership.
// An unknown value gives null, which the constructors here never meet because they pass constants
// that have a case below.
google::protobuf::MessageLite* system_request::select(std::int32_t sub_module) {
    req::Body* body = m_payload->mutable_body();
    switch (sub_module) {
        case sys::ALIVE:
            return body->mutable_alive();
        case sys::LATENCY:
            m_payload->mutable_head()->set_api(sys::LATENCY);
            return body->mutable_latency();
        case sys::LOG:
            m_payload->mutable_head()->set_api(sys::LOG);
            return body->mutable_log();
        case sys::CONTROL:
            m_payload->mutable_head()->set_api(sys::CONTROL);
            return body->mutable_control();
        default:
            TIRM_LOG_ERROR("package", "unknown system module {}", sub_module);
            TIRM_ASSERT_LINE("unknown system module %d", sub_module);
            return nullptr;
    }
}

std::int32_t system_request::get_module() const {
    return m_payload->head().api();
}

control_request::control_request()
    : m_control(static_cast<req::Control*>(system_request::select(sys::CONTROL))) {}

control_request::~control_request() = default;

void control_request::set_command(int cmd) {
    m_control->set_cmd(static_cast<sys::command>(cmd));
    // Written for every command, so a reused object drops the old value: record_event sets async
    // to 1, and a create_stream after it sets it back to 0.
    m_control->set_async(cmd == sys::RECORD_EVENT || cmd == sys::WAIT_EVENT ? 1 : 0);
}

void control_request::set_process(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                                  std::uint32_t stream) {
    m_control->set_pid(pid);
    m_control->set_tid(tid);
    set_stream(context, stream);
}

void control_request::set_stream(std::uint32_t context, std::uint32_t stream) {
    m_control->set_context(context);
    m_control->set_stream(stream);
}

void control_request::set_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event) {
    set_stream(context, stream);
    m_control->set_event(event);
}

void control_request::create_context(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                                     std::uint32_t stream) {
    // Written even on a reused object, so that it never keeps an earlier command.
    set_command(sys::CREATE_CONTEXT);
    set_process(pid, tid, context, stream);
}

void control_request::destroy_context(std::uint32_t pid, std::uint32_t tid, std::uint32_t context,
                                      std::uint32_t stream) {
    set_command(sys::DESTROY_CONTEXT);
    set_process(pid, tid, context, stream);
}

void control_request::shell(const char* cmd, const char* const* args, std::uint64_t count) {
    set_command(sys::SHELL);
    req::Shell* sh = m_control->mutable_shell();
    sh->set_cmd(cmd != nullptr ? cmd : "");
    // add_args appends, so without this a second shell call on the object would send the first
    // call's arguments too.
    sh->clear_args();
    if (args == nullptr) {
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        // A null entry is sent as an empty string to keep the later positions: {"a", null, "b"}
        // with count 3 goes out as three arguments, the second empty.
        sh->add_args(args[i] != nullptr ? args[i] : "");
    }
}

void control_request::setup_pcie_sub_id(std::uint32_t sub_vendor_id, std::uint32_t sub_device_id) {
    set_command(sys::SETUP_PCIE_SUB_ID);
    req::PCIeSubID* ids = m_control->mutable_pcie_sub_id();
    ids->set_sub_vendor_id(sub_vendor_id);
    ids->set_sub_device_id(sub_device_id);
}

void control_request::create_stream(std::uint32_t context, std::uint32_t stream) {
    set_command(sys::CREATE_STREAM);
    set_stream(context, stream);
}

void control_request::destroy_stream(std::uint32_t context, std::uint32_t stream) {
    set_command(sys::DESTROY_STREAM);
    set_stream(context, stream);
}

void control_request::sync_stream(std::uint32_t context, std::uint32_t stream,
                                  std::int32_t timeout) {
    set_command(sys::SYNC_STREAM);
    set_stream(context, stream);
    m_control->set_timeout(timeout);
}

void control_request::create_event(std::uint32_t context, std::uint32_t stream,
                                   std::uint32_t event) {
    set_command(sys::CREATE_EVENT);
    set_event(context, stream, event);
}

void control_request::destroy_event(std::uint32_t context, std::uint32_t stream,
                                    std::uint32_t event) {
    set_command(sys::DESTROY_EVENT);
    set_event(context, stream, event);
}

void control_request::record_event(std::uint32_t context, std::uint32_t stream,
                                   std::uint32_t event) {
    set_command(sys::RECORD_EVENT);
    set_event(context, stream, event);
}

void control_request::wait_event(std::uint32_t context, std::uint32_t stream, std::uint32_t event,
                                 std::int32_t timeout) {
    set_command(sys::WAIT_EVENT);
    set_event(context, stream, event);
    m_control->set_timeout(timeout);
}

std::int32_t control_request::get_cmd() const {
    return m_control->cmd();
}

latency_request::latency_request()
    : m_latency(static_cast<req::Latency*>(system_request::select(sys::LATENCY))) {}

latency_request::~latency_request() = default;

// Copies the bytes into the message, so the caller's buffer is free once this returns. A null
// pointer or size 0 leaves the request without data.
void latency_request::set_latency_data(const void* data, std::uint64_t size) {
    // Drops an earlier reference first; the referred bytes would otherwise follow the copied ones
    // in the package, and a parser keeps the last occurrence of a bytes field.
    refer_latency_data(nullptr, 0);
    if (data != nullptr && size != 0) {
        // In place: set_data(data, size) builds a temporary copy in fresh memory first.
        m_latency->mutable_data()->assign(static_cast<const char*>(data), size);
    } else {
        m_latency->clear_data();
    }
}

// Keeps only the address and length, so the bytes must stay unchanged in the caller's memory until
// the package is encoded, or with encode_runs until the runs have been used. Null or size 0 drops
// the reference but leaves bytes copied by set_latency_data in place.
void latency_request::refer_latency_data(const void* data, std::uint64_t size) {
    const bool any = data != nullptr && size != 0;
    if (any) {
        m_latency->clear_data();
    }
    m_referred = any ? data : nullptr;
    m_referred_size = any ? size : 0;
}

envelope_level::trailing_bytes latency_request::referred() const {
    return {k_latency_request_path, std::size(k_latency_request_path), m_referred, m_referred_size};
}

const std::uint8_t* latency_request::encode(const head& hd, std::uint32_t& len) {
    return encode_with_trailing(hd, len, referred());
}

// Unlike encode, hands back the referred bytes as a second run that points into the caller's
// memory, with their wrapping tags and lengths at the end of the first run.
byte_runs latency_request::encode_runs(const head& hd) {
    return encode_runs_with_trailing(hd, referred());
}

log_request::log_request() : m_log(static_cast<req::Log*>(system_request::select(sys::LOG))) {}

log_request::~log_request() = default;

void log_request::set_type(std::uint32_t type) {
    m_log->set_type(type);
}

void log_request::set_flag(std::uint32_t flag) {
    m_log->set_flag(flag);
}

system_response::system_response() : m_payload(&ack::Payload::default_instance()) {}

system_response::~system_response() = default;

// The pointer falls back to the default instance first, so that a package refused by the base
// decode or the module test leaves no view of the previous one. The order of the || operands
// matters: runtime_part is read only after the base decode succeeded.
bool system_response::decode(const void* data, std::uint32_t size) {
    m_payload = &ack::Payload::default_instance();
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_system_lines, runtime_part().head().module())) {
        return false;
    }
    m_payload = &runtime_part().body().system_payload();
    return check_payload();
}

// ALIVE is accepted on its api alone once the common check has passed, while the other three also
// need the body part that api names. A LOG answer with only a latency part is therefore refused.
bool system_response::check_payload() const {
    if (!kind::check_payload(k_system_lines, *m_payload)) {
        return false;
    }
    const ack::Body& body = m_payload->body();
    const int sub_module = m_payload->head().api();
    switch (sub_module) {
        case sys::ALIVE:
            return true;
        case sys::LATENCY:
            return body.has_latency();
        case sys::LOG:
            return body.has_log();
        case sys::CONTROL:
            return body.has_control();
        default:
            TIRM_LOG_ERROR("package", "unknown system module {}", sub_module);
            TIRM_ASSERT_LINE("unknown system module %d", sub_module);
            return false;
    }
}

const google::protobuf::MessageLite* system_response::get_payload() const {
    return m_payload;
}

control_response::control_response() : m_control(&ack::Control::default_instance()) {}

control_response::~control_response() = default;

bool control_response::decode(const void* data, std::uint32_t size) {
    m_control = &ack::Control::default_instance();
    // A LOG answer is a valid system answer and passes the base decode, but need not hold a
    // control part; the api test stops it here before control() could return defaults.
    if (!system_response::decode(data, size) ||
        !kind::select(k_control_lines, system_part().head().api())) {
        return false;
    }
    // From here on the getters read the received fields, even when check_payload then returns
    // false, so callers must go by the result of decode.
    m_control = &system_part().body().control();
    return check_payload();
}

// The fields each command's answer must carry.
bool control_response::check_payload() const {
    const ack::Control& c = *m_control;
    // Presence is tested, not value: context 0 and stream 0 count as long as both were set. A
    // SYNC_STREAM answer with these and no status fails, while a CREATE_STREAM answer passes with
    // the same fields.
    const bool has_stream = c.has_context() && c.has_stream();
    const auto cmd = static_cast<std::uint32_t>(c.cmd());
    bool ok = false;
    switch (cmd) {
        case sys::CREATE_CONTEXT:
        case sys::DESTROY_CONTEXT:
            ok = has_stream && c.has_pid() && c.has_tid();
            break;
        case sys::SHELL:
            ok = c.has_shell();
            break;
        case sys::SETUP_PCIE_SUB_ID:
            ok = c.has_status();
            break;
        case sys::CREATE_STREAM:
        case sys::DESTROY_STREAM:
            ok = has_stream;
            break;
        case sys::SYNC_STREAM:
            ok = has_stream && c.has_status();
            break;
        case sys::CREATE_EVENT:
        case sys::DESTROY_EVENT:
            ok = has_stream && c.has_event();
            break;
        case sys::RECORD_EVENT:
        case sys::WAIT_EVENT:
            ok = has_stream && c.has_event() && c.has_status();
            break;
        default:
            TIRM_LOG_ERROR("package", "unknown system control command {}",
                           static_cast<int>(c.cmd()));
            TIRM_ASSERT_LINE("unknown system control command %d", c.cmd());
            break;
    }
    if (!ok) {
        TIRM_LOG_ERROR("package", "check system control payload fail");
    }
    return ok;
}

std::int32_t control_response::get_cmd() const {
    return m_control->cmd();
}

std::int32_t control_response::get_status() const {
    return m_control->status();
}

std::int32_t control_response::get_pcie_sub_id_setup_status() const {
    return get_status();
}

std::uint32_t control_response::get_pid() const {
    return m_control->pid();
}

std::uint32_t control_response::get_tid() const {
    return m_control->tid();
}

std::uint32_t control_response::get_context() const {
    return m_control->context();
}

std::uint32_t control_response::get_stream() const {
    return m_control->stream();
}

std::uint32_t control_response::get_event() const {
    return m_control->event();
}

// For an answer without a shell part this reads the default instance and gives its default output.
// The shell's own status is separate from the one get_status returns.
const std::string& control_response::get_shell_cmd_output() const {
    return m_control->shell().output();
}

std::int32_t control_response::get_shell_cmd_status() const {
    return m_control->shell().status();
}

latency_response::latency_response() : m_latency(&ack::Latency::default_instance()) {}

latency_response::~latency_response() = default;

bool latency_response::decode(const void* data, std::uint32_t size) {
    m_latency = &ack::Latency::default_instance();
    if (!system_response::decode(data, size) ||
        !kind::select(k_latency_lines, system_part().head().api())) {
        return false;
    }
    m_latency = &system_part().body().latency();
    // No further check is needed: the api test has settled that this is LATENCY, and
    // system_response::check_payload has already required the latency part for it. The data in it
    // may still be empty.
    return true;
}

// The pointer goes into the decoded message and is valid until the next decode or the end of the
// object. With no data, size becomes 0 but the pointer is not null, so callers must test size.
const std::uint8_t* latency_response::get_latency_data(std::uint64_t& size) const {
    const std::string& data = m_latency->data();
    size = data.size();
    return reinterpret_cast<const std::uint8_t*>(data.data());
}

const std::string& latency_response::get_latency_data() const {
    return m_latency->data();
}

log_response::log_response() : m_log(&ack::Log::default_instance()) {}

log_response::~log_response() = default;

bool log_response::decode(const void* data, std::uint32_t size) {
    m_log = &ack::Log::default_instance();
    if (!system_response::decode(data, size) ||
        !kind::select(k_log_lines, system_part().head().api())) {
        return false;
    }
    m_log = &system_part().body().log();
    return true;
}

const std::string& log_response::get_name() const {
    return m_log->name();
}

const std::string& log_response::get_content() const {
    return m_log->content();
}

}  // namespace tirm::pkg::host
