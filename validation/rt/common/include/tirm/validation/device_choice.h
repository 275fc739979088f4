#pragma once

// The card that a one-card validation program runs on: chosen by its index
// in the device list of the started runtime.

#include <cstdint>
#include <optional>

namespace tirm::validation {

// The id at `index` of the device list, after printing "device index: %d,
// bus number: %d"; nothing, after printing "no device is connected" or
// "device index %d is out of connected device num %d", when the list cannot
// be read, is empty or is shorter.
std::optional<std::int32_t> choose_device(unsigned int index);

}  // namespace tirm::validation
