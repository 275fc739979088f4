#pragma once

// Openers of the simulated driver's two devices.

#include <memory>

#include "tirm/os/device.h"

namespace tirm::sim::detail {

std::unique_ptr<os::device_file> open_host_device(int* error);
std::unique_ptr<os::device_file> open_p2p_device(int* error);

}  // namespace tirm::sim::detail
