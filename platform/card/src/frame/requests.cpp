// What the card does with each request: the decoding by kind, memory, system
// control, shell, latency echo and log.

#include <cstring>
#include <string>

#include "frame/service.h"
#include "services/log_archive.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/pkg/device/p2p.h"
#include "tirm/pkg/device/runtime.h"
#include "tirm/pkg/device/system.h"
#include "tirm/pkg/device/usrwork.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/request.pb.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";

// Card statuses, as the card's C library reports them.
constexpr std::int32_t k_ok = 0;
// The failures lie apart from -1, 0 and 1, which a compare reports in the same status field of its
// reply.
constexpr std::int32_t k_io_error = -5;
constexpr std::int32_t k_no_memory = -12;
constexpr std::int32_t k_bad_address = -14;
constexpr std::int32_t k_bad_request = -22;

// A copy the card asks the host for waits this long, plus time for its size.
constexpr std::int32_t k_copy_timeout_ms = 10000;

namespace memory_api = ::tirm::runtime::memory;
namespace system_api = ::tirm::runtime::system;
using memory_request = ::tirm::runtime::memory::request::Payload;

// Adds one millisecond for each full 64 KiB: a copy of 1 GiB adds 16384 and waits 26384 ms. The
// largest 32-bit size adds 65535, so the sum stays far within the range of the type.
std::int32_t copy_timeout(std::uint32_t size) {
    return k_copy_timeout_ms + static_cast<std::int32_t>(size >> 16);
}

// The cast is not checked: the call must have been decoded by a class whose payload is a runtime
// request, as the memory requests are through decoded_runtime.
const ::tirm::runtime::request::Payload& runtime_part(const pkg::device::response& call) {
    return static_cast<const ::tirm::runtime::request::Payload&>(*call.get_payload());
}

// Null stands for a package that its class refuses. The callers store it as it is, and the code
// that runs the job takes an empty call as "did not decode".
template <typename Call>
std::unique_ptr<pkg::device::response> decoded(const void* package, std::uint32_t size) {
    auto call = std::make_unique<Call>();
    if (!call->decode(package, size)) {
        return nullptr;
    }
    return call;
}

// A runtime request of a module that has no card-side class of its own: the
// runtime class checks the envelope, the module is checked here.
std::unique_ptr<pkg::device::response> decoded_runtime(const void* package, std::uint32_t size,
                                                       pkg::runtime::MODULE module) {
    // The module is named twice, in the package header and in the payload. When the two differ the
    // result is null, so the request is treated like one that does not decode and never runs as
    // the wrong module.
    auto call = decoded<pkg::device::runtime_response>(package, size);
    if (call && runtime_part(*call).head().module() != module) {
        TIRM_LOG_ERROR(k_tag, "runtime request of module {} where its header names module {}",
                       static_cast<int>(runtime_part(*call).head().module()),
                       static_cast<int>(module));
        return nullptr;
    }
    return call;
}

}  // namespace

// Only system requests are told apart by their api here, because each of those has its own class
// or handling. The other runtime modules give one kind each, whatever the api in the type.
request_kind kind_of(const pkg::head& hd) {
    if (pkg::type_kind(hd.type) == pkg::KIND_NATIVE) {
        return request_kind::native;
    }
    if (pkg::type_kind(hd.type) != pkg::KIND_RUNTIME) {
        return request_kind::none;
    }
    switch (pkg::type_module(hd.type)) {
        case pkg::runtime::SYSTEM:
            switch (pkg::type_api(hd.type)) {
                case pkg::runtime::system::ALIVE:
                    return request_kind::alive;
                case pkg::runtime::system::LATENCY:
                    return request_kind::latency;
                case pkg::runtime::system::LOG:
                    return request_kind::log;
                case pkg::runtime::system::CONTROL:
                    return request_kind::control;
                default:
                    return request_kind::none;
            }
        case pkg::runtime::MEMORY:
            return request_kind::memory;
        case pkg::runtime::ENGINE:
            return request_kind::engine;
        case pkg::runtime::P2P:
            return request_kind::p2p;
        case pkg::runtime::USRWORK:
            return request_kind::usrwork;
        default:
            return request_kind::none;
    }
}

