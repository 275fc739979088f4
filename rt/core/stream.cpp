/*
 * Runs tasks for a card in the order they are pushed, one worker thread to a stream, and lets a
 * manager own the streams of one context. A task goes from push into queue_; the worker claims it,
 * enters it in pending_ if it expects an answer, and runs it. The channel delivers answers to
 * on_recv, which finds the waiting task by sequence number. A gate that synchronize closes holds
 * back new pushes while pending_ drains. The C functions at the end turn a raw handle into a live
 * stream through a process-wide registry before the manager acts on it.
 */
#include "stream.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "admission.h"
#include "memory.h"
#include "tirm/log.h"
#include "tirm/process_static.h"
#include "tirm/status.h"

namespace tirm::rt {

namespace {

constexpr const char* k_manager_tag = "stream manager";
// Handed to the worker's named_thread, which only stores them, so changing them does not alter how
// the OS schedules the worker.
constexpr std::int32_t k_worker_policy = 0;
constexpr std::int32_t k_worker_priority = -1;
constexpr auto k_sync_poll = std::chrono::milliseconds(100);

constexpr std::uint32_t k_status_nil = rt_status(PART_STREAM, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_destroy_failed = rt_status(PART_STREAM, CAUSE_PART_SPECIFIC + 2);

// Every live stream by its handle, so that a handle of a stream that is gone is
// recognised instead of followed. It owns no stream. Left at exit: the streams
// leave it as their cards go, after its making ended.
struct stream_registry {
    std::mutex lock;
    std::unordered_map<const void*, std::weak_ptr<stream>> streams;
};

stream_registry& registry() {
    static process_static<stream_registry> instance(left_at_exit);
    return *instance;
}

}  // namespace

// The stream enters the registry only once its constructor has finished, so find cannot return one
// that is half built or whose worker failed to start.
std::shared_ptr<stream> stream::create(stream_manager& manager, std::uint32_t id) {
    std::shared_ptr<stream> created(new stream(manager, id));
    stream_registry& known = registry();
    std::lock_guard<std::mutex> lock(known.lock);
    known.streams[created.get()] = created;
    return created;
}

// The returned reference keeps the stream alive for its holder, even if the manager lets it go
// meanwhile. Once the last reference is gone, lock() gives empty although the entry may still be
// there until the destructor erases it.
std::shared_ptr<stream> stream::find(const void* handle) {
    stream_registry& known = registry();
    std::lock_guard<std::mutex> lock(known.lock);
    const auto found = known.streams.find(handle);
    return found == known.streams.end() ? nullptr : found->second.lock();
}

stream::stream(stream_manager& manager, std::uint32_t id)
    : manager_(&manager),
      channel_(&manager.card_channel()),
      id_(id),
      context_id_(manager.context_id()),
      device_id_(manager.device_id()) {
    // Registered before the worker starts, so the sink is in place when the first task goes out.
    // If the thread cannot start, the destructor of this unfinished object does not run, so the
    // catch block has to unregister by hand.
    channel_->register_sink(this);
    try {
        worker_.start("stream" + std::to_string(id_), k_worker_policy, k_worker_priority,
                      &stream::work, this);
    } catch (...) {
        channel_->unregister_sink(this);
        throw;
    }
}

// The order matters: first no more answers come in, then the queue is closed, then the worker is
// joined, and only then is pending_ emptied of waiters.
stream::~stream() {
    channel_->unregister_sink(this);
    std::list<std::shared_ptr<task>> queued;
    {
        // Clearing running under the queue lock keeps the worker from missing the wake-up between
        // testing its condition and blocking. The tasks are swapped out so that drop runs without
        // the lock.
        std::lock_guard<std::mutex> lock(queue_lock_);
        worker_.running().store(false);
        queued.swap(queue_);
        queue_cond_.notify_all();
    }
    // Nobody may be left waiting for a stream that is gone: the queued tasks
    // end at once, while the worker may still be finishing a send.
    for (const auto& item : queued) {
        item->drop();
    }
    // Releases pushers held at the gate by a synchronize; they then see running cleared and return
    // false.
    gate_.set();
    worker_.join();
    {
        std::lock_guard<std::mutex> lock(registry().lock);
        registry().streams.erase(this);
    }
    // Done after the join because the worker may enter one last task in pending_ while it
    // finishes; abandoning earlier would leave that task waiting.
    std::lock_guard<std::mutex> lock(pending_lock_);
    for (const auto& entry : pending_) {
        entry.second->abandon();
    }
}

void stream::work() {
    gate_.set();
    while (true) {
        std::shared_ptr<task> item;
        {
            std::unique_lock<std::mutex> lock(queue_lock_);
            // The stop flag is tested before the queue, so a stopping worker returns without
            // taking another task.
            queue_cond_.wait(lock, [this] { return !worker_.running() || !queue_.empty(); });
            if (!worker_.running()) {
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!item->claim()) {
            continue;  // cancelled while queued
        }
        if (item->expect_reply()) {
            // Entered before the send, so an immediate answer finds its task. The
            // cancelled test under the same lock as cancel's removal leaves no entry
            // behind for a task destroyed in between.
            std::lock_guard<std::mutex> lock(pending_lock_);
            if (!item->is_cancelled()) {
                // A sequence number already waiting keeps its earlier entry: if task A waits under
                // 7 and task B also carries 7, B is not entered and the next answer for 7 goes to
                // A.
                pending_.try_emplace(item->seq_num(), item);
            }
        }
        // Runs with neither lock held, so other threads can push and answers can arrive during a
        // slow send.
        item->run(*this);
    }
}

// Blocks without limit while the gate is closed. False means that the stream is stopping and the
// task was not queued, so the caller must not wait for it.
bool stream::push(std::shared_ptr<task> item) {
    gate_.wait(-1);
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        if (!worker_.running()) {
            return false;
        }
        queue_.push_back(std::move(item));
    }
    queue_cond_.notify_one();
    return true;
}

bool stream::send(const byte_runs& package, std::int64_t mode, std::int32_t timeout) {
    return channel_->send(package, mode, timeout);
}

// Answers for other streams, and those whose number nobody waits for, are ignored. The entry is
// erased after delivery, so a second answer with the same number finds nothing.
void stream::on_recv(std::shared_ptr<channel_data> data) {
    if (data->device != device_id_ || data->context != context_id_ || data->stream != id_) {
        return;
    }
    std::lock_guard<std::mutex> lock(pending_lock_);
    const auto found = pending_.find(data->seq_num);
    if (found == pending_.end()) {
        return;
    }
    found->second->answer(std::move(data));
    pending_.erase(found);
}

// Ends the wait of the tasks already entered for an answer. Emptying pending_ also lets a running
// synchronize finish, since those answers will not come.
void stream::on_offline() {
    std::lock_guard<std::mutex> lock(pending_lock_);
    for (const auto& entry : pending_) {
        entry.second->abandon();
    }
    pending_.clear();
}

// The task must already be marked as cancelled when this is called; otherwise the worker could
// enter it in pending_ just after the removal.
void stream::cancel(const task& item) {
    if (!item.expect_reply()) {
        return;
    }
    std::lock_guard<std::mutex> lock(pending_lock_);
    const auto found = pending_.find(item.seq_num());
    // Only this task's own entry: an earlier task with the same number keeps its own.
    if (found != pending_.end() && found->second.get() == &item && !item.has_answer()) {
        pending_.erase(found);
    }
}

// Looks at pending_ every 100 ms; a negative timeout waits without limit. With timeout 250 it
// looks at about 0, 100 and 200 ms, then gives up near 300 ms and returns false. The gate is
// opened again on both outcomes, or later pushes would block for good.
bool stream::synchronize(std::int32_t timeout) {
    gate_.reset();
    const auto start = std::chrono::steady_clock::now();
    bool idle = false;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(pending_lock_);
            idle = pending_.empty();
        }
        if (idle) {
            break;
        }
        std::this_thread::sleep_for(k_sync_poll);
        if (timeout >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout)) {
            break;
        }
    }
    gate_.set();
    return idle;
}

