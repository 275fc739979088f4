/*
 * Carries packages between a transport and the registered sinks. Sending runs on the caller's
 * thread; receiving runs on one listener thread, or two on PCIe, each of which reads the package
 * head and hands the buffer to the sinks in its own list under that list's lock. The offline flag
 * ties the two together: it refuses sends, ends the listeners' loops and is cleared by the next
 * start. A listener looks at its flags only between receives, so a pending receive has to return
 * before stopping can finish.
 */
#include "channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <variant>

#include "tirm/log.h"
#include "tirm/pkg/head.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "channel";
constexpr std::int32_t k_policy = 1;
constexpr std::int32_t k_priority = 99;
constexpr std::int64_t k_recv_message = 0;
constexpr std::int64_t k_recv_framed = 1;

// Pause after the n-th failed receive in a row: 10 ms more each time, at most
// 100 ms, so a failing transport costs a few wake-ups a second instead of a spin.
std::chrono::milliseconds recv_back_off(int failures) {
    // The third failure in a row waits 30 ms, the tenth and every later one 100 ms.
    return std::chrono::milliseconds(10 * std::min(failures, 10));
}

// Copies the bytes out, so the field need not be aligned for T within the buffer. The caller must
// know that the buffer reaches past offset + sizeof(T); listen() checks the size against the
// head's first.
template <typename T>
T read_at(const void* buffer, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(buffer) + offset, sizeof(value));
    return value;
}

}  // namespace

// A null transport is accepted here and refused by start(). With a transport, get_attr must leave
// a COMM_TYPE in the variant, or std::get throws out of the constructor.
channel::channel(std::shared_ptr<comm::icomm> comm) : comm_(std::move(comm)) {
    if (comm_) {
        comm::attr_value value;
        comm_->get_attr(comm::k_comm_type, &value);
        comm_type_ = std::get<comm::COMM_TYPE>(value);
    }
}

bool channel::start() {
    TIRM_LOG_INFO(k_tag, "+++");
    if (!comm_) {
        TIRM_LOG_ERROR(k_tag, "comm instance is nil");
        return false;
    }
    // Cleared before any thread starts, because a listener that still saw the flag set would leave
    // its loop at once.
    offline_.store(false);
    try {
        // PCIe receives in two modes, matching the two that send() chooses between, and each
        // blocking receive needs its own thread. The index passed along also selects the sink list
        // and lock that the thread uses.
        if (comm_type_ != comm::COMM_TYPE_PCIE) {
            listeners_[0].start("listen", k_policy, k_priority, &channel::listen, this, 0,
                                k_recv_message);
        } else {
            listeners_[0].start("listen-1", k_policy, k_priority, &channel::listen, this, 0,
                                k_recv_message);
            listeners_[1].start("listen-2", k_policy, k_priority, &channel::listen, this, 1,
                                k_recv_framed);
        }
    } catch (const std::exception& e) {
        // The caller closes the transport and stops the channel, which joins a
        // listener that did start.
        TIRM_LOG_ERROR(k_tag, "start listen thread fail: {}", e.what());
        return false;
    }
    TIRM_LOG_INFO(k_tag, "---");
    return true;
}

void channel::stop() {
    TIRM_LOG_INFO(k_tag, "stop listen-1");
    listeners_[0].running().store(false);
    listeners_[0].join();
    if (comm_type_ == comm::COMM_TYPE_PCIE) {
        TIRM_LOG_INFO(k_tag, "stop listen-2");
        listeners_[1].running().store(false);
        listeners_[1].join();
    }
    TIRM_LOG_INFO(k_tag, "---");
}

// The flag is set before the sinks are told, so a send that a sink tries in response is already
// refused. A sink is told once for each list it is in, and again if this is called again, so
// on_offline has to bear repeats. It runs under the list's lock and must not register or
// unregister sinks.
void channel::offline() {
    TIRM_LOG_INFO(k_tag, "set offline");
    offline_.exchange(true);
    // Tasks that still wait for an answer are told now: none can come any more.
    for (int index = 0; index < k_listeners; ++index) {
        std::lock_guard<std::mutex> lock(sink_locks_[index]);
        for (sinker* sink : sinks_[index]) {
            sink->on_offline();
        }
    }
}

bool channel::send(const byte_runs& package, std::int64_t mode, std::int32_t timeout) {
    if (offline_.load()) {
        return false;
    }
    const std::uint64_t size = package.size();
    // A negative mode on PCIe means choose by size: a package of exactly k_max_message_size still
    // goes as a message, one byte more goes framed. Other modes and transports get the caller's
    // value unchanged.
    if (comm_type_ == comm::COMM_TYPE_PCIE && mode < 0) {
        mode = size > k_max_message_size ? comm::SEND_MODE_FRAMED : comm::SEND_MODE_MESSAGE;
    }
    const std::uint64_t sent = comm_->send_runs(package, mode, timeout);
    if (sent == size) {
        return true;
    }
    TIRM_LOG_ERROR(k_tag, "send {} bytes, but {} bytes sent", size, sent);
    return false;
}

