#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tirm/logger.h"

namespace {

constexpr std::uint64_t k_size = 0x500000;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class logger_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tirm_logger_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string root_;
};

TEST_F(logger_test, every_name_shares_one_level_and_the_result_is_never_null) {
    spdlog::logger* a = tirm::logger::get_instance(root_ + "/a/log.txt", k_size, 5);
    spdlog::logger* b = tirm::logger::get_instance(root_ + "/b/log.txt", k_size, 5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->set_level(tirm::logger::get_level(4));
    EXPECT_EQ(b->level(), spdlog::level::err);
    b->info("hidden line");
    b->error("shown line");
    b->flush();
    const std::string text = read_file(root_ + "/a/log.txt");
    EXPECT_EQ(text.find("hidden line"), std::string::npos);
    EXPECT_NE(text.find("shown line"), std::string::npos);
    a->set_level(spdlog::level::info);

    // A name whose file cannot be made still gives a usable logger.
    EXPECT_NE(tirm::logger::get_instance("/proc/no/such/folder/log.txt", k_size, 5), nullptr);
}

TEST_F(logger_test, folder_is_private_and_links_are_never_followed) {
    tirm::logger::get_instance(root_ + "/made/deeper/log.txt", k_size, 5);
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/made/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that is a symbolic link is refused: nothing is written through it.
    ASSERT_EQ(::mkdir((root_ + "/target").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ + "/target").c_str(), (root_ + "/linked").c_str()), 0);
    // A log file that is a symbolic link is refused as well.
    ASSERT_EQ(::mkdir((root_ + "/plain").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ + "/victim.txt").c_str(), (root_ + "/plain/log.txt").c_str()), 0);

    spdlog::logger* lg = tirm::logger::get_instance(root_ + "/linked/log.txt", k_size, 5);
    tirm::logger::get_instance(root_ + "/plain/log.txt", k_size, 5);
    lg->error("must not arrive");
    lg->flush();
    EXPECT_NE(::access((root_ + "/target/log.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((root_ + "/victim.txt").c_str(), F_OK), 0);
}

TEST_F(logger_test, files_rotate_at_the_size_limit) {
    const std::string path = root_ + "/rot/log.txt";
    spdlog::logger* lg = tirm::logger::get_instance(path, 200, 3);
    for (int i = 0; i < 40; ++i) {
        lg->error("line number {} with some padding text", i);
    }
    lg->flush();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 200);
    EXPECT_EQ(::access((root_ + "/rot/log.1.txt").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root_ + "/rot/log.2.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((root_ + "/rot/log.3.txt").c_str(), F_OK), 0);
    EXPECT_NE(read_file(path).find("line number 39"), std::string::npos);
}

TEST(logger_levels, numbers_map_onto_levels_and_clamp) {
    EXPECT_EQ(tirm::logger::get_level(-3), spdlog::level::trace);
    EXPECT_EQ(tirm::logger::get_level(1), spdlog::level::debug);
    EXPECT_EQ(tirm::logger::get_level(2), spdlog::level::info);
    EXPECT_EQ(tirm::logger::get_level(5), spdlog::level::critical);
    EXPECT_EQ(tirm::logger::get_level(42), spdlog::level::off);
}

}  // namespace
