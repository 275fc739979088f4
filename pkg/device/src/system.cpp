/*
 * Builds answers and reads calls for the system module, which has the parts alive, latency, log
 * and control. On the answer side a constructor selects its part once, and the setters then write
 * straight into it. On the call side system_response checks the module and that the named part is
 * present, and the class for a part then checks that the call names that part. Latency data can
 * bypass the message in both directions: the answer may refer to the caller's bytes, and the call
 * may leave them in place.
 */
#include "tirm/pkg/device/system.h"

#include <iterator>

#include "tirm/log.h"
#include "tirm/pkg/envelope.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/latency.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"

namespace tirm::pkg::device {

namespace {

namespace sys = runtime::system;
namespace req = tirm::runtime::system::request;
namespace ack = tirm::runtime::system::response;

// The first value of each table is what kind::select compares with: here the runtime module, in
// the three below the part number from the system head.
constexpr kind::lines k_system_lines{runtime::SYSTEM, "current module {} is not system module",
                                     "current module %d is not system module", nullptr};
constexpr kind::lines k_control_lines{sys::CONTROL, "current module {} is not control module",
                                      "current module %d is not control module", nullptr};
constexpr kind::lines k_latency_lines{sys::LATENCY, "current module {} is not latency module",
                                      "current module %d is not latency module", nullptr};
constexpr kind::lines k_log_lines{sys::LOG, "current module {} is not log module",
                                  "current module %d is not log module", nullptr};

// The highest control command.
constexpr std::uint32_t k_last_command = sys::WAIT_EVENT;

}  // namespace

system_request::system_request()
    : m_payload(static_cast<ack::Payload*>(runtime_request::select(runtime::SYSTEM))) {
    m_payload->mutable_head();
    m_payload->mutable_body();
}

system_request::~system_request() = default;

// Returns the chosen part's message, created if needed, and records the part in the head. The
// range is tested first, so an unknown part leaves the head as it was and gives null.
google::protobuf::MessageLite* system_request::select(std::int32_t part) {
    ack::Body* body = m_payload->mutable_body();
    if (part < sys::ALIVE || part > sys::CONTROL) {
        TIRM_LOG_ERROR("package", "unknown system module {}", part);
        TIRM_ASSERT_LINE("unknown system module %d", part);
        return nullptr;
    }
    m_payload->mutable_head()->set_api(static_cast<sys::MODULE>(part));
    switch (part) {
        case sys::ALIVE:
            return body->mutable_alive();
        case sys::LATENCY:
            return body->mutable_latency();
        case sys::LOG:
            return body->mutable_log();
        // Only CONTROL is left here after the range test. A new part between the two bounds needs
        // its own case, or it would be answered as control.
        default:
            return body->mutable_control();
    }
}

// The cast relies on select returning the control message for this constant; the latency and log
// constructors pair their constant and type the same way.
control_request::control_request()
    : m_control(static_cast<ack::Control*>(system_request::select(sys::CONTROL))) {}

control_request::~control_request() = default;

// The common step of the context, stream and event setters. The ids are stored unsigned, so -1
// goes out as 4294967295. No setter clears fields, so a request reused for another command still
// carries, for example, the status of an earlier sync.
void control_request::set_stream(int cmd, std::int32_t context, std::int32_t stream) {
    m_control->set_cmd(static_cast<sys::command>(cmd));
    m_control->set_context(static_cast<std::uint32_t>(context));
    m_control->set_stream(static_cast<std::uint32_t>(stream));
}

void control_request::set_create_context(std::int32_t pid, std::int32_t tid, std::int32_t context,
                                         std::int32_t stream) {
    set_stream(sys::CREATE_CONTEXT, context, stream);
    m_control->set_pid(static_cast<std::uint32_t>(pid));
    m_control->set_tid(static_cast<std::uint32_t>(tid));
}

void control_request::set_destroy_context(std::int32_t pid, std::int32_t tid, std::int32_t context,
                                          std::int32_t stream) {
    set_stream(sys::DESTROY_CONTEXT, context, stream);
    m_control->set_pid(static_cast<std::uint32_t>(pid));
    m_control->set_tid(static_cast<std::uint32_t>(tid));
}

void control_request::set_shell(std::int32_t status, const char* output) {
    m_control->set_cmd(sys::SHELL);
    ack::Shell* sh = m_control->mutable_shell();
    sh->set_status(status);
    // A null output is sent as an empty string, as the setter cannot take a null pointer.
    sh->set_output(output != nullptr ? output : "");
}

void control_request::set_setup_pcie_sub_id(std::int32_t status) {
    m_control->set_cmd(sys::SETUP_PCIE_SUB_ID);
    m_control->set_status(status);
}

void control_request::set_create_stream(std::int32_t context, std::int32_t stream) {
    set_stream(sys::CREATE_STREAM, context, stream);
}

void control_request::set_destroy_stream(std::int32_t context, std::int32_t stream) {
    set_stream(sys::DESTROY_STREAM, context, stream);
}

void control_request::set_sync_stream(std::int32_t context, std::int32_t stream,
                                      std::int32_t status) {
    set_stream(sys::SYNC_STREAM, context, stream);
    m_control->set_status(status);
}

void control_request::set_create_event(std::int32_t context, std::int32_t stream,
                                       std::int32_t event) {
    set_stream(sys::CREATE_EVENT, context, stream);
    m_control->set_event(static_cast<std::uint32_t>(event));
}

void control_request::set_destroy_event(std::int32_t context, std::int32_t stream,
                                        std::int32_t event) {
    set_stream(sys::DESTROY_EVENT, context, stream);
    m_control->set_event(static_cast<std::uint32_t>(event));
}

void control_request::set_record_event(std::int32_t context, std::int32_t stream,
                                       std::int32_t event, std::int32_t status) {
    set_stream(sys::RECORD_EVENT, context, stream);
    m_control->set_event(static_cast<std::uint32_t>(event));
    m_control->set_status(status);
}

void control_request::set_wait_event(std::int32_t context, std::int32_t stream, std::int32_t event,
                                     std::int32_t status) {
    set_stream(sys::WAIT_EVENT, context, stream);
    m_control->set_event(static_cast<std::uint32_t>(event));
    m_control->set_status(status);
}

latency_request::latency_request()
    : m_latency(static_cast<ack::Latency*>(system_request::select(sys::LATENCY))) {}

latency_request::~latency_request() = default;

// Copies the bytes into the message, so the caller may free them afterwards. Null data or a zero
// length leaves the answer without data.
void latency_request::set_latency_data(const void* data, std::uint32_t len) {
    // Drops any referred bytes, so that only one source of data remains. With null arguments the
    // call does not touch the message's own data.
    refer_latency_data(nullptr, 0);
    if (data != nullptr && len != 0) {
        // In place: set_data(data, len) builds a temporary copy in fresh memory first.
        m_latency->mutable_data()->assign(static_cast<const char*>(data), len);
    } else {
        m_latency->clear_data();
    }
}

// Keeps only the pointer, so the bytes must stay alive and unchanged for as long as the encoded
// answer is in use. After refer_latency_data(p, 64) the message's own data is empty and 64 bytes
// at p are referred to; a later set_latency_data(q, 8) resets the reference and stores 8 bytes.
// Null or empty input just ends the reference.
void latency_request::refer_latency_data(const void* data, std::uint32_t len) {
    const bool any = data != nullptr && len != 0;
    if (any) {
        // The data travels either in the message or as referred bytes; clearing here keeps an
        // earlier copy from being sent as well.
        m_latency->clear_data();
    }
    m_referred = any ? data : nullptr;
    m_referred_size = any ? len : 0;
}

// Pairs the referred bytes with the path of the field they belong to. With nothing referred it
// carries null and 0.
envelope_level::trailing_bytes latency_request::referred() const {
    return {k_latency_answer_path, std::size(k_latency_answer_path), m_referred, m_referred_size};
}

// Replaces the plain encode, which knows nothing of the referred bytes. encode_runs below does the
// same for runs, so both forms carry the same data.
const std::uint8_t* latency_request::encode(const head& hd, std::uint32_t& len) {
    return encode_with_trailing(hd, len, referred());
}

byte_runs latency_request::encode_runs(const head& hd) {
    return encode_runs_with_trailing(hd, referred());
}

log_request::log_request() : m_log(static_cast<ack::Log*>(system_request::select(sys::LOG))) {}

log_request::~log_request() = default;

void log_request::set_name(const std::string& name) {
    m_log->set_name(name);
}

void log_request::set_content(const void* data, std::uint32_t len) {
    // The length decides where the content ends, so zero bytes inside it are kept. For null the
    // length is forced to 0 too, or len bytes would be read from the empty literal.
    m_log->set_content(data != nullptr ? data : "", data != nullptr ? len : 0);
}

system_response::system_response() = default;

system_response::~system_response() = default;

bool system_response::decode(const void* data, std::uint32_t size) {
    m_payload = nullptr;
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_system_lines, runtime_part().head().module())) {
        return false;
    }
    // Creates an empty payload if the call has none, so the check below has a message to look at.
    m_payload = mutable_runtime_part()->mutable_body()->mutable_system_payload();
    return check_payload();
}

