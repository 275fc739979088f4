/*
 * Turns each control operation into one request package, sends it on a stream and folds the
 * transport result and the card's answer into a single status code. An operation fills request_,
 * passes through invoke, and reads response_ only after an awaited answer was decoded. Operations
 * that are handed a context id first compare it with the stream's own, so a mismatch costs no
 * traffic. The C exports at the end look up a stream, from a handle or from the calling thread's
 * current context, and run the operation on a temporary control. Request and response buffers are
 * therefore not shared between calls; what outlives a call is the thread's last shell output.
 */
#include "control.h"

#include <string>

#include "admission.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/pkg/head.h"
#include "tirm/process_static.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "control";

constexpr std::uint32_t k_status_nil_cmd = rt_status(PART_CONTROL, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_encode = rt_status(PART_CONTROL, CAUSE_ENCODE_FAILED);
constexpr std::uint32_t k_status_decode = rt_status(PART_CONTROL, CAUSE_DECODE_FAILED);
constexpr std::uint32_t k_status_other_cmd = rt_status(PART_CONTROL, CAUSE_OTHER_API);
constexpr std::uint32_t k_status_card = rt_status(PART_CONTROL, CAUSE_CARD_FAILED);
constexpr std::uint32_t k_status_context = rt_status(PART_CONTROL, CAUSE_PART_SPECIFIC + 1);
// Built with PART_TASK, not PART_CONTROL, so a shell command refused for a zero time-out reports
// as a task time-out rather than as a control failure.
constexpr std::uint32_t k_status_timeout = rt_status(PART_TASK, CAUSE_TIMEOUT);

constexpr std::uint8_t k_module_system = 0;
// Negative means without limit, so the stream and event calls that use it block for as long as the
// exchange takes.
constexpr std::int32_t k_no_timeout = -1;
// In milliseconds: the change of the sub ids gives up after five seconds, and its caller has no
// say in this.
constexpr std::int32_t k_pcie_sub_id_timeout = 5000;
constexpr std::int64_t k_send_message = 0;

// The output of the calling thread's last shell command that returned some.
thread_local std::string shell_output;

}  // namespace

// Called before request_ is filled, so that a stream of another context is refused without
// anything being sent.
std::uint32_t control::check_context(const stream& on, std::uint32_t context_id) {
    if (on.context_id() != context_id) {
        TIRM_LOG_ERROR(k_tag, "current runtime enviroment context id {} is not equal to {}",
                       on.context_id(), context_id);
        return k_status_context;
    }
    return TIRM_SUCC;
}

// The common path of all operations. request_ must be filled beforehand, because the module and
// command in the package head are read from it. Callers may read response_ only when this returns
// TIRM_SUCC and expect_reply was true; otherwise it holds no checked answer to this request.
std::uint32_t control::invoke(stream& on, std::int32_t timeout, bool expect_reply) {
    const pkg::head hd = make_head(on.env(),
                                   pkg::make_type(pkg::KIND_RUNTIME, k_module_system,
                                                  static_cast<std::uint8_t>(request_.get_module())),
                                   static_cast<std::uint32_t>(request_.get_cmd()));
    const exchange_result sent =
        exchange(request_, &response_, &on, hd, {timeout, expect_reply, k_send_message});
    // Only encode and decode failures are logged here; a failure at another stage is passed on
    // through the returned status alone.
    if (sent.at == exchange_stage::encode) {
        TIRM_LOG_ERROR(k_tag, "encode cmd {} fail", request_.get_cmd());
    } else if (sent.at == exchange_stage::decode) {
        TIRM_LOG_ERROR(k_tag, "decode cmd {} fail", request_.get_cmd());
    }
    // Without an expected reply the work ends here even on success, since the command comparison
    // below would look at a response_ that was not asked for. status_or receives the control
    // part's own codes for the encode and decode stages.
    if (!sent.ok() || !expect_reply) {
        return sent.status_or(k_status_encode, k_status_decode);
    }
    // A package that decodes well may still belong to another command. Its fields would then be
    // meaningless to the caller, so the command has to match the request's before anyone reads
    // them.
    if (response_.get_cmd() != request_.get_cmd()) {
        TIRM_LOG_ERROR(k_tag, "response cmd {} is not equal to request cmd {}", response_.get_cmd(),
                       request_.get_cmd());
        return k_status_other_cmd;
    }
    return TIRM_SUCC;
}

