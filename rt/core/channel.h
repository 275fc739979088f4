#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "named_thread.h"
#include "tirm/comm/icomm.h"

namespace tirm::rt {

// One package received from the card. buffer is the transport's, header
// included; it goes back through the transport's free_buffer when the last
// holder of the shared record drops it.
struct channel_data {
    std::uint64_t seq_num = 0;
    std::uint32_t device = 0;
    std::uint32_t context = 0;
    std::uint32_t stream = 0;
    void* buffer = nullptr;
    std::uint64_t size = 0;
};

// A receiver of the card's packages, registered on a channel. on_recv runs with
// the channel's sink mutex held, possibly on two listen threads at once; it must
// guard its own state and never register or unregister itself.
class sinker {
  public:
    virtual ~sinker() = default;
    virtual void on_recv(std::shared_ptr<channel_data> data) = 0;
    // The channel went offline: no answer will reach this sinker any more. Called
    // under the same mutex as on_recv.
    virtual void on_offline() {}
};

// A card's road to and from its transport: sends the packages of the stream
// workers, and runs the listen threads that hand every received package to the
// registered sinks.
class channel {
  public:
    static constexpr std::uint64_t k_max_message_size = 1024;

    // Reads the transport kind from the attribute "comm.type"; throws
    // std::bad_variant_access when the attribute is missing or of another kind.
    // A null transport is kept: start then refuses.
    explicit channel(std::shared_ptr<comm::icomm> comm);
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    // Starts the listen threads ("listen-1" for single messages and "listen-2"
    // for framed transfers on PCIe, "listen" otherwise); clears the offline mark.
    bool start();
    // Stops and joins the listen threads; the transport must be closed first so
    // that their receives return.
    void stop();
    // Marks the channel offline: every later send fails, and the sinks learn
    // that nothing more will be answered.
    void offline();
    bool is_offline() const { return offline_.load(); }

    // Sends one whole package, which may lie in two runs; mode 0 one message,
    // 1 framed, -1 chosen by size. True when the transport sent every byte.
    bool send(const byte_runs& package, std::int64_t mode, std::int32_t timeout);

    void register_sink(sinker* sink);
    void unregister_sink(sinker* sink);

    comm::COMM_TYPE comm_type() const { return comm_type_; }

  private:
    static constexpr int k_listeners = 2;

    void listen(std::int32_t index, std::int64_t mode);
    void dispatch(std::int32_t index, const channel_data& data);

    std::array<named_thread, k_listeners> listeners_;
    std::shared_ptr<comm::icomm> comm_;
    std::array<std::mutex, k_listeners> sink_locks_;
    std::array<std::vector<sinker*>, k_listeners> sinks_;
    std::atomic<bool> offline_{false};
    comm::COMM_TYPE comm_type_ = comm::COMM_TYPE_PCIE;
};

}  // namespace tirm::rt
