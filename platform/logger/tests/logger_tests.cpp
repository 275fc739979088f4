#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/logger.h"
#include "tirm/test/child.h"
#include "tirm/test/sanitizers.h"

namespace {

constexpr std::uint64_t k_size = 0x500000;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Time, process id, thread id and level, then the message as the caller gave it;
// the time takes the first k_time_width characters.
constexpr std::size_t k_time_width = 25;
const std::regex k_layout(
    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[(\d+)\]\[(\d+)\]\[(\w+)\](.*))");

// The lines of a log file and of the files it rotated to, oldest first.
std::vector<std::string> kept_lines(const std::string& folder, std::uint64_t files) {
    std::vector<std::string> lines;
    for (std::uint64_t index = files; index-- > 0;) {
        const std::vector<std::string> kept =
            lines_of(folder + (index == 0 ? "/log.txt" : "/log." + std::to_string(index) + ".txt"));
        lines.insert(lines.end(), kept.begin(), kept.end());
    }
    return lines;
}

// The message of a line of the logger's own (a refusal it tells in the file
// written instead, the count of lines it lost), behind
// "[logger][function][source line]: "; "" for any other line.
const std::regex k_loggers_line(R"(\[logger\]\[\w+\]\[\d+\]: (.*))");

std::string loggers_message(const std::string& line) {
    std::smatch layout;
    std::smatch own;
    if (!std::regex_match(line, layout, k_layout) || layout[3] != "warning") {
        return "";
    }
    const std::string message = layout[4];
    return std::regex_match(message, own, k_loggers_line) ? own[1].str() : "";
}

// The logger's own messages in the file at path.
std::vector<std::string> loggers_messages(const std::string& path) {
    std::vector<std::string> messages;
    for (const std::string& line : lines_of(path)) {
        if (!loggers_message(line).empty()) {
            messages.push_back(loggers_message(line));
        }
    }
    return messages;
}

// Why the lines of the file at path that start past the file size limit are
// lost.
std::string too_large(const std::string& path) {
    return "cannot write log file: " + path + " (File too large)";
}

// The line on standard error that tells of the first line the file lost.
std::string first_loss_told(const std::string& why) {
    return "tirm logger: " + why + "; dropping its lines while it cannot be written\n";
}

// The logger's own message in the file that counts the lines it lost.
std::string lost_lines_counted(int lines, const std::string& why) {
    return "dropped " + std::to_string(lines) + " lines: " + why;
}

// The lines of the file at path that are not the logger's own.
std::vector<std::string> callers_lines(const std::string& path) {
    std::vector<std::string> lines = lines_of(path);
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return !loggers_message(line).empty(); }),
        lines.end());
    return lines;
}

// The refusals on standard error that gave way to another file, as that file
// tells them.
std::vector<std::string> told_instead(const std::string& errors) {
    const std::regex gave_way(R"(tirm logger: (.* instead))");
    std::vector<std::string> told;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, gave_way)) {
            told.push_back(m[1]);
        }
    }
    return told;
}

constexpr uid_t k_other = 65534;
constexpr uid_t k_third = 65533;
constexpr uid_t k_root = 0;
constexpr uid_t k_self = static_cast<uid_t>(-1);

// How long children may take before they count as hung. A child's own
// children end within half of it, so that it can still report them.
constexpr int k_child_time_ms = 10000;
constexpr int k_grandchild_time_ms = k_child_time_ms / 2;

// Forks count children that run body(child) and _exit(0), runs meanwhile (when
// given) beside them, and waits at most time_ms for them all; those still
// running then are killed. Gives back what went wrong, "" when every child
// ended in time with status 0: a child of the test uses it too, where a failed
// check would not reach the test.
std::string run_children(int count, const std::function<void(int)>& body, int time_ms,
                         const std::function<void()>& meanwhile = nullptr) {
    // Each child holds the write end until it ends; the read end then reports
    // a hang-up.
    int ended[2] = {-1, -1};
    if (::pipe(ended) != 0) {
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    }
    std::string wrong;
    std::vector<pid_t> pids;
    for (int child = 0; child < count; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ended[0]);
            body(child);
            ::_exit(0);
        }
        if (pid < 0) {
            wrong += std::string("cannot fork: ") + std::strerror(errno) + "; ";
            break;
        }
        pids.push_back(pid);
    }
    ::close(ended[1]);
    if (meanwhile) {
        meanwhile();
    }
    pollfd watch{ended[0], POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watch, 1, time_ms)) < 0 && errno == EINTR) {
    }
    ::close(ended[0]);
    if (ready == 0) {
        wrong += "the children did not end within " + std::to_string(time_ms) + " ms; ";
    }
    for (const pid_t pid : pids) {
        if (ready == 0) {
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            wrong += "a child ended with status " + std::to_string(status) + "; ";
        }
    }
    return wrong;
}

// Runs body(0) to body(count - 1) in child processes side by side, as the
// given user when uid is not k_self, and gives back what they wrote to
// standard error. Children that have not all ended in time are killed and fail
// the test, so a logger that blocks cannot hang the suite.
std::string in_children(const std::string& folder, int count, const std::function<void(int)>& body,
                        uid_t uid = k_self) {
    const std::string errors = folder + "/child_stderr.txt";
    const auto child = [&](int index) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0 || (uid != k_self && ::setuid(uid) != 0)) {
            ::_exit(2);
        }
        body(index);
    };
    EXPECT_EQ(run_children(count, child, k_child_time_ms), "");
    const std::string text = read_file(errors);
    ::unlink(errors.c_str());
    return text;
}

// in_children with one child.
std::string in_child(const std::string& folder, const std::function<void()>& body,
                     uid_t uid = k_self) {
    return in_children(
        folder, 1, [&](int) { body(); }, uid);
}