std::uint32_t control::create_context(stream& on, std::uint32_t context_id, std::int32_t timeout) {
    // The condition treats any nonzero status as failure, which relies on success being 0. The
    // same form is used by the other operations that check a context.
    if (const std::uint32_t ret = check_context(on, context_id)) {
        return ret;
    }
    // The ids are those of the calling thread. They travel in the request and are logged beside
    // the card's pair, which lets a host thread be matched with its counterpart on the card.
    const std::uint32_t pid = os::process_id();
    const std::uint32_t tid = os::thread_id();
    request_.create_context(pid, tid, context_id, on.id());
    const std::uint32_t ret = invoke(on, timeout, true);
    if (ret == TIRM_SUCC) {
        TIRM_LOG_INFO(k_tag,
                      "context({}) created: host pid({}), tid({})<=====>slave pid({}), tid({})",
                      context_id, pid, tid, response_.get_pid(), response_.get_tid());
    }
    return ret;
}

std::uint32_t control::destroy_context(stream& on, std::uint32_t context_id, std::int32_t timeout,
                                       bool await_answer) {
    if (const std::uint32_t ret = check_context(on, context_id)) {
        return ret;
    }
    const std::uint32_t pid = os::process_id();
    const std::uint32_t tid = os::thread_id();
    request_.destroy_context(pid, tid, context_id, on.id());
    const std::uint32_t ret = invoke(on, timeout, await_answer);
    // The card's pid and tid exist only in a decoded answer, so the line is logged only when one
    // was awaited.
    if (ret == TIRM_SUCC && await_answer) {
        TIRM_LOG_INFO(k_tag,
                      "context({}) destroied: host pid({}), tid({})<=====>slave pid({}), tid({})",
                      context_id, pid, tid, response_.get_pid(), response_.get_tid());
    }
    return ret;
}

// Success needs two things: the exchange must work and, if output is given, the command's own
// status on the card must be 0. With a null output neither the exit status nor the text is known,
// and the result speaks of the sending alone.
std::uint32_t control::execute_shell_cmd(stream& on, const char* cmd, const char* const* args,
                                         std::uint64_t count, const char** output,
                                         std::int32_t timeout) {
    // A time-out of 0 leaves the card no time to answer, nor the stream to
    // send: the answer would depend on which came first. It is the time-out,
    // every time, and nothing is sent.
    if (timeout == 0) {
        TIRM_LOG_ERROR(k_tag, "execute shell cmd {} with timeout 0: not sent", cmd);
        return k_status_timeout;
    }
    // A null args forces the count to 0, whatever the caller passed, so that no entries are read
    // through a null array: args null with count 3 is sent as a command without arguments.
    request_.shell(cmd, args, args == nullptr ? 0 : count);
    const std::uint32_t ret = invoke(on, timeout, output != nullptr);
    if (ret != TIRM_SUCC || output == nullptr) {
        return ret;
    }
    // Here the exchange has succeeded and the command itself failed on the card. The card's number
    // goes to the log only; the caller gets the general card failure code.
    if (response_.get_shell_cmd_status() != 0) {
        TIRM_LOG_ERROR(k_tag, "execute shell cmd {}  fail, status = {}", cmd,
                       response_.get_shell_cmd_status());
        return k_status_card;
    }
    const std::string& text = response_.get_shell_cmd_output();
    // A silent command is a success that leaves *output untouched. Callers have to set their
    // pointer to null beforehand to tell this case from returned text, as read_properties does.
    if (text.empty()) {
        return TIRM_SUCC;
    }
    TIRM_LOG_INFO(k_tag, "{}", text);
    // The text is copied because response_ dies with this control object, which in the exports is
    // a temporary. The pointer handed out stays valid until the same thread runs another shell
    // command that returns text, or ends.
    shell_output = text;
    *output = shell_output.c_str();
    return TIRM_SUCC;
}

// Takes no context id and so makes no context check; the stream merely carries the request to the
// card.
std::uint32_t control::change_pcie_sub_id(stream& on, std::uint32_t sub_vendor_id,
                                          std::uint32_t sub_device_id) {
    request_.setup_pcie_sub_id(sub_vendor_id, sub_device_id);
    if (const std::uint32_t ret = invoke(on, k_pcie_sub_id_timeout, true)) {
        return ret;
    }
    // As with shell commands, a delivered answer may still report a refusal, so the card's setup
    // status is tested apart from the exchange.
    if (response_.get_pcie_sub_id_setup_status() != 0) {
        TIRM_LOG_ERROR(k_tag, "change pcie EP sub id fail, status = {}",
                       response_.get_pcie_sub_id_setup_status());
        return k_status_card;
    }
    TIRM_LOG_INFO(k_tag, "change EP sub vendor id = {}, sub device id = {} success", sub_vendor_id,
                  sub_device_id);
    return TIRM_SUCC;
}

