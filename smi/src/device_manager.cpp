/*
 * Holds the runtime's card list and the selection drawn from it, and binds single cards to the
 * calling thread. The constructor starts the runtime and selects every listed card; set_devices
 * then swaps the selection, checking positions against the full list. Code that works on a card
 * takes an id from devices() and holds an active_device_guard meanwhile.
 */
#include "device_manager.h"

#include "smi.h"
#include "tirm_rt/runtime.h"

namespace tirm::smi {
namespace {

// Keeps every loop and index check within the fixed array, whatever number the runtime reports.
std::uint32_t listed(const tirmrtDeviceList& list) {
    return list.num < TIRM_MAX_DEVICES ? list.num : TIRM_MAX_DEVICES;
}

}  // namespace

device_manager::device_manager() {
    const tirmrtStatus ret = tirmInit(nullptr);
    if (ret != TIRM_SUCC) {
        TIRM_SMI_ERROR("device_manager::device_manager", "tirm init fail, ret = 0x%x", ret);
        // Both lists stay empty, so loops over devices() do nothing and set_devices refuses any
        // index.
        return;
    }
    initialized_ = true;
    tirmrtGetDeviceList(&device_list_);
    for (std::uint32_t i = 0; i < listed(device_list_); ++i) {
        devices_.push_back(static_cast<std::uint32_t>(device_list_.devices[i]));
    }
}

device_manager::~device_manager() {
    if (initialized_) {
        tirmFinalize();
    }
}

bool device_manager::set_devices(const std::vector<std::uint32_t>& indices) {
    // Filled apart and moved in once every index has passed. Repeated indices are kept, and an
    // empty list selects no card.
    std::vector<std::uint32_t> selected;
    for (std::uint32_t index : indices) {
        if (index >= listed(device_list_)) {
            TIRM_SMI_ERROR("device_manager::set_devices",
                           "device index %d is out of connected devices number %d",
                           static_cast<int>(index), static_cast<int>(listed(device_list_)));
            return false;
        }
        selected.push_back(static_cast<std::uint32_t>(device_list_.devices[index]));
    }
    devices_ = std::move(selected);
    return true;
}

bool tirm_smi_select_card(std::uint32_t index) {
    return device_manager::get_instance().set_devices({index});
}

active_device_guard::active_device_guard(std::int32_t id) : id_(id) {
    const tirmrtStatus ret = tirmrtSetDevice(id);
    if (ret != TIRM_SUCC) {
        TIRM_SMI_ERROR("active_device_guard::active_device_guard",
                       "active device %d fail, ret = 0x%x", id, ret);
        // Makes active() false, so the destructor does not reset a card that was never set.
        id_ = -1;
    }
}

active_device_guard::~active_device_guard() {
    if (active()) {
        tirmrtResetDevice(id_);
    }
}

}  // namespace tirm::smi
