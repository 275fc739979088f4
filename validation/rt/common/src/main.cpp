// The shared `main` of the card validation programs.

#include <cstdio>

#include "cmdline.h"
#include "tirm/validation/device_choice.h"
#include "tirm/validation/startup.h"
#include "tirm/validation/tools.h"
#include "tirm_rt.h"

std::int32_t g_device_id = 0;

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);

    cmdline::parser options;
    options.add<unsigned int>("device", 'd', "device index", false, 0);
    // Googletest has already removed its own flags from argv, so the parser does not reject them.
    // A bad option or a help request exits here, before there is a runtime to finalise.
    options.parse_check(argc, argv);
    const unsigned int index = options.get<unsigned int>("device");

    tirmrtStatus ret = tirmInit("");
    if (ret != TIRM_SUCC) {
        std::printf("tirm init fail, ret = 0x%x\n", ret);
        return 1;
    }
    const std::optional<std::int32_t> device = tirm::validation::choose_device(index);
    if (!device) {
        tirmFinalize();
        return 1;
    }
    // Stored before RUN_ALL_TESTS, because the cases read it to find their card.
    g_device_id = *device;
    ret = tirmrtSetDevice(g_device_id);
    if (ret != TIRM_SUCC) {
        std::printf("active device, ret = 0x%x\n", ret);
        tirmFinalize();
        return 1;
    }

    const int result = print_result_banner(RUN_ALL_TESTS());
    // The card is released while the runtime is still up; the result was taken before, so neither
    // call changes the exit status.
    tirmrtResetDevice(g_device_id);
    tirmFinalize();
    return result;
}