stream_manager::stream_manager(std::uint32_t device_id, std::uint32_t context_id,
                               channel& card_channel, stream_control& control)
    : device_id_(device_id), context_id_(context_id), channel_(card_channel), control_(control) {
    // Built in the constructor body, when lock_, the stream map and the ids that the stream copies
    // are all initialised. It is null when the stream could not be built.
    default_stream_ = create_default_stream();
}

stream* stream_manager::create_default_stream() {
    return build_stream(false, __func__);
}

stream* stream_manager::create_stream() {
    return build_stream(true, __func__);
}

// The caller's name is passed in so that the log lines carry it. A stream that cannot be built
// yields null and leaves next_id_ alone, so the next attempt uses the same id. When the card
// refuses the announcement, that is logged and the stream is still returned.
stream* stream_manager::build_stream(bool announce, const char* function) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::uint32_t id = next_id_;
    std::shared_ptr<stream> created;
    try {
        created = stream::create(*this, id);
        streams_.emplace(id, created);
    } catch (const std::exception& e) {
        tirm::log::line(spdlog::level::err, k_manager_tag, function, __LINE__,
                        "create stream instance fail");
        TIRM_LOG_DEBUG(k_manager_tag, "stream {}: {}", id, e.what());
        return nullptr;
    }
    if (announce) {
        const std::uint32_t ret = control_.create_stream(context_id_, *created);
        if (ret != TIRM_SUCC) {
            tirm::log::line(spdlog::level::err, k_manager_tag, function, __LINE__,
                            "control: create stream({}:{}) failed, ret {:#x}", context_id_, id,
                            ret);
        }
    }
    tirm::log::line(spdlog::level::info, k_manager_tag, function, __LINE__, "stream {} is created",
                    id);
    ++next_id_;
    return created.get();
}

