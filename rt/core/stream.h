#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "channel.h"
#include "named_thread.h"
#include "signal.h"
#include "task.h"
#include "tirm_rt.h"

namespace tirm::rt {

class stream;
class stream_manager;

// The card's mirror of a context's streams: the calls that announce a stream,
// remove it and synchronise it on the card. Each returns a runtime status (the
// synchronisation the card's own status).
class stream_control {
  public:
    virtual ~stream_control() = default;
    virtual std::uint32_t create_stream(std::uint32_t context_id, stream& target) = 0;
    virtual std::uint32_t destroy_stream(std::uint32_t context_id, stream& target) = 0;
    virtual std::uint32_t sync_stream(std::uint32_t context_id, stream& target,
                                      std::int32_t timeout) = 0;
};

// An ordered queue of tasks with its own worker thread, and a sink of its card's
// channel that hands each answer to the pending task of the same sequence number.
// Its raw pointer is the tirmrtStream handle of the C interface.
class stream final : public sinker {
  public:
    // Builds the stream, registers it on the manager's channel and starts its
    // worker "stream<id>"; throws std::system_error when no thread can be started.
    static std::shared_ptr<stream> create(stream_manager& manager, std::uint32_t id);
    // The live stream behind a handle; empty for a handle of a stream that is gone.
    static std::shared_ptr<stream> find(const void* handle);

    // Stops the worker. Tasks still queued are never sent and their waits end with
    // a failed send; tasks still waiting for an answer end without one.
    ~stream() override;

    // Queues a task; waits while a host-side synchronisation runs. False when the
    // stream no longer runs.
    bool push(std::shared_ptr<task> item);
    // Hands a package to the channel (on the worker thread, from task::run).
    bool send(const byte_runs& package, std::int64_t mode, std::int32_t timeout);
    void on_recv(std::shared_ptr<channel_data> data) override;
    void on_offline() override;
    // Drops the task's pending entry when it still waits for an answer; the task
    // marks itself cancelled first.
    void cancel(const task& item);
    // Waits, polling every 100 ms, until no task of the stream awaits its answer;
    // new pushes wait meanwhile. False when the time-out ends first.
    bool synchronize(std::int32_t timeout);
    // True while a synchronisation holds new pushes.
    bool holds_pushes() { return !gate_.wait(0); }

    std::uint32_t id() const { return id_; }
    std::uint32_t context_id() const { return context_id_; }
    std::uint32_t device_id() const { return device_id_; }
    stream_env env() const { return {device_id_, context_id_, id_}; }
    stream_manager& manager() const { return *manager_; }
    const std::string& worker_name() const { return worker_.name(); }

  private:
    stream(stream_manager& manager, std::uint32_t id);
    void work();

    named_thread worker_;
    stream_manager* manager_;
    channel* channel_;
    std::uint32_t id_;
    std::uint32_t context_id_;
    std::uint32_t device_id_;
    std::list<std::shared_ptr<task>> queue_;
    std::mutex queue_lock_;
    std::condition_variable queue_cond_;
    std::mutex pending_lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<task>> pending_;
    tirm::signal gate_;
};

// The streams of one context: numbers them from 1 (the default stream, built
// with the manager), keeps them alive and announces the others to the card.
class stream_manager {
  public:
    stream_manager(std::uint32_t device_id, std::uint32_t context_id, channel& card_channel,
                   stream_control& control);
    stream_manager(const stream_manager&) = delete;
    stream_manager& operator=(const stream_manager&) = delete;

    // Null when the stream cannot be built; the default stream is not announced.
    stream* create_default_stream();
    stream* create_stream();
    // Refuses the default stream and streams of other managers. Without force,
    // first waits until none of the stream's tasks awaits an answer.
    bool destory_stream(stream* target, bool force);
    // The card's status for the stream; 0xFFFFFFFF for the default stream and for
    // a stream this manager does not hold.
    std::uint32_t sync_stream(stream* target, std::int32_t timeout);
    // Host-side synchronisation of every stream, the default stream included.
    void synchronize();

    stream* default_stream() const { return default_stream_; }
    std::uint32_t device_id() const { return device_id_; }
    std::uint32_t context_id() const { return context_id_; }
    channel& card_channel() const { return channel_; }

  private:
    // Logs as `function`, the operation that builds the stream.
    stream* build_stream(bool announce, const char* function);
    // Under lock_: whether the manager holds this very stream.
    bool holds(const stream* target) const;

    std::uint32_t device_id_;
    std::uint32_t context_id_;
    channel& channel_;
    stream_control& control_;
    std::uint32_t next_id_ = 1;
    stream* default_stream_ = nullptr;
    std::mutex lock_;
    std::unordered_map<std::uint32_t, std::shared_ptr<stream>> streams_;
};

}  // namespace tirm::rt
