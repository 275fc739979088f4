// The cards' sandbox folders: where a card makes its own, which ones the sweep
// removes, and that no removal follows a link or enters another mount. The
// runtime and temporary folders are the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/sandboxes.h"
#include "tirm/test/child.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/wait.h"

namespace {

namespace fs = std::filesystem;
using tirm::sim::card_detail::card_sandbox;
using tirm::sim::card_detail::make_held_sandbox;
using tirm::sim::card_detail::open_folder;
using tirm::sim::card_detail::open_sandbox_root;
using tirm::sim::card_detail::sandbox_prefix;
using tirm::sim::card_detail::set_start_hook;
using tirm::sim::card_detail::start_step;
using tirm::sim::card_detail::sweep_ended_sandboxes;
using tirm::sim::card_detail::sweep_mark;

// A user other than the test's, for folders given away (which only root can).
uid_t other_user() {
    return ::geteuid() == 65534 ? 65533 : 65534;
}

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

// A sandbox as a card of process pid makes it in folder, with a file inside.
fs::path plant(const fs::path& folder, std::uint32_t card, pid_t pid) {
    std::string made = (folder / sandbox_prefix(card, pid)).string() + "XXXXXX";
    EXPECT_NE(::mkdtemp(made.data()), nullptr) << made;
    write_file(fs::path(made) / "keep");
    return made;
}

// True when another open file description cannot have folder's lock.
bool held(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool refused = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

// An environment variable set for a while and put back as it was.
class scoped_env {
  public:
    scoped_env(const char* name, const fs::path& value) : name_(name) {
        if (const char* earlier = std::getenv(name)) {
            earlier_ = earlier;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (earlier_) {
            ::setenv(name_, earlier_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    const char* const name_;
    std::optional<std::string> earlier_;
};

// How long a child that the test lets go lives at most.
constexpr int k_child_life_ms = 10000;

// The exit status of a child that may not unshare or mount.
constexpr int k_no_mounts = 77;

// Runs body in a child with a mount namespace of its own, "/" made private
// so that nothing mounted there reaches the test's; body's value (0 when
// all held) is the child's exit status, k_no_mounts when it may not mount.
int in_mount_namespace(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(k_no_mounts);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class Sandboxes : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "tirm-sandboxes-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base_ = name;
        ASSERT_EQ(::mkdir(run().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(tmp().c_str(), 0700), 0);
        runtime_.emplace("XDG_RUNTIME_DIR", run());
        temporary_.emplace("TMPDIR", tmp());
    }
    void TearDown() override {
        temporary_.reset();
        runtime_.reset();
        fs::remove_all(base_);
    }

    fs::path run() const { return base_ / "run"; }
    fs::path tmp() const { return base_ / "tmp"; }
    fs::path cards() const { return run() / "cards"; }

    open_folder root() const {
        std::string why;
        open_folder opened = open_sandbox_root(run().string(), &why);
        EXPECT_TRUE(opened.valid()) << why;
        return opened;
    }

    fs::path base_;
    std::optional<scoped_env> runtime_;
    std::optional<scoped_env> temporary_;
};

TEST_F(Sandboxes, CardStartSweepsOnlyTheCardsFolderAndItsEndRemovesItsOwn) {
    const pid_t ended = ended_pid();
    const fs::path in_temporary = plant(tmp(), 1, ended);
    ASSERT_EQ(::mkdir(cards().c_str(), 0700), 0);
    const fs::path left = plant(cards(), 1, ended);
    sweep_mark swept;
    fs::path own;
    {
        const card_sandbox sandbox(1, swept);
        ASSERT_TRUE(sandbox.valid());
        own = sandbox.path();
        EXPECT_EQ(own.parent_path(), cards());
        EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(held(own));
        EXPECT_FALSE(exists_as_is(left));
        EXPECT_TRUE(fs::exists(in_temporary / "keep")) << "the temporary folder is never swept";
        fs::create_directories(own / "sub");
        write_file(own / "sub" / "file");
    }
    EXPECT_FALSE(exists_as_is(own));
}

TEST_F(Sandboxes, SweepRemovesOnlyTheSandboxesNobodyHolds) {
    const open_folder opened = root();
    ASSERT_TRUE(opened.valid());
    const pid_t ended_process = ended_pid();
    const std::string ended = std::to_string(ended_process);

    // Outside every sandbox: what links in and around them point to.
    const fs::path outside = base_ / "outside";
    fs::create_directory(outside);
    write_file(outside / "keep");

    // A sandbox as a card makes it, with files, folders and links inside.
    const fs::path made = plant(cards(), 1, ended_process);
    fs::create_directories(made / "sub" / "deeper");
    write_file(made / "sub" / "deeper" / "file");
    fs::create_directory_symlink(outside, made / "sub" / "to_outside");
    fs::create_symlink(outside / "keep", made / "to_file");
    fs::create_symlink(base_ / "nowhere", made / "dangling");
    // Nobody holds these either: the process in the name does not count.
    const std::vector<fs::path> removed = {
        made,
        cards() / ("tirm-card12-" + ended + "-Zz9Zz9"),
        cards() / ("tirm-card1-" + std::to_string(::getpid()) + "-abcdef"),
        cards() / "tirm-card1-1-abcdef",
    };
    for (const fs::path& p : removed) {
        fs::create_directories(p);
    }

    // A sandbox whose process looks ended but whose lock a card holds.
    const fs::path locked = plant(cards(), 5, ended_process);
    const int lock_fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    // Names that are not a sandbox's.
    const std::vector<std::string> other_names = {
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
    for (const std::string& name : other_names) {
        fs::create_directory(cards() / name);
        write_file(cards() / name / "keep");
    }
    // Links and files named as a sandbox.
    const fs::path link = cards() / ("tirm-card2-" + ended + "-linkAA");
    fs::create_directory_symlink(outside, link);
    const fs::path file = cards() / ("tirm-card3-" + ended + "-fileAA");
    write_file(file);
    // Another user's folder, where the test may give one away; else it is
    // this user's and goes.
    const fs::path others = plant(cards(), 4, ended_process);
    const bool given_away = ::chown(others.c_str(), other_user(), other_user()) == 0;

    EXPECT_EQ(sweep_ended_sandboxes(opened), removed.size() + (given_away ? 0 : 1));
    ::close(lock_fd);

    for (const fs::path& p : removed) {
        EXPECT_FALSE(exists_as_is(p)) << p;
    }
    EXPECT_TRUE(fs::exists(outside / "keep")) << "a link inside is never followed";
    EXPECT_TRUE(fs::exists(locked / "keep")) << "a held sandbox is alive";
    for (const std::string& name : other_names) {
        EXPECT_TRUE(fs::exists(cards() / name / "keep")) << name;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(exists_as_is(others), given_away);
}

TEST_F(Sandboxes, UnusableCardsFolderGivesNoSandboxAndNoSweep) {
    // Each makes the cards folder in runtime and returns the folder a planted
    // sandbox goes in; "" when the case cannot be set up here.
    // why names the folder refused and ends with the reason.
    const struct {
        const char* what;
        std::function<fs::path(const fs::path& runtime)> make;
        const char* reason;
    } cases[] = {
        {"a link",
         [](const fs::path& runtime) {
             const fs::path target = runtime / "elsewhere";
             fs::create_directory(target);
             fs::permissions(target, fs::perms::owner_all);
             fs::create_directory_symlink(target, runtime / "cards");
             return target;
         },
         "/cards: a symbolic link"},
        {"writable by its group",
         [](const fs::path& runtime) {
             fs::create_directory(runtime / "cards");
             fs::permissions(runtime / "cards", fs::perms::owner_all | fs::perms::group_all);
             return runtime / "cards";
         },
         "/cards: not a folder of this user closed to others' writes"},
        {"writable by others",
         [](const fs::path& runtime) {
             fs::create_directory(runtime / "cards");
             fs::permissions(runtime / "cards", fs::perms::owner_all | fs::perms::others_write |
                                                    fs::perms::others_exec);
             return runtime / "cards";
         },
         "/cards: not a folder of this user closed to others' writes"},
        {"in a runtime folder where others may move it",
         [](const fs::path& runtime) {
             fs::create_directory(runtime / "cards");
             fs::permissions(runtime / "cards", fs::perms::owner_all);
             fs::permissions(runtime, fs::perms::all);
             return runtime / "cards";
         },
         ": others may move what is in it (writable, not sticky)"},
        {"another user's",
         [](const fs::path& runtime) {
             fs::create_directory(runtime / "cards");
             fs::permissions(runtime / "cards", fs::perms::owner_all);
             const bool given = ::chown((runtime / "cards").c_str(), other_user(), 0) == 0;
             return given ? runtime / "cards" : fs::path();
         },
         "/cards: not a folder of this user closed to others' writes"},
    };
    const pid_t ended = ended_pid();
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path runtime = base_ / ("runtime" + std::to_string(index++));
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        const fs::path folder = c.make(runtime);
        if (folder.empty()) {
            continue;  // only root gives a folder away
        }
        const fs::path planted = plant(folder, 1, ended);
        const scoped_env in_runtime("XDG_RUNTIME_DIR", runtime);
        sweep_mark swept;
        const card_sandbox sandbox(1, swept);
        EXPECT_FALSE(sandbox.valid()) << sandbox.path();
        EXPECT_LT(sandbox.fd(), 0);
        EXPECT_TRUE(fs::exists(planted / "keep"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        std::string why;
        EXPECT_FALSE(open_sandbox_root(runtime.string(), &why).valid());
        EXPECT_NE(why.find(runtime.string() + c.reason), std::string::npos) << why;
    }
}

// The sandbox is made through the descriptor of the cards folder the card
// opened: when that folder is moved away meanwhile and another takes its
// name, the sandbox is made in the folder held, and nothing in the other.
TEST_F(Sandboxes, ACardsFolderMovedMeanwhileStillTakesTheSandbox) {
    const open_folder opened = root();
    ASSERT_TRUE(opened.valid());
    const fs::path moved = run() / "moved";
    fs::rename(cards(), moved);
    ASSERT_EQ(::mkdir(cards().c_str(), 0700), 0);
    std::string why;
    const open_folder sandbox = make_held_sandbox(opened, 1, &why);
    ASSERT_TRUE(sandbox.valid()) << why;
    EXPECT_TRUE(fs::is_empty(cards()));
    const fs::path made = moved / fs::path(sandbox.path()).filename();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(made)));
    EXPECT_TRUE(held(made));
}

// A runtime folder that another user made first: the card's line and one
// line on standard error name it, its owner and why it is refused. The user
// is one of the test's own, so that the folder in /tmp is the test's alone.
TEST_F(Sandboxes, ARuntimeFolderOfAnotherUserIsNamedWithItsOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    const uid_t user = 200000 + static_cast<uid_t>(::getpid() % 100000);
    const uid_t squatter = user + 100000;
    const fs::path folder = "/tmp/tirm-" + std::to_string(user);
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), squatter, squatter), 0);
    const std::string expected = "refusing runtime folder " + folder.string() + ": owned by user " +
                                 std::to_string(squatter) + ", not by this user (" +
                                 std::to_string(user) + ")";
    int errors[2] = {-1, -1};
    ASSERT_EQ(::pipe(errors), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(errors[0]);
        if (::dup2(errors[1], STDERR_FILENO) < 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        tirm::test::log_capture log;
        sweep_mark swept;
        for (std::uint32_t card = 1; card <= 2; ++card) {
            const card_sandbox sandbox(card, swept);
            if (sandbox.valid() ||
                !log.has("card", "card_sandbox",
                         "card " + std::to_string(card) + ": no sandbox folder: " + expected)) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    ::close(errors[1]);
    std::string written;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof(buffer))) > 0;) {
        written.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The card's lines alone: the logger may have lines of its own there.
    std::vector<std::string> card_lines;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tirm card: ", 0) == 0) {
            card_lines.push_back(line);
        }
    }
    EXPECT_EQ(card_lines, std::vector<std::string>{"tirm card: no sandbox folder: " + expected})
        << written;
    EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator()) << "nothing made in it";
    fs::remove_all(folder);
}

// A card's process that ended while a child of its fork lives on: the child
// inherited the descriptor that holds the sandbox's lock, but the sandbox is
// its parent's, and the next card start sweeps it.
TEST_F(Sandboxes, ALivingChildKeepsNoSandboxOfItsEndedParent) {
    int told[2] = {-1, -1};
    int started[2] = {-1, -1};
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        sweep_mark swept;
        // Never destroyed: the process ends as one that is killed would, its
        // card still running.
        const auto* sandbox = new card_sandbox(1, swept);
        const pid_t child = ::fork();
        if (child == 0) {
            // Runs once the fork is done with, then lives until the test lets
            // it go, at most the wait limit.
            pollfd released{release[0], POLLIN, 0};
            ::_exit(::write(started[1], "s", 1) == 1 && ::poll(&released, 1, k_child_life_ms) == 1
                        ? 0
                        : 1);
        }
        char running = 0;
        const bool child_runs = child > 0 && ::read(started[0], &running, 1) == 1;
        // "<child's pid> <sandbox>".
        const std::string message =
            sandbox->valid() && child_runs ? std::to_string(child) + " " + sandbox->path() : "";
        ::_exit(::write(told[1], message.c_str(), message.size()) ==
                        static_cast<ssize_t>(message.size())
                    ? 0
                    : 1);
    }
    ::close(told[1]);
    ::close(started[0]);
    ::close(started[1]);
    ::close(release[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char buffer[512];
    const ssize_t n = ::read(told[0], buffer, sizeof(buffer));
    ::close(told[0]);
    ASSERT_GT(n, 0) << "the parent had no sandbox";
    std::istringstream message(std::string(buffer, static_cast<std::size_t>(n)));
    pid_t child = 0;
    std::string left;
    message >> child >> left;
    ASSERT_TRUE(exists_as_is(left));

    sweep_mark swept;
    {
        const card_sandbox sandbox(1, swept);
        EXPECT_TRUE(sandbox.valid());
    }
    EXPECT_FALSE(exists_as_is(left));
    EXPECT_EQ(::kill(child, 0), 0) << "the child ended before the sweep";
    EXPECT_EQ(::write(release[1], "x", 1), 1);
    ::close(release[1]);
}

// The first card start of a process on a thread of its own, held at one step
// until the object goes.
class held_start {
  public:
    held_start(start_step step, sweep_mark& swept) : step_(step) {
        current_ = this;
        set_start_hook(&hold);
        thread_ = std::thread([this, &swept] {
            const card_sandbox sandbox(1, swept);
            made_ = sandbox.valid();
        });
    }
    ~held_start() {
        released_.set();
        if (thread_.joinable()) {
            thread_.join();
        }
        set_start_hook(nullptr);
        current_ = nullptr;
    }
    held_start(const held_start&) = delete;
    held_start& operator=(const held_start&) = delete;

    bool entered() const { return entered_.wait(); }
    // Lets the card start go on, and returns once it has ended: true when it
    // made its sandbox.
    bool released() {
        released_.set();
        thread_.join();
        return made_;
    }

  private:
    static void hold(start_step step) {
        if (step != current_->step_) {
            return;
        }
        current_->entered_.set();
        // Without bound: the object lets the card start go on when it goes.
        current_->released_.wait(std::chrono::hours(24));
    }

    static held_start* current_;
    const start_step step_;
    tirm::test::latch entered_;
    tirm::test::latch released_;
    bool made_ = false;
    std::thread thread_;
};
held_start* held_start::current_ = nullptr;

// While one thread of a process sweeps at its first card start, nobody waits
// for the sweep: another thread's card start makes its sandbox, which the
// sweep then leaves, and a child forked meanwhile, also one made without fork
// handlers (by _Fork or a raw clone), sweeps at its own first card start.
// Such a child of a parent with threads may allocate here only because the
// parent's other threads wait on latches at the fork, where they hold no lock
// of the C library.
TEST_F(Sandboxes, NobodyWaitsForASweepUnderWay) {
    const std::vector<tirm::test::child_maker> makers = tirm::test::usable_child_makers();
    const pid_t ended = ended_pid();
    ASSERT_EQ(::mkdir(cards().c_str(), 0700), 0);
    std::vector<fs::path> planted;
    for (std::size_t i = 0; i < makers.size(); ++i) {
        planted.push_back(plant(cards(), 2, ended));
    }
    sweep_mark swept;
    std::optional<held_start> first(std::in_place, start_step::sweeping, swept);
    ASSERT_TRUE(first->entered());

    tirm::test::latch made;
    tirm::test::latch done;
    fs::path beside_path;
    std::thread beside([&] {
        const card_sandbox sandbox(3, swept);
        beside_path = sandbox.path();
        made.set();
        done.wait();
    });
    EXPECT_TRUE(made.wait()) << "a card start waited for the sweep of another thread";

    for (std::size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(makers[i].what);
        const pid_t child = makers[i].make();
        if (child == 0) {
            set_start_hook(nullptr);
            int status = 0;
            {
                const card_sandbox sandbox(2, swept);
                status = !sandbox.valid() ? 2 : exists_as_is(planted[i]) ? 3 : 0;
            }
            ::_exit(status);
        }
        EXPECT_GT(child, 0);
        EXPECT_EQ(child > 0 ? tirm::test::exit_status_of(child) : -2, 0)
            << "-1: the child waited for its parent's sweep; 2: no sandbox; 3: nothing swept";
    }

    EXPECT_TRUE(first->released());
    first.reset();
    EXPECT_TRUE(held(beside_path)) << "the sweep took the sandbox of a running card";
    done.set();
    beside.join();
    EXPECT_FALSE(beside_path.empty());
    EXPECT_FALSE(exists_as_is(beside_path)) << "the card's end removes its sandbox";
    EXPECT_TRUE(fs::is_empty(cards()));
}

// A child made without fork handlers, forked while another thread of its
// parent makes its card's sandbox under the lock that a fork takes, makes its
// own at its first card start: it does not wait for that lock, which no thread
// of the child would release. (A fork waits for the lock, and its child then
// finds it free.) The thread holding the lock waits on a latch at the fork,
// holding no lock of the C library, which the child's allocations would wait
// for.
TEST_F(Sandboxes, AChildWithoutForkHandlersDoesNotWaitForASandboxBeingMade) {
    std::vector<tirm::test::child_maker> without_handlers;
    for (const auto& c : tirm::test::usable_child_makers()) {
        if (!c.runs_fork_handlers) {
            without_handlers.push_back(c);
        }
    }
    if (without_handlers.empty()) {
        GTEST_SKIP() << "no child is made without fork handlers in this build";
    }
    sweep_mark swept;
    held_start first(start_step::making, swept);
    ASSERT_TRUE(first.entered());
    for (const auto& c : without_handlers) {
        SCOPED_TRACE(c.what);
        const pid_t child = c.make();
        if (child == 0) {
            set_start_hook(nullptr);
            const card_sandbox sandbox(2, swept);
            ::_exit(sandbox.valid() ? 0 : 2);
        }
        EXPECT_GT(child, 0);
        EXPECT_EQ(child > 0 ? tirm::test::exit_status_of(child) : -2, 0)
            << "-1: the child waited for the lock its parent's thread held; 2: no sandbox";
    }
    EXPECT_TRUE(first.released());
}

TEST_F(Sandboxes, NoRemovalEntersAnotherMount) {
    const fs::path outside = base_ / "outside";
    fs::create_directory(outside);
    const pid_t ended = ended_pid();
    // Each mounts a file system on target and returns the file it holds.
    const struct {
        const char* what;
        std::function<fs::path(const fs::path& target)> mount;
    } mounts[] = {
        {"a tmpfs",
         [](const fs::path& target) {
             if (::mount("none", target.c_str(), "tmpfs", 0, "size=64k") != 0) {
                 return fs::path();
             }
             write_file(target / "keep");
             return target / "keep";
         }},
        // The same file system as the sandbox: only the mount tells it apart.
        {"a bind mount",
         [&outside](const fs::path& target) {
             write_file(outside / "keep");
             if (::mount(outside.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                 return fs::path();
             }
             return outside / "keep";
         }},
    };
    // Each removes a sandbox with something mounted in it; 0 when the file in
    // the mount is still there, else the step that failed.
    const struct {
        const char* what;
        std::function<int(const std::function<fs::path(const fs::path&)>& mount)> remove;
    } removals[] = {
        {"the sweep",
         [&](const auto& mount) {
             const open_folder opened = root();
             const fs::path sandbox = plant(cards(), 1, ended);
             fs::create_directories(sandbox / "sub" / "mnt");
             const fs::path kept = mount(sandbox / "sub" / "mnt");
             if (kept.empty()) {
                 return k_no_mounts;
             }
             sweep_ended_sandboxes(opened);
             return fs::exists(kept) ? 0 : 1;
         }},
        {"the card's end",
         [](const auto& mount) {
             sweep_mark swept;
             fs::path kept;
             {
                 const card_sandbox sandbox(1, swept);
                 if (!sandbox.valid()) {
                     return 2;
                 }
                 fs::create_directories(fs::path(sandbox.path()) / "sub" / "mnt");
                 kept = mount(fs::path(sandbox.path()) / "sub" / "mnt");
                 if (kept.empty()) {
                     return k_no_mounts;
                 }
             }
             return fs::exists(kept) ? 0 : 1;
         }},
    };
    for (const auto& m : mounts) {
        for (const auto& r : removals) {
            SCOPED_TRACE(std::string(r.what) + " with " + m.what);
            const int status = in_mount_namespace([&] { return r.remove(m.mount); });
            if (status == k_no_mounts) {
                GTEST_SKIP() << "this process may not mount in a namespace of its own";
            }
            EXPECT_EQ(status, 0) << "1: the file in the mount was removed; 2: no sandbox";
        }
    }
}

}  // namespace