// Needs a decoded call: j.call is dereferenced without a check, so callers test it first.
const ::tirm::runtime::request::Body& job::runtime_body() const {
    return runtime_part(*call).body();
}

// False means that nobody can take the request: its type names no kind, or its native module is
// unknown. A package that is merely malformed still returns true with an empty call, so that the
// job can run and its handler can answer with a failure.
bool service::decode(job& j, const void* package, std::uint32_t size) {
    switch (j.kind) {
        case request_kind::none:
            TIRM_LOG_ERROR(k_tag, "card {}: package type {:#x} (seq {}) names no request", card_,
                           static_cast<std::uint32_t>(j.hd.type),
                           static_cast<std::uint64_t>(j.hd.seq_num));
            return false;
        case request_kind::alive:
            j.call = decoded<pkg::device::system_response>(package, size);
            break;
        case request_kind::control:
            j.call = decoded<pkg::device::control_response>(package, size);
            break;
        case request_kind::latency: {
            // In place: the echo goes out from the received package, which the
            // job keeps, instead of from a copy of its bytes.
            auto call = std::make_unique<pkg::device::latency_response>();
            // The call is handed to the job only after it decoded; otherwise the job keeps no call
            // and the echo is an empty one.
            if (call->decode_in_place(package, size)) {
                j.call = std::move(call);
            }
            break;
        }
        case request_kind::log:
            j.call = decoded<pkg::device::log_response>(package, size);
            break;
        case request_kind::memory:
            j.call = decoded_runtime(package, size, pkg::runtime::MEMORY);
            break;
        case request_kind::engine:
            j.call = decoded_runtime(package, size, pkg::runtime::ENGINE);
            break;
        case request_kind::p2p:
            j.call = decoded<pkg::device::p2p_response>(package, size);
            break;
        case request_kind::usrwork:
            j.call = decoded<pkg::device::usrwork_response>(package, size);
            break;
        case request_kind::native:
            // The module is stored before its decode is tried, so the job still knows it when the
            // decode gives nothing.
            j.module = modules_.find(pkg::type_module(j.hd.type));
            if (j.module == nullptr) {
                TIRM_LOG_ERROR(k_tag, "card {}: unknown native module {} (seq {})", card_,
                               pkg::type_module(j.hd.type),
                               static_cast<std::uint64_t>(j.hd.seq_num));
                return false;
            }
            j.call = j.module->decode(package, size);
            break;
    }
    if (!j.call) {
        TIRM_LOG_ERROR(k_tag, "card {}: request seq {} (type {:#x}) does not decode and is refused",
                       card_, static_cast<std::uint64_t>(j.hd.seq_num),
                       static_cast<std::uint32_t>(j.hd.type));
    }
    return true;
}

// The result tells whether the stream goes on after this job. Only a control command that retires
// the stream it runs on, or a job without a kind, gives false; failed work does not end a stream.
bool service::execute(card_stream& stream, const job& j) {
    switch (j.kind) {
        case request_kind::control:
            return run_control(stream, j);
        case request_kind::alive:
        case request_kind::latency:
        case request_kind::log:
            run_system(j);
            return true;
        case request_kind::memory:
            // Non-zero comes only from a queued request, which has no reply to carry its status.
            // It is noted on the stream, where a later SYNC_STREAM picks it up.
            if (const std::int32_t failed = run_memory(j)) {
                stream.note_queued_failure(failed);
            }
            return true;
        case request_kind::engine:
            run_engine(j);
            return true;
        case request_kind::p2p:
            run_p2p(j);
            return true;
        case request_kind::usrwork:
            run_usrwork(j);
            return true;
        case request_kind::native:
            run_native(j);
            return true;
        case request_kind::none:
            break;
    }
    return false;
}

// ---------------------------------------------------------------- memory