// Tests that the part named in the head is really in the body. This has to happen before a derived
// decode calls mutable_control or the like, which would create a missing part and hide that it was
// absent. m_module is recorded even when the part turns out to be missing, but stays as it was for
// an unknown one.
bool system_response::check_payload() {
    if (!kind::check_payload(k_system_lines, *m_payload)) {
        return false;
    }
    const req::Body& body = m_payload->body();
    const int part = m_payload->head().api();
    switch (part) {
        // Alive is the one part that needs nothing in the body.
        case sys::ALIVE:
            m_module = part;
            return true;
        case sys::LATENCY:
            m_module = part;
            return body.has_latency();
        case sys::LOG:
            m_module = part;
            return body.has_log();
        case sys::CONTROL:
            m_module = part;
            return body.has_control();
        default:
            TIRM_LOG_ERROR("package", "unknown system module {}", part);
            TIRM_ASSERT_LINE("unknown system module %d", part);
            return false;
    }
}

// The empty default message stands in while there is no payload, so callers need no null test.
const req::Payload& system_response::system_part() const {
    return m_payload != nullptr ? *m_payload : req::Payload::default_instance();
}

const google::protobuf::MessageLite* system_response::get_payload() const {
    return &system_part();
}

control_response::control_response() = default;

control_response::~control_response() = default;

