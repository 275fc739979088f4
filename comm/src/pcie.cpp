// Opening and closing, the handshake and the raw message helpers.

#include "pcie.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "tirm/log.h"
#include "tirm/pcie/msg.h"

namespace tirm::comm {
namespace {

// After these two results of TM_PCIe_ReadMsg, recv_msg treats the link as lost and closes the
// instance; other negative results are only failed reads.
constexpr int k_read_hung_up = -4;
constexpr int k_read_invalid = -3;
// Single waits within a handshake are kept short so that its loop returns often to check for a
// close and for the overall time-out.
constexpr std::int32_t k_ack_wait_ms = 200;
constexpr std::int32_t k_sync_wait_ms = 1000;
constexpr std::int32_t k_done_wait_ms = 200;
constexpr auto k_handshake_pause = std::chrono::milliseconds(200);

// Uses the steady clock, so setting the system time cannot stretch or cut a time-out.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Stores the transport kind at once, so get_attr can answer for it before open.
base::base() {
    attributes[k_comm_type] = attr_value(COMM_TYPE_PCIE);
}

bool base::get_attr(const char* name, attr_value* value) {
    if (!name || !value) {
        return false;
    }
    auto it = attributes.find(name);
    if (it == attributes.end()) {
        return false;
    }
    *value = it->second;
    return true;
}

// Neither the name nor the kind of value is checked here; a wrong kind shows up only as the
// fallback in u32_attr. The buffer size and the user-data flag are read by open, so a later change
// waits for the next open.
bool base::set_attr(const char* name, const attr_value* value) {
    if (!name || !value) {
        return false;
    }
    attributes[name] = *value;
    return true;
}

// The index test also keeps std::get from throwing on a value of another kind.
std::uint32_t base::u32_attr(const char* name, std::uint32_t fallback) const {
    auto it = attributes.find(name);
    if (it == attributes.end() || it->second.index() != k_attr_u32) {
        return fallback;
    }
    return std::get<std::uint32_t>(it->second);
}

// Ports hold this value until open assigns them, and again after close.
pcie::pcie() {
    for (auto& p : ports) {
        p = k_invalid_port;
    }
}

pcie::~pcie() {
    std::free(spare_buffer);
}

void pcie::nop() {}

// Small blocks come straight from malloc and are not tracked. Large ones are recorded in
// large_buffers, which is how free_buffer knows to keep one as the spare for the next large block.
void* pcie::take_recv_buffer(std::uint64_t size) {
    if (size < k_reused_buffer_size) {
        return std::malloc(size);
    }
    std::lock_guard<std::mutex> guard(buffers_lock);
    void* buffer = nullptr;
    std::uint64_t capacity = size;
    // A spare far larger than the block stays free for a block it suits better.
    if (spare_buffer && spare_size >= size && spare_size / 2 <= size) {
        // A 64 MiB spare serves blocks of 32 to 64 MiB; for 20 MiB the test 32 <= 20 fails and a
        // new buffer is allocated.
        buffer = spare_buffer;
        // The real capacity is recorded, not the size asked for; otherwise a reused buffer would
        // seem to shrink with each round.
        capacity = spare_size;
        spare_buffer = nullptr;
        spare_size = 0;
    } else {
        buffer = std::malloc(size);
        if (!buffer) {
            return nullptr;
        }
    }
    large_buffers[buffer] = capacity;
    return buffer;
}

// A tracked buffer becomes the new spare and the previous spare is released in its place, so at
// most one idle buffer is kept. An untracked one is released directly.
void pcie::free_buffer(void* buffer) {
    if (!buffer) {
        return;
    }
    void* released = buffer;
    {
        std::lock_guard<std::mutex> guard(buffers_lock);
        const auto it = large_buffers.find(buffer);
        if (it != large_buffers.end()) {
            released = spare_buffer;
            spare_buffer = buffer;
            spare_size = it->second;
            large_buffers.erase(it);
        }
    }
    // Runs outside the lock so that releasing a large block does not hold up other threads; null,
    // when there was no earlier spare, is fine for std::free.
    std::free(released);
}

void pcie::close_ports() {
    const std::int32_t t = target.load();
    // A close from another thread got here first and closed them already.
    if (t < 0) {
        return;
    }
    // Port numbers and target stay set here; the callers reset them afterwards.
    for (auto& p : ports) {
        TM_PCIe_CloseMsgPort(t, p.load());
    }
}

// Ends a failed open. Pass false when the caller has already closed the ports it opened. The ports
// must be closed before target becomes -1, because close_ports does nothing for a negative target.
void pcie::fail_open(bool close_the_ports) {
    if (close_the_ports) {
        close_ports();
    }
    set_closed();
    target = -1;
}

void pcie::set_closed() {
    // Set before the lock is taken: a memcpy_async caller then either sees closed when it tests
    // its condition or is already waiting when the notification comes.
    closed = true;
    // Nothing completes a copy from now on: every memcpy_async wait ends with
    // false, and so does a later wait for a copy registered before.
    std::lock_guard<std::mutex> guard(waiters_lock);
    for (auto& entry : waiters) {
        memcpy_waiter& waiter = *entry.second;
        // A copy that completed before the close keeps its result, so its waiter can still report
        // success.
        if (!waiter.done) {
            waiter.done = true;
            waiter.result = 0;
        }
        waiter.cv.notify_all();
    }
}

// Opens the ports, shakes hands if asked, then sets up the DMA device, buffers and copy handler
// under both transfer locks. Each failure undoes the steps before it and leaves the instance
// closed with target -1.
bool pcie::open(const open_attr& attr) {
    const std::int32_t t = attr.target > 0 ? attr.target : 0;
    static constexpr int host_order[4] = {0, 1, 2, 3};
    // The card swaps the ports of each pair so that one side's sending port is the other's
    // receiving port: with ports 60000 to 60003, the host's port(0) and the card's port(1) are
    // both 60000.
    static constexpr int card_order[4] = {1, 0, 3, 2};
    const int* order = t > 0 ? host_order : card_order;
    target = t;
    for (int i = 0; i < 4; ++i) {
        ports[i] = attr.ports[order[i]];
    }
    TIRM_LOG_INFO(k_tag, "open target {} ports [{},{} - {},{}] +++", t, port(0), port(1), port(2),
                  port(3));
    for (int i = 0; i < 4; ++i) {
        const int ret = TM_PCIe_OpenMsgPort(t, port(i));
        if (ret < 0) {
            TIRM_LOG_ERROR(k_tag, "TM_PCIe_OpenMsgPort(target: {} port: {}) fail, ret = {:#x}", t,
                           port(i), ret);
            // Only the ports before i were opened, so they are closed here and fail_open must not
            // close all four.
            for (int j = 0; j < i; ++j) {
                TM_PCIe_CloseMsgPort(t, port(j));
            }
            fail_open(false);
            return false;
        }
    }
    // Must come before the handshake, whose loops end at once, and whose reads return 0, while
    // closed is set.
    closed = false;
    user_data = u32_attr(k_user_data, 0) != 0;

    if (attr.handshake != 0) {
        // The host starts the handshake and the card answers it.
        const bool shaken =
            t > 0 ? handshake_with_ep(handshake_timeout) : handshake_with_rc(handshake_timeout);
        if (!shaken) {
            TIRM_LOG_ERROR(k_tag, "handshake fail");
            fail_open(true);
            return false;
        }
    }

    // A close from another thread may end the handshake or come right after
    // it. That close sets closed before it takes these locks, so the setup
    // below either runs before the close tears it down or does not run at all.
    std::scoped_lock setup_guard(recv_lock, send_lock);
    if (closed) {
        TIRM_LOG_ERROR(k_tag, "open target {} closed while opening", t);
        fail_open(true);
        return false;
    }

    // Only the card's role opens a DMA device. The handle stays local until all the setup has
    // succeeded, so the failure path below has to close it itself.
    std::int64_t dma_candidate = -1;
    if (t == 0) {
        dma_candidate = TM_PCIe_OpenDmaDev();
        if (dma_candidate < 0) {
            TIRM_LOG_ERROR(k_tag, "TM_PCIe_OpenDmaDev(target: {}) fail", t);
            fail_open(true);
            return false;
        }
    }

    std::uint32_t buf_size = u32_attr(k_dma_buf_size, k_default_dma_buf_size);
    if (buf_size < k_min_dma_buf_size) {
        TIRM_LOG_WARN(k_tag, "dma buf size {} is too small, adjust to min. size {}", buf_size,
                      k_min_dma_buf_size);
        buf_size = k_min_dma_buf_size;
    }
    TIRM_LOG_INFO(k_tag, "dma buf size = {:#x}", buf_size);

    for (int i = 0; i < 2; ++i) {
        dma_buffers[i] = std::make_unique<dma_buffer>(t);
        dma_buffer& buffer = *dma_buffers[i];
        if (!buffer.alloc(buf_size, true, t > 0)) {
            if (dma_candidate >= 0) {
                TM_PCIe_CloseDmaDev(dma_candidate);
            }
            // Only the buffers set up before the failing one are freed.
            for (int j = 0; j < i; ++j) {
                dma_buffers[j]->free();
            }
            fail_open(true);
            return false;
        }
        if (buffer.sg) {
            TIRM_LOG_INFO(k_tag, "target: {}, dma sg buffers[{}] num {}, cached {}", t, i,
                          buffer.count, buffer.cached);
            for (std::uint32_t b = 0; b < buffer.count; ++b) {
                TIRM_LOG_INFO(
                    k_tag, " sg[{}]: phy {:#x}, vir {:#x}, size {}", b, buffer.blks[b].phy,
                    reinterpret_cast<std::uintptr_t>(buffer.blks[b].vir), buffer.blks[b].size);
            }
        } else {
            TIRM_LOG_INFO(k_tag, "target: {}, dma buffer[{}]: phy {:#x}, vir {:#x}, cached {}", t,
                          i, buffer.blks[0].phy,
                          reinterpret_cast<std::uintptr_t>(buffer.blks[0].vir), buffer.cached);
        }
    }

    // Instances that carry user-worker data have no copy handler: every framed
    // block is data, so a worker's bytes are never taken for a copy package.
    send_handlers.clear();
    recv_handlers.clear();
    if (!user_data) {
        // Raw copies are started by the host, so its handler sits on the sending side and the
        // card's on the receiving side; memcpy_handler refuses the opposite calls.
        auto& handlers = t > 0 ? send_handlers : recv_handlers;
        handlers[pkg::PKG_TYPE_MEMCPY] = std::make_unique<memcpy_handler>(this);
    }
    dma_handle = dma_candidate;
    TIRM_LOG_INFO(k_tag, "open target {} ports [{},{} - {},{}] ---", t, port(0), port(1), port(2),
                  port(3));
    return true;
}

// Takes recv_lock and send_lock, so a thread that holds either must not call it. A call after a
// finished close finds target -1 and only warns.
void pcie::close() {
    const std::int32_t t = target.load();
    if (t < 0) {
        TIRM_LOG_WARN(k_tag, "invalid target id {}", t);
        return;
    }
    TIRM_LOG_INFO(k_tag, "close target {} ports [{},{} - {},{}] +++", t, port(0), port(1), port(2),
                  port(3));
    // Comes before the ports are closed, so that reads failing because of it are not logged as
    // errors and the handshake loops stop.
    set_closed();
    // Closing the ports first wakes every read that a transfer waits in; the
    // transfers then end and give their locks back before the buffers and
    // handlers they use are released.
    close_ports();
    std::lock_guard<std::mutex> recv_guard(recv_lock);
    std::lock_guard<std::mutex> send_guard(send_lock);
    for (auto& buffer : dma_buffers) {
        // A close during the handshake of a first open finds no buffers yet.
        if (buffer) {
            buffer->free();
        }
    }
    if (dma_handle >= 0) {
        TM_PCIe_CloseDmaDev(dma_handle);
        dma_handle = -1;
    }
    send_handlers.clear();
    recv_handlers.clear();
    TIRM_LOG_INFO(k_tag, "close target {} ports [{},{} - {},{}] ---", t, port(0), port(1), port(2),
                  port(3));
    // Reset last, since it marks the teardown as finished; from here send_msg and close_ports do
    // nothing.
    target = -1;
    for (auto& p : ports) {
        p = k_invalid_port;
    }
}

// Host's half of the handshake: SYNC carries seq, the card's ACK must carry seq + 1 and DONE
// carries seq + 2, for example 100, 101, 102. Retries keep the same seq, which lets the card
// recognise a repeated SYNC.
bool pcie::handshake_with_ep(std::int32_t timeout) {
    const std::int32_t t = target.load();
    std::random_device device;
    std::mt19937 engine(device());
    // The upper bound leaves room for seq + 2 without wrapping.
    const std::uint32_t seq = std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFF)(engine);
    const std::int64_t start = now_ms();
    std::this_thread::sleep_for(k_handshake_pause);
    for (;;) {
        // A close (or a hang-up) ends the handshake at once: nothing can
        // answer on closed ports.
        if (closed) {
            TIRM_LOG_INFO(k_tag, "handshake to {} ends, the ports are closed", t);
            return false;
        }
        // A negative time-out keeps trying until the instance is closed.
        if (timeout >= 0 && now_ms() - start >= timeout) {
            TIRM_LOG_ERROR(k_tag, "handshake to {} timeout", t);
            return false;
        }
        if (!send_msg(port(0), control_msg(HANDSHAKE_SYNC, seq))) {
            // Nothing can have changed yet: pause instead of flooding the log.
            std::this_thread::sleep_for(k_handshake_pause);
            continue;
        }
        TIRM_LOG_INFO(k_tag, "handshake to {}: send sync, seq {}", t, seq);
        control_msg ack;
        // No answer, or one of another type, leads to a new SYNC.
        if (!recv_handshake_sync_ack_msg(port(1), ack, k_ack_wait_ms)) {
            continue;
        }
        TIRM_LOG_INFO(k_tag, "handshake to {}: recv ack0, seq {}", t, unpacked(ack.seq));
        if (ack.seq != seq + 1) {
            TIRM_LOG_ERROR(k_tag, "handshake to {}: recv ack0 seq {} is unexpected {}", t,
                           unpacked(ack.seq), seq + 1);
            continue;
        }
        // The host counts the handshake as done once DONE is written and waits for no answer to
        // it.
        if (send_msg(port(0), control_msg(HANDSHAKE_DONE, seq + 2))) {
            TIRM_LOG_INFO(k_tag, "handshake to {}: send done, seq {}", t, seq + 2);
            return true;
        }
    }
}

// The card answers every new SYNC with one ACK. A repeated SYNC with the
// sequence number just acknowledged (the host's ACK wait ran out while the ACK
// was on its way) is not answered again, and a DONE is accepted for the last
// acknowledged SYNC whenever it comes, so a slow peer still shakes hands.
bool pcie::handshake_with_rc(std::int32_t timeout) {
    const std::int32_t t = target.load();
    const std::int64_t start = now_ms();
    // True while s holds the number of a SYNC that was answered; before that a DONE is not
    // accepted.
    bool acked = false;
    std::uint32_t s = 0;
    for (;;) {
        // A close (or a hang-up) ends the handshake at once: nothing can
        // answer on closed ports.
        if (closed) {
            TIRM_LOG_INFO(k_tag, "handshake to {} ends, the ports are closed", t);
            return false;
        }
        if (timeout >= 0 && now_ms() - start >= timeout) {
            TIRM_LOG_ERROR(k_tag, "handshake to {} timeout", t);
            return false;
        }
        control_msg msg;
        if (!recv_msg(port(1), msg, acked ? k_done_wait_ms : k_sync_wait_ms)) {
            continue;
        }
        if (msg.type == HANDSHAKE_SYNC) {
            if (acked && msg.seq == s) {
                continue;
            }
            // A SYNC with another number starts over, even after an ACK, so a host that begins a
            // new handshake is followed.
            s = msg.seq;
            acked = false;
            TIRM_LOG_INFO(k_tag, "handshake to {}: recv sync, seq {}", t, s);
            // If the ACK cannot be written, acked stays false and a repeat of the same SYNC is
            // answered.
            if (!send_msg(port(0), control_msg(HANDSHAKE_SYNC_ACK, s + 1))) {
                continue;
            }
            acked = true;
            TIRM_LOG_INFO(k_tag, "handshake to {}: send ack0, seq {}", t, s + 1);
        } else if (msg.type == HANDSHAKE_DONE && acked) {
            TIRM_LOG_INFO(k_tag, "handshake to {}: recv done, seq {}", t, unpacked(msg.seq));
            // A DONE with the wrong number fails the whole handshake, while messages of an
            // unexpected type are only logged and skipped.
            if (msg.seq == s + 2) {
                return true;
            }
            TIRM_LOG_ERROR(k_tag, "handshake to {}: recv done seq {} is unexpected {}", t,
                           unpacked(msg.seq), s + 2);
            return false;
        } else {
            TIRM_LOG_ERROR(k_tag, "[{}-{}] recv msg {} is not {}", t, port(1),
                           msg_type_name(msg.type), acked ? "HANDSHAKE_DONE" : "HANDSHAKE_SYNC");
        }
    }
}

// Returns either the full length or 0, as any non-negative result of the write counts as the whole
// message.
std::uint64_t pcie::send_msg(std::uint32_t port, const void* data, std::uint64_t len) {
    const std::int32_t t = target.load();
    // A closed instance has target -1; it and a port that is negative as a signed number are
    // turned away without a log line.
    if (t < 0 || static_cast<std::int32_t>(port) < 0) {
        return 0;
    }
    const int ret = TM_PCIe_WriteMsg(t, port, data, len);
    if (ret >= 0) {
        return len;
    }
    if (!closed) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] TM_PCIe_WriteMsg(len {}) fail, ret = {}", t, port, len, ret);
    }
    return 0;
}