std::int32_t service::run_memory(const job& j) {
    // Without a decoded request the api is taken from the package header instead, so that the
    // reply can still name the api it refuses. The status then stays at k_bad_request.
    const memory_request* request = j.call ? &j.runtime_body().memory_payload() : nullptr;
    const memory_api::API api = request != nullptr
                                    ? request->head().api()
                                    : static_cast<memory_api::API>(pkg::type_api(j.hd.type));
    std::int32_t status = k_bad_request;
    std::uint64_t address = 0;
    if (request != nullptr) {
        const auto& b = request->body();
        status = k_ok;
        switch (api) {
            case memory_api::MEM_MALLOC:
                // No bytes is a size the card refuses, not one it has no room for.
                if (b.size() == 0) {
                    status = k_bad_request;
                    break;
                }
                address = memory_->allocate(b.size());
                // An address of 0 means that the allocation found no room, and the reply then
                // carries that 0 as its address.
                status = address ? k_ok : k_no_memory;
                break;
            case memory_api::MEM_FREE:
                status = memory_->release(b.dst()) ? k_ok : k_bad_address;
                break;
            case memory_api::MEM_FLUSH:
            case memory_api::MEM_INVALIDATE:
                // Card memory is coherent here: only the range is checked.
                status = memory_->range(b.dst(), b.size()) ? k_ok : k_bad_address;
                break;
            case memory_api::MEM_SET:
                if (std::uint8_t* p = memory_->range(b.dst(), b.size())) {
                    // Only the low byte of the value is used, so 0x1234 fills the range with 0x34.
                    std::memset(p, static_cast<int>(b.value() & 0xFF), b.size());
                } else {
                    status = k_bad_address;
                }
                break;
            case memory_api::MEM_COPY_H2D:
            case memory_api::MEM_COPY_D2H:
                // The status is known only after the host has moved the data, so the stream's
                // thread stays in this call until then or until the time-out.
                status = copy_with_host(j) ? k_ok : k_io_error;
                break;
            case memory_api::MEM_COPY_D2D: {
                std::uint8_t* dst = memory_->range(b.dst(), b.size());
                const std::uint8_t* src = memory_->range(b.src(), b.size());
                // Both ranges are looked up before any byte moves, so a bad source leaves the
                // destination as it was. memmove is needed because the two ranges may overlap.
                if (dst && src) {
                    std::memmove(dst, src, b.size());
                } else {
                    status = k_bad_address;
                }
                break;
            }
            case memory_api::MEM_CMP: {
                const std::uint8_t* first = memory_->range(b.src(), b.size());
                const std::uint8_t* second = memory_->range(b.dst(), b.size());
                if (first && second) {
                    // The fault is asked for only when both ranges exist, so a compare with a bad
                    // address still reports the address and does not turn into "equal".
                    const int order = take_work_fault(card::fault_kind::compare_equal)
                                          ? 0
                                          : std::memcmp(first, second, b.size());
                    // memcmp promises only a sign, so the result is brought to -1, 0 or 1. The
                    // source is the first operand: -1 means that its first differing byte is the
                    // smaller one.
                    status = order < 0 ? -1 : order > 0 ? 1 : 0;
                } else {
                    status = k_bad_address;
                }
                break;
            }
            default:
                status = k_bad_request;
                break;
        }
        // A compare is left out because its non-zero status can be an order and not a failure.
        if (status != k_ok && api != memory_api::MEM_CMP) {
            TIRM_LOG_ERROR(k_tag, "card {}: memory api {} (dst {:#x}, src {:#x}, size {}) fail: {}",
                           card_, static_cast<int>(api), b.dst(), b.src(), b.size(), status);
        }
        // Queued requests are answered by nothing: the host does not wait for
        // them, and learns of their failure from the stream's synchronisation.
        if (b.async() == 1) {
            return status;
        }
    }
    pkg::device::runtime_request reply;
    auto* part = static_cast<::tirm::runtime::memory::response::Payload*>(
        reply.select(pkg::runtime::MEMORY));
    part->mutable_head()->set_api(api);
    part->mutable_body()->set_status(status);
    // Only an allocation has an address to report; the other replies leave the field unset.
    if (api == memory_api::MEM_MALLOC) {
        part->mutable_body()->set_address(address);
    }
    answer(j, reply);
    // The reply has already delivered the status, good or bad. Returning it as well would make the
    // caller note it as a queued failure and report it a second time at the next sync.
    return k_ok;
}

