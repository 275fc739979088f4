// tirm_ut_rt_init: the runtime's start and stop, its version queries and the
// chip name of every listed card. It takes no option and starts no runtime of
// its own: each case that needs the runtime starts and stops it itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "tirm/validation/tools.h"
#include "tirm_rt.h"

TEST(tirmTest, Case01_tirmInit_null) {
    ASSERT_EQ(TIRM_SUCC, tirmInit(0));
    ASSERT_EQ(TIRM_SUCC, tirmFinalize());
    ASSERT_EQ(TIRM_SUCC, tirmInit(""));
    ASSERT_EQ(TIRM_SUCC, tirmFinalize());
}

TEST(tirmTest, Case02_tirmInit_json) {
    // The outcome of loading the file does not count: a host without it passes.
    ASSERT_EQ(TIRM_SUCC, tirmInit("/opt/bin/tirm/tirm.json"));
    ASSERT_EQ(TIRM_SUCC, tirmFinalize());
}

TEST(tirmTest, Case03_tirmrtGetVersion) {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    ASSERT_EQ(TIRM_SUCC, tirmrtGetVersion(&major, &minor, &patch));
    ASSERT_NE(0, major);
}

TEST(tirmTest, Case03_tirmrtGetFullVersion) {
    const char* version = tirmrtGetFullVersion();
    EXPECT_NE(nullptr, version);
    if (version != nullptr) {
        std::printf("full version: %s\n", version);
        EXPECT_STRNE(version, "0.0.0");
    }
}

TEST(tirmTest, Case04_tirmrtGetSocName) {
    ASSERT_EQ(TIRM_SUCC, tirmInit(0));
    tirmrtDeviceList device_list{};
    tirmrtStatus ret = tirmrtGetDeviceList(&device_list);
    EXPECT_EQ(TIRM_SUCC, ret);
    if (ret == TIRM_SUCC) {
        EXPECT_GE(device_list.num, 1u);
        for (uint32_t i = 0; i < device_list.num; ++i) {
            ret = tirmrtSetDevice(device_list.devices[i]);
            EXPECT_EQ(TIRM_SUCC, ret);
            if (ret != TIRM_SUCC) {
                continue;  // neither asked nor reset
            }
            const char* name = tirmrtGetSocName();
            EXPECT_NE(nullptr, name);
            if (name != nullptr) {
                std::printf("device %d soc name: %s\n", device_list.devices[i], name);
                EXPECT_STRNE(name, "UNKNOWN");
            }
            ret = tirmrtResetDevice(device_list.devices[i]);
            EXPECT_EQ(TIRM_SUCC, ret);
        }
    }
    ASSERT_EQ(TIRM_SUCC, tirmFinalize());
}

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    return print_result_banner(RUN_ALL_TESTS());
}
