/*
 * Exercises the runtime's C interface for the configuration, and cJSON as its callers reach it.
 * The configuration is shared by the whole process, so the fixture saves the current values before
 * a case and loads them back afterwards as a JSON document it builds.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tirm_rt.h"

namespace {

// The process-wide configuration, reached only through the shared library. An
// unload keeps the values, so each case puts back what it found by loading
// those values again, and a repeated or reordered run starts where the first
// one did.
class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string, so restoring does not depend on the pointer the library returned.
        path_ = tirmrtConfigGetLogPath();
        host_level_ = tirmrtConfigGetLogLevel(0);
        device_level_ = tirmrtConfigGetLogLevel(1);
        dma_buf_size_ = tirmrtConfigGetDmaBufSize();
    }

    void TearDown() override {
        char size[16];
        // The size goes back as hexadecimal text, for example "0x400000"; with eight digits and
        // the terminator it needs 11 of the 16 bytes.
        std::snprintf(size, sizeof size, "0x%x", dma_buf_size_);
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(),
                                                                   cJSON_Delete);
        // Objects added here belong to root, so deleting root frees the whole tree.
        cJSON* log = cJSON_AddObjectToObject(root.get(), "log");
        cJSON* host = cJSON_AddObjectToObject(log, "host");
        cJSON_AddStringToObject(host, "path", path_.c_str());
        cJSON_AddNumberToObject(host, "level", host_level_);
        cJSON_AddNumberToObject(cJSON_AddObjectToObject(log, "device"), "level", device_level_);
        cJSON_AddStringToObject(root.get(), "dma buf size", size);
        const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()),
                                                                cJSON_free);
        // A case may end with its document still loaded, and the restoring load would then be
        // ignored. The unload after it lets the next case load its own.
        tirmrtConfigUnLoad();
        ASSERT_EQ(tirmrtConfigLoad(text.get()), static_cast<tirmrtStatus>(TIRM_SUCC));
        tirmrtConfigUnLoad();
    }

  private:
    std::string path_;
    int32_t host_level_ = 0;
    int32_t device_level_ = 0;
    uint32_t dma_buf_size_ = 0;
};

TEST_F(ExportTest, ConfigurationThroughTheCInterface) {
    // Expects the default, so this case relies on nothing earlier in the process having left
    // another size behind.
    EXPECT_EQ(tirmrtConfigGetDmaBufSize(), 0x400000u);
    // The suffix has 18 characters, so finding it at size - 18 means the path ends with it.
    EXPECT_EQ(std::string(tirmrtConfigGetLogPath()).rfind("/log/tirm_logs.txt"),
              std::string(tirmrtConfigGetLogPath()).size() - 18);
    EXPECT_EQ(tirmrtConfigLoad(nullptr), static_cast<tirmrtStatus>(TIRM_SUCC));
    // The status is PART_CONFIG (0x06) with cause 0x81, CAUSE_PART_SPECIFIC + 1. Getting it also
    // shows that the null load before did not count as loaded.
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
TEST_F(ExportTest, CJsonReachesTheCallers) {
    cJSON* root = cJSON_Parse("{\"a\": 1}");
    ASSERT_NE(root, nullptr);
    // cJSON_GetObjectItem ignores case, so "A" finds the key "a".
    EXPECT_EQ(cJSON_GetObjectItem(root, "A")->valueint, 1);
    cJSON_Delete(root);
}

}  // namespace