// Returns 0 for a closed instance, a failed read and an empty message alike, so callers compare
// the result with the length they need.
std::uint64_t pcie::recv_msg(std::uint32_t port, void* buffer, std::uint64_t len,
                             std::int32_t timeout) {
    if (closed) {
        return 0;
    }
    const std::int32_t t = target.load();
    const std::int64_t ret = TM_PCIe_ReadMsg(t, port, buffer, len, timeout);
    if (ret >= 0) {
        return static_cast<std::uint64_t>(ret);
    }
    // A lost link marks the instance closed and ends all copy waits, but target and ports stay
    // set, so close still has to be called to release them.
    if (ret == k_read_hung_up) {
        set_closed();
        TIRM_LOG_INFO(k_tag, "poll hung up");
    } else if (ret == k_read_invalid) {
        set_closed();
        TIRM_LOG_INFO(k_tag, "poll nval");
    } else if (!closed) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] TM_PCIe_ReadMsg(len {} timeout {}) fail, size = {}", t, port,
                       len, timeout, ret);
    }
    return 0;
}

bool pcie::send_msg(std::uint32_t port, const control_msg& msg) {
    const std::uint64_t n = send_msg(port, &msg, sizeof(msg));
    if (n == sizeof(msg)) {
        return true;
    }
    TIRM_LOG_ERROR(k_tag, "[{}-{}] send msg {} fail, send size = {}", target.load(), port,
                   msg_type_name(msg.type), n);
    return false;
}

