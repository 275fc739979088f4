/*
 * Moves blocks between a caller and one worker over a transport that the channel opens for itself.
 * Incoming blocks go from the receive thread through a bounded queue to recv, which copies one out
 * and hands its buffer back to the transport; outgoing data skips the queue and goes straight from
 * send to the transport. Opening and closing take turns under one lock, while a second, briefly
 * held lock guards just the transport pointer. Send and recv copy that pointer first, so a close
 * in another thread cannot destroy the transport beneath them.
 */
#include "usrwork_channel.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "tirm/log.h"
#include "tirm_rt/base.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "usrworkchannel";
constexpr std::int32_t k_policy = 0;
constexpr std::int32_t k_priority = -1;
constexpr std::int32_t k_no_timeout = -1;

}  // namespace

usrworkchannel::usrworkchannel() : queue_(k_max_blocks) {}

// Closing here joins the receive thread before the members it uses are destroyed.
usrworkchannel::~usrworkchannel() {
    close();
}

std::shared_ptr<comm::icomm> usrworkchannel::transport() const {
    std::lock_guard<std::mutex> guard(comm_lock_);
    return comm_;
}

std::uint32_t usrworkchannel::open(const comm::open_attr& attr) {
    std::lock_guard<std::mutex> state(state_lock_);
    if (transport()) {
        TIRM_LOG_WARN(k_tag, "channel for pid {} is already open", pid_);
        return TIRM_SUCC;
    }
    // closed_ is never reset, so a channel that was closed even before its first open refuses to
    // open.
    if (closed_) {
        TIRM_LOG_ERROR(k_tag, "channel for pid {} is not open", pid_);
        return k_usrwork_not_open;
    }
    std::shared_ptr<comm::icomm> comm = tirm_create_comm_instance(comm::COMM_TYPE_PCIE);
    if (!comm) {
        TIRM_LOG_ERROR(k_tag, "create channel instance for pid {} fail", pid_);
        return k_usrwork_not_open;
    }
    // The worker's bytes are its own: the transport must never read a block as
    // a copy request, whatever its first word.
    const comm::attr_value user_data{std::uint32_t{1}};
    if (!comm->set_attr(comm::k_user_data, &user_data) || !comm->open(attr)) {
        TIRM_LOG_ERROR(k_tag, "open channel for pid {} fail", pid_);
        return k_usrwork_not_open;
    }
    attr_ = attr;
    // The thread gets the transport as an argument because comm_ is filled only after the start.
    // If the start throws, the transport is closed again, comm_ stays empty and a later open may
    // try anew.
    try {
        thread_.start("usrchn_" + std::to_string(pid_), k_policy, k_priority,
                      &usrworkchannel::recv_thread, this, comm);
    } catch (const std::exception& e) {
        comm->close();
        TIRM_LOG_ERROR(k_tag, "open channel for pid {} fail: {}", pid_, e.what());
        return k_usrwork_not_open;
    }
    {
        std::lock_guard<std::mutex> guard(comm_lock_);
        comm_ = comm;
    }
    TIRM_LOG_DEBUG(k_tag, "open channel for pid {} with target {} succ", pid_, attr.target);
    return TIRM_SUCC;
}

void usrworkchannel::recv_thread(std::shared_ptr<comm::icomm> comm) {
    TIRM_LOG_INFO(k_tag, "recv thread for pid {} +++", pid_);
    while (thread_.running()) {
        void* data = nullptr;
        const std::uint64_t size = comm->recv(&data, comm::SEND_MODE_FRAMED, k_no_timeout);
        if (size == 0 || data == nullptr) {
            // A closed transport (close, the worker gone, a lost link) never
            // delivers again: waiting on would only spin.
            if (comm->is_closed()) {
                break;
            }
            continue;
        }
        // Only this thread adds to the count, so checking first and adding afterwards cannot
        // overshoot the bound. With 268435000 bytes queued, a block of 456 just reaches
        // k_max_bytes (268435456) and still fits, one of 457 is dropped. Counting before the push
        // keeps a quick recv from subtracting a size that was not yet added.
        const bool fits = queued_bytes_.load() + size <= k_max_bytes;
        if (fits) {
            queued_bytes_ += size;
        }
        if (!fits || !queue_.push(RecvBuffer{data, size})) {
            if (fits) {
                queued_bytes_ -= size;
            }
            // Once close has cleared the flag, a dropped block is expected and gets no error line.
            if (thread_.running()) {
                TIRM_LOG_ERROR(k_tag, "queue for pid {} is full, {} bytes dropped", pid_, size);
            }
            comm->free_buffer(data);
        }
    }
    TIRM_LOG_INFO(k_tag, "recv thread for pid {} ---", pid_);
}

