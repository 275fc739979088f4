/*
 * Checks map_file and unmap_file on small files written to the test folder, and on paths that
 * cannot be mapped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tirm/os/file_map.h"

namespace {

std::string write_temp(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

TEST(file_map, maps_the_whole_file_read_only) {
    const std::string path = write_temp("tirm_map_full", "model bytes");
    tirm::os::mapped_file file;
    ASSERT_TRUE(tirm::os::map_file(path, &file));
    // The text has 11 characters, and write_temp adds no closing zero.
    ASSERT_EQ(file.size, 11u);
    EXPECT_EQ(std::memcmp(file.data, "model bytes", 11), 0);
    tirm::os::unmap_file(&file);
    EXPECT_EQ(file.data, nullptr);
    EXPECT_EQ(file.size, 0u);
}

TEST(file_map, empty_missing_and_folder_paths) {
    tirm::os::mapped_file file;
    EXPECT_TRUE(tirm::os::map_file(write_temp("tirm_map_empty", ""), &file));
    EXPECT_EQ(file.size, 0u);
    EXPECT_FALSE(tirm::os::map_file(::testing::TempDir() + "tirm_no_such_file", &file));
    // Opening the folder can succeed; the check for a regular file is what refuses it.
    EXPECT_FALSE(tirm::os::map_file(::testing::TempDir(), &file));
    // map_file clears the record before it opens the path, so a failure leaves no stale pointer.
    EXPECT_EQ(file.data, nullptr);
}

}  // namespace