// The caller holds lock_ and keeps target alive, as its id is read. The address is compared too,
// because an id alone could match another manager's stream.
bool stream_manager::holds(const stream* target) const {
    const auto found = streams_.find(target->id());
    return found != streams_.end() && found->second.get() == target;
}

// lock_ stays held during the wait for answers, so creating, syncing or destroying other streams
// of this manager waits as well. A failure reported by the card is logged but does not stop the
// removal.
bool stream_manager::destory_stream(stream* target, bool force) {
    if (target == default_stream_) {
        TIRM_LOG_ERROR(k_manager_tag, " default stream cannot be destoried");
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!holds(target)) {
        TIRM_LOG_ERROR(k_manager_tag, "unknown stream {}", target->id());
        return false;
    }
    // Host side first: the card may drop the work of a stream it was told to
    // remove, and answers that never come would hold this wait for good.
    if (!force) {
        target->synchronize(-1);
    }
    const std::uint32_t ret = control_.destroy_stream(context_id_, *target);
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: destroy stream({}:{}) failed, ret {:#x}",
                       context_id_, target->id(), ret);
    }
    // Host copies queued on the stream cannot be asked for any more.
    memory_on_stream_destroyed(target->env());
    // Copied first, because the erase drops the manager's reference and may be what destroys the
    // target.
    const std::uint32_t id = target->id();
    streams_.erase(id);
    TIRM_LOG_INFO(k_manager_tag, "stream {} is destoried", id);
    return true;
}

