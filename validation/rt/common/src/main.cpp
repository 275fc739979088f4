// The shared `main` of the card validation programs.

#include <cstdio>

#include "cmdline.h"
#include "tirm/validation/startup.h"
#include "tirm/validation/tools.h"
#include "tirm_rt.h"

std::int32_t g_device_id = 0;

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);

    cmdline::parser options;
    options.add<unsigned int>("device", 'd', "device index", false, 0);
    options.parse_check(argc, argv);
    const unsigned int index = options.get<unsigned int>("device");

    tirmrtStatus ret = tirmInit("");
    if (ret != TIRM_SUCC) {
        std::printf("tirm init fail, ret = 0x%x\n", ret);
        return 1;
    }
    tirmrtDeviceList list{};
    ret = tirmrtGetDeviceList(&list);
    if (ret != TIRM_SUCC || list.num == 0) {
        std::printf("no device is connected\n");
        tirmFinalize();
        return 1;
    }
    if (index >= list.num) {
        std::printf("device index %d is out of connected device num %d\n", static_cast<int>(index),
                    static_cast<int>(list.num));
        tirmFinalize();
        return 1;
    }
    g_device_id = list.devices[index];
    std::printf("device index: %d, bus number: %d\n", static_cast<int>(index), g_device_id);
    ret = tirmrtSetDevice(g_device_id);
    if (ret != TIRM_SUCC) {
        std::printf("active device, ret = 0x%x\n", ret);
        tirmFinalize();
        return 1;
    }

    const int result = print_result_banner(RUN_ALL_TESTS());
    tirmrtResetDevice(g_device_id);
    tirmFinalize();
    return result;
}