// A process that opens path for reading, as the given user when uid is not
// k_self, and holds flock(operation) on it until the object goes.
class lock_holder {
  public:
    lock_holder(const std::string& path, uid_t uid, int operation) {
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd =
                uid == k_self || ::setuid(uid) == 0 ? ::open(path.c_str(), O_RDONLY) : -1;
            char held = fd >= 0 && ::flock(fd, operation) == 0 ? 1 : 0;
            // Reports whether the lock is held, then keeps it until the write
            // end of release closes.
            if (::write(ready[1], &held, 1) != 1 || ::read(release[0], &held, 1) < 0) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        pollfd watch{ready[0], POLLIN, 0};
        char held = 0;
        holds_ =
            ::poll(&watch, 1, k_child_time_ms) == 1 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~lock_holder() {
        ::close(release_);
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    bool holds() const { return holds_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

// Writes the lines numbered first to lines - 1 into the log at path, each one
// naming the writer and its number; gives back how long the longest took.
std::chrono::steady_clock::duration write_lines(const std::string& path, std::uint64_t max_size,
                                                std::uint64_t max_files, int writer, int lines,
                                                int first = 0) {
    spdlog::logger* lg = tirm::logger::get_instance(path, max_size, max_files);
    std::chrono::steady_clock::duration longest{};
    for (int i = first; i < lines; ++i) {
        const auto start = std::chrono::steady_clock::now();
        lg->error("[tag][function][1]: writer {} line {} padded to some length", writer, i);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    return longest;
}

// What is wrong with the lines that writers 0 to writers - 1 wrote with
// write_lines, numbered 0 to lines - 1, as the log at folder/log.txt and its
// rotated files keep them: "" when each is kept exactly once.
std::string every_line_once(const std::string& folder, std::uint64_t files, int writers,
                            int lines) {
    const std::regex numbered(R"(.*: writer (\d+) line (\d+) .*)");
    std::vector<int> seen(static_cast<std::size_t>(writers * lines));
    std::string wrong;
    for (const std::string& line : kept_lines(folder, files)) {
        std::smatch m;
        if (!std::regex_match(line, m, numbered) || std::stoi(m[1]) >= writers ||
            std::stoi(m[2]) >= lines) {
            wrong += "a line not written so: " + line + "; ";
            continue;
        }
        ++seen[static_cast<std::size_t>(std::stoi(m[1]) * lines + std::stoi(m[2]))];
    }
    const auto lost = std::count(seen.begin(), seen.end(), 0);
    const auto doubled = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
    if (lost != 0) {
        wrong += std::to_string(lost) + " lines lost; ";
    }
    if (doubled != 0) {
        wrong += std::to_string(doubled) + " lines doubled; ";
    }
    return wrong;
}

// Each test keeps its files, and the user's own runtime folder that a refused
// log folder gives way to, under a folder of its own.
class logger_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tirm_logger_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // A folder of mode 0700 that uid owns.
    void make_folder(const std::string& folder, uid_t uid) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        ASSERT_EQ(::chown(folder.c_str(), uid, uid), 0) << folder;
    }
    std::string root_;
};

// The test's own process opens no log: every line reaches every file opened
// so far, and the files of earlier tests are gone with their folders. Each
// test logs in children of its own, which start with no file open.

TEST_F(logger_test, every_name_shares_one_level_and_the_result_is_never_null) {
    in_child(root_, [&] {
        spdlog::logger* a = tirm::logger::get_instance(root_ + "/a/log.txt", k_size, 5);
        spdlog::logger* b = tirm::logger::get_instance(root_ + "/b/log.txt", k_size, 5);
        if (a == nullptr || b == nullptr) {
            ::_exit(3);
        }
        a->set_level(tirm::logger::get_level(4));
        if (b->level() != spdlog::level::err) {
            ::_exit(4);
        }
        b->info("hidden line");
        b->error("shown line");
        b->flush();
        // A name whose file cannot be made still gives a usable logger.
        if (tirm::logger::get_instance("/proc/no/such/folder/log.txt", k_size, 5) == nullptr) {
            ::_exit(5);
        }
    });
    const std::string text = read_file(root_ + "/a/log.txt");
    EXPECT_EQ(text.find("hidden line"), std::string::npos);
    EXPECT_NE(text.find("shown line"), std::string::npos);
}

TEST_F(logger_test, made_folders_are_private) {
    in_child(root_, [&] { tirm::logger::get_instance(root_ + "/made/deeper/log.txt", k_size, 5); });
    for (const char* folder : {"/made", "/made/deeper"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::stat((root_ + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(logger_test, files_rotate_at_the_size_limit) {
    const std::string path = root_ + "/rot/log.txt";
    in_child(root_, [&] {
        spdlog::logger* lg = tirm::logger::get_instance(path, 200, 3);
        for (int i = 0; i < 40; ++i) {
            lg->error("line number {} with some padding text", i);
        }
    });
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 200);
    EXPECT_EQ(::access((root_ + "/rot/log.1.txt").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root_ + "/rot/log.2.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((root_ + "/rot/log.3.txt").c_str(), F_OK), 0);
    EXPECT_NE(read_file(path).find("line number 39"), std::string::npos);
}

TEST_F(logger_test, every_file_gets_the_line_layout) {
    const std::string first = root_ + "/first/log.txt";
    const std::string second = root_ + "/second/log.txt";
    // The writer's process and thread ids, as it tells them on standard error.
    const std::string ids = in_child(root_, [&] {
        tirm::logger::get_instance(first, k_size, 5);
        tirm::logger::get_instance(second, k_size, 5)->error("[tag][function][7]: the line");
        std::fprintf(stderr, "[%d][%ld]", ::getpid(), ::syscall(SYS_gettid));
    });
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> lines = lines_of(path);
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, k_layout)) << lines[0];
        EXPECT_EQ("[" + m[1].str() + "][" + m[2].str() + "]", ids);
        EXPECT_EQ(m[3], "error");
        EXPECT_EQ(m[4], "[tag][function][7]: the line");
    }
}

// Lines of a process and of the children it forks without exec, from its main
// thread and from another one that logged before it forked: the process id and
// the thread id of every line are its writer's own.
TEST_F(logger_test, a_forked_childs_lines_carry_its_own_ids) {
    const std::string path = root_ + "/ids/log.txt";
    const auto log_ids = [&] {
        tirm::logger::get_instance(path, k_size, 5)
            ->error("[tag][function][1]: from [{}][{}]", ::getpid(), ::syscall(SYS_gettid));
    };
    const auto log_and_fork = [&] {
        log_ids();
        if (!run_children(
                 1, [&](int) { log_ids(); }, k_grandchild_time_ms)
                 .empty()) {
            ::_exit(3);
        }
    };
    EXPECT_EQ(in_child(root_,
                       [&] {
                           log_and_fork();
                           std::thread(log_and_fork).join();
                       }),
              "");
    const std::vector<std::string> lines = lines_of(path);
    EXPECT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, k_layout)) << line;
        EXPECT_EQ("[tag][function][1]: from [" + m[1].str() + "][" + m[2].str() + "]", m[4]);
    }
}

// A thread that logs on and on holds the logger's locks at any moment: a child
// forked meanwhile has them all the same, logs at once and ends.
TEST_F(logger_test, a_child_forked_while_a_thread_logs_logs_at_once) {
    constexpr int k_children = 20;
    const std::string path = root_ + "/busy/log.txt";
    const std::string errors = in_child(root_, [&] {
        std::atomic<bool> stop{false};
        std::promise<void> logging;
        std::thread busy([&] {
            tirm::logger::get_instance(path, k_size, 5)->error("[tag][function][1]: busy");
            logging.set_value();
            while (!stop) {
                tirm::logger::get_instance(path, k_size, 5)->error("[tag][function][1]: busy");
            }
        });
        std::string wrong = "the thread did not log";
        if (logging.get_future().wait_for(std::chrono::milliseconds(k_grandchild_time_ms)) ==
            std::future_status::ready) {
            wrong = run_children(
                k_children,
                [&](int child) {
                    tirm::logger::get_instance(path, k_size, 5)
                        ->error("[tag][function][1]: child {}", child);
                },
                k_grandchild_time_ms);
        }
        stop = true;
        busy.join();
        std::fputs(wrong.c_str(), stderr);
    });
    EXPECT_EQ(errors, "");
    const std::string text = read_file(path);
    for (int child = 0; child < k_children; ++child) {
        SCOPED_TRACE(child);
        EXPECT_NE(text.find("child " + std::to_string(child) + "\n"), std::string::npos);
    }
}

// A process opens its log, writes a line and forks a pool of children that
// log without exec, all of them into small files that rotate often: each child
// has a file, and a lock on it, of its own, so that their rotations take turns
// and every line is kept once.
TEST_F(logger_test, forked_children_that_rotate_keep_every_line_once) {
    constexpr std::uint64_t k_small = 4096;
    constexpr std::uint64_t k_files = 64;
    constexpr int k_children = 12;
    constexpr int k_lines = 100;
    constexpr int k_rounds = 40;
    for (int round = 0; round < k_rounds; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = root_ + "/pool_" + std::to_string(round);
        const std::string path = folder + "/log.txt";
        const std::string errors = in_child(root_, [&] {
            // The forking process is the last writer.
            write_lines(path, k_small, k_files, k_children, 1);
            std::fputs(
                run_children(
                    k_children,
                    [&](int writer) { write_lines(path, k_small, k_files, writer, k_lines); },
                    k_grandchild_time_ms,
                    [&] { write_lines(path, k_small, k_files, k_children, k_lines, 1); })
                    .c_str(),
                stderr);
        });
        EXPECT_EQ(errors, "");
        EXPECT_EQ(every_line_once(folder, k_files, k_children + 1, k_lines), "");
    }
}

// How long a line waits at most for the lock on its file: only a line that
// takes as long can find its wait run out, and then it and the next lines of
// its process may be written without the lock.
constexpr std::chrono::milliseconds k_lock_wait{250};

// Both writers start together and interleave their lines. A writer stopped
// while it holds the lock (a loaded machine) may keep it past the other's wait,
// which then writes without the lock and may take the file past its size: the
// size is kept unless a line took that long.
TEST_F(logger_test, processes_sharing_a_file_keep_it_within_its_size_and_count) {
    constexpr std::uint64_t k_small = 2048;
    constexpr std::uint64_t k_files = 3;
    constexpr int k_lines = 300;
    constexpr const char* k_waited = "a line waited out the lock\n";
    const std::string folder = root_ + "/shared";
    const std::string path = folder + "/log.txt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string errors = in_children(root_, 2, [&](int writer) {
        if (write_lines(path, k_small, k_files, writer, k_lines) >= k_lock_wait) {
            std::fputs(k_waited, stderr);
        }
    });
    const bool within_size = errors.empty();
    EXPECT_TRUE(within_size || errors == k_waited || errors == std::string(k_waited) + k_waited)
        << errors;
    const std::string names[] = {path, folder + "/log.1.txt", folder + "/log.2.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_GT(size_of(name), 0u);
        EXPECT_TRUE(!within_size || size_of(name) <= k_small) << size_of(name);
        for (const std::string& line : lines_of(name)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, k_layout)) << line;
        }
    }
    EXPECT_NE(::access((folder + "/log.3.txt").c_str(), F_OK), 0);
    // The newest line is the last line of one of the writers.
    const std::vector<std::string> newest = lines_of(path);
    ASSERT_FALSE(newest.empty());
    EXPECT_NE(newest.back().find("line " + std::to_string(k_lines - 1) + " "), std::string::npos);
}