// The sink goes into every listener's list, since a package may arrive on any of them; separate
// locks let the listeners deliver at the same time. Registering a sink twice has no further
// effect.
void channel::register_sink(sinker* sink) {
    for (int index = 0; index < k_listeners; ++index) {
        std::lock_guard<std::mutex> lock(sink_locks_[index]);
        auto& list = sinks_[index];
        if (std::find(list.begin(), list.end(), sink) == list.end()) {
            list.push_back(sink);
        }
    }
    TIRM_LOG_DEBUG(k_tag, "sink {:#x} is registed", reinterpret_cast<std::uintptr_t>(sink));
}

// Delivery holds the same locks, so once this returns no listener is still inside the sink. For
// that reason it must not be called from on_recv, where the thread would lock a mutex it already
// holds.
void channel::unregister_sink(sinker* sink) {
    for (int index = 0; index < k_listeners; ++index) {
        std::lock_guard<std::mutex> lock(sink_locks_[index]);
        auto& list = sinks_[index];
        const auto found = std::find(list.begin(), list.end(), sink);
        if (found != list.end()) {
            list.erase(found);
        }
    }
    TIRM_LOG_DEBUG(k_tag, "sink {:#x} is unregisted", reinterpret_cast<std::uintptr_t>(sink));
}

void channel::listen(std::int32_t index, std::int64_t mode) {
    TIRM_LOG_INFO(k_tag, "{} flag: {} +++", index, mode);
    int failures = 0;
    while (listeners_[index].running().load()) {
        if (offline_.load()) {
            break;
        }
        void* buffer = nullptr;
        const std::uint64_t n = comm_->recv(&buffer, mode, -1);
        // The comparison is strict: a package that is only a head, with no byte after it, is
        // treated as a failed receive.
        if (n > pkg::k_head_size && buffer != nullptr) {
            failures = 0;
            const auto type = read_at<std::uint32_t>(buffer, offsetof(pkg::head, type));
            if (type == pkg::PKG_TYPE_MEMCPY || type == pkg::PKG_TYPE_MEMCPY_REQUEST) {
                // Raw copies are served inside the transport; nothing here wants them.
                comm_->free_buffer(buffer);
                continue;
            }
            // The head's fields are copied out for the sinks, while the buffer itself passes to
            // dispatch(), which sees to its release on every path.
            channel_data data;
            data.seq_num = read_at<std::uint64_t>(buffer, offsetof(pkg::head, seq_num));
            data.device = read_at<std::uint32_t>(buffer, offsetof(pkg::head, device));
            data.context = read_at<std::uint32_t>(buffer, offsetof(pkg::head, context));
            data.stream = read_at<std::uint32_t>(buffer, offsetof(pkg::head, stream));
            data.buffer = buffer;
            data.size = n;
            dispatch(index, data);
            continue;
        }
        // The channel may have gone offline while the receive was blocked; a failure is then the
        // expected end and is not logged as an error.
        if (offline_.load()) {
            break;
        }
        TIRM_LOG_ERROR(k_tag, "invalid recv size {}", n);
        if (n != 0 && buffer != nullptr) {
            comm_->free_buffer(buffer);
        }
        if (comm_->is_closed()) {
            // The link is gone without anybody marking the channel: nothing more
            // can arrive, so the waiting tasks are released instead of left hanging.
            TIRM_LOG_ERROR(k_tag, "comm instance is closed, listen {} stops", index);
            offline();
            break;
        }
        std::this_thread::sleep_for(recv_back_off(++failures));
    }
    TIRM_LOG_INFO(k_tag, "{} flag: {} ---", index, mode);
}

// Takes over data.buffer. The nothrow allocation lets a failure return the buffer to the transport
// instead of throwing out of the listener thread.
void channel::dispatch(std::int32_t index, const channel_data& data) {
    auto* record = new (std::nothrow) channel_data(data);
    if (record == nullptr) {
        TIRM_LOG_ERROR(k_tag, "allocate channel data fail, seq {}", data.seq_num);
        comm_->free_buffer(data.buffer);
        return;
    }
    std::shared_ptr<channel_data> shared;
    try {
        // The deleter keeps the transport alive for as long as its buffer is held.
        shared.reset(record, [comm = comm_](channel_data* held) {
            comm->free_buffer(held->buffer);
            delete held;
        });
    } catch (const std::bad_alloc&) {
        // The deleter has already given the buffer back.
        TIRM_LOG_ERROR(k_tag, "allocate channel data fail, seq {}", data.seq_num);
        return;
    }
    // All sinks share one record, and the buffer goes back when the last holder lets go, or on
    // return if no sink kept it. The lock is declared after the shared pointer and so is released
    // first, which keeps a final free here outside it.
    std::lock_guard<std::mutex> lock(sink_locks_[index]);
    for (sinker* sink : sinks_[index]) {
        sink->on_recv(shared);
    }
}

}  // namespace tirm::rt