// The new stream's request is sent on that stream itself, so target must already be usable for
// sending on the host before the card learns of it.
std::uint32_t control::create_stream(std::uint32_t context_id, stream& target) {
    if (const std::uint32_t ret = check_context(target, context_id)) {
        return ret;
    }
    request_.create_stream(context_id, target.id());
    return invoke(target, k_no_timeout, true);
}

std::uint32_t control::destroy_stream(std::uint32_t context_id, stream& target) {
    if (const std::uint32_t ret = check_context(target, context_id)) {
        return ret;
    }
    request_.destroy_stream(context_id, target.id());
    return invoke(target, k_no_timeout, true);
}

// The time-out is used twice: inside the request, for the card, and in invoke, as the host's limit
// on the exchange. With 200, the card is told 200 and the host also waits by 200.
std::uint32_t control::sync_stream(std::uint32_t context_id, stream& target, std::int32_t timeout) {
    if (const std::uint32_t ret = check_context(target, context_id)) {
        return ret;
    }
    request_.sync_stream(context_id, target.id(), timeout);
    const std::uint32_t ret = invoke(target, timeout, true);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_tag, "invoke failed, context={} stream={} ret={:#x}", context_id,
                       target.id(), ret);
        return ret;
    }
    // The exchange only proves that the card answered. Whether the synchronization worked is in
    // the card's own status, which becomes the result.
    return static_cast<std::uint32_t>(response_.get_status());
}

// Context and stream ids are both taken from the stream, so they cannot disagree and no
// check_context is needed. The same holds for the other event operations.
std::uint32_t control::create_event(stream& on, std::uint32_t event_id) {
    request_.create_event(on.context_id(), on.id(), event_id);
    return invoke(on, k_no_timeout, true);
}

std::uint32_t control::destroy_event(stream& on, std::uint32_t event_id) {
    request_.destroy_event(on.context_id(), on.id(), event_id);
    return invoke(on, k_no_timeout, true);
}

// No answer is awaited: TIRM_SUCC means that the request was sent, not that the event has been
// recorded.
std::uint32_t control::record_event(stream& target, std::uint32_t event_id) {
    request_.record_event(target.context_id(), target.id(), event_id);
    return invoke(target, k_no_timeout, false);
}

// The time-out is only data for the card. A value of 1000 goes into the request, while the sending
// itself runs with k_no_timeout and no reply, so this call does not wait for the event.
std::uint32_t control::wait_event(stream& target, std::uint32_t event_id, std::int32_t timeout) {
    request_.wait_event(target.context_id(), target.id(), event_id, timeout);
    return invoke(target, k_no_timeout, false);
}

card_stream_control& card_stream_control::instance() {
    // Built on the first call; C++ runs the initialisation of a local static once even when
    // several threads arrive together.
    static process_static<card_stream_control> mirror;
    return *mirror;
}

// A temporary control per call keeps concurrent users of the one shared instance from writing into
// the same request and response.
std::uint32_t card_stream_control::create_stream(std::uint32_t context_id, stream& target) {
    return control().create_stream(context_id, target);
}

std::uint32_t card_stream_control::destroy_stream(std::uint32_t context_id, stream& target) {
    return control().destroy_stream(context_id, target);
}

std::uint32_t card_stream_control::sync_stream(std::uint32_t context_id, stream& target,
                                               std::int32_t timeout) {
    return control().sync_stream(context_id, target, timeout);
}

}  // namespace tirm::rt

