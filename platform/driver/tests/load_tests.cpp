#include <gtest/gtest.h>

#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"

namespace {

namespace abi = ::tirm::driver;

// This program names no symbol of the driver library, as the runtime does not:
// linking the driver is enough for its devices to be served.
TEST(driver_load, devices_are_served_once_the_driver_is_linked) {
    for (const char* path : {abi::k_host_device_path, abi::k_p2p_device_path}) {
        const tirm::os::handle dev = tirm::os::open_device(path);
        EXPECT_NE(dev, tirm::os::k_invalid_handle) << path;
        tirm::os::close_device(dev);
    }
}

}  // namespace
