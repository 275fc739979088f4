// The sweep of the sandbox folders that ended processes left, on a temporary
// folder of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/sandboxes.h"

namespace {

namespace fs = std::filesystem;
using tirm::sim::card_detail::sandbox_template;
using tirm::sim::card_detail::sweep_ended_sandboxes;

// A process id no process has: a child that ended at once and was reaped.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return child;
}

bool exists_as_is(const fs::path& p) {
    return fs::exists(fs::symlink_status(p));
}

void write_file(const fs::path& p) {
    std::ofstream(p) << "kept";
}

class SandboxSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "tirm-sweep-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(SandboxSweep, RemovesOnlyTheFoldersOfThisUserWhoseProcessEnded) {
    const pid_t ended_process = ended_pid();
    const std::string ended = std::to_string(ended_process);
    const std::string live = std::to_string(::getpid());

    // Outside every sandbox: what links in and around them point to.
    const fs::path outside = root_ / "outside";
    fs::create_directory(outside);
    write_file(outside / "keep");

    // A sandbox as a card makes it, with files, folders and links inside.
    std::string made = sandbox_template(root_.string(), 1, ended_process);
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    fs::create_directories(fs::path(made) / "sub" / "deeper");
    write_file(fs::path(made) / "sub" / "deeper" / "file");
    write_file(fs::path(made) / "file");
    fs::create_directory_symlink(outside, fs::path(made) / "sub" / "to_outside");
    fs::create_symlink(outside / "keep", fs::path(made) / "to_file");
    fs::create_symlink(root_ / "nowhere", fs::path(made) / "dangling");
    const fs::path empty = root_ / ("tirm-card12-" + ended + "-Zz9Zz9");
    fs::create_directory(empty);

    // Left alone: a live process's, links and files named as an ended one's,
    // and names that are not a sandbox's.
    const std::vector<std::string> folders_kept = {
        "tirm-card1-" + live + "-abcdef",
        "tirm-card1-1-abcdef",  // pid 1 runs, whether ours to signal or not
        "tirm-card1-0-abcdef",
        "tirm-card1-" + ended + "-abcde",
        "tirm-card1-" + ended + "-abcdefg",
        "tirm-card1-" + ended + "-abc.ef",
        "tirm-cardx-" + ended + "-abcdef",
        "tirm-card-" + ended + "-abcdef",
        "tirm-card1-" + ended + "abcdef",
        "tirm-card1--" + ended + "-abcdef",
        "tirm-card1-99999999999-abcdef",
        "xtirm-card1-" + ended + "-abcdef",
        "tirm-sweep-" + ended,
    };
    for (const std::string& name : folders_kept) {
        fs::create_directory(root_ / name);
        write_file(root_ / name / "keep");
    }
    const fs::path link = root_ / ("tirm-card2-" + ended + "-linkAA");
    fs::create_directory_symlink(outside, link);
    const fs::path file = root_ / ("tirm-card3-" + ended + "-fileAA");
    write_file(file);
    // Another user's folder, where the test may give one away; else it is
    // this user's and goes.
    const fs::path others = root_ / ("tirm-card4-" + ended + "-otherU");
    fs::create_directory(others);
    const bool given_away = ::chown(others.c_str(), ::geteuid() + 1000, ::getegid()) == 0;

    EXPECT_EQ(sweep_ended_sandboxes(root_.string()), given_away ? 2u : 3u);

    EXPECT_FALSE(exists_as_is(made));
    EXPECT_FALSE(exists_as_is(empty));
    EXPECT_TRUE(fs::exists(outside / "keep")) << "a link inside is never followed";
    for (const std::string& name : folders_kept) {
        EXPECT_TRUE(fs::exists(root_ / name / "keep")) << name;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(exists_as_is(others), given_away);
}

TEST_F(SandboxSweep, FolderThatIsNoFolderRemovesNothing) {
    write_file(root_ / "plain");
    EXPECT_EQ(sweep_ended_sandboxes((root_ / "plain").string()), 0u);
    EXPECT_EQ(sweep_ended_sandboxes((root_ / "missing").string()), 0u);
    EXPECT_TRUE(fs::exists(root_ / "plain"));
}

}  // namespace