TEST_F(logger_test, many_processes_keep_every_line_once_whoever_holds_the_lock) {
    // 1,600 lines of about 100 bytes fill some 40 files of k_small: none of
    // them drops out of k_files.
    constexpr std::uint64_t k_small = 4096;
    constexpr std::uint64_t k_files = 64;
    constexpr int k_writers = 8;
    constexpr int k_lines = 200;
    struct row {
        const char* name;
        // A process of this user's own reads the file under LOCK_SH from
        // before the first line to after the last: nobody may rotate it, and
        // every line stays in it.
        bool held;
    };
    const row rows[] = {{"free", false}, {"held_by_a_reader", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = root_ + "/" + r.name;
        const std::string path = folder + "/log.txt";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::optional<lock_holder> holder;
        if (r.held) {
            holder.emplace(path, k_self, LOCK_SH);
            ASSERT_TRUE(holder->holds());
        }
        EXPECT_EQ(
            in_children(root_, k_writers,
                        [&](int writer) { write_lines(path, k_small, k_files, writer, k_lines); }),
            "");
        holder.reset();
        if (r.held) {
            EXPECT_EQ(lines_of(path).size(), static_cast<std::size_t>(k_writers * k_lines));
        }
        EXPECT_EQ(every_line_once(folder, k_files, k_writers, k_lines), "");
    }
}

TEST_F(logger_test, a_folder_of_another_user_is_refused_as_such) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making folders of another user needs root";
    }
    const std::string folder = root_ + "/theirs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), k_other, k_other), 0);
    const std::string refused = "refusing log folder owned by another user: " + folder;

    // A folder this user could open and write, but someone else owns.
    std::string errors = in_child(root_, [&] {
        tirm::logger::get_instance(folder + "/log.txt", k_size, 5)->error("must not arrive");
    });
    EXPECT_NE(errors.find(refused), std::string::npos) << errors;
    EXPECT_NE(::access((folder + "/log.txt").c_str(), F_OK), 0);

    // A folder this user may not even open.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), k_third, k_third), 0);
    errors = in_child(
        root_, [&] { tirm::logger::get_instance(folder + "/log.txt", k_size, 5); }, k_other);
    EXPECT_NE(errors.find(refused), std::string::npos) << errors;
    EXPECT_EQ(errors.find("not a plain folder"), std::string::npos) << errors;
}

TEST_F(logger_test, a_refused_folder_or_file_gives_way_to_the_users_own) {
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // Where the links lead.
    const std::string target = root_ + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const auto plant_link = [](const std::string& to, const std::string& at) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    };
    // Readers that others hold open on a planted FIFO, until the test ends.
    std::vector<int> readers;
    const auto plant_fifo = [](const std::string& folder) {
        ASSERT_EQ(::mkfifo((folder + "/log.txt").c_str(), 0666), 0);
    };
    struct row {
        const char* name;
        uid_t folder_owner;
        uid_t user;
        // Changes the folder after it is made, or nothing.
        std::function<void(const std::string&)> plant;
        const char* refusal;
    };
    const row rows[] = {
        {"writable", k_other, k_self, nullptr, "refusing log folder owned by another user: {} ("},
        {"unreadable", k_third, k_other, nullptr,
         "refusing log folder owned by another user: {} ("},
        // The system's folder is trusted but closed to this user.
        {"systems", k_root, k_other, nullptr, "cannot open log folder: {} ("},
        // A folder of this user's own that others may write is as good as theirs.
        {"group_writable", k_self, k_self,
         [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0770), 0); },
         "refusing log folder writable by another user: {} ("},
        {"others_writable", k_self, k_self,
         [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0757), 0); },
         "refusing log folder writable by another user: {} ("},
        // Opening a FIFO for writing waits for a reader; one with a reader
        // would take the lines and could stall every write.
        {"fifo", k_self, k_self, plant_fifo, "refusing log file: {}/log.txt (not a regular file)"},
        {"fifo_being_read", k_self, k_self,
         [&](const std::string& folder) {
             plant_fifo(folder);
             readers.push_back(::open((folder + "/log.txt").c_str(), O_RDONLY | O_NONBLOCK));
             ASSERT_GE(readers.back(), 0);
         },
         "refusing log file: {}/log.txt (not a regular file)"},
        {"folder_at_the_name", k_self, k_self,
         [](const std::string& folder) {
             ASSERT_EQ(::mkdir((folder + "/log.txt").c_str(), 0700), 0);
         },
         "refusing log file: {}/log.txt (not a regular file)"},
        {"link_to_a_file", k_self, k_self,
         [&](const std::string& folder) {
             plant_link(target + "/victim.txt", folder + "/log.txt");
         },
         "refusing log file: {}/log.txt (a symbolic link)"},
        {"link_to_a_folder", k_self, k_self,
         [&](const std::string& folder) { plant_link(target, folder + "/log.txt"); },
         "refusing log file: {}/log.txt (a symbolic link)"},
        {"linked_folder", k_self, k_self,
         [&](const std::string& folder) {
             ASSERT_EQ(::rmdir(folder.c_str()), 0);
             plant_link(target, folder);
         },
         "refusing log folder: {} (a symbolic link)"},
        {"file_at_the_folders_name", k_self, k_self,
         [](const std::string& folder) {
             ASSERT_EQ(::rmdir(folder.c_str()), 0);
             const int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         "refusing log folder: {} (not a folder)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if ((r.folder_owner != k_self || r.user != k_self) && ::geteuid() != 0) {
            continue;  // Making folders of another user needs root.
        }
        const std::string folder = root_ + "/" + r.name;
        const std::string own = root_ + "/run_" + r.name;
        make_folder(folder, r.folder_owner);
        make_folder(own, r.user == k_self ? ::geteuid() : r.user);
        if (r.plant) {
            r.plant(folder);
        }
        const std::string errors = in_child(
            root_,
            [&] {
                ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
                tirm::logger::get_instance(folder + "/log.txt", k_size, 5)
                    ->error("[tag][function][1]: the line");
            },
            r.user);
        // One line, naming the refused folder and the one written instead.
        std::string refusal = r.refusal;
        refusal.replace(refusal.find("{}"), 2, folder);
        EXPECT_EQ(errors.rfind("tirm logger: " + refusal, 0), 0u) << errors;
        const std::string where = "; logging to " + own + "/log.txt instead\n";
        EXPECT_EQ(errors.size() - errors.rfind(where), where.size()) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        struct stat st {};
        // Nothing arrives at the log's name, nor through a link.
        EXPECT_FALSE(::lstat((folder + "/log.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_NE(::access((target + "/victim.txt").c_str(), F_OK), 0);
        // The file written instead tells the refusal too, before the line.
        const std::vector<std::string> lines = lines_of(own + "/log.txt");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(std::vector<std::string>{loggers_message(lines[0])}, told_instead(errors));
        EXPECT_NE(lines[1].find("[tag][function][1]: the line"), std::string::npos) << lines[1];
    }
    for (const int reader : readers) {
        ::close(reader);
    }
}

TEST_F(logger_test, the_users_own_folder_gets_the_same_checks) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making folders of another user needs root";
    }
    const std::string folder = root_ + "/theirs";
    const std::string target = root_ + "/target";
    make_folder(folder, k_other);
    make_folder(target, ::geteuid());
    struct row {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* refusal;
    };
    const row rows[] = {
        {"link",
         [&](const std::string& own) { ASSERT_EQ(::symlink(target.c_str(), own.c_str()), 0); },
         "refusing log folder: {} (a symbolic link)"},
        {"foreign", [&](const std::string& own) { make_folder(own, k_other); },
         "refusing log folder owned by another user: {} ("},
        {"linked_file",
         [&](const std::string& own) {
             make_folder(own, ::geteuid());
             ASSERT_EQ(::symlink((target + "/victim.txt").c_str(), (own + "/log.txt").c_str()), 0);
         },
         "refusing log file: {}/log.txt (a symbolic link)"},
        {"writable",
         [&](const std::string& own) {
             make_folder(own, ::geteuid());
             ASSERT_EQ(::chmod(own.c_str(), 0757), 0);
         },
         "refusing log folder writable by another user: {} ("},
        {"fifo",
         [&](const std::string& own) {
             make_folder(own, ::geteuid());
             ASSERT_EQ(::mkfifo((own + "/log.txt").c_str(), 0666), 0);
         },
         "refusing log file: {}/log.txt (not a regular file)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string own = root_ + "/run_" + r.name;
        r.plant(own);
        const std::string errors = in_child(root_, [&] {
            ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
            tirm::logger::get_instance(folder + "/log.txt", k_size, 5)->error("must not arrive");
        });
        std::string refusal = r.refusal;
        refusal.replace(refusal.find("{}"), 2, own);
        EXPECT_EQ(
            errors.rfind("tirm logger: refusing log folder owned by another user: " + folder + " (",
                         0),
            0u)
            << errors;
        EXPECT_NE(errors.find("; nor into this user's own folder: " + refusal), std::string::npos)
            << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(::access((folder + "/log.txt").c_str(), F_OK), 0);
        EXPECT_NE(::access((target + "/log.txt").c_str(), F_OK), 0);
        EXPECT_NE(::access((target + "/victim.txt").c_str(), F_OK), 0);
    }
}

// A runtime folder in /tmp that another user made first: the line names it,
// its owner and why it is refused. The user is one of the test's own, so that
// the folder is the test's alone.
TEST_F(logger_test, a_runtime_folder_of_another_user_is_named_with_its_owner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const std::string folder = root_ + "/theirs";
    make_folder(folder, k_other);
    const uid_t user = 200000 + static_cast<uid_t>(::getpid() % 100000);
    const uid_t squatter = user + 100000;
    const std::string runtime = "/tmp/tirm-" + std::to_string(user);
    std::system(("rm -rf '" + runtime + "'").c_str());
    make_folder(runtime, squatter);
    const std::string errors = in_child(
        root_,
        [&] {
            ::unsetenv("XDG_RUNTIME_DIR");
            tirm::logger::get_instance(folder + "/log.txt", k_size, 5)->error("must not arrive");
        },
        user);
    EXPECT_EQ(errors, "tirm logger: refusing log folder owned by another user: " + folder +
                          " (Operation not permitted); nor into this user's own folder: refusing "
                          "runtime folder " +
                          runtime + ": owned by user " + std::to_string(squatter) +
                          ", not by this user (" + std::to_string(user) + ")\n");
    std::system(("rm -rf '" + runtime + "'").c_str());
}

TEST_F(logger_test, two_refused_folders_share_the_users_own_file_once) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making folders of another user needs root";
    }
    make_folder(root_ + "/first", k_other);
    make_folder(root_ + "/second", k_third);
    in_child(root_, [&] {
        tirm::logger::get_instance(root_ + "/first/log.txt", k_size, 5);
        tirm::logger::get_instance(root_ + "/second/log.txt", k_size, 5)->error("the line");
    });
    EXPECT_EQ(callers_lines(root_ + "/run/log.txt").size(), 1u);
}

