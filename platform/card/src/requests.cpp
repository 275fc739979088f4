// What the card does with each request: memory, system control, shell,
// latency echo and log; the other runtime modules are refused with a status.

#include <chrono>
#include <cstring>
#include <string>

#include "log_archive.h"
#include "service.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";

// Card statuses, as the card's C library reports them.
constexpr std::int32_t k_ok = 0;
// Stands for every failure of a copy with the host: a refused direction or range, a failed
// registration or send, and a wait that ran out.
constexpr std::int32_t k_io_error = -5;
constexpr std::int32_t k_no_memory = -12;
constexpr std::int32_t k_bad_address = -14;
// Answers unknown memory and control commands, and the destruction of an event that does not
// exist.
constexpr std::int32_t k_bad_request = -22;
constexpr std::int32_t k_not_supported = -95;

// A copy the card asks the host for waits this long, plus time for its size.
constexpr std::int32_t k_copy_timeout_ms = 10000;

namespace memory_api = ::tirm::runtime::memory;
namespace system_api = ::tirm::runtime::system;
using memory_request = ::tirm::runtime::memory::request::Payload;
using system_request = ::tirm::runtime::system::request::Payload;

// Adds one millisecond for each full 64 KiB. A copy of 1 GiB gets 16384 ms more, 26384 ms in all;
// the largest 32-bit size gives 75535 ms, so the sum cannot overflow.
std::int32_t copy_timeout(std::uint32_t size) {
    return k_copy_timeout_ms + static_cast<std::int32_t>(size >> 16);
}

}  // namespace

::tirm::response::Payload service::make_reply(const job& j) const {
    ::tirm::response::Payload reply;
    // The sequence number is taken from the request and ties the answer to it. Version, process,
    // thread and time describe the card's side.
    auto* head = reply.mutable_head();
    head->set_seq_num(j.hd.seq_num);
    head->mutable_version()->set_major(pkg::PROTOCOL_VERSION.major);
    head->mutable_version()->set_minor(pkg::PROTOCOL_VERSION.minor);
    head->mutable_version()->set_patch(pkg::PROTOCOL_VERSION.patch);
    head->mutable_env()->set_pid(os::process_id());
    head->mutable_env()->set_tid(os::thread_id());
    head->set_timestamp(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()));
    // The runtime module is only the default here; `run_native` replaces it and removes the
    // runtime part created below.
    head->set_module(::tirm::RUNTIME);
    auto* runtime = reply.mutable_body()->mutable_runtime_payload();
    // For a request without a runtime part this reads protobuf's default message, so native
    // requests can use this method too.
    runtime->mutable_head()->set_module(j.payload->body().runtime_payload().head().module());
    // Asking for the mutable body creates it, so the answer has one even if the caller adds
    // nothing. Setting the tail's field to 0 below creates the tail in the same way.
    runtime->mutable_body();
    reply.mutable_tail()->set_reserved(0);
    return reply;
}

// The result tells whether the stream goes on. Only system requests can give false, when a control
// command retires the stream; all other paths return true, whatever status they answered.
bool service::execute(card_stream& stream, const job& j) {
    const auto& payload = *j.payload;
    // Whatever is not marked as runtime goes to the native side, which looks up the module by
    // itself.
    if (payload.head().module() != ::tirm::RUNTIME) {
        run_native(j);
        return true;
    }
    if (!payload.body().has_runtime_payload()) {
        // A request without the part its head promises is logged and gets no answer; the stream
        // carries on with the next one.
        TIRM_LOG_ERROR(k_tag, "card {}: request seq {} has no runtime part", card_,
                       static_cast<std::uint64_t>(j.hd.seq_num));
        return true;
    }
    const auto& runtime = payload.body().runtime_payload();
    switch (runtime.head().module()) {
        case ::tirm::runtime::SYSTEM:
            return run_system(stream, j);
        case ::tirm::runtime::MEMORY:
            run_memory(j);
            return true;
        case ::tirm::runtime::ENGINE:
            run_engine(j);
            return true;
        case ::tirm::runtime::P2P:
            run_p2p(j);
            return true;
        case ::tirm::runtime::USRWORK:
            run_usrwork(j);
            return true;
        default:
            answer_unsupported(j);
            return true;
    }
}

// ---------------------------------------------------------------- memory