std::uint32_t usrworkchannel::send(const void* data, std::uint64_t size, std::int32_t timeout) {
    if (data == nullptr || size == 0) {
        TIRM_LOG_ERROR(k_tag, "illegal parameters");
        return k_usrwork_invalid;
    }
    const std::shared_ptr<comm::icomm> comm = transport();
    if (!comm) {
        TIRM_LOG_ERROR(k_tag, "channel for pid {} is not open", pid_);
        return k_usrwork_not_open;
    }
    if (lost_.load()) {
        return k_usrwork_offline;
    }
    const std::uint64_t sent = comm->send(data, size, comm::SEND_MODE_FRAMED, timeout);
    // A partial send counts as a failure; the number of bytes that did go out appears only in the
    // log.
    if (sent != size) {
        TIRM_LOG_ERROR(k_tag, "send data for pid {} fail, sent {}/{} bytes", pid_, sent, size);
        return k_usrwork_short_send;
    }
    TIRM_LOG_DEBUG(k_tag, "send{} bytes for pid {} succ", size, pid_);
    return TIRM_SUCC;
}

std::uint32_t usrworkchannel::recv(void* buffer, std::uint32_t capacity, std::uint32_t* received,
                                   std::int32_t timeout) {
    if (buffer == nullptr || capacity == 0) {
        TIRM_LOG_ERROR(k_tag, "illegal parameters");
        return k_usrwork_invalid;
    }
    const std::shared_ptr<comm::icomm> comm = transport();
    if (!comm) {
        TIRM_LOG_ERROR(k_tag, "channel for pid {} is not open", pid_);
        return k_usrwork_not_open;
    }
    if (received != nullptr) {
        *received = 0;
    }
    RecvBuffer block;
    if (!queue_.pop(block, timeout)) {
        return lost_.load() ? k_usrwork_offline : k_usrwork_timeout;
    }
    queued_bytes_ -= block.size;
    // The transport delivers at most 32 bits of size per block.
    const auto size = static_cast<std::uint32_t>(block.size);
    if (received != nullptr) {
        *received = size;
    }
    // A block is used up even when the buffer is too small. Reading a 100-byte block into 64 bytes
    // copies 64, sets *received to 100 and returns k_usrwork_small_buffer; the other 36 bytes go
    // with the freed block.
    std::memcpy(buffer, block.data, std::min(size, capacity));
    comm->free_buffer(block.data);
    if (size > capacity) {
        TIRM_LOG_ERROR(k_tag, "user buffer too small, {} < {}", capacity, size);
        return k_usrwork_small_buffer;
    }
    TIRM_LOG_DEBUG(k_tag, "recv {} bytes for pid {} succ", size, pid_);
    return TIRM_SUCC;
}

// A second close finds no transport and returns early. Joining while state_lock_ is held cannot
// deadlock, since the receive thread never takes that lock.
void usrworkchannel::close() {
    std::lock_guard<std::mutex> state(state_lock_);
    closed_ = true;
    std::shared_ptr<comm::icomm> comm;
    {
        std::lock_guard<std::mutex> guard(comm_lock_);
        comm.swap(comm_);
    }
    if (!comm) {
        return;
    }
    // The receive thread waits in the transport without a timeout, so the join has to come after
    // comm->close(), and the flag is cleared before both so that the loop ends.
    thread_.running() = false;
    // Every waiting recv returns; calls still using the transport keep it alive
    // and see it closed.
    queue_.shut();
    comm->close();
    thread_.join();
    // Emptied after the join, when no further block can be queued, and through the local pointer,
    // since comm_ is already empty.
    clear(*comm);
    TIRM_LOG_INFO(k_tag, "close channel for pid {} succ", pid_);
}

// Takes neither lock and leaves the transport and the receive thread as they are; close is still
// needed to end them.
void usrworkchannel::lose() {
    if (!lost_.exchange(true)) {
        TIRM_LOG_WARN(k_tag, "channel for pid {} is lost: its card is offline", pid_);
    }
    // Set before the queue is shut, so that a receive it wakes sees it.
    queue_.shut();
}

void usrworkchannel::clear(comm::icomm& comm) {
    RecvBuffer block;
    // A timeout of 0 takes what is left without waiting for more.
    while (queue_.pop(block, 0)) {
        queued_bytes_ -= block.size;
        comm.free_buffer(block.data);
    }
    TIRM_LOG_INFO(k_tag, "clear queue for pid {} succ", pid_);
}

}  // namespace tirm::rt