TEST_F(logger_test, a_held_lock_never_holds_a_line_back) {
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // The lines reach the file's size half way: from then on a rotation is
    // due, which only a line that has the lock may do.
    constexpr std::uint64_t k_small = 8192;
    constexpr std::uint64_t k_files = 5;
    constexpr int k_lines = 200;
    struct row {
        const char* name;
        // What is locked, under the folder, by whom and how.
        const char* locked;
        uid_t holder;
        int operation;
    };
    // The log file is readable to others, as its user may make it. Another user
    // locks the folder (mode 0755) or the file; a process of this user's own
    // locks the file as a reader does, or holds it as a writer stopped in the
    // middle of a line.
    const row rows[] = {
        {"folder", "", k_other, LOCK_EX},
        {"readable_file", "/log.txt", k_other, LOCK_EX},
        {"own_reader", "/log.txt", k_self, LOCK_SH},
        {"own_writer", "/log.txt", k_self, LOCK_EX},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.holder != k_self && ::geteuid() != 0) {
            continue;  // Acting as another user needs root.
        }
        const std::string folder = root_ + "/" + r.name;
        const std::string path = folder + "/log.txt";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchmod(fd, 0644), 0);
        ::close(fd);
        const lock_holder holder(folder + r.locked, r.holder, r.operation);
        ASSERT_TRUE(holder.holds());
        // Within the children's time: a wait for the lock on every line would
        // take far longer.
        const std::string errors =
            in_child(root_, [&] { write_lines(path, k_small, k_files, 0, k_lines); });
        EXPECT_EQ(errors, "");
        EXPECT_EQ(kept_lines(folder, k_files).size(), static_cast<std::size_t>(k_lines));
    }
}

// A process of this user's own that keeps the log file locked and, every
// 50 ms, moves it away and holds the lock on a new one in its place: each line
// finds its file gone whenever its wait ends, and waits for the next one. A
// line still waits at most its one bounded wait in all, not one per file.
TEST_F(logger_test, a_holder_that_keeps_moving_the_file_costs_a_line_one_wait) {
    constexpr int k_lines = 8;
    const std::string folder = root_ + "/moving";
    const std::string path = folder + "/log.txt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    int release[2] = {-1, -1};
    int holding[2] = {-1, -1};
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(holding), 0);
    const pid_t mover = ::fork();
    ASSERT_GE(mover, 0);
    if (mover == 0) {
        ::close(release[1]);
        ::close(holding[0]);
        int held = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const char holds = 1;
        if (held < 0 || ::flock(held, LOCK_EX) != 0 || ::write(holding[1], &holds, 1) != 1) {
            ::_exit(2);
        }
        pollfd watch{release[0], POLLIN, 0};
        // The new file is made and locked under another name, and the old one
        // keeps a name of its own, before the new one takes the log's name: the
        // name is never empty, since a writer that found it so would make the
        // file itself, as it should.
        const std::string made = folder + "/next.txt";
        for (int moved = 0; ::poll(&watch, 1, 50) == 0; ++moved) {
            const std::string away = folder + "/moved." + std::to_string(moved) + ".txt";
            const int next = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (next < 0 || ::flock(next, LOCK_EX) != 0 ||
                ::link(path.c_str(), away.c_str()) != 0 ||
                ::rename(made.c_str(), path.c_str()) != 0) {
                ::_exit(3);
            }
            ::close(held);
            held = next;
        }
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(holding[1]);
    // The writer starts once the mover holds the file: a writer that came
    // first would make the file itself, and the mover could not.
    pollfd watch{holding[0], POLLIN, 0};
    char holds = 0;
    const bool held = ::poll(&watch, 1, k_child_time_ms) == 1 && ::read(holding[0], &holds, 1) == 1;
    ::close(holding[0]);
    // Within the children's time: a wait on every file a line finds would take
    // far longer.
    const std::string errors =
        held ? in_child(root_, [&] { write_lines(path, k_size, 5, 0, k_lines); }) : "";
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(mover, &status, 0), mover);
    ASSERT_TRUE(held) << "the mover does not hold the file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(errors, "");
    std::size_t arrived = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        arrived += lines_of(entry.path().string()).size();
    }
    EXPECT_EQ(arrived, static_cast<std::size_t>(k_lines));
}

