#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "named_thread.h"
#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"
#include "tirm/singleton.h"
#include "tirm_rt/device.h"

namespace tirm::rt {

class device;

// The process-wide owner of the host driver and of every card it lists: opens
// cards on their first activation and closes them on the last release,
// remembers the card each thread works on, and watches the cards' links.
class device_manager : public singleton<device_manager> {
  public:
    std::uint32_t init();
    std::uint32_t deinit();

    // How an activation stands to the card's default context. The first binding
    // activation is bound to it; a passing one (a property query) uses the card
    // only for a moment and leaves that binding to the next binding activation,
    // whether that comes while the passing one is still active or after it.
    enum class activation { binding, passing };

    // One more activation of the card, which binds the calling thread to it; the
    // first opens the card.
    std::uint32_t active(std::int32_t id, activation kind = activation::binding);
    std::uint32_t deactive(std::int32_t id);
    bool is_actived(std::int32_t id);
    void bind_thread(std::uint32_t tid, std::int32_t id);
    // The card bound to the calling thread, or 0x80300184 (negative) when none.
    std::int32_t get_current_device();
    // The card bound to a thread, without a line when none.
    bool bound_device(std::uint32_t tid, std::int32_t* id);
    void get_device_list(tirmrtDeviceList& list);
    std::uint32_t device_count() const { return device_count_.load(); }
    std::uint32_t synchronize();

    std::uint32_t request_ports(std::int32_t id, driver::port_request& record);
    std::uint32_t destroy_ports(driver::port_request record);
    // At most count (and at most six) ports are written to ports.
    std::uint32_t request_usr_ports(std::int32_t id, std::uint32_t count, std::uint32_t* ports);
    std::uint32_t destroy_usr_ports(std::int32_t id, std::uint32_t count,
                                    const std::uint32_t* ports);
    std::uint32_t get_bus_info(std::int32_t id, tirmrtDeviceBusInfo& info);
    std::uint32_t get_pid_info(std::int32_t id, tirmrtDevicePidInfo& info);

    // The card of a listed id; empty for an id the driver did not list.
    std::shared_ptr<device> get_device(std::int32_t id);

    // Whether a link-event mask reports an event (true) or a failed wait.
    static bool judge_link_event(std::uint32_t mask);

    // At exit, with calls still running: every open card goes offline, as at
    // the loss of its link, so that every wait for its answers ends.
    void offline_at_exit();

    // Beside its tasks, a card that goes offline (its link is lost, or the
    // process exits) ends the waits on it that a service keeps of its own (a
    // user worker's data): the service sets, once, the function that ends
    // them, called with the card's id, or with k_every_card at exit, where
    // every card goes offline, those closed since their workers started too.
    static constexpr std::int32_t k_every_card = 0;
    using offline_listener = void (*)(std::int32_t card);
    static void listen_offline(offline_listener listener);

  private:
    friend class singleton<device_manager>;
    device_manager() = default;
    ~device_manager() override;

    struct device_entry {
        std::shared_ptr<device> card;
        std::int32_t open_count = 0;
    };

    std::uint32_t probe();
    void listen();
    // One overlapped link-event wait: 0 for an event, -1 for a failure or a stop.
    int wait_link_event();
    void mark_dead_devices();
    void forget_devices();
    void close_driver();

    os::handle driver_ = os::k_invalid_handle;
    std::int32_t init_count_ = 0;
    named_thread listener_;
    std::mutex init_lock_;
    // Over every open_count and each card's open and close.
    std::mutex devices_lock_;
    // Over the map's entries, which change only at init and deinit (with both
    // locks held); look-ups that must not wait behind a card's open take it alone.
    std::shared_mutex map_lock_;
    std::unordered_map<std::int32_t, device_entry> device_map_;
    std::atomic<std::uint32_t> device_count_{0};
    std::mutex threads_lock_;
    std::unordered_map<std::uint32_t, std::int32_t> threads_;
};

}  // namespace tirm::rt
