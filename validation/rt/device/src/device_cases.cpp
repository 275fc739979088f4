// tirm_ut_rt_device: the runtime's card count and list, and binding every
// listed card to the calling thread and releasing it again. It takes no option
// of its own and selects no card: the cases work on all of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "tirm/validation/tools.h"
#include "tirm_rt.h"

// The most cards the runtime lists.
#define MAX_DEVICE_NUM (TIRM_MAX_DEVICES)

// Each card is bound and released this many times in a row.
constexpr int k_set_reset_rounds = 5;

class tirmrtDeviceTest : public ::testing::Test {};

TEST_F(tirmrtDeviceTest, Case01_tirmrtGetDeviceCount) {
    uint32_t count = 0;
    ASSERT_EQ(TIRM_SUCC, (uint32_t)tirmrtGetDeviceCount(&count));
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<uint32_t>(MAX_DEVICE_NUM));
}

TEST_F(tirmrtDeviceTest, Case02_tirmrtGetDeviceList) {
    tirmrtDeviceList lst{};
    ASSERT_EQ(TIRM_SUCC, (uint32_t)tirmrtGetDeviceList(&lst));
    EXPECT_GE(lst.num, 1u);
    for (uint32_t i = 0; i < lst.num; ++i) {
        EXPECT_GE(lst.devices[i], 1);
        EXPECT_LE(lst.devices[i], 256);
    }
}

TEST_F(tirmrtDeviceTest, Case03_tirmrtSetAndResetDevice) {
    tirmrtDeviceList lst{};
    ASSERT_EQ(TIRM_SUCC, (uint32_t)tirmrtGetDeviceList(&lst));
    EXPECT_GE(lst.num, 1u);
    for (uint32_t i = 0; i < lst.num; ++i) {
        for (int round = 0; round < k_set_reset_rounds; ++round) {
            ASSERT_EQ(TIRM_SUCC, (uint32_t)tirmrtSetDevice(lst.devices[i]));
            ASSERT_EQ(TIRM_SUCC, (uint32_t)tirmrtResetDevice(lst.devices[i]));
        }
    }
}

int main(int argc, char* argv[]) {
    const tirmrtStatus ret = tirmInit("");
    if (ret != TIRM_SUCC) {
        std::printf("tirm init fail, ret = 0x%x\n", ret);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = print_result_banner(RUN_ALL_TESTS());
    tirmFinalize();
    return result;
}
