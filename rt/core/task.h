#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "channel.h"
#include "signal.h"
#include "tirm_rt/task.h"

namespace tirm::rt {

class stream;

// One encoded package on its way to the card through a stream, with what its
// caller waits for: the send, and the answer when one is expected. The caller and
// the stream share it; it holds its stream weakly, so a task outliving its stream
// is safe to wait for and to destroy.
class task {
  public:
    // Bits of the task's signal.
    static constexpr std::uint32_t k_sent = 1;
    static constexpr std::uint32_t k_answered = 2;

    // The package is neither copied nor owned: it stays valid until the task is cancelled.
    task(std::weak_ptr<stream> owner, std::uint64_t seq_num, const byte_runs& package,
         std::int32_t timeout, bool expect_reply, std::int64_t send_mode);
    virtual ~task() = default;
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    // Worker side. claim takes a queued task for sending: false when it was
    // cancelled or dropped first. run sends the package through the owner (not
    // at all when the task was cancelled in the meantime), drops the pending
    // entry of a failed send and then sets the sent bit; it returns whether the
    // package went out.
    bool claim();
    virtual bool run(stream& owner);
    // The stream went away before sending the task: its wait ends with a failed send.
    void drop();

    // Answer side, under the owner's pending lock. answer stores the card's
    // package and wakes the waiter; abandon wakes it with no answer, because none
    // can come any more (the stream went away or the card went offline).
    void answer(std::shared_ptr<channel_data> data);
    void abandon();

    // Caller side. wait blocks for the send and, when expected, the answer, at most
    // the task's time-out counted from the call, and no longer than until the task
    // is cancelled; it returns the task interface's status. response gives the
    // stored answer, header first; false when none.
    std::uint32_t wait();
    bool response(void** data, std::uint32_t* size);
    // Marks the task cancelled, drops it from its stream and ends a wait on it
    // without waiting for an answer. A queued task is never sent; when the worker
    // is sending it, cancel returns only after the send, so the caller may free
    // the package right away.
    void cancel();

    std::uint64_t seq_num() const { return seq_num_; }
    bool expect_reply() const { return expect_reply_; }
    bool is_cancelled() const { return cancelled_.load(); }
    // Read under the owner's pending lock only.
    bool has_answer() const { return answer_ != nullptr; }

  private:
    enum class phase : std::uint8_t { queued, sending, dropped };

    std::weak_ptr<stream> stream_;
    std::uint64_t seq_num_;
    const byte_runs package_;
    std::int32_t timeout_;
    bool expect_reply_;
    std::int64_t send_mode_;
    bool sent_ = false;  // written before the sent bit is set, read after it
    std::atomic<bool> cancelled_{false};
    std::atomic<phase> phase_{phase::queued};
    std::shared_ptr<channel_data> answer_;  // written before the answered bit is set
    signal_bits signal_;
    std::uint32_t wait_mask_;
};

}  // namespace tirm::rt
