/*
 * Stands in for the runtime beneath the calls under test. A call is admitted, its package becomes
 * a task through create_task, tirmrtWaitTaskFinish gives that package to the test's card function,
 * and tirmrtGetTaskResponse lends out the bytes the card returned until tirmrtDestoryTask frees
 * them. Status fields in the record behind fake() make single steps fail, while its lists and
 * counters show the test what was asked. The helpers before the runtime functions decode a
 * recorded package and build the card's answer to it.
 */
#include "fake_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "tirm/log.h"
#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/pkg/head.h"
#include "tirm/rt/admission.h"
#include "tirm/rt/exchange.h"
#include "tirm/token.h"
#include "tirm_rt/context.h"
#include "tirm_rt/memory.h"
#include "tirm_rt/task.h"

namespace tirm::native_test {

namespace {

// One call in flight: package is the request as one run of bytes, answer stays empty until the
// wait has run the card. The task owns both, so they live until it is destroyed.
struct fake_task {
    bytes package;
    bytes answer;
};

// Any non-null value stands for the context and the stream.
int g_handle_target = 0;

// Calls from several threads at once take turns over the stand-in's records.
std::mutex g_lock;

}  // namespace

fake_runtime& fake() {
    static fake_runtime instance;
    return instance;
}

// Skips the fixed-size head and parses the rest, so the package must hold at least k_head_size
// bytes.
tirm::request::Payload request_of(const bytes& package) {
    tirm::request::Payload payload;
    payload.ParseFromArray(package.data() + pkg::k_head_size,
                           static_cast<int>(package.size() - pkg::k_head_size));
    return payload;
}

// Returns a copy, since the parsed payload it is taken from ends with this call.
tirm::native::module::engine::Request engine_request_of(const bytes& package) {
    return request_of(package).body().native_payload().body().engine_message();
}

// The module in the native head chooses which body message is read. The message types differ but
// all have api() and params(), hence the generic lambda.
sent_call call_of(const bytes& package) {
    const tirm::request::Payload request = request_of(package);
    const auto& body = request.body().native_payload().body();
    const std::uint32_t module = request.body().native_payload().head().module();
    const auto take = [module](const auto& message) {
        return sent_call{static_cast<std::int32_t>(message.api()),
                         {message.params().begin(), message.params().end()},
                         module};
    };
    // DSP shares the default with any module number not listed; the result still carries the
    // number the head gave.
    switch (module) {
        case tirm::native::SYS:
            return take(body.sys_message());
        case tirm::native::VDEC:
            return take(body.vdec_message());
        case tirm::native::VENC:
            return take(body.venc_message());
        case tirm::native::IVPS:
            return take(body.ivps_message());
        case tirm::native::IVE:
            return take(body.ive_message());
        case tirm::native::ENGINE:
            return take(body.engine_message());
        case tirm::native::DMADIM:
            return take(body.dmadim_message());
        default:
            return take(body.dsp_message());
    }
}

// A negative api or module means the request's own, so a test can answer with the wrong command or
// module by giving one. If only the module is replaced, the api is read from that module's message
// in the request, which is at its default when the request did not fill it.
bytes native_answer(const bytes& package, const std::vector<std::string>& params, int api,
                    int module) {
    const tirm::request::Payload request = request_of(package);
    const auto& native = request.body().native_payload();
    if (module < 0) {
        module = native.head().module();
    }
    tirm::response::Payload answer;
    answer.mutable_head()->set_seq_num(request.head().seq_num());
    answer.mutable_head()->set_module(tirm::NATIVE);
    // Marks the tail as present although nothing is set in it.
    answer.mutable_tail();
    auto* part = answer.mutable_body()->mutable_native_payload();
    part->mutable_head()->set_module(static_cast<tirm::native::MODULE>(module));
    auto* body = part->mutable_body();
    const auto fill = [&](auto* message, int request_api) {
        // Each message has an api type of its own, so the cast takes its target from the message
        // being filled.
        message->set_api(static_cast<decltype(message->api())>(api < 0 ? request_api : api));
        for (const std::string& p : params) {
            message->add_params(p);
        }
    };
    const auto& in = native.body();
    switch (module) {
        case tirm::native::SYS:
            fill(body->mutable_sys_message(), in.sys_message().api());
            break;
        case tirm::native::VDEC:
            fill(body->mutable_vdec_message(), in.vdec_message().api());
            break;
        case tirm::native::VENC:
            fill(body->mutable_venc_message(), in.venc_message().api());
            break;
        case tirm::native::IVPS:
            fill(body->mutable_ivps_message(), in.ivps_message().api());
            break;
        case tirm::native::IVE:
            fill(body->mutable_ive_message(), in.ive_message().api());
            break;
        case tirm::native::ENGINE:
            fill(body->mutable_engine_message(), in.engine_message().api());
            break;
        case tirm::native::DMADIM:
            fill(body->mutable_dmadim_message(), in.dmadim_message().api());
            break;
        case tirm::native::DSP:
            fill(body->mutable_dsp_message(), in.dsp_message().api());
            break;
        default:
            // No such module: the native head names it, the body carries nothing.
            break;
    }
    // The answer reuses the request's head byte for byte; only the payload after it is new.
    bytes out(pkg::k_head_size + answer.ByteSizeLong());
    std::memcpy(out.data(), package.data(), pkg::k_head_size);
    answer.SerializeToArray(out.data() + pkg::k_head_size,
                            static_cast<int>(out.size() - pkg::k_head_size));
    return out;
}

// The card keeps its own copy of the parameters, so the caller's vector may be gone when a call is
// answered.
void answer_with(const std::vector<std::string>& params) {
    fake().card = [params](const bytes& package) { return native_answer(package, params); };
}

log_capture::log_capture() {
    tirm::log::site()->set_level(spdlog::level::trace);
}

// Only the digits between the frame's two ends are read. With tag A, function f and message "nil
// pointer", the line "[A][f][120]: nil pointer" has 24 characters, 7 of prefix and 14 of suffix,
// which leaves "120". Any other shape fails the test and gives -1.
int source_line_of(const log_capture& log, const std::string& tag, const std::string& function,
                   const std::string& message) {
    const std::vector<std::string> lines = log.lines();
    if (lines.size() != 1) {
        ADD_FAILURE() << lines.size() << " lines logged where one \"" << message
                      << "\" line was due";
        return -1;
    }
    const std::string& line = lines.front();
    const std::string prefix = "[" + tag + "][" + function + "][";
    const std::string suffix = "]: " + message;
    // The size test comes first: it demands at least one character between prefix and suffix, and
    // keeps the subtraction in the last comparison from wrapping.
    const bool framed = line.size() > prefix.size() + suffix.size() &&
                        line.compare(0, prefix.size(), prefix) == 0 &&
                        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string number =
        framed ? line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()) : "";
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << "logged \"" << line << "\" where \"" << prefix << "<line>" << suffix
                      << "\" was due";
        return -1;
    }
    return std::stoi(number);
}

}  // namespace tirm::native_test