// Waits through the card's own synchronisation, not through stream::synchronize, so the gate stays
// open and other threads may keep pushing.
std::uint32_t stream_manager::sync_stream(stream* target, std::int32_t timeout) {
    if (target == default_stream_) {
        TIRM_LOG_ERROR(k_manager_tag, "default stream cannot be synced");
        return k_status_sync_refused;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!holds(target)) {
        TIRM_LOG_ERROR(k_manager_tag, "unknown stream {}", target->id());
        return k_status_sync_refused;
    }
    const std::uint64_t queued_before = memory_queued_copies_mark(target->env().device);
    const std::uint32_t ret = control_.sync_stream(context_id_, *target, timeout);
    // After a failure or time-out the queued host copies stay registered, since the card may still
    // ask for their data.
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_manager_tag, "control: sync stream({}:{}) failed, ret {:#x}", context_id_,
                       target->id(), ret);
    } else {
        // The card has done the stream's work queued before the sync, its
        // queued host copies included.
        memory_on_stream_synchronized(target->env(), queued_before);
    }
    return ret;
}

// Takes the streams one after another without a time limit, the default stream included, and holds
// lock_ throughout.
void stream_manager::synchronize() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : streams_) {
        entry.second->synchronize(-1);
    }
}

}  // namespace tirm::rt

namespace {

using tirm::rt::stream;

// The live stream behind a C handle, or empty after the "nil pointer" or
// "unknown stream" line.
std::shared_ptr<stream> stream_of(tirmrtStream handle, const char* function) {
    if (handle == nullptr) {
        tirm::log::line(spdlog::level::err, "stream", function, __LINE__, "nil pointer");
        return nullptr;
    }
    std::shared_ptr<stream> found = stream::find(handle);
    if (!found) {
        tirm::log::line(spdlog::level::err, "stream", function, __LINE__, "unknown stream {}",
                        fmt::ptr(handle));
    }
    return found;
}

tirmrtStatus destroy_stream(tirmrtStream handle, bool force, const char* function) {
    std::shared_ptr<stream> target = stream_of(handle, function);
    if (!target) {
        // stream_of returns empty for both a null and an unknown handle, so the handle is tested
        // again to pick the status.
        return handle == nullptr ? tirm::rt::k_status_nil : tirm::rt::k_status_destroy_failed;
    }
    // The last reference may be this one: the stream then stops here, after the
    // manager has let it go.
    if (!target->manager().destory_stream(target.get(), force)) {
        return tirm::rt::k_status_destroy_failed;
    }
    return TIRM_SUCC;
}

tirmrtStatus sync_stream(tirmrtStream handle, int32_t timeout, const char* function) {
    std::shared_ptr<stream> target = stream_of(handle, function);
    if (!target) {
        return handle == nullptr ? tirm::rt::k_status_nil : tirm::k_status_sync_refused;
    }
    return target->manager().sync_stream(target.get(), timeout);
}

}  // namespace

tirmrtStatus tirmrtDestroyStream(tirmrtStream handle) {
    TIRM_RT_ADMIT_CALL();
    return destroy_stream(handle, false, __func__);
}

// Skips the wait for outstanding answers; tasks still in pending_ are abandoned when the stream is
// destroyed.
tirmrtStatus tirmrtDestroyStreamForce(tirmrtStream handle) {
    TIRM_RT_ADMIT_CALL();
    return destroy_stream(handle, true, __func__);
}

tirmrtStatus tirmrtGetEnviromentByStream(tirmrtStream handle, stream_env* env) {
    TIRM_RT_ADMIT_CALL();
    std::shared_ptr<stream> target = stream_of(handle, __func__);
    // Unlike the destroy and synchronise calls, an unknown handle gets the same status here as a
    // null handle or a null env.
    if (!target || env == nullptr) {
        return tirm::rt::k_status_nil;
    }
    *env = target->env();
    return TIRM_SUCC;
}

tirmrtStatus tirmrtSynchronizeStream(tirmrtStream handle) {
    TIRM_RT_ADMIT_CALL();
    return sync_stream(handle, -1, __func__);
}

tirmrtStatus tirmrtSynchronizeStreamWithTimeout(tirmrtStream handle, int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    return sync_stream(handle, timeout, __func__);
}
