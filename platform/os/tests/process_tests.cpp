/*
 * Tests process and thread ids, the rules for a runtime folder, and the instance lock. Forked
 * children stand in for other processes and report back by exit status or through a pipe. The lock
 * tests point XDG_RUNTIME_DIR at a fresh folder each, which the lock then uses for its files, so
 * the user's real locks are left alone.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tirm/os/instance_lock.h"
#include "tirm/os/process.h"
#include "tirm/os/runtime_folder.h"

namespace {

namespace fs = std::filesystem;
using tirm::os::instance_lock;
using outcome = tirm::os::instance_lock::outcome;

TEST(process, image_path_of_this_process_and_of_none) {
    const std::string own = tirm::os::process_image_path(tirm::os::process_id());
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own, tirm::os::program_path());
    // Pid 0 has no entry, and no pid reaches the kernel's largest limit.
    EXPECT_EQ(tirm::os::process_image_path(0), "");
    EXPECT_EQ(tirm::os::process_image_path(4194305), "");
}

// A child of a fork goes on in the thread that forked, under an id of its own:
// the id asked for before the fork is not the child's.
TEST(process, a_forked_child_has_ids_of_its_own) {
    // Asked for before the fork on purpose: an id remembered from here would show up as wrong in
    // the child.
    const std::uint32_t parent = tirm::os::thread_id();
    ASSERT_EQ(parent, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it runs neither the remaining tests nor the parent's exit
    // handlers.
    if (child == 0) {
        const bool own =
            tirm::os::thread_id() == static_cast<std::uint32_t>(::syscall(SYS_gettid)) &&
            tirm::os::process_id() == static_cast<std::uint32_t>(::getpid());
        ::_exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child has its parent's ids";
    EXPECT_EQ(tirm::os::thread_id(), parent);
}

// What a runtime folder must be, and what the refusal of one says: the
// folder, what stands there or who owns it, and why.
TEST(runtime_folder, a_refusal_names_the_folder_and_what_is_wrong) {
    const fs::path base =
        fs::path(::testing::TempDir()) / ("tirm_runtime_folder_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    const uid_t self = ::geteuid();
    // One case: make puts something at the path, and refusal is the text expected after the
    // folder's path, empty when the folder is accepted.
    struct row {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Asking on behalf of self + 1 makes this user's own folder count as someone else's, with
        // no need to change its owner.
        uid_t user;
        std::string refusal;
    };
    const std::string self_text = std::to_string(self);
    const row rows[] = {
        {"own", [](const fs::path& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, self, ""},
        {"link", [&](const fs::path& p) { fs::create_directory_symlink(base, p); }, self,
         ": a symbolic link"},
        {"file", [](const fs::path& p) { std::ofstream(p.string()) << "x"; }, self,
         ": not a folder"},
        {"open",
         [](const fs::path& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             // mkdir's mode is cut by the umask: with 022, a mode of 0777 would become 0755 and be
             // accepted. chmod sets it in full.
             ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
         },
         self, ": others may write to it (mode 0777)"},
        {"theirs", [](const fs::path& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, self + 1,
         ": owned by user " + self_text + ", not by this user (" + std::to_string(self + 1) + ")"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path folder = base / r.name;
        r.make(folder);
        struct stat st {};
        // stat would follow the link to a real folder, and the "link" row would not be refused as
        // a link.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        const std::string refusal = tirm::os::runtime_folder_refusal(folder.string(), st, r.user);
        EXPECT_EQ(refusal, r.refusal.empty()
                               ? ""
                               : "refusing runtime folder " + folder.string() + r.refusal);
    }
    fs::remove_all(base);
}

// Each test keeps its lock files in a runtime folder of its own.
class instance_lock_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs at the same time out of each other's
        // folders.
        folder_ = fs::path(::testing::TempDir()) /
                  ("tirm_lock_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(instance_lock_test, one_holder_at_a_time_and_free_again_after_it) {
    {
        instance_lock first("tool");
        ASSERT_EQ(first.result(), outcome::held);
        EXPECT_TRUE(fs::exists(folder_ / "tool.lock"));
        // flock ties the lock to the open file and not to the process, so a second open in this
        // same process is refused just as another process would be.
        instance_lock second("tool");
        EXPECT_EQ(second.result(), outcome::held_elsewhere);
        instance_lock other_name("other");
        EXPECT_EQ(other_name.result(), outcome::held);
    }
    // The end of the block closed the first holder's descriptor. The file tool.lock is still
    // there; only the lock on it is gone.
    instance_lock again("tool");
    EXPECT_EQ(again.result(), outcome::held);
}

TEST_F(instance_lock_test, a_killed_holder_leaves_no_lock_behind) {
    // The pipe tells the parent when the child has tried the lock, so no pause has to be guessed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        instance_lock held("tool");
        const char state = held.result() == outcome::held ? 'h' : 'n';
        if (::write(ready[1], &state, 1) != 1) {
            ::_exit(2);
        }
        // Waits here until killed, so the destructor does not run and only the kernel can release
        // the lock.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    // With the parent's own write end closed, a child that dies early makes the read return 0
    // instead of blocking for good.
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'h');
    EXPECT_EQ(instance_lock("tool").result(), outcome::held_elsewhere);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child has been waited for, its descriptors are closed, so the next attempt cannot
    // come too early.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(instance_lock("tool").result(), outcome::held);
}

TEST_F(instance_lock_test, unusable_folders_and_names_hold_nothing) {
    // A slash or an empty name is refused before a file is opened.
    EXPECT_EQ(instance_lock("a/b").result(), outcome::unavailable);
    EXPECT_EQ(instance_lock("").result(), outcome::unavailable);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "missing").c_str(), 1);
    // The variable's path is taken without checking that it exists, and O_CREAT makes the file but
    // not its folder, so the open fails.
    EXPECT_EQ(instance_lock("tool").result(), outcome::unavailable);
    // A symbolic link planted at the lock file's name is not followed.
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    // The target does not exist, so following the link would create it; the last check shows that
    // nothing was made.
    fs::create_symlink(folder_ / "target", folder_ / "tool.lock");
    EXPECT_EQ(instance_lock("tool").result(), outcome::unavailable);
    EXPECT_FALSE(fs::exists(folder_ / "target"));
}

}  // namespace
