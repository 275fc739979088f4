#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "tirm_rt.h"

namespace {

// The process-wide configuration, reached only through the shared library.
TEST(ExportTest, ConfigurationThroughTheCInterface) {
    EXPECT_EQ(tirmrtConfigGetDmaBufSize(), 0x400000u);
    EXPECT_EQ(std::string(tirmrtConfigGetLogPath()).rfind("/log/tirm_logs.txt"),
              std::string(tirmrtConfigGetLogPath()).size() - 18);
    EXPECT_EQ(tirmrtConfigLoad(nullptr), static_cast<tirmrtStatus>(TIRM_SUCC));
    EXPECT_EQ(tirmrtConfigLoad("{\"dma buf size\": \"xyz\"}"), 0x80300681u);
    ASSERT_EQ(tirmrtConfigLoad(R"({"log": {"host": {"path": "/tmp/t.txt", "level": 3},
                                           "device": {"level": 4}},
                                   "dma buf size": "0x200000"})"),
              static_cast<tirmrtStatus>(TIRM_SUCC));
    EXPECT_STREQ(tirmrtConfigGetLogPath(), "/tmp/t.txt");
    EXPECT_EQ(tirmrtConfigGetLogLevel(0), 3);
    EXPECT_EQ(tirmrtConfigGetLogLevel(1), 4);
    EXPECT_EQ(tirmrtConfigGetDmaBufSize(), 0x200000u);
    EXPECT_EQ(tirmrtConfigUnLoad(), static_cast<tirmrtStatus>(TIRM_SUCC));
    EXPECT_EQ(tirmrtConfigGetLogLevel(0), 3);
}

// Callers of the runtime library get cJSON through it.
TEST(ExportTest, CJsonReachesTheCallers) {
    cJSON* root = cJSON_Parse("{\"a\": 1}");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(root, "A")->valueint, 1);
    cJSON_Delete(root);
}

}  // namespace