using tirm::native_test::fake;
using tirm::native_test::fake_task;

namespace tirm::rt {

// The settings of the call are recorded before the status is tested, so a test sees them even when
// creation fails. A failed creation adds no package, counts no task and leaves *task untouched.
std::uint32_t create_task(tirmrtTask* task, tirmrtStream stream, std::uint64_t seq_num,
                          const byte_runs& package, std::int32_t timeout, bool expect_reply,
                          std::int64_t send_mode) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    tirm::native_test::fake_runtime& f = fake();
    f.timeout = timeout;
    f.send_mode = send_mode;
    f.expect_reply = expect_reply;
    f.seq_num = seq_num;
    if (f.create_status != 0) {
        return f.create_status;
    }
    const auto* front = static_cast<const std::uint8_t*>(package.front);
    const auto* back = static_cast<const std::uint8_t*>(package.back);
    // Front and back are joined, so runs of 32 and 100 bytes are stored as one package of 132.
    auto* t = new fake_task{tirm::native_test::bytes(front, front + package.front_size), {}};
    t->package.insert(t->package.end(), back, back + package.back_size);
    f.sent.push_back(t->package);
    // Keeps the caller's address, not its bytes; those are in the package.
    f.back_run = package.back;
    ++f.tasks_created;
    *task = t;
    return 0;
}

// An admitted call raises running and must be matched by one end_call. A refused call is noted as
// "tag function" and not counted, so it must not be ended.
std::uint32_t admit_call(const char* tag, const char* function, int) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    if (fake().refusal == 0) {
        ++fake().running;
        return 0;
    }
    fake().refused.push_back(std::string(tag) + " " + function);
    return fake().refusal;
}