// A cleaner of old folders removes the log's folder while the process logs,
// and something may take its name before the next line: that line makes the
// folder again under the checks of a first open, or gives way to this user's
// own folder after the one line on standard error of every refusal. No line
// is lost.
TEST_F(logger_test, a_removed_log_folder_is_made_again_or_given_way) {
    constexpr std::size_t k_lines = 3;
    const std::string target = root_ + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    struct row {
        const char* name;
        // What takes the removed folder's name before the next line, if anything.
        std::function<bool(const std::string&)> replace;
        // The refusal of what stands there, "{}" for the folder; "" when the
        // lines arrive in the folder made again.
        std::string refusal;
        bool needs_root;
        // The log path is relative, and the current folder changes before
        // the folder is removed: it is made again where it was.
        bool relative = false;
    };
    const row rows[] = {
        {"removed", nullptr, "", false},
        {"removed_after_a_change_of_the_current_folder", nullptr, "", false, true},
        {"made_again_by_another_user",
         [](const std::string& folder) {
             return ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), k_other, k_other) == 0;
         },
         "refusing log folder owned by another user: {} (Operation not permitted)", true},
        {"replaced_by_a_link",
         [&](const std::string& folder) { return ::symlink(target.c_str(), folder.c_str()) == 0; },
         "refusing log folder: {} (a symbolic link)", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.needs_root && ::geteuid() != 0) {
            continue;  // Making folders of another user needs root.
        }
        const std::string folder = root_ + "/" + r.name + "/lg";
        const std::string own = root_ + "/run_" + r.name;
        make_folder(own, ::geteuid());
        const std::string errors = in_child(root_, [&] {
            ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
            std::string path = folder + "/f.txt";
            if (r.relative) {
                if (::mkdir((root_ + "/" + r.name).c_str(), 0700) != 0 ||
                    ::chdir((root_ + "/" + r.name).c_str()) != 0) {
                    ::_exit(3);
                }
                path = "lg/f.txt";
            }
            spdlog::logger* lg = tirm::logger::get_instance(path, k_size, 5);
            lg->error("[tag][function][1]: before");
            if (r.relative && ::chdir(root_.c_str()) != 0) {
                ::_exit(3);
            }
            std::filesystem::remove_all(folder);
            if (r.replace && !r.replace(folder)) {
                ::_exit(3);
            }
            for (std::size_t i = 0; i < k_lines; ++i) {
                lg->error("[tag][function][1]: after {}", i);
            }
        });
        std::string expected;
        if (!r.refusal.empty()) {
            expected = "tirm logger: " + r.refusal + "; logging to " + own + "/f.txt instead\n";
            expected.replace(expected.find("{}"), 2, folder);
        }
        EXPECT_EQ(errors, expected);
        const std::string arrived = (r.refusal.empty() ? folder : own) + "/f.txt";
        // The file written instead tells the refusal, before the lines.
        EXPECT_EQ(loggers_messages(arrived), told_instead(errors));
        const std::vector<std::string> every = lines_of(arrived);
        EXPECT_TRUE(r.refusal.empty() || (!every.empty() && !loggers_message(every[0]).empty()));
        const std::vector<std::string> lines = callers_lines(arrived);
        EXPECT_EQ(lines.size(), k_lines) << arrived;
        EXPECT_TRUE(!lines.empty() &&
                    lines.back().find("after " + std::to_string(k_lines - 1)) != std::string::npos);
        struct stat st {};
        EXPECT_EQ(::lstat(folder.c_str(), &st), 0);
        if (r.refusal.empty()) {
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_NE(::access((root_ + "/lg").c_str(), F_OK), 0);
        } else {
            // Nothing arrives at the folder's name, nor through a link.
            EXPECT_NE(::access((folder + "/f.txt").c_str(), F_OK), 0);
        }
    }
}

TEST_F(logger_test, a_reopened_file_gets_the_checks_of_the_first_open) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making files of another user needs root";
    }
    constexpr std::size_t k_lines = 3;
    struct row {
        const char* name;
        uid_t folder_owner;
        uid_t own_owner;
        // Where the file is replaced: in the given folder, or in this user's
        // own after the given folder was refused at the start.
        bool in_own;
        // That folder's mode from then on.
        mode_t mode;
        // A link takes the file's name instead.
        bool link;
        // What the child writes to standard error, "{folder}" and "{own}" for
        // the two folders.
        const char* errors;
        std::size_t own_lines;
    };
    // After the first line the file is rotated away, as another process would,
    // and a file of another user that all may write, or a link to a file,
    // takes its name.
    const row rows[] = {
        {"folder_opened_to_others", k_self, k_self, false, 0777, false,
         "tirm logger: refusing log folder writable by another user: {folder} (Operation not "
         "permitted); logging to {own}/log.txt instead\n",
         k_lines},
        {"file_of_another_user", k_self, k_self, false, 0700, false,
         "tirm logger: refusing log file owned by another user: {folder}/log.txt (Operation not "
         "permitted); logging to {own}/log.txt instead\n",
         k_lines},
        {"own_folder_refused_too", k_self, k_other, false, 0700, false,
         "tirm logger: refusing log file owned by another user: {folder}/log.txt (Operation not "
         "permitted); nor into this user's own folder: refusing log folder owned by another "
         "user: {own} (Operation not permitted)\n",
         0},
        {"refused_in_own_folder", k_other, k_self, true, 0700, false,
         "tirm logger: refusing log folder owned by another user: {folder} (Operation not "
         "permitted); logging to {own}/log.txt instead\n"
         "tirm logger: refusing log file owned by another user: {own}/log.txt (Operation not "
         "permitted); dropping its lines from now on\n",
         0},
        {"link_at_the_name", k_self, k_self, false, 0700, true,
         "tirm logger: refusing log file: {folder}/log.txt (a symbolic link); logging to "
         "{own}/log.txt instead\n",
         k_lines},
    };
    const std::string victim = root_ + "/victim.txt";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = root_ + "/" + r.name;
        const std::string own = root_ + "/run_" + r.name;
        make_folder(folder, r.folder_owner == k_self ? ::geteuid() : r.folder_owner);
        make_folder(own, r.own_owner == k_self ? ::geteuid() : r.own_owner);
        const std::string changed = r.in_own ? own : folder;
        const std::string path = changed + "/log.txt";
        const std::string errors = in_child(root_, [&] {
            ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
            spdlog::logger* lg = tirm::logger::get_instance(folder + "/log.txt", k_size, 5);
            lg->error("[tag][function][1]: before");
            if (::chmod(changed.c_str(), r.mode) != 0 ||
                ::rename(path.c_str(), (changed + "/log.1.txt").c_str()) != 0) {
                ::_exit(3);
            }
            if (r.link) {
                if (::symlink(victim.c_str(), path.c_str()) != 0) {
                    ::_exit(3);
                }
            } else {
                const int planted = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (planted < 0 || ::fchown(planted, k_other, k_other) != 0 ||
                    ::fchmod(planted, 0666) != 0) {
                    ::_exit(3);
                }
                ::close(planted);
            }
            for (std::size_t i = 0; i < k_lines; ++i) {
                lg->error("[tag][function][1]: after {}", i);
            }
        });
        std::string expected = r.errors;
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"{folder}", folder}, {"{own}", own}}) {
            for (std::size_t at; (at = expected.find(name)) != std::string::npos;) {
                expected.replace(at, name.size(), value);
            }
        }
        // One line for a refusal, however many lines it turns away.
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(callers_lines(changed + "/log.1.txt").size(), 1u);
        EXPECT_EQ(size_of(path), 0u);
        EXPECT_NE(::access(victim.c_str(), F_OK), 0);
        EXPECT_EQ(callers_lines(own + "/log.txt").size(), r.own_lines);
        // Each refusal that gave way is told in the file written instead.
        std::vector<std::string> told = loggers_messages(own + "/log.1.txt");
        const std::vector<std::string> later = loggers_messages(own + "/log.txt");
        told.insert(told.end(), later.begin(), later.end());
        EXPECT_EQ(told, told_instead(errors));
    }
}

// A file that does not take a line whole: a full file system, a file size
// limit. Each line arrives whole or leaves nothing that a later line joins; the
// first line lost is told on standard error, and the first line that arrives
// once there is room again follows a line of the logger's own that counts the
// lines lost.

// Writes the text into the file at path in one write, opened with the given
// flags besides O_WRONLY (O_APPEND: to its end).
bool write_text(const std::string& path, const std::string& text, int flags = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// Mounts a tmpfs with the given options at folder, in a mount namespace of
// the calling process's own (in a user namespace too, mapped to the same user,
// for a user other than root, who may not make the first alone); "" or why it
// cannot.
std::string mount_tmpfs(const std::string& folder, const std::string& options) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("cannot make a user namespace: ") + std::strerror(errno);
        }
        const std::string user = std::to_string(uid) + " " + std::to_string(uid) + " 1";
        const std::string group = std::to_string(gid) + " " + std::to_string(gid) + " 1";
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", user) || !write_text("/proc/self/gid_map", group)) {
            return std::string("cannot map this user into a user namespace: ") +
                   std::strerror(errno);
        }
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    return "";
}