void service::run_memory(const job& j) {
    const memory_request& request = j.payload->body().runtime_payload().body().memory_payload();
    const auto& b = request.body();
    const memory_api::API api = request.head().api();
    std::int32_t status = k_ok;
    std::uint64_t address = 0;
    switch (api) {
        case memory_api::MEM_MALLOC:
            // An address of 0 is how the allocator reports failure, so it doubles as the test for
            // the status.
            address = memory_->allocate(b.size());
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
            // The range is resolved as a whole before the first write, so a bad request changes
            // nothing. Only the low byte of the value is used: 0x1FF fills with 0xFF.
            if (std::uint8_t* p = memory_->range(b.dst(), b.size())) {
                std::memset(p, static_cast<int>(b.value() & 0xFF), b.size());
            } else {
                status = k_bad_address;
            }
            break;
        case memory_api::MEM_COPY_H2D:
        case memory_api::MEM_COPY_D2H:
            status = copy_with_host(j) ? k_ok : k_io_error;
            break;
        case memory_api::MEM_COPY_D2D: {
            // Both ends are resolved before any byte moves. They lie in the same card memory and
            // may overlap, which is why the copy is a memmove and not a memcpy.
            std::uint8_t* dst = memory_->range(b.dst(), b.size());
            const std::uint8_t* src = memory_->range(b.src(), b.size());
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
                // The source is the left side: a first differing byte of 0x02 in the source
                // against 0x05 in the destination gives -1. The sign is reduced to -1, 0 or 1,
                // which keeps a comparison result apart from k_bad_address.
                const int order = std::memcmp(first, second, b.size());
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
    // Comparison is left out because a nonzero status is an ordinary result there. The log comes
    // before the return for queued requests, since it is the only trace their failure leaves.
    if (status != k_ok && api != memory_api::MEM_CMP) {
        TIRM_LOG_ERROR(k_tag, "card {}: memory api {} (dst {:#x}, src {:#x}, size {}) fail: {}",
                       card_, static_cast<int>(api), b.dst(), b.src(), b.size(), status);
    }
    // Queued requests are answered by nothing: the host does not wait for them.
    if (b.async() == 1) {
        return;
    }
    ::tirm::response::Payload reply = make_reply(j);
    auto* answer_part =
        reply.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_memory_payload();
    answer_part->mutable_head()->set_api(api);
    answer_part->mutable_body()->set_status(status);
    // The address is sent for allocations only, and is 0 when the allocation failed.
    if (api == memory_api::MEM_MALLOC) {
        answer_part->mutable_body()->set_address(address);
    }
    answer(j, reply);
}

// Asks the host to move the data of a copy between host and card memory: the
// card registers the copy, sends the copy package framed and waits until the
// host has run it back as a raw copy on this card's framed receiver.
bool service::copy_with_host(const job& j) {
    const memory_request& request = j.payload->body().runtime_payload().body().memory_payload();
    const auto& b = request.body();
    // Starts zeroed, so the address field that the chosen direction does not use goes out as 0.
    pkg::memcpy_package copy{};
    // The copy takes over the request's sequence number. Registration, the expected-copy mark and
    // the wait all refer to the copy by this header, so it must not change between them.
    copy.hd = j.hd;
    copy.hd.type = pkg::PKG_TYPE_MEMCPY_REQUEST;
    // The package holds the direction in 8 bits. The checks below test the full value of the
    // request, so a number that only matches after narrowing is refused.
    copy.dir = static_cast<std::uint8_t>(b.dir());
    copy.size = b.size();
    bool valid = false;
    if (request.head().api() == memory_api::MEM_COPY_H2D) {
        // The direction must suit the command, and the card's end of the copy must lie in card
        // memory. The host's address is passed on without a check here.
        valid =
            (b.dir() == pkg::MEMCPY_HOST_TO_DEVICE || b.dir() == pkg::MEMCPY_HOST_PHY_TO_DEVICE) &&
            memory_->range(b.dst(), b.size());
        // The card's end goes into the physical field. The host's end goes into `host_ptr` for
        // MEMCPY_HOST_TO_DEVICE and into `src_phy` for the other direction.
        copy.dst_phy = b.dst();
        (b.dir() == pkg::MEMCPY_HOST_TO_DEVICE ? copy.host_ptr : copy.src_phy) = b.src();
    } else {
        valid =
            (b.dir() == pkg::MEMCPY_DEVICE_TO_HOST || b.dir() == pkg::MEMCPY_DEVICE_TO_HOST_PHY) &&
            memory_->range(b.src(), b.size());
        // The mirror image of the case above: the card is the source, and the host's end goes into
        // `host_ptr` or `dst_phy`.
        copy.src_phy = b.src();
        (b.dir() == pkg::MEMCPY_DEVICE_TO_HOST ? copy.host_ptr : copy.dst_phy) = b.dst();
    }
    // The package may already hold addresses for a bad direction, but nothing has been registered
    // or sent yet, so there is nothing to undo.
    if (!valid) {
        TIRM_LOG_ERROR(k_tag, "card {}: copy dir {} of {} bytes is refused", card_, b.dir(),
                       b.size());
        return false;
    }
    // An empty copy succeeds without involving the host. It comes after the check, so a wrong
    // direction is an error even for 0 bytes.
    if (copy.size == 0) {
        return true;
    }
    // Registering and marking the copy as expected must come before the send: the host may start
    // the copy as soon as it has the package, and could finish before the card was ready to
    // notice.
    if (!comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_REGISTER, 0)) {
        return false;
    }
    expect_own_copy(copy.hd.seq_num);
    if (!send_to_host(&copy, sizeof(copy), comm::SEND_MODE_FRAMED)) {
        // Waiting 0 ms takes the registration away again.
        comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_WAIT, 0);
        forget_own_copy(copy.hd.seq_num);
        return false;
    }
    // Blocks this stream until the copy has run or its time is up. On failure the mark is dropped,
    // as after a failed send.
    if (!comm_->memcpy_async(&copy.hd, comm::MEMCPY_ASYNC_WAIT, copy_timeout(copy.size))) {
        forget_own_copy(copy.hd.seq_num);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- system

bool service::run_system(card_stream& stream, const job& j) {
    const system_request& request = j.payload->body().runtime_payload().body().system_payload();
    const system_api::MODULE api = request.head().api();
    // Control goes first because it builds its own reply and is the one system command that can
    // end the stream.
    if (api == system_api::CONTROL) {
        return run_control(stream, j);
    }
    ::tirm::response::Payload reply = make_reply(j);
    auto* part =
        reply.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
    part->mutable_head()->set_api(api);
    auto* body = part->mutable_body();
    switch (api) {
        case system_api::ALIVE:
            // There is nothing to fill in: creating the empty part is the whole answer.
            body->mutable_alive();
            break;
        // The job is const, but its payload is held by pointer and can be changed. After the swap
        // the request's latency data is gone, so nothing may read it later.
        case system_api::LATENCY:
            // The echo takes the request's bytes over instead of copying them.
            body->mutable_latency()->mutable_data()->swap(*j.payload->mutable_body()
                                                               ->mutable_runtime_payload()
                                                               ->mutable_body()
                                                               ->mutable_system_payload()
                                                               ->mutable_body()
                                                               ->mutable_latency()
                                                               ->mutable_data());
            break;
        case system_api::LOG: {
            const log_archive logs = pack_logs(card_, request.body().log().type(), get_state());
            body->mutable_log()->set_name(logs.name);
            body->mutable_log()->set_content(logs.content);
            break;
        }
        default:
            TIRM_LOG_ERROR(k_tag, "card {}: unknown system module {}", card_,
                           static_cast<int>(api));
            // An unknown module gets no answer, though a reply has been started; the stream goes
            // on.
            return true;
    }
    answer(j, reply);
    return true;
}

bool service::run_control(card_stream& stream, const job& j) {
    const auto& c = j.payload->body().runtime_payload().body().system_payload().body().control();
    ::tirm::response::Payload reply = make_reply(j);
    auto* part =
        reply.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
    part->mutable_head()->set_api(system_api::CONTROL);
    auto* answer_part = part->mutable_body()->mutable_control();
    answer_part->set_cmd(c.cmd());
    answer_part->set_context(c.context());
    answer_part->set_stream(c.stream());
    std::int32_t status = k_ok;
    // Turns false only in the two cases that retire streams.
    bool goes_on = true;
    switch (c.cmd()) {
        case system_api::CREATE_CONTEXT: {
            std::lock_guard<std::mutex> guard(streams_lock_);
            contexts_.insert(c.context());
            break;
        }
        case system_api::DESTROY_CONTEXT: {
            {
                // The inner block ends the lock before `retire_streams` is called, so the streams
                // are not retired while it is held.
                std::lock_guard<std::mutex> guard(streams_lock_);
                contexts_.erase(c.context());
            }
            // Copied so that the predicate carries its own value and does not refer to the
            // request.
            const std::uint32_t context = c.context();
            // A true result means that this stream must stop too, so it is negated. The reply
            // below is still sent before the result is returned.
            goes_on = !retire_streams(
                stream, [context](const stream_key& k) { return k.context == context; });
            break;
        }
        case system_api::SHELL: {
            // Command and arguments are joined with single spaces: "ls" with "-l" and "/tmp"
            // becomes "ls -l /tmp".
            std::string command = c.shell().cmd();
            for (const std::string& arg : c.shell().args()) {
                command += " " + arg;
            }
            const shell_result result = run_shell(command, facts());
            // The shell's status has a field of its own. The control status stays k_ok even for an
            // unknown command, so the host has to look at both.
            answer_part->mutable_shell()->set_status(result.status);
            answer_part->mutable_shell()->set_output(result.output);
            if (result.status != 0) {
                TIRM_LOG_WARN(k_tag, "card {}: shell command \"{}\" is unknown", card_, command);
            }
            break;
        }
        case system_api::SETUP_PCIE_SUB_ID:
            TIRM_LOG_INFO(k_tag, "card {}: sub vendor id {:#x}, sub device id {:#x}", card_,
                          c.pcie_sub_id().sub_vendor_id(), c.pcie_sub_id().sub_device_id());
            break;
        case system_api::CREATE_STREAM:
            // The package came on the new stream, which opened with it.
            break;
        case system_api::DESTROY_STREAM: {
            // Both numbers must match, so a stream with the same number in another context is left
            // alone.
            const stream_key gone{c.context(), c.stream()};
            goes_on = !retire_streams(stream, [gone](const stream_key& k) {
                return k.context == gone.context && k.stream == gone.stream;
            });
            break;
        }
        case system_api::SYNC_STREAM:
            // Everything queued on this stream before the sync has run.
            break;
        case system_api::CREATE_EVENT:
            events_.create(c.event());
            break;
        case system_api::DESTROY_EVENT:
            // Destroying an unknown event is reported to the host, unlike recording one, which is
            // only logged.
            status = events_.destroy(c.event()) ? k_ok : k_bad_request;
            break;
        case system_api::RECORD_EVENT:
            // Recording is answered by nothing, successful or not, so it returns before the reply
            // is finished.
            if (!events_.record_done(c.event())) {
                TIRM_LOG_ERROR(k_tag, "card {}: record of unknown event {}", card_, c.event());
            }
            return true;
        case system_api::WAIT_EVENT:
            // The wait holds up this stream, and -1 is passed when the request sets no timeout. If
            // it fails, the stream is not stopped: the commands behind it run anyway, and no
            // answer is sent.
            if (!events_.wait(c.event(), j.wait_target, c.has_timeout() ? c.timeout() : -1)) {
                TIRM_LOG_WARN(k_tag, "card {}: stream {}:{} goes on without event {}", card_,
                              stream.key.context, stream.key.stream, c.event());
            }
            return true;
        default:
            TIRM_LOG_ERROR(k_tag, "card {}: unknown control command {}", card_,
                           static_cast<int>(c.cmd()));
            status = k_bad_request;
            break;
    }
    answer_part->set_status(status);
    answer_part->set_event(c.event());
    answer_part->set_pid(os::process_id());
    answer_part->set_tid(os::thread_id());
    // Queued commands are not answered, so their status is dropped here.
    if (c.async() != 1) {
        answer(j, reply);
    }
    // Returned only after the answer has gone out, so the host hears about a destroyed stream or
    // context even when this stream ends with it.
    return goes_on;
}

// Runtime modules this card has no service for: a refusal the host can read.
void service::answer_unsupported(const job& j) {
    const auto& runtime = j.payload->body().runtime_payload();
    ::tirm::response::Payload reply = make_reply(j);
    auto* body = reply.mutable_body()->mutable_runtime_payload()->mutable_body();
    // Each module keeps its status in a payload type of its own, so the refusal is built case by
    // case. The command is echoed and the status stands where a served request would have it.
    switch (runtime.head().module()) {
        case ::tirm::runtime::ENGINE: {
            auto* part = body->mutable_engine_payload();
            part->mutable_head()->set_api(runtime.body().engine_payload().head().api());
            part->mutable_body()->set_status(k_not_supported);
            break;
        }
        case ::tirm::runtime::P2P: {
            auto* part = body->mutable_p2p_payload();
            part->mutable_head()->set_api(runtime.body().p2p_payload().head().api());
            part->mutable_body()->set_status(k_not_supported);
            break;
        }
        case ::tirm::runtime::USRWORK: {
            auto* part = body->mutable_usrwork_payload();
            part->mutable_head()->set_api(runtime.body().usrwork_payload().head().api());
            part->mutable_body()->set_status(k_not_supported);
            break;
        }
        default:
            TIRM_LOG_ERROR(k_tag, "card {}: unknown runtime module {}", card_,
                           static_cast<int>(runtime.head().module()));
            // For an unknown module there is no payload type to hold a status, so the request is
            // logged and left unanswered.
            return;
    }
    TIRM_LOG_WARN(k_tag, "card {}: runtime module {} is not served", card_,
                  static_cast<int>(runtime.head().module()));
    answer(j, reply);
}

}  // namespace tirm::sim::card_detail