void end_call() {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    --fake().running;
}

}  // namespace tirm::rt

extern "C" {

// Every request is counted, but a next_token of 0 stays 0, while 7 gives 7, then 8.
uint64_t tirmrtGetToken(void) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    ++fake().tokens;
    return fake().next_token == 0 ? 0 : fake().next_token++;
}

tirmrtStatus tirmrtGetCurrentContext(tirmrtContext* context) {
    if (fake().context_status == 0) {
        *context = &tirm::native_test::g_handle_target;
    }
    return fake().context_status;
}

// The stream handed out is the context handle itself.
tirmrtStatus tirmrtGetDefaultStream(tirmrtContext context, tirmrtStream* stream) {
    if (fake().stream_status == 0) {
        *stream = context;
    }
    return fake().stream_status;
}

tirmrtStatus tirmrtGetEnviromentByStream(tirmrtStream stream, stream_env* env) {
    if (fake().env_status == 0) {
        *env = fake().env;
    }
    return fake().env_status;
}

tirmrtStatus tirmrtWaitTaskFinish(tirmrtTask task) {
    auto* t = static_cast<fake_task*>(task);
    std::function<tirm::native_test::bytes(const tirm::native_test::bytes&)> card;
    {
        std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
        if (fake().wait_status != 0) {
            return fake().wait_status;
        }
        // The card is copied under the lock and run after its release: the mutex is not recursive,
        // so a card that called a locking function here would otherwise deadlock, and a slow card
        // would hold up other threads.
        card = fake().card;
    }
    if (card) {
        t->answer = card(t->package);
    }
    return 0;
}

// The pointer refers to the task's own storage and holds until the task is destroyed or waited for
// again.
tirmrtStatus tirmrtGetTaskResponse(tirmrtTask task, void** data, uint32_t* size) {
    auto* t = static_cast<fake_task*>(task);
    if (fake().response_status != 0) {
        return fake().response_status;
    }
    *data = t->answer.data();
    *size = static_cast<uint32_t>(t->answer.size());
    return 0;
}

tirmrtStatus tirmrtDestoryTask(tirmrtTask task) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    delete static_cast<fake_task*>(task);
    ++fake().tasks_destroyed;
    return 0;
}

// Addresses are numbers counted up from next_address with no memory behind them, so they must not
// be dereferenced. A failed request is recorded too, with address 0.
tirmrtStatus tirmrtMalloc(void** address, size_t size, uint32_t policy) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    tirm::native_test::fake_runtime& f = fake();
    if (f.malloc_status != 0) {
        f.allocations.push_back({0, size, policy});
        return f.malloc_status;
    }
    // Sizes are rounded up to 0x1000: 1 and 0x1000 both advance the address by 0x1000, 0x1001 by
    // 0x2000, and 0 not at all.
    const std::uint64_t given = f.next_address;
    // The next allocation starts on the next page after this one.
    f.next_address += (size + 0xFFF) & ~std::uint64_t{0xFFF};
    f.allocations.push_back({given, size, policy});
    *address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(given));
    return 0;
}

tirmrtStatus tirmrtMemcpy(void* destination, const void* source, size_t count,
                          tirmrtMemcpyKind kind) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    tirm::native_test::fake_runtime& f = fake();
    tirm::native_test::bytes data;
    // Bytes are recorded only when the source is host memory; for other kinds the record's data
    // stays empty.
    if (kind == TIRM_MEMCPY_HOST_TO_HOST || kind == TIRM_MEMCPY_HOST_TO_DEVICE) {
        const auto* begin = static_cast<const std::uint8_t*>(source);
        data.assign(begin, begin + count);
    }
    f.copies.push_back({reinterpret_cast<std::uintptr_t>(destination),
                        reinterpret_cast<std::uintptr_t>(source), std::move(data), kind});
    if (f.memcpy_status != 0) {
        return f.memcpy_status;
    }
    // Other kinds move nothing, since a device address here has no storage.
    if (kind == TIRM_MEMCPY_HOST_TO_HOST) {
        std::memcpy(destination, source, count);
    }
    return 0;
}

// Only records the address, whatever status it returns.
tirmrtStatus tirmrtFree(void* address) {
    std::lock_guard<std::mutex> guard(tirm::native_test::g_lock);
    fake().frees.push_back(reinterpret_cast<std::uintptr_t>(address));
    return fake().free_status;
}

}  // extern "C"