// A limit on the size of the files this process writes. The signal that a
// write past it sends (SIGXFSZ) keeps its default, which ends the process: the
// logger must never make such a write.
void limit_file_size(rlim_t size) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::min(size, limit.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(logger_test, a_full_file_keeps_its_lines_whole_and_counts_those_lost) {
    constexpr int k_lines = 800;
    constexpr int k_later = 10;
    constexpr std::uint64_t k_files = 5;
    constexpr rlim_t k_limit = 8192;
    constexpr const char* k_ballast = "/ballast";
    // What a writer that cannot fill its file tells on standard error first.
    constexpr const char* k_skipped = "skipped: ";
    struct row {
        const char* name;
        // In the writer, before its lines: keeps the file from taking them all
        // ("" or why it cannot); after them: makes room again.
        std::function<std::string(const std::string& mount)> fill;
        std::function<void(const std::string& mount)> make_room;
        std::uint64_t max_size;
        // Why the lines are lost, "{}" for the log file.
        const char* why;
        // Where the file stops taking bytes, when the test knows it (the file
        // size limit), or 0.
        std::uint64_t full_at = 0;
        // A process of this user's own reads the file under LOCK_SH all the
        // while: the lines are written without the lock.
        bool held = false;
    };
    const auto limited = [&](const std::string&) {
        limit_file_size(k_limit);
        return std::string();
    };
    const auto unlimited = [](const std::string&) { limit_file_size(RLIM_INFINITY); };
    // A small tmpfs, a ballast file taking part of its room (and an inode).
    const auto small_tmpfs = [&](const std::string& options) {
        return [&, options](const std::string& mount) {
            const std::string refused = mount_tmpfs(mount, options);
            const int fd = refused.empty() ? ::open((mount + k_ballast).c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL, 0600)
                                           : -1;
            const std::string ballast(16384, 'b');
            if (refused.empty() && (fd < 0 || ::write(fd, ballast.data(), ballast.size()) !=
                                                  static_cast<ssize_t>(ballast.size()))) {
                ::_exit(3);
            }
            ::close(fd);
            return refused;
        };
    };
    const auto drop_ballast = [&](const std::string& mount) {
        if (::unlink((mount + k_ballast).c_str()) != 0) {
            ::_exit(3);
        }
    };
    const row rows[] = {
        {"file_size_limit", limited, unlimited, k_size,
         "cannot write log file: {} (File too large)", k_limit},
        {"file_size_limit_lock_held", limited, unlimited, k_size,
         "cannot write log file: {} (File too large)", k_limit, true},
        {"full_file_system", small_tmpfs("size=64k,mode=0700"), drop_ballast, k_size,
         "cannot write log file: {} (No space left on device)"},
        // The root, the ballast, the log folder and the file: the file rotates
        // at 4 KiB, and a new one cannot be made in its place.
        {"no_inode_for_the_rotated_file", small_tmpfs("size=1m,nr_inodes=4,mode=0700"),
         drop_ballast, 4096, "cannot open log file: {} (No space left on device)"},
    };
    std::string skipped;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string mount = root_ + "/" + r.name;
        const std::string folder = mount + "/log";
        const std::string path = folder + "/log.txt";
        // What the writer's file system held, copied out of its namespace.
        const std::string kept = root_ + "/kept_" + r.name;
        ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
        std::optional<lock_holder> holder;
        if (r.held) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
            holder.emplace(path, k_self, LOCK_SH);
            ASSERT_TRUE(holder->holds());
        }
        const std::string errors = in_child(root_, [&] {
            const std::string refused = r.fill(mount);
            if (!refused.empty()) {
                std::fprintf(stderr, "%s%s", k_skipped, refused.c_str());
                return;
            }
            write_lines(path, r.max_size, k_files, 0, k_lines);
            r.make_room(mount);
            write_lines(path, r.max_size, k_files, 0, k_lines + k_later, k_lines);
            std::error_code ec;
            std::filesystem::copy(folder, kept, ec);
        });
        holder.reset();
        if (errors.rfind(k_skipped, 0) == 0) {
            skipped += std::string(r.name) + ": " + errors.substr(std::strlen(k_skipped)) + "; ";
            continue;
        }
        std::string why = r.why;
        why.replace(why.find("{}"), 2, path);
        EXPECT_EQ(errors, first_loss_told(why));
        const std::vector<std::string> lines = kept_lines(kept, k_files);
        std::size_t at = 0;
        // The lines numbered from first on, each whole on a line of its own.
        const auto whole_from = [&](int first) {
            int number = first;
            for (std::smatch m; at < lines.size() && std::regex_match(lines[at], m, k_layout) &&
                                m[4] == "[tag][function][1]: writer 0 line " +
                                            std::to_string(number) + " padded to some length";
                 ++at) {
                ++number;
            }
            return number - first;
        };
        const int arrived = whole_from(0);
        EXPECT_GT(arrived, 0);
        EXPECT_LT(arrived, k_lines);
        std::size_t filled = 0;
        for (std::size_t line = 0; line < at; ++line) {
            filled += lines[line].size() + 1;
        }
        // The file is never cut back: the line cut short where the file
        // stopped taking it ends there, with a newline in place of its last
        // byte, and nothing joins it. It is the start of the line numbered
        // arrived: the line before it but for its number and the digits of its
        // time. A limit inside a line cuts it.
        const bool cut = at < lines.size() && loggers_message(lines[at]).empty();
        EXPECT_TRUE(cut || r.full_at == 0 || filled == r.full_at);
        if (cut) {
            std::string next = lines[at - 1];
            const std::string number = " line " + std::to_string(arrived - 1) + " ";
            next.replace(next.find(number), number.size(),
                         " line " + std::to_string(arrived) + " ");
            const std::string& start = lines[at];
            EXPECT_TRUE(r.full_at == 0 || filled + start.size() + 1 == r.full_at) << start;
            ASSERT_LT(start.size(), next.size()) << start;
            for (std::size_t i = 0; i < start.size(); ++i) {
                const bool time_digit =
                    i < k_time_width && std::isdigit(start[i]) != 0 && std::isdigit(next[i]) != 0;
                ASSERT_TRUE(start[i] == next[i] || time_digit) << start << " at " << i;
            }
            ++at;
        }
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(loggers_message(lines[at]), lost_lines_counted(k_lines - arrived, why));
        ++at;
        EXPECT_EQ(whole_from(k_lines), k_later);
        EXPECT_EQ(at, lines.size()) << lines[std::min(at, lines.size() - 1)];
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// A system call of a traced child, at its entry or at its exit; the call and
// its arguments are the entry's at the exit too.
struct syscall_stop {
    bool entry = false;
    std::uint64_t call = 0;
    std::uint64_t args[6] = {};
    std::int64_t result = 0;
};

// Runs body in a child process that stops at the entry and at the exit of
// every system call it makes, and calls at_stop there, while the child waits;
// the child's process id goes to traced, when given.
// Gives back what went wrong, "" when the child ended with status 0. The
// caller bounds the time: it runs in a child of the test itself (in_child),
// which is killed when it hangs, and the traced child with it.
std::string traced_child(const std::function<void()>& body,
                         const std::function<void(const syscall_stop&)>& at_stop,
                         pid_t* traced = nullptr) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::string("cannot fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0) {
            ::_exit(2);
        }
        body();
        ::_exit(0);
    }
    if (traced != nullptr) {
        *traced = pid;
    }
    std::string wrong;
    syscall_stop stop;
    int status = 0;
    for (bool first = true; ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
         first = false) {
        int signal = 0;
        if (first) {
            // The child's own SIGSTOP, which it does not get.
            if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
                wrong = std::string("cannot trace a child: ") + std::strerror(errno);
                ::kill(pid, SIGKILL);
            }
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info) <= 0) {
                wrong = std::string("cannot read a traced call: ") + std::strerror(errno);
                ::kill(pid, SIGKILL);
            } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                stop.entry = true;
                stop.call = info.entry.nr;
                std::copy(std::begin(info.entry.args), std::end(info.entry.args), stop.args);
                at_stop(stop);
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                stop.entry = false;
                stop.result = info.exit.rval;
                at_stop(stop);
            }
        } else {
            signal = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    }
    if (wrong.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        wrong = "the traced child ended with status " + std::to_string(status);
    }
    return wrong;
}

// Writes the lines numbered 0 to lines - 1 into folder/log.txt at a file size
// limit of limit bytes, which cuts one of them, then the lines numbered lines
// to lines + later - 1 without the limit; standard error goes to folder.told.
void write_past_a_limit(const std::string& folder, rlim_t limit, int lines, int later) {
    const std::string told = folder + ".told";
    const int fd = ::open(told.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        ::_exit(2);
    }
    limit_file_size(limit);
    write_lines(folder + "/log.txt", k_size, 5, 0, lines);
    limit_file_size(RLIM_INFINITY);
    write_lines(folder + "/log.txt", k_size, 5, 0, lines + later, lines);
}

// The short write of a traced child: at the exit of a write that took part of
// what it was given.
bool is_short_write(const syscall_stop& stop) {
    return !stop.entry && stop.call == SYS_write && stop.result > 0 &&
           static_cast<std::uint64_t>(stop.result) < stop.args[2];
}

// A write of the traced child traced to the file at path (other writes may
// come first: the address sanitizer's runtime writes to a pipe of its own).
bool is_write_to(const syscall_stop& stop, pid_t traced, const std::string& path) {
    std::error_code ec;
    return stop.call == SYS_write &&
           std::filesystem::read_symlink(
               "/proc/" + std::to_string(traced) + "/fd/" + std::to_string(stop.args[0]), ec) ==
               path;
}