namespace {

using tirm::rt::control;
using tirm::rt::stream;

// The stream behind a handle, or empty with the status of the look-up.
std::shared_ptr<stream> stream_of(tirmrtStream handle, std::uint32_t* status) {
    // The environment is filled by the look-up but not used further; only the status counts, and
    // it decides whether the handle is searched for at all.
    stream_env env{};
    *status = tirmrtGetEnviromentByStream(handle, &env);
    return *status == TIRM_SUCC ? stream::find(handle) : nullptr;
}

// The calling thread's current context's default stream, or empty with the
// status of the first look-up that fails.
std::shared_ptr<stream> calling_stream(std::uint32_t* status) {
    tirmrtStream handle = nullptr;
    stream_env env{};
    *status = tirm::rt::current_default_stream(handle, env);
    return *status == TIRM_SUCC ? stream::find(handle) : nullptr;
}

// Runs an operation on the default stream of the calling thread's current context. The shared_ptr
// is held until the operation returns, so the stream stays alive even if another thread drops its
// own reference meanwhile.
template <typename Call>
tirmrtStatus on_calling_stream(Call call) {
    std::uint32_t status = TIRM_SUCC;
    std::shared_ptr<stream> on = calling_stream(&status);
    if (!on) {
        return status;
    }
    return call(*on);
}

// The counterpart for exports that name their stream: the handle replaces the thread's current
// context, and the reference is likewise held for the whole call.
template <typename Call>
tirmrtStatus on_stream(tirmrtStream handle, Call call) {
    std::uint32_t status = TIRM_SUCC;
    std::shared_ptr<stream> target = stream_of(handle, &status);
    if (!target) {
        return status;
    }
    return call(*target);
}

}  // namespace

// The id must be that of the calling thread's current context, since the request goes out on that
// context's default stream and create_context compares the two. It waits without limit, by the
// default time-out.
tirmrtStatus tirmrtControlCreateContext(uint32_t context) {
    TIRM_RT_ADMIT_CALL();
    return on_calling_stream([&](stream& on) { return control().create_context(on, context); });
}

tirmrtStatus tirmrtControlDestroyContext(uint32_t context) {
    TIRM_RT_ADMIT_CALL();
    return on_calling_stream([&](stream& on) { return control().destroy_context(on, context); });
}

tirmrtStatus tirmrtControlExecuteShellCmd(const char* cmd, const char** args, uint64_t count,
                                          const char** output, int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    // Tested before any stream is looked up, because execute_shell_cmd requires a command and also
    // prints it. args and output may be null.
    if (cmd == nullptr) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "nil cmd");
        return tirm::rt::k_status_nil_cmd;
    }
    return on_calling_stream([&](stream& on) {
        return control().execute_shell_cmd(on, cmd, args, count, output, timeout);
    });
}

tirmrtStatus tirmrtControlChangePCIeSubId(uint32_t sub_vendor_id, uint32_t sub_device_id) {
    TIRM_RT_ADMIT_CALL();
    return on_calling_stream(
        [&](stream& on) { return control().change_pcie_sub_id(on, sub_vendor_id, sub_device_id); });
}

// The handle names both the stream to create on the card and the one that carries the request;
// context must be the id of the context it belongs to.
tirmrtStatus tirmrtControlCreateStream(uint32_t context, tirmrtStream handle) {
    TIRM_RT_ADMIT_CALL();
    return on_stream(handle, [&](stream& on) { return control().create_stream(context, on); });
}

tirmrtStatus tirmrtControlDestroyStream(uint32_t context, tirmrtStream handle) {
    TIRM_RT_ADMIT_CALL();
    return on_stream(handle, [&](stream& on) { return control().destroy_stream(context, on); });
}

tirmrtStatus tirmrtControlSyncStream(uint32_t context, tirmrtStream handle, int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    return on_stream(handle,
                     [&](stream& on) { return control().sync_stream(context, on, timeout); });
}

// Events are created and destroyed through the calling thread's default stream, whereas recording
// and waiting go out on the stream the caller names.
tirmrtStatus tirmrtControlCreateEvent(uint32_t event) {
    TIRM_RT_ADMIT_CALL();
    return on_calling_stream([&](stream& on) { return control().create_event(on, event); });
}

tirmrtStatus tirmrtControlDestroyEvent(uint32_t event) {
    TIRM_RT_ADMIT_CALL();
    return on_calling_stream([&](stream& on) { return control().destroy_event(on, event); });
}

tirmrtStatus tirmrtControlRecordEvent(tirmrtStream handle, uint32_t event) {
    TIRM_RT_ADMIT_CALL();
    return on_stream(handle, [&](stream& on) { return control().record_event(on, event); });
}

// Returns once the request is sent; timeout limits the wait on the card, not this call.
tirmrtStatus tirmrtControlStreamWaitEvent(tirmrtStream handle, uint32_t event, int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    return on_stream(handle, [&](stream& on) { return control().wait_event(on, event, timeout); });
}
