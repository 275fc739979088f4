#include "task.h"

#include <chrono>
#include <new>

#include "admission.h"
#include "registry.h"
#include "stream.h"
#include "tirm/log.h"
#include "tirm/process_static.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "task";
constexpr std::uint32_t k_status_nil = rt_status(PART_TASK, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_illegal = rt_status(PART_TASK, CAUSE_INVALID_VALUE);
constexpr std::uint32_t k_status_timeout = rt_status(PART_TASK, CAUSE_TIMEOUT);
constexpr std::uint32_t k_status_alloc = rt_status(PART_TASK, CAUSE_ALLOC_FAILED);
constexpr std::uint32_t k_status_not_sent = rt_status(PART_TASK, CAUSE_CARD_FAILED);
constexpr std::uint32_t k_status_stopped = rt_status(PART_TASK, CAUSE_PART_SPECIFIC + 1);

// The tasks handed out and not destroyed yet: a tirmrtTask is the task itself,
// which the registry holds for its caller. Left at exit, so that a task its
// caller never destroyed is not torn down among the static objects, after the
// transport that its answer's buffer goes back to.
handle_registry<task, std::shared_ptr<task>>& live_tasks() {
    static process_static<handle_registry<task, std::shared_ptr<task>>> registry(left_at_exit);
    return *registry;
}

// The live task behind a handle (taken out of the registry for a destroy), or
// empty after the "unknown task" line; the caller has refused a null handle.
std::shared_ptr<task> task_of(tirmrtTask handle, const char* function, bool take = false) {
    std::shared_ptr<task> found = take ? live_tasks().take(handle) : live_tasks().find(handle);
    if (!found) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "unknown task {}",
                        fmt::ptr(handle));
    }
    return found;
}

}  // namespace

task::task(std::weak_ptr<stream> owner, std::uint64_t seq_num, const byte_runs& package,
           std::int32_t timeout, bool expect_reply, std::int64_t send_mode)
    : stream_(std::move(owner)),
      seq_num_(seq_num),
      package_(package),
      timeout_(timeout),
      expect_reply_(expect_reply),
      send_mode_(send_mode),
      wait_mask_(expect_reply ? k_sent | k_answered : k_sent) {}

bool task::claim() {
    phase expected = phase::queued;
    return phase_.compare_exchange_strong(expected, phase::sending);
}

bool task::run(stream& owner) {
    sent_ = !cancelled_.load() && owner.send(package_, send_mode_, timeout_);
    if (!sent_) {
        // No answer can come: the entry goes before the waiter learns of the failure.
        owner.cancel(*this);
    }
    signal_.set(k_sent);
    return sent_;
}

void task::drop() {
    phase expected = phase::queued;
    if (phase_.compare_exchange_strong(expected, phase::dropped)) {
        signal_.set(k_sent);
    }
}

void task::answer(std::shared_ptr<channel_data> data) {
    answer_ = std::move(data);
    signal_.set(k_answered);
}

void task::abandon() {
    signal_.set(k_answered);
}

std::uint32_t task::wait() {
    // The sent bit first: a failed send ends the wait at once, whatever the mask.
    const auto start = std::chrono::steady_clock::now();
    if (!signal_.wait(k_sent, timeout_)) {
        return k_status_timeout;
    }
    if (!sent_) {
        return k_status_not_sent;
    }
    if (wait_mask_ == k_sent) {
        return TIRM_SUCC;
    }
    std::int32_t remaining = timeout_;
    if (timeout_ > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        remaining = spent >= timeout_ ? 0 : static_cast<std::int32_t>(timeout_ - spent);
    }
    if (!signal_.wait(k_answered, remaining)) {
        return k_status_timeout;
    }
    // Answered without an answer: the stream or the card went away, or the task
    // was destroyed.
    return answer_ ? TIRM_SUCC : k_status_not_sent;
}

