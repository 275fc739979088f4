#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/named_thread.h"
#include "lock_queue.h"
#include "tirm/comm/icomm.h"
#include "tirm/status.h"

namespace tirm::rt {

// Statuses of the user-worker service and its channels.
inline constexpr std::uint32_t k_usrwork_nil = rt_status(PART_USRWORK, CAUSE_NULL_POINTER);
inline constexpr std::uint32_t k_usrwork_invalid = rt_status(PART_USRWORK, CAUSE_INVALID_VALUE);
inline constexpr std::uint32_t k_usrwork_timeout = rt_status(PART_USRWORK, CAUSE_TIMEOUT);
inline constexpr std::uint32_t k_usrwork_encode = rt_status(PART_USRWORK, CAUSE_ENCODE_FAILED);
inline constexpr std::uint32_t k_usrwork_decode = rt_status(PART_USRWORK, CAUSE_DECODE_FAILED);
inline constexpr std::uint32_t k_usrwork_other_api = rt_status(PART_USRWORK, CAUSE_OTHER_API);
inline constexpr std::uint32_t k_usrwork_card = rt_status(PART_USRWORK, CAUSE_CARD_FAILED);
inline constexpr std::uint32_t k_usrwork_file = rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 1);
inline constexpr std::uint32_t k_usrwork_empty = rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 2);
inline constexpr std::uint32_t k_usrwork_no_process =
    rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 3);
// Equal source and destination of a transfer; pid 0 given to a table operation.
inline constexpr std::uint32_t k_usrwork_same_path =
    rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 4);
inline constexpr std::uint32_t k_usrwork_table_pid = k_usrwork_same_path;
inline constexpr std::uint32_t k_usrwork_not_open =
    rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 5);
inline constexpr std::uint32_t k_usrwork_short_send =
    rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 6);
inline constexpr std::uint32_t k_usrwork_small_buffer =
    rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 7);
// The worker's card is offline: what every call on an offline card answers,
// the task part's failed exchange.
inline constexpr std::uint32_t k_usrwork_offline = rt_status(PART_TASK, CAUSE_CARD_FAILED);

// One block the worker sent, in a buffer of the channel's transport.
struct RecvBuffer {
    void* data = nullptr;
    std::uint64_t size = 0;
};

// The private data channel of one worker on a card: a transport of its own over
// the worker's user ports, in the host's role, that carries only the worker's
// data (no block is ever taken for a memory copy). A receive thread queues
// every block the worker sends; recv takes them in order, one block per call.
// Closing is final. So is the loss of the worker's card (it went offline):
// the blocks that came before are still taken, and then every send and
// receive answers k_usrwork_offline at once, the receives that wait included.
class usrworkchannel {
  public:
    // Bounds of what may wait to be read; a block beyond them is dropped with an
    // error line, so a worker that sends without end cannot exhaust the host.
    static constexpr std::uint32_t k_max_blocks = 4096;
    static constexpr std::uint64_t k_max_bytes = 256ULL << 20;

    usrworkchannel();
    ~usrworkchannel();
    usrworkchannel(const usrworkchannel&) = delete;
    usrworkchannel& operator=(const usrworkchannel&) = delete;

    // Set before open.
    void set_pid(std::uint32_t pid) { pid_ = pid; }
    std::uint32_t pid() const { return pid_; }
    // As opened; read after a successful open.
    const comm::open_attr& attr() const { return attr_; }

    std::uint32_t open(const comm::open_attr& attr);
    std::uint32_t send(const void* data, std::uint64_t size, std::int32_t timeout);
    // received may be null.
    std::uint32_t recv(void* buffer, std::uint32_t capacity, std::uint32_t* received,
                       std::int32_t timeout);
    void close();
    // The worker's card is gone: ends every wait on the channel.
    void lose();
    bool lost() const { return lost_.load(); }

  private:
    void recv_thread(std::shared_ptr<comm::icomm> comm);
    void clear(comm::icomm& comm);
    // The open transport, shared for the length of one call; empty when closed.
    std::shared_ptr<comm::icomm> transport() const;

    comm::open_attr attr_{};
    std::uint32_t pid_ = 0;
    std::mutex state_lock_;  // over open and close
    mutable std::mutex comm_lock_;
    std::shared_ptr<comm::icomm> comm_;
    bool closed_ = false;
    named_thread thread_;
    lock_queue<RecvBuffer> queue_;
    std::atomic<std::uint64_t> queued_bytes_{0};
    std::atomic<bool> lost_{false};
};

}  // namespace tirm::rt
