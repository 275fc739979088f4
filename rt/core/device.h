#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "channel.h"
#include "context.h"
#include "event.h"
#include "tirm/comm/icomm.h"
#include "tirm/driver/ioctl.h"
#include "tirm_rt/device.h"

namespace tirm::rt {

// One card: its transport, channel, contexts and events. The device manager
// opens and closes it.
class device {
  public:
    static constexpr std::uint32_t k_min_pcie_ports = 4;

    // Throws std::bad_alloc when its parts cannot be built.
    device(std::int32_t id, comm::COMM_TYPE type);
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // Opens the transport on the ports the driver granted and starts the channel.
    bool open(const driver::port_request& granted);
    // Marks the channel offline, closes the transport, joins the listen threads
    // and has the memory still allocated through the card listed.
    void close();
    // As close, without the listing: for the end of the process, when the
    // runtime was never finalized.
    void disconnect();
    // The card's link is gone: every send fails and every waiting task ends.
    void offline();
    // Waits until no stream of the card awaits an answer.
    void synchronize();

    std::int32_t id() const { return id_; }
    bool is_open() const { return opened_.load(); }
    // The ports as the driver last granted them; read under the manager's lock.
    const driver::port_request& port_record() const { return port_record_; }
    channel& get_channel() const { return *channel_; }
    // The card's transport, shared with its channel.
    std::shared_ptr<comm::icomm> get_comm() const { return comm_; }
    context_manager& contexts() const { return *contexts_; }
    event_manager& events() const { return *events_; }

  private:
    std::int32_t id_;
    comm::COMM_TYPE comm_type_;
    driver::port_request port_record_{};
    // Destroyed in reverse order: the streams leave the channel before it goes,
    // and the channel before the transport it uses.
    std::shared_ptr<comm::icomm> comm_;
    std::unique_ptr<channel> channel_;
    std::unique_ptr<context_manager> contexts_;
    std::unique_ptr<event_manager> events_;
    std::atomic<bool> opened_{false};
};

// The shell commands whose outputs fill the device properties, in order.
inline constexpr std::size_t k_property_commands = 7;
extern const std::array<const char*, k_property_commands> k_property_command_texts;

// Reads the output of the index-th property command into its fields.
void parse_property(std::size_t index, const std::string& output,
                    tirmrtDeviceProperties& properties);

}  // namespace tirm::rt
