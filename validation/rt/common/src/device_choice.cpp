// The card of a one-card validation program.

#include "tirm/validation/device_choice.h"

#include <cstdio>

#include "tirm_rt.h"

namespace tirm::validation {

// The index is a position, not an id: with the list {4, 7}, index 1 gives 7 and index 2 is
// refused.
std::optional<std::int32_t> choose_device(unsigned int index) {
    tirmrtDeviceList list{};
    // A failed call short-circuits, so list.num counts only after a successful read.
    if (tirmrtGetDeviceList(&list) != TIRM_SUCC || list.num == 0) {
        std::printf("no device is connected\n");
        return std::nullopt;
    }
    if (index >= list.num) {
        std::printf("device index %d is out of connected device num %d\n", static_cast<int>(index),
                    static_cast<int>(list.num));
        return std::nullopt;
    }
    const std::int32_t id = list.devices[index];
    std::printf("device index: %d, bus number: %d\n", static_cast<int>(index), id);
    return id;
}

}  // namespace tirm::validation