// The numbers of the lines of writer 0 (write_lines) in the file at path, in
// their order, and the lines that are neither those nor the logger's own.
std::vector<int> numbered_lines(const std::string& path, std::vector<std::string>* rest) {
    const std::regex numbered(
        R"(\[tag\]\[function\]\[1\]: writer 0 line (\d+) padded to some length)");
    std::vector<int> numbers;
    for (const std::string& line : lines_of(path)) {
        std::smatch layout;
        std::smatch m;
        const std::string message = std::regex_match(line, layout, k_layout) ? layout[4].str() : "";
        if (std::regex_match(message, m, numbered)) {
            numbers.push_back(std::stoi(m[1]));
        } else if (loggers_message(line).empty()) {
            rest->push_back(line);
        }
    }
    return numbers;
}

// Checks the log that write_past_a_limit(folder, limit, lines, later) leaves
// when its limit cut a line: the lines numbered 0 to arrived - 1 and the later
// ones, each whole, and the lines lost in between, told on standard error and
// counted in the file. Gives back the file's other lines: the start of the
// cut line, and what others appended after it.
std::vector<std::string> expect_whole_around_a_cut(const std::string& folder, int lines,
                                                   int later) {
    const std::string path = folder + "/log.txt";
    const std::string why = too_large(path);
    EXPECT_EQ(read_file(folder + ".told"), first_loss_told(why));
    std::vector<std::string> rest;
    const std::vector<int> numbers = numbered_lines(path, &rest);
    const int arrived = static_cast<int>(
        std::count_if(numbers.begin(), numbers.end(), [&](int n) { return n < lines; }));
    EXPECT_GT(arrived, 0);
    std::vector<int> expected(static_cast<std::size_t>(arrived));
    std::iota(expected.begin(), expected.end(), 0);
    for (int number = lines; number < lines + later; ++number) {
        expected.push_back(number);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(loggers_messages(path),
              std::vector<std::string>{lost_lines_counted(lines - arrived, why)});
    return rest;
}

// Another writer may append a whole line at any moment, whoever holds the
// lock: one whose wait for the lock ran out writes without it. A process whose
// line its file takes only the start of (at the process's file size limit),
// under the lock, is stopped at each system call it makes from that short
// write to the release of the lock, at one call a run, and the test appends a
// line there, as such a writer would: that line stays whole, once, the cut line
// joins nothing, and every line lost is told and counted.
TEST_F(logger_test, a_cut_line_takes_no_line_of_another_writer_with_it) {
    // A small limit: few lines, each stopped at every call, come before the cut.
    constexpr rlim_t k_limit = 1024;
    constexpr int k_lines = 20;
    constexpr int k_later = 3;
    const std::string other =
        "[2026-12-17 05:59:25.985][1][1][error][tag][function][1]: another writer's line";
    const auto folder_of = [&](int run) { return root_ + "/run_" + std::to_string(run); };
    // One run, in folder_of(run), in a child of the test that has its bound to
    // itself; gives back the count of the calls from the short write to the
    // release of the lock, 0 when the run failed.
    const auto one_run = [&](int run) {
        const std::string path = folder_of(run) + "/log.txt";
        const std::string told = in_child(root_, [&] {
            bool cut = false;
            bool released = false;
            int after = 0;
            bool appended = false;
            const std::string wrong =
                traced_child([&] { write_past_a_limit(folder_of(run), k_limit, k_lines, k_later); },
                             [&](const syscall_stop& stop) {
                                 cut = cut || is_short_write(stop);
                                 if (!stop.entry || !cut || released) {
                                     return;
                                 }
                                 if (++after == run) {
                                     appended = write_text(path, other + "\n", O_APPEND);
                                 }
                                 released = stop.call == SYS_flock && stop.args[1] == LOCK_UN;
                             });
            if (!wrong.empty() || !cut || !released || !appended) {
                std::fprintf(stderr,
                             "run %d: %s; cut short: %d, lock released: %d, line appended: %d", run,
                             wrong.c_str(), cut, released, appended);
                return;
            }
            std::fprintf(stderr, "%d", after);
        });
        const bool counted = !told.empty() && std::all_of(told.begin(), told.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        EXPECT_TRUE(counted) << told;
        return counted ? std::stoi(told) : 0;
    };
    // As many runs as the first one counts calls.
    const int calls = one_run(1);
    for (int run = 2; run <= calls; ++run) {
        one_run(run);
    }
    for (int run = 1; ::access(folder_of(run).c_str(), F_OK) == 0; ++run) {
        SCOPED_TRACE(run);
        // The start of the cut line, which ends on a line of its own, and the
        // other writer's line, whole, after it.
        const std::vector<std::string> rest =
            expect_whole_around_a_cut(folder_of(run), k_lines, k_later);
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(rest[1], other);
    }
}

// A line whose start the file took is written again whole: when the file has
// room by then (the test lifts the writer's file size limit as that write
// starts), the line arrives after its cut start, and no line is lost.
TEST_F(logger_test, a_cut_line_written_again_arrives_whole) {
    constexpr rlim_t k_limit = 4096;
    constexpr int k_lines = 60;
    constexpr int k_later = 3;
    const std::string folder = root_ + "/room";
    const auto run = [&] {
        bool cut = false;
        bool made_room = false;
        pid_t writer = 0;
        const std::string wrong = traced_child(
            [&] { write_past_a_limit(folder, k_limit, k_lines, k_later); },
            [&](const syscall_stop& stop) {
                if (!cut && is_short_write(stop)) {
                    cut = true;
                } else if (cut && !made_room && stop.entry &&
                           is_write_to(stop, writer, folder + "/log.txt")) {
                    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                    made_room = ::prlimit(writer, RLIMIT_FSIZE, &unlimited, nullptr) == 0;
                }
            },
            &writer);
        if (!wrong.empty() || !made_room) {
            std::fprintf(stderr, "%s; cut short: %d, room made: %d", wrong.c_str(), cut, made_room);
        }
    };
    EXPECT_EQ(in_child(root_, run), "");
    EXPECT_EQ(read_file(folder + ".told"), "");
    std::vector<std::string> rest;
    const std::vector<int> numbers = numbered_lines(folder + "/log.txt", &rest);
    std::vector<int> every(static_cast<std::size_t>(k_lines + k_later));
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(numbers, every);
    EXPECT_EQ(rest.size(), 1u);
    EXPECT_EQ(loggers_messages(folder + "/log.txt"), std::vector<std::string>{});
}

// Another writer may append a line at any moment, also between a writer's
// look at its file and its write: one whose wait for the lock ran out writes
// without it. A line whose write then starts past the process's file size
// limit fails and is lost as too large; the write raises no SIGXFSZ, which
// would end the process. The writer is stopped as the write of its first line
// starts, and the test appends a line there that takes the file 400 bytes past
// the limit. A SIGXFSZ that the program blocks stays blocked, and one it had
// pending stays pending. Standard error may be a file at the limit too: the
// line there is lost the same way.
TEST_F(logger_test, a_line_past_the_file_size_limit_raises_no_signal) {
    constexpr rlim_t k_limit = 1024;
    constexpr int k_lines = 3;
    constexpr int k_later = 3;
    std::string other =
        "[2026-12-17 05:59:25.985][1][1][error][tag][function][1]: another writer's line ";
    other.resize(k_limit + 400 - 1, '.');
    struct row {
        const char* name;
        // Before its lines the writer blocks SIGXFSZ, and raises one.
        bool blocked;
        bool pending;
        // What standard error's file holds before the lines.
        std::string told_before;
    };
    const row rows[] = {
        {"unblocked", false, false, ""},
        {"blocked", true, false, ""},
        {"blocked_and_pending", true, true, ""},
        {"standard_error_at_the_limit", false, false, std::string(k_limit, '.')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = root_ + "/" + r.name;
        const std::string path = folder + "/log.txt";
        {
            std::ofstream told(folder + ".told");
            told << r.told_before;
        }
        const auto writer = [&] {
            sigset_t file_size;
            ::sigemptyset(&file_size);
            ::sigaddset(&file_size, SIGXFSZ);
            if ((r.blocked && ::pthread_sigmask(SIG_BLOCK, &file_size, nullptr) != 0) ||
                (r.pending && ::raise(SIGXFSZ) != 0)) {
                ::_exit(2);
            }
            write_past_a_limit(folder, k_limit, k_lines, k_later);
            sigset_t mask;
            sigset_t pending;
            if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || ::sigpending(&pending) != 0 ||
                (::sigismember(&mask, SIGXFSZ) == 1) != r.blocked) {
                ::_exit(4);
            }
            if ((::sigismember(&pending, SIGXFSZ) == 1) != r.pending) {
                ::_exit(5);
            }
        };
        const std::string errors = in_child(root_, [&] {
            bool writing = false;
            bool appended = false;
            pid_t traced = 0;
            const std::string wrong = traced_child(
                writer,
                [&](const syscall_stop& stop) {
                    if (!writing && stop.entry && is_write_to(stop, traced, path)) {
                        writing = true;
                        appended = write_text(path, other + "\n", O_APPEND);
                    }
                },
                &traced);
            if (!wrong.empty() || !appended) {
                std::fprintf(stderr, "%s; line appended: %d", wrong.c_str(), appended);
            }
        });
        EXPECT_EQ(errors, "") << "status 4: SIGXFSZ blocked or unblocked, 5: pending or taken";
        const std::string why = too_large(path);
        EXPECT_EQ(read_file(folder + ".told"),
                  !r.told_before.empty() ? r.told_before : first_loss_told(why));
        std::vector<std::string> rest;
        std::vector<int> later(static_cast<std::size_t>(k_later));
        std::iota(later.begin(), later.end(), k_lines);
        EXPECT_EQ(numbered_lines(path, &rest), later);
        EXPECT_EQ(rest, std::vector<std::string>{other});
        EXPECT_EQ(loggers_messages(path),
                  std::vector<std::string>{lost_lines_counted(k_lines, why)});
    }
}

// Makes a child as maker does, in a child of the test: one with one thread,
// when the maker runs no fork handlers.
pid_t make_child(const tirm::test::child_maker& maker) {
    if (!maker.runs_fork_handlers && !tirm::test::has_one_thread()) {
        std::fprintf(stderr, "a child made by %s of a process with threads", maker.what);
        ::_exit(4);
    }
    return maker.make();
}

// A child made without exec inherits its parent's log file open, and shares
// its open file description: its offset, its flags and its lock. Before its
// first line the child opens a file of its own, also one made without fork
// handlers. The parent's line is cut short at its file size limit, and the
// parent stopped there, before it ends the cut line with a newline at its
// offset; meanwhile the child writes a line. The parent's offset stays at the
// end of its own write, the cut line ends there, and the child's line stands
// whole on a line of its own.
TEST_F(logger_test, a_child_writes_through_a_file_of_its_own) {
    constexpr rlim_t k_limit = 1024;
    constexpr int k_lines = 20;
    constexpr int k_later = 3;
    const std::string childs_line = "[tag][function][1]: the child's line";
    for (const tirm::test::child_maker& r : tirm::test::usable_child_makers()) {
        SCOPED_TRACE(r.what);
        const std::string folder = root_ + "/" + r.what;
        const std::string path = folder + "/log.txt";
        const std::string errors = in_child(root_, [&] {
            // The child writes its line once go has a byte, and then one to done.
            int go[2] = {-1, -1};
            int done[2] = {-1, -1};
            if (::pipe(go) != 0 || ::pipe(done) != 0) {
                ::_exit(2);
            }
            const auto parent = [&] {
                // The file is open from here on.
                tirm::logger::get_instance(path, k_size, 5);
                const pid_t child = make_child(r);
                if (child == 0) {
                    char byte = 0;
                    if (::read(go[0], &byte, 1) != 1) {
                        ::_exit(2);
                    }
                    tirm::logger::get_instance(path, k_size, 5)->error(childs_line);
                    ::_exit(::write(done[1], &byte, 1) == 1 ? 0 : 2);
                }
                write_past_a_limit(folder, k_limit, k_lines, k_later);
                int status = 0;
                if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
                    ::_exit(3);
                }
            };
            pid_t traced = 0;
            bool cut = false;
            std::string offset;
            const std::string wrong = traced_child(
                parent,
                [&](const syscall_stop& stop) {
                    if (cut || !is_short_write(stop)) {
                        return;
                    }
                    cut = true;
                    char byte = 1;
                    pollfd watch{done[0], POLLIN, 0};
                    if (::write(go[1], &byte, 1) == 1 &&
                        ::poll(&watch, 1, k_grandchild_time_ms) == 1 &&
                        ::read(done[0], &byte, 1) == 1) {
                        std::ifstream info("/proc/" + std::to_string(traced) + "/fdinfo/" +
                                           std::to_string(stop.args[0]));
                        std::getline(info, offset);
                    }
                },
                &traced);
            if (!wrong.empty() || offset != "pos:\t" + std::to_string(k_limit)) {
                std::fprintf(stderr,
                             "%s; cut short: %d, the parent's offset after the child's line: %s",
                             wrong.c_str(), cut, offset.c_str());
            }
        });
        EXPECT_EQ(errors, "");
        // The start of the cut line, on a line of its own, and the child's
        // line after it.
        const std::vector<std::string> rest = expect_whole_around_a_cut(folder, k_lines, k_later);
        std::smatch m;
        EXPECT_TRUE(rest.size() == 2 && std::regex_match(rest[1], m, k_layout) &&
                    m[4] == childs_line)
            << ::testing::PrintToString(rest);
    }
}

// A child that has not logged yet keeps its parent's file open, and with it
// the open file description that holds the parent's lock: a child made
// without fork handlers leaves it only at its first line. The parent releases
// the lock on a file before it closes it, so that the file it rotated away is
// not left locked for as long as such a child lives.
TEST_F(logger_test, a_child_that_has_not_logged_keeps_no_lock_of_its_parents) {
    constexpr std::uint64_t k_small = 1024;
    constexpr std::uint64_t k_files = 5;
    constexpr int k_lines = 15;
    for (const tirm::test::child_maker& r : tirm::test::usable_child_makers()) {
        SCOPED_TRACE(r.what);
        const std::string folder = root_ + "/" + r.what;
        const std::string errors = in_child(root_, [&] {
            // The child lives until the write end of go closes.
            int go[2] = {-1, -1};
            if (::pipe(go) != 0) {
                ::_exit(2);
            }
            tirm::logger::get_instance(folder + "/log.txt", k_small, k_files);
            const pid_t child = make_child(r);
            if (child == 0) {
                char byte = 0;
                ::close(go[1]);
                ::_exit(::read(go[0], &byte, 1) == 0 ? 0 : 2);
            }
            ::close(go[0]);
            write_lines(folder + "/log.txt", k_small, k_files, 0, k_lines);
            std::string locked;
            for (std::uint64_t index = 1; index < k_files; ++index) {
                const std::string rotated = folder + "/log." + std::to_string(index) + ".txt";
                const int fd = ::open(rotated.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    locked += rotated + " is locked; ";
                }
                if (index == 1 && fd < 0) {
                    locked += "nothing rotated; ";
                }
                ::close(fd);
            }
            ::close(go[1]);
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
                ::_exit(3);
            }
            std::fputs(locked.c_str(), stderr);
        });
        EXPECT_EQ(errors, "");
    }
}