// Asks the host to move the data of a copy between host and card memory: the
// card registers the copy, sends the copy package framed and waits until the
// host has run it back as a raw copy on this card's framed receiver.
bool service::copy_with_host(const job& j) {
    // Only called for a decoded request, since runtime_body() needs one.
    const memory_request& request = j.runtime_body().memory_payload();
    const auto& b = request.body();
    // Zeroed first, because each direction fills only one source and one destination field and the
    // rest must not carry stray bytes.
    pkg::memcpy_package copy{};
    // The whole header is taken over, so the copy keeps the sequence number of the request that
    // caused it; the registration and the wait below go by this header. Only the type is then
    // replaced.
    copy.hd = j.hd;
    copy.hd.type = pkg::PKG_TYPE_MEMCPY_REQUEST;
    copy.dir = static_cast<std::uint8_t>(b.dir());
    copy.size = b.size();
    bool valid = false;
    if (request.head().api() == memory_api::MEM_COPY_H2D) {
        // The direction must agree with the api, and the card's side of the copy must lie in card
        // memory. The host's address goes to host_ptr for MEMCPY_HOST_TO_DEVICE and to src_phy for
        // MEMCPY_HOST_PHY_TO_DEVICE.
        valid =
            (b.dir() == pkg::MEMCPY_HOST_TO_DEVICE || b.dir() == pkg::MEMCPY_HOST_PHY_TO_DEVICE) &&
            memory_->range(b.dst(), b.size());
        copy.dst_phy = b.dst();
        (b.dir() == pkg::MEMCPY_HOST_TO_DEVICE ? copy.host_ptr : copy.src_phy) = b.src();
    } else {
        // The mirror of the case above: now the source is card memory, and the direction chooses
        // between host_ptr and dst_phy for the host's destination.
        valid =
            (b.dir() == pkg::MEMCPY_DEVICE_TO_HOST || b.dir() == pkg::MEMCPY_DEVICE_TO_HOST_PHY) &&
            memory_->range(b.src(), b.size());
        copy.src_phy = b.src();
        (b.dir() == pkg::MEMCPY_DEVICE_TO_HOST ? copy.host_ptr : copy.dst_phy) = b.dst();
    }
    if (!valid) {
        TIRM_LOG_ERROR(k_tag, "card {}: copy dir {} of {} bytes is refused", card_, b.dir(),
                       b.size());
        return false;
    }
    // An empty copy succeeds without a package to the host, but only after the checks above, so a
    // wrong direction is refused even with no bytes.
    if (copy.size == 0) {
        return true;
    }
    // Registered before the package is sent: the host may run the copy at once, and its completion
    // must find the registration in place.
    if (!comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_REGISTER, 0)) {
        return false;
    }
    // Also done before the send, for the same reason. Each failure from here on must take this
    // note back, or the card would go on expecting a copy that is not coming.
    expect_own_copy(copy.hd.seq_num);
    if (!send_to_host({&copy, sizeof(copy), nullptr, 0}, comm::SEND_MODE_FRAMED)) {
        // Waiting 0 ms takes the registration away again.
        comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_WAIT, 0);
        forget_own_copy(copy.hd.seq_num);
        return false;
    }
    // The wait grows with the size of the copy. When it fails the expectation is dropped here; on
    // success nothing is left to undo on this path.
    if (!comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_WAIT, copy_timeout(copy.size))) {
        forget_own_copy(copy.hd.seq_num);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- system

// Liveness, latency echo and log dump. A latency or log request that did not
// decode gets an empty answer, which the host refuses.
void service::run_system(const job& j) {
    switch (j.kind) {
        case request_kind::latency: {
            // Kept by the stream's thread: the echo and its encoding reuse the
            // memory of the last one instead of faulting in fresh pages.
            thread_local pkg::device::latency_request reply;
            std::uint64_t size = 0;
            const std::uint8_t* data = nullptr;
            // A request that did not decode leaves data null and size 0, which makes the empty
            // echo.
            if (const auto* call = j.call_as<pkg::device::latency_response>()) {
                data = call->get_latency_data(size);
                // The size is tested first: an empty echo neither uses up the fault nor lets the
                // unsigned size wrap below 0.
                if (size > 0 && take_work_fault(card::fault_kind::short_echo)) {
                    --size;
                }
            }
            // The echo is encoded from the decoded request's bytes, which the job
            // keeps until the answer is out.
            reply.refer_latency_data(data, static_cast<std::uint32_t>(size));
            answer(j, reply);
            // The reply lives as long as the thread, but the bytes it refers to belong to the job.
            // Dropping the reference here keeps it from pointing at a package that is gone.
            reply.refer_latency_data(nullptr, 0);
            return;
        }
        case request_kind::log: {
            pkg::device::log_request reply;
            // Without a decoded call the name and content stay unset, and the reply still goes
            // out.
            if (const auto* call = j.call_as<pkg::device::log_response>()) {
                const log_archive logs = pack_logs(card_, call->get_type(), get_state());
                reply.set_name(logs.name);
                reply.set_content(logs.content.data(),
                                  static_cast<std::uint32_t>(logs.content.size()));
            }
            answer(j, reply);
            return;
        }
        default: {
            const auto* call = j.call_as<pkg::device::system_response>();
            // The liveness request lands here. Unlike latency and log, it gets no answer when it
            // did not decode.
            if (call == nullptr || call->get_module() != system_api::ALIVE) {
                TIRM_LOG_ERROR(k_tag, "card {}: system request seq {} is not answered", card_,
                               static_cast<std::uint64_t>(j.hd.seq_num));
                return;
            }
            pkg::device::system_request reply;
            reply.select(system_api::ALIVE);
            answer(j, reply);
            return;
        }
    }
}

// A control command; one that did not decode is refused with the command its
// header names, with a failing status where its answer has one.
bool service::run_control(card_stream& stream, const job& j) {
    const auto* c = j.call_as<pkg::device::control_response>();
    // The header repeats the command, context and stream, so even a refused command can be
    // answered under its own name. The event is taken only from the decoded call and is 0 without
    // one.
    const std::int32_t cmd = c ? c->get_cmd() : static_cast<std::int32_t>(j.hd.command);
    const std::uint32_t context = c ? c->get_context() : j.hd.context;
    const std::uint32_t stream_id = c ? c->get_stream() : j.hd.stream;
    const std::uint32_t event = c ? c->get_event() : 0;
    std::int32_t status = k_bad_request;
    // Starts as a failure for the same reason as the status: a shell command that did not decode
    // is answered without having run.
    shell_result shell{k_bad_request, {}};
    bool goes_on = true;
    if (c != nullptr) {
        status = k_ok;
        switch (cmd) {
            case system_api::CREATE_CONTEXT: {
                std::lock_guard<std::mutex> guard(streams_lock_);
                contexts_.insert(context);
                break;
            }
            case system_api::DESTROY_CONTEXT: {
                {
                    // The inner block gives the lock back before retire_streams is called, so it
                    // is not held during that call.
                    std::lock_guard<std::mutex> guard(streams_lock_);
                    contexts_.erase(context);
                }
                // All streams of the context are retired, which can include the one this command
                // runs on. In that case the result is true and this stream must not go on; the
                // answer below is still sent first.
                goes_on = !retire_streams(
                    &stream, [context](const stream_key& k) { return k.context == context; });
                break;
            }
            case system_api::SHELL: {
                // The command and its arguments are joined with single spaces: "ls" with "-l" and
                // "/tmp" runs as "ls -l /tmp".
                std::string command = c->get_shell_cmd();
                for (const std::string& arg : c->get_shell_args()) {
                    command += " " + arg;
                }
                shell = shell_.run(command, facts());
                if (shell.status != 0) {
                    TIRM_LOG_WARN(k_tag, "card {}: shell command \"{}\" fails with status {}",
                                  card_, command, shell.status);
                }
                break;
            }
            case system_api::SETUP_PCIE_SUB_ID:
                TIRM_LOG_INFO(k_tag, "card {}: sub vendor id {:#x}, sub device id {:#x}", card_,
                              c->get_pcie_sub_vendor_id(), c->get_pcie_sub_device_id());
                break;
            case system_api::CREATE_STREAM:
                // The package came on the new stream, which opened with it.
                break;
            case system_api::DESTROY_STREAM: {
                // Both parts must match, because different contexts may use the same stream
                // number. The key is copied into the lambda, so it does not depend on this scope.
                const stream_key gone{context, stream_id};
                goes_on = !retire_streams(&stream, [gone](const stream_key& k) {
                    return k.context == gone.context && k.stream == gone.stream;
                });
                break;
            }
            case system_api::SYNC_STREAM:
                // Everything queued on this stream before the sync has run; the
                // first of that work to fail gives the sync its status.
                status = stream.take_queued_failure();
                if (status != k_ok) {
                    TIRM_LOG_WARN(k_tag,
                                  "card {}: stream {}:{} synchronised after queued work failed: {}",
                                  card_, stream.key.context, stream.key.stream, status);
                }
                break;
            case system_api::CREATE_EVENT:
                // Creating an event that already exists succeeds and leaves its counts alone.
                events_.create(event);
                break;
            case system_api::DESTROY_EVENT:
                status = events_.destroy(event) ? k_ok : k_bad_request;
                break;
            case system_api::RECORD_EVENT:
                // Completes the record on the stream that carries it, so it counts as done only
                // when the work queued before it has run. This may wake waits on other streams.
                if (!events_.record_done(event)) {
                    TIRM_LOG_ERROR(k_tag, "card {}: record of unknown event {}", card_, event);
                }
                // Returns past the reply, since the host does not wait for an answer to a record.
                return true;
            case system_api::WAIT_EVENT: {
                // The stream is marked as waiting just for the length of the call, so the mark
                // must be cleared on each way out of the wait, recorded or not.
                stream.waits_for_event(true);
                // The target belongs to the job and is not worked out here, so records that arrive
                // while the job is queued do not move it. A target of 0 fails at once, and a
                // negative time-out waits without a limit.
                const bool recorded = events_.wait(event, j.wait_target, c->get_timeout());
                stream.waits_for_event(false);
                // A time-out, a destroyed event or a stopping card ends the wait without the
                // record. The stream then runs its next work anyway, and only the log tells of it.
                if (!recorded) {
                    TIRM_LOG_WARN(k_tag, "card {}: stream {}:{} goes on without event {}", card_,
                                  stream.key.context, stream.key.stream, event);
                }
                return true;
            }
            // An unknown command passes through here without effect; the switch below logs it and
            // sends no answer.
            default:
                break;
        }
    }
    // Every answer carries the card's process and thread, the stream, the event
    // and the status: the setters of a context and of an event command leave
    // them in the answer, and the setter of the command itself comes last.
    pkg::device::control_request reply;
    const auto pid = static_cast<std::int32_t>(os::process_id());
    const auto tid = static_cast<std::int32_t>(os::thread_id());
    const auto ctx = static_cast<std::int32_t>(context);
    const auto str = static_cast<std::int32_t>(stream_id);
    const auto evt = static_cast<std::int32_t>(event);
    reply.set_create_context(pid, tid, ctx, str);
    reply.set_record_event(ctx, str, evt, status);
    // Picks the setter by the command, also for one that did not decode, since cmd then comes from
    // the header.
    switch (cmd) {
        case system_api::CREATE_CONTEXT:
            reply.set_create_context(pid, tid, ctx, str);
            break;
        case system_api::DESTROY_CONTEXT:
            reply.set_destroy_context(pid, tid, ctx, str);
            break;
        case system_api::SHELL:
            // The shell's own status goes out here, while `status` only tells that the command was
            // decoded and run.
            reply.set_shell(shell.status, shell.output.c_str());
            break;
        case system_api::SETUP_PCIE_SUB_ID:
            reply.set_setup_pcie_sub_id(status);
            break;
        case system_api::CREATE_STREAM:
            reply.set_create_stream(ctx, str);
            break;
        case system_api::DESTROY_STREAM:
            reply.set_destroy_stream(ctx, str);
            break;
        case system_api::SYNC_STREAM:
            reply.set_sync_stream(ctx, str, status);
            break;
        case system_api::CREATE_EVENT:
            reply.set_create_event(ctx, str, evt);
            break;
        case system_api::DESTROY_EVENT:
            reply.set_destroy_event(ctx, str, evt);
            break;
        // A decoded record or wait has returned above, so one that gets here did not decode. It is
        // dropped without an answer, like the decoded ones.
        default:
            // Records and waits are queued without an answer; other commands are unknown.
            if (cmd != system_api::RECORD_EVENT && cmd != system_api::WAIT_EVENT) {
                TIRM_LOG_ERROR(k_tag, "card {}: unknown control command {}", card_, cmd);
            }
            return goes_on;
    }
    // Sent before the result is returned, so a stream that retires itself has answered its last
    // command by the time it ends.
    answer(j, reply);
    return goes_on;
}

}  // namespace tirm::sim::card_detail
