#pragma once

// The tool's card list over the runtime's, and the guard that makes a card
// current for the calling thread.

#include <cstdint>
#include <vector>

#include "tirm/singleton.h"
#include "tirm_rt/device.h"

namespace tirm::smi {

// Starts the runtime when first used and finalises it at process exit. Indices
// given on the command line are positions in the runtime's list, never in a
// narrowed selection.
class device_manager final : public singleton<device_manager> {
  public:
    // The ids of the selected cards: every listed card until set_devices.
    const std::vector<std::uint32_t>& devices() const { return devices_; }
    // Selects the cards at the indices; false (with an error line, and the
    // selection unchanged) when an index is not below the number of cards.
    bool set_devices(const std::vector<std::uint32_t>& indices);

  private:
    friend class singleton<device_manager>;
    device_manager();
    ~device_manager() override;

    bool initialized_ = false;
    std::vector<std::uint32_t> devices_;
    tirmrtDeviceList device_list_{};
};

// Selects the one card at index.
bool tirm_smi_select_card(std::uint32_t index);

// Makes the card current for the calling thread while it lives. A guard whose
// card could not be made current (an error line says so) is not active; nor
// is one of card id 0, which no card has.
class active_device_guard {
  public:
    explicit active_device_guard(std::int32_t id);
    ~active_device_guard();
    active_device_guard(const active_device_guard&) = delete;
    active_device_guard& operator=(const active_device_guard&) = delete;

    bool active() const { return id_ > 0; }
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_;
};

}  // namespace tirm::smi