bool control_response::decode(const void* data, std::uint32_t size) {
    m_control = nullptr;
    if (!system_response::decode(data, size) ||
        !kind::select(k_control_lines, system_part().head().api())) {
        return false;
    }
    // The part is known to be present by now, so this only fetches it.
    m_control = mutable_system_part()->mutable_body()->mutable_control();
    return check_payload();
}

// The fields each command needs.
bool control_response::check_payload() const {
    const req::Control& c = *m_control;
    // Unsigned, so one comparison covers both ends: a command of -1 becomes 4294967295 and is
    // refused as well.
    const auto cmd = static_cast<std::uint32_t>(c.cmd());
    if (cmd > k_last_command) {
        TIRM_LOG_ERROR("package", "unknown system control command {}", static_cast<int>(c.cmd()));
        TIRM_ASSERT_LINE("unknown system control command %d", static_cast<int>(c.cmd()));
        return false;
    }
    // These test presence, not value, so a context or stream sent as 0 counts. Each flag builds on
    // the one before: has_event also requires context and stream.
    const bool has_stream = c.has_context() && c.has_stream();
    const bool has_event = has_stream && c.has_event();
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
            ok = c.has_pcie_sub_id();
            break;
        case sys::CREATE_STREAM:
        case sys::DESTROY_STREAM:
            ok = has_stream;
            break;
        // A sync must state its timeout: context and stream alone are refused.
        case sys::SYNC_STREAM:
            ok = has_stream && c.has_timeout();
            break;
        case sys::CREATE_EVENT:
        case sys::DESTROY_EVENT:
        case sys::RECORD_EVENT:
            ok = has_event;
            break;
        // WAIT_EVENT ends up here, and so would a new command numbered below it that has no case
        // of its own.
        default:
            ok = has_event && c.has_timeout();
            break;
    }
    if (!ok) {
        TIRM_LOG_ERROR("package", "check system control payload fail");
    }
    return ok;
}