bool pcie::recv_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout) {
    const std::uint64_t n = recv_msg(port, &msg, sizeof(msg), timeout);
    // A shorter message is refused, though part of it may already be in msg; its fields count only
    // when this returns true.
    if (n == sizeof(msg)) {
        return true;
    }
    if (!closed) {
        TIRM_LOG_ERROR(k_tag, "[{}-{}] recv msg {} fail, recv size = {}", target.load(), port,
                       msg_type_name(msg.type), n);
    }
    return false;
}

// A message of another type has already been taken off the port and is dropped, not kept for a
// later read.
bool pcie::recv_typed_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout,
                          std::uint8_t expected_type, const char* function) {
    if (!recv_msg(port, msg, timeout)) {
        return false;
    }
    if (msg.type != expected_type) {
        // Called directly so that the log line carries the name of the wrapper that expected the
        // message, not of this shared helper.
        log::line(spdlog::level::err, k_tag, function, __LINE__, "[{}-{}] recv msg {} is not {}",
                  target.load(), port, msg_type_name(msg.type), msg_type_name(expected_type));
        return false;
    }
    return true;
}

// Each wrapper fixes the expected type and passes its own name for the log.
bool pcie::recv_handshake_sync_ack_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout) {
    return recv_typed_msg(port, msg, timeout, HANDSHAKE_SYNC_ACK, __func__);
}
bool pcie::recv_transfer_request_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout) {
    return recv_typed_msg(port, msg, timeout, TRANSFER_REQUEST, __func__);
}
// Only the type is checked: a len of 0, by which the peer reports a failure, still returns true
// and is left to the caller. The same holds for the DMA_READ_DONE reader below.
bool pcie::recv_dma_task_done_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout) {
    return recv_typed_msg(port, msg, timeout, DMA_TASK_DONE, __func__);
}
bool pcie::recv_dma_read_done_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout) {
    return recv_typed_msg(port, msg, timeout, DMA_READ_DONE, __func__);
}

}  // namespace tirm::comm