// Each process tells standard error of the first line it loses: a child of one
// that told its own first loss tells its own, whether it was made with fork(),
// which runs the logger's fork handlers, or without them.
TEST_F(logger_test, a_child_tells_its_own_first_lost_line) {
    constexpr rlim_t k_limit = 1024;
    constexpr int k_lines = 20;
    for (const tirm::test::child_maker& r : tirm::test::usable_child_makers()) {
        SCOPED_TRACE(r.what);
        const std::string path = root_ + "/" + r.what + "/log.txt";
        const std::string errors = in_child(root_, [&] {
            limit_file_size(k_limit);
            write_lines(path, k_size, 5, 0, k_lines);
            const pid_t child = make_child(r);
            if (child == 0) {
                write_lines(path, k_size, 5, 1, k_lines);
                ::_exit(0);
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
                ::_exit(3);
            }
        });
        const std::string told = first_loss_told(too_large(path));
        EXPECT_EQ(errors, told + told);
    }
}

TEST(logger_levels, numbers_map_onto_levels_and_clamp) {
    EXPECT_EQ(tirm::logger::get_level(-3), spdlog::level::trace);
    EXPECT_EQ(tirm::logger::get_level(1), spdlog::level::debug);
    EXPECT_EQ(tirm::logger::get_level(2), spdlog::level::info);
    EXPECT_EQ(tirm::logger::get_level(5), spdlog::level::critical);
    EXPECT_EQ(tirm::logger::get_level(42), spdlog::level::off);
}

}  // namespace