// Gives the getters below an empty control message when none is held, so they return field
// defaults. Fields a command does not need may also be unset in an accepted call and read the same
// way.
const req::Control& control_response::control() const {
    return m_control != nullptr ? *m_control : req::Control::default_instance();
}

std::int32_t control_response::get_cmd() const {
    return control().cmd();
}

std::uint32_t control_response::get_pid() const {
    return control().pid();
}

std::uint32_t control_response::get_tid() const {
    return control().tid();
}

std::uint32_t control_response::get_context() const {
    return control().context();
}

std::uint32_t control_response::get_stream() const {
    return control().stream();
}

std::uint32_t control_response::get_event() const {
    return control().event();
}

std::int32_t control_response::get_timeout() const {
    return control().timeout();
}

std::uint32_t control_response::get_pcie_sub_vendor_id() const {
    return control().pcie_sub_id().sub_vendor_id();
}

std::uint32_t control_response::get_pcie_sub_device_id() const {
    return control().pcie_sub_id().sub_device_id();
}

// The reference points into the decoded message, so copy the string if it is needed after the next
// decode.
const std::string& control_response::get_shell_cmd() const {
    return control().shell().cmd();
}

std::vector<std::string> control_response::get_shell_args() const {
    const auto& args = control().shell().args();
    return {args.begin(), args.end()};
}

latency_response::latency_response() = default;

latency_response::~latency_response() = default;

bool latency_response::decode(const void* data, std::uint32_t size) {
    m_latency = nullptr;
    // Otherwise get_latency_data, which looks here first, would return the previous call's bytes
    // for a call decoded the normal way.
    m_in_place = {};
    if (!system_response::decode(data, size) ||
        !kind::select(k_latency_lines, system_part().head().api())) {
        return false;
    }
    m_latency = mutable_system_part()->mutable_body()->mutable_latency();
    return true;
}

// Hands decode over as the callback. Since decode resets m_in_place, the view must be written
// after it has run.
bool latency_response::decode_in_place(const void* data, std::uint32_t size) {
    return envelope_level::decode_leaving_trailing(
        data, size, k_latency_request_path, std::size(k_latency_request_path),
        [this](const void* d, std::uint32_t n) { return decode(d, n); }, m_in_place);
}

// Prefers the in-place bytes, then the message's own. The pointer is not owned by the caller and
// lasts no longer than its source. With no data the second path gives size 0 but a pointer that is
// not null, so test the size.
const std::uint8_t* latency_response::get_latency_data(std::uint64_t& size) const {
    if (m_in_place.data != nullptr) {
        size = m_in_place.size;
        return m_in_place.data;
    }
    const std::string& data =
        (m_latency != nullptr ? *m_latency : req::Latency::default_instance()).data();
    size = data.size();
    return reinterpret_cast<const std::uint8_t*>(data.data());
}

log_response::log_response() = default;

log_response::~log_response() = default;

bool log_response::decode(const void* data, std::uint32_t size) {
    m_log = nullptr;
    if (!system_response::decode(data, size) ||
        !kind::select(k_log_lines, system_part().head().api())) {
        return false;
    }
    // No check of its own is needed: system_response::decode has already refused a log call
    // without a log part.
    m_log = mutable_system_part()->mutable_body()->mutable_log();
    return true;
}

// Gives 0 when no log call is held, which looks the same as a type sent as 0. get_flag does
// likewise.
std::uint32_t log_response::get_type() const {
    return m_log != nullptr ? m_log->type() : 0;
}

std::uint32_t log_response::get_flag() const {
    return m_log != nullptr ? m_log->flag() : 0;
}

}  // namespace tirm::pkg::device