bool task::response(void** data, std::uint32_t* size) {
    // Only an answer whose bit is seen is read: it was stored before the bit.
    if (!signal_.wait(k_answered, 0) || !answer_) {
        return false;
    }
    *data = answer_->buffer;
    *size = static_cast<std::uint32_t>(answer_->size);
    return true;
}

void task::cancel() {
    cancelled_.exchange(true);
    if (auto owner = stream_.lock()) {
        owner->cancel(*this);
    }
    phase expected = phase::queued;
    if (!phase_.compare_exchange_strong(expected, phase::dropped) && expected == phase::sending) {
        // The worker holds the package right now: wait until it lets go.
        signal_.wait(k_sent, -1);
    }
    // Neither a send nor an answer can come any more: a wait on the task, from
    // another thread, ends now with what the task holds (a task never sent, or
    // one without answer, fails).
    signal_.set(k_sent | k_answered);
}

std::uint32_t create_task(tirmrtTask* out, tirmrtStream handle, std::uint64_t seq_num,
                          const byte_runs& package, std::int32_t timeout, bool expect_reply,
                          std::int64_t send_mode) {
    if (out == nullptr || handle == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::shared_ptr<stream> owner = stream::find(handle);
    if (!owner) {
        TIRM_LOG_ERROR(k_tag, "stream {} is gone", fmt::ptr(handle));
        return k_status_stopped;
    }
    std::shared_ptr<task> created;
    try {
        created = std::make_shared<task>(owner, seq_num, package, timeout, expect_reply, send_mode);
    } catch (const std::bad_alloc&) {
        TIRM_LOG_ERROR(k_tag, "allocate task instance fail");
        return k_status_alloc;
    }
    try {
        live_tasks().add(created);
    } catch (const std::bad_alloc&) {
        TIRM_LOG_ERROR(k_tag, "allocate task context fail");
        return k_status_alloc;
    }
    bool queued = false;
    try {
        queued = owner->push(created);
    } catch (const std::bad_alloc&) {
        TIRM_LOG_ERROR(k_tag, "allocate task instance fail");
        live_tasks().remove(created.get());
        return k_status_alloc;
    }
    if (!queued) {
        live_tasks().remove(created.get());
        return k_status_stopped;
    }
    *out = created.get();
    return TIRM_SUCC;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtCreateTask(tirmrtTask* out, tirmrtStream handle, uint64_t seq_num,
                              const void* data, uint64_t size, int32_t timeout, bool expect_reply,
                              int64_t send_mode) {
    TIRM_RT_ADMIT_CALL();
    return tirm::rt::create_task(out, handle, seq_num, {data, size, nullptr, 0}, timeout,
                                 expect_reply, send_mode);
}

tirmrtStatus tirmrtWaitTaskFinish(tirmrtTask handle) {
    TIRM_RT_ADMIT_CALL();
    using namespace tirm::rt;
    if (handle == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    std::shared_ptr<task> target = task_of(handle, __func__);
    return target ? target->wait() : k_status_nil;
}

tirmrtStatus tirmrtGetTaskResponse(tirmrtTask handle, void** data, uint32_t* size) {
    TIRM_RT_ADMIT_CALL();
    using namespace tirm::rt;
    if (handle == nullptr || data == nullptr || size == nullptr) {
        TIRM_LOG_ERROR(k_tag, "illegal parameters");
        return k_status_illegal;
    }
    std::shared_ptr<task> target = task_of(handle, __func__);
    if (!target) {
        return k_status_illegal;
    }
    if (!target->response(data, size)) {
        TIRM_LOG_ERROR(k_tag, "task {} holds no answer", target->seq_num());
        return k_status_illegal;
    }
    return TIRM_SUCC;
}

tirmrtStatus tirmrtDestoryTask(tirmrtTask handle) {
    TIRM_RT_ADMIT_CALL();
    using namespace tirm::rt;
    if (handle == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    // Taken out first: of two destroys of one handle, one cancels it.
    std::shared_ptr<task> target = task_of(handle, __func__, true);
    if (!target) {
        return k_status_nil;
    }
    target->cancel();
    return TIRM_SUCC;
}
