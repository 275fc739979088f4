// tirm-smi run as a process against two simulated cards: the status table,
// every command, the exit statuses of the command line, a second instance and
// SIGINT.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "text_lines.h"
#include "tirm/test/sanitizers.h"

// This has to stand outside the unnamed namespace. Declared inside, it would name a different
// variable with internal linkage, not the one of the C library.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tirm::smi::test::lines_of;
using clock_type = std::chrono::steady_clock;

// No run of the tool takes this long; one that does is ended.
constexpr auto k_run_limit = std::chrono::seconds(60);

// A tool that could not be started keeps the default status, which differs from every real exit
// status, so a check for 0 or 1 fails as it should.
struct result {
    int status = -1;  // exit status, or -1 when the tool did not exit by itself
    std::string out;
    std::string err;
};

// The tool running in a folder of its own, with its standard streams on pipes.
class tool {
  public:
    // Builds the arguments and the environment, then starts the tool and keeps the parent's ends
    // of the three pipes. When a pipe or the fork fails, the failure is recorded and pid_ stays
    // negative, which finish() and the destructor take as nothing to wait for.
    tool(const std::vector<std::string>& args, const fs::path& folder,
         const std::map<std::string, std::string>& env) {
        int in[2];
        int out[2];
        int err[2];
        // The copies made by dup2 in the child lose the close-on-exec flag, so only streams 0, 1
        // and 2 reach the tool. Without the flag the tool would hold the write end of its own
        // input and never see it end, and a second tool started meanwhile would inherit the pipes
        // of the first.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        std::vector<std::string> words = {TIRM_SMI_PATH};
        words.insert(words.end(), args.begin(), args.end());
        // Merging by key gives each variable one entry. Simply appending the test's values could
        // leave two entries of one name, and which of them counts would depend on the reader.
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::size_t eq = entry.find('=');
            // An entry without "=" becomes a key with an empty value, since the search result then
            // covers the whole text.
            all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        for (const auto& [key, value] : env) {
            all[key] = value;
        }
        std::vector<std::string> entries;
        for (const auto& [key, value] : all) {
            entries.push_back(key + "=" + value);
        }
        // The pointers lead into words and entries, so neither vector may change from here on.
        // Both pointer lists end with a null, as execve demands.
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : entries) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // Everything that allocates memory is done by now. When a process with several threads
        // forks, the child may rely only on async-signal-safe calls until it runs another program,
        // as a lock held by another thread would stay held forever.
        pid_ = ::fork();
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return;
        }
        // The child leaves through _exit, so buffers copied from the test process are not flushed
        // a second time. Status 126 means that the folder could not be entered and 127 that the
        // tool could not be run.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The tool writes its logs to the current folder by default, so this keeps them inside
            // the folder of the test.
            if (::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends were closed just before. If the parent kept a write end open, reading
        // would never reach the end of the stream, even after the tool had exited.
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        // One limit for the whole run, not for each read, so a tool that keeps printing is stopped
        // as well.
        deadline_ = clock_type::now() + k_run_limit;
    }

    // Ends a tool that was never finished, for example when an assertion left the test early.
    // After finish() the process number may belong to another process, so reaped_ prevents a kill.
    ~tool() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    pid_t pid() const { return pid_; }

    // The text goes out in one write, and a partial write is reported, not continued, so this
    // suits short answers. A failed assertion leaves only this method; the calling test goes on.
    void write_input(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        ::close(in_);
        // Marks the stream as closed, so the destructor does not close a number that may have been
        // given to another file by then.
        in_ = -1;
    }

    // Reads the output until it holds `text`; false when the tool ends or the
    // time runs out first.
    bool wait_for_output(const std::string& text) {
        // Searches all output so far, so a text split between two reads is found, and one that has
        // already arrived needs no further read.
        while (got_.out.find(text) == std::string::npos) {
            if (!read_some()) {
                return false;
            }
        }
        return true;
    }

    // Reads everything until the tool closes its streams, then reaps it.
    result finish() {
        if (pid_ <= 0) {
            return got_;
        }
        // A tool waiting for an answer now sees the end of its input. Otherwise it would wait for
        // the test while the test waits for it, until the time is up.
        close_input();
        // The streams are emptied before waiting for the exit. A tool with more output than a pipe
        // holds would block in its write and never end.
        while (read_some()) {
        }
        // Reading may have stopped because the time ran out, with the tool still alive. Without
        // the kill the wait below would have no limit.
        if (clock_type::now() >= deadline_) {
            ::kill(pid_, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        // A tool ended by a signal gives -1, the kill above included, so it cannot be mistaken for
        // one that chose its exit status.
        got_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return got_;
    }

  private:
    // One read of whatever is ready; false once both streams are closed or the
    // time is up.
    bool read_some() {
        // poll skips negative descriptors and reports no events for them, so a closed stream can
        // keep its place while the other is still read.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock_type::now());
        if ((out_ < 0 && err_ < 0) || left.count() <= 0) {
            return false;
        }
        // A time-out gives 0 and an error -1, and either one ends the reading.
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            // A reference, so that closing the stream below also marks the member as closed.
            int& fd = i == 0 ? out_ : err_;
            // Any event counts, not only POLLIN. When the tool closes a pipe, poll may report a
            // hang-up alone, and the read is needed to find the end of the stream.
            if (fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            // 0 is the end of the stream and a negative value an error; both retire it. The other
            // stream goes on.
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (i == 0 ? got_.out : got_.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    // In each of the three, -1 stands for a stream that is not open.
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    clock_type::time_point deadline_;
    // Grows across wait_for_output() and finish(), so the final result also holds what was read
    // while waiting.
    result got_;
};

// The tool's error line, whatever its time.
std::regex error_line(const std::string& function, const std::string& message) {
    // Function and message go into the pattern as they are, so characters such as dots or
    // parentheses in them act as pattern syntax and need escaping. The line break is part of the
    // pattern: a full match means exactly one error line and nothing else.
    return std::regex(
        "\\[[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\]\\[E\\]\\[smi\\]\\[" +
        function + "\\]\\[[0-9]{4}\\]: " + message + "\n");
}

// Gives each test its own folder and environment with two simulated cards. A test may change env_
// before run(), and the change ends with that test, since the fixture is built anew for the next.
class smi_tool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test name keep test processes running side by side out of
        // each other's folders.
        folder_ = fs::path(::testing::TempDir()) /
                  ("tirm_smi_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same number may have left behind.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "run");
        env_ = {{"TIRM_SIM_CARDS", "2"}, {"XDG_RUNTIME_DIR", (folder_ / "run").string()}};
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts the tool, hands it the input and collects everything. With an empty input nothing is
    // written, and the tool meets the end of its input at once when it asks.
    result run(const std::vector<std::string>& args, const std::string& input = "") {
        tool t(args, folder_, env_);
        if (!input.empty()) {
            t.write_input(input);
        }
        return t.finish();
    }

    fs::path folder_;
    std::map<std::string, std::string> env_;
};

TEST_F(smi_tool, status_table_of_every_card) {
    // An index without a command does not narrow the table: both forms must list both cards.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-d", "1"}}) {
        const result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 17u) << r.out;
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.empty() || line.size() == 98) << line;
        }
        EXPECT_EQ(lines[1],
                  "| TIRM-SMI  V3.10.2                                                   "
                  "           Driver  V3.10.2 |");
        // The captured digit is the card index, checked against the row below. The memory in use
        // varies between runs, so only its place is fixed; the total of 2048 MiB is the 2097152 kB
        // that the info command shows.
        const std::regex first(
            "\\|    ([01])  TM310N                    V3\\.10\\.2 \\| 0000:1[12]:00\\.0 \\|     "
            "       *[0-9]+ MiB /     2048 MiB \\|");
        // Temperatures from 30 to 69 and a processor share of up to three digits are accepted. The
        // 256 MiB match the 262144 KiB of the info command, as 262144 / 1024 = 256.
        const std::regex second(
            "\\|   --   [3-6][0-9]C                      -- / -- \\| [0-9]{1,3}% *0% \\|      "
            "            0 MiB /      256 MiB \\|");
        // Each card takes two lines followed by a separator, so the second card starts three lines
        // after the first.
        for (std::size_t row : {6, 9}) {
            std::smatch card;
            EXPECT_TRUE(std::regex_match(lines[row], card, first)) << lines[row];
            EXPECT_EQ(card[1], row == 6 ? "0" : "1");
            EXPECT_TRUE(std::regex_match(lines[row + 1], second)) << lines[row + 1];
        }
        // The pattern accepts either bus address in either row, so the right one for each card is
        // checked here.
        EXPECT_NE(lines[6].find("0000:11:00.0"), std::string::npos);
        EXPECT_NE(lines[9].find("0000:12:00.0"), std::string::npos);
        // The tool is the only process using the cards: no process line, no
        // closing border.
        EXPECT_EQ(lines[14],
                  "| Processes:                                                        "
                  "                             |");
        EXPECT_EQ(lines.back(), "|" + std::string(96, '=') + "|");
    }
}

// The index counts from 0 but the printed device ID from 1, so "-d 1" shows device 2 and no index
// shows device 1.
TEST_F(smi_tool, info_prints_one_block_per_flag) {
    struct {
        std::vector<std::string> args;
        // Each pattern must match its whole line, so parentheses and dots are escaped. The empty
        // one at the end stands for the blank line that closes a block.
        std::vector<std::string> patterns;  // the block's lines
    } const cases[] = {
        {{"info", "--temp"},
         {"Device ID           : 1 \\(0x1\\)", "temperature         : [3-6][0-9]{4}", ""}},
        {{"info", "--temp", "-d", "1"},
         {"Device ID           : 2 \\(0x2\\)", "temperature         : [3-6][0-9]{4}", ""}},
        {{"info", "--mem"},
         {"Device ID           : 1 \\(0x1\\)", "MemTotal            :  2097152 kB",
          "MemFree             :  [ 0-9]{7} kB", "MemAvailable        :  [ 0-9]{7} kB",
          "Buffers             :     8192 kB", "Cached              :    65536 kB",
          "SwapTotal           :        0 kB", "SwapFree            :        0 kB", ""}},
        {{"info", "--cmm"},
         {"Device ID           : 1 \\(0x1\\)", "CMM Total           :   262144 KiB",
          "CMM Used            :        0 KiB", "CMM Remain          :   262144 kiB", ""}},
        {{"info", "--cpu"},
         {"Device ID           : 1 \\(0x1\\)", "CPU Usage \\(%\\)       : [0-9]+\\.[0-9]{2}%",
          "CPU                 : [ 0-9.]+% usr [ 0-9.]+% sys  0\\.0% nic [ 0-9.]+% idle .*",
          "Load average        : [0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} "
          "[0-9]+/[0-9]+ [0-9]+",
          ""}},
        {{"info", "--npu", "--device=1"},
         {"Device ID           : 2 \\(0x2\\)",
          "engine version      : simulated npu engine 1\\.0\\.0", "0                   : 0%",
          "1                   : 0%", "2                   : 0%", ""}},
    };
    for (const auto& c : cases) {
        const result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        const std::vector<std::string> lines = lines_of(r.out);
        // Stops the test when the counts differ, because the loop below takes a pattern for every
        // printed line.
        ASSERT_EQ(lines.size(), c.patterns.size()) << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.patterns[i])))
                << c.args[1] << ": " << lines[i];
        }
    }
}

// The option may stand before or after the command, in its short or long form, with the value
// joined or separate. Device 2 in the output shows that the value 1 arrived.
TEST_F(smi_tool, the_index_is_read_in_every_form) {
    for (const auto& args : {std::vector<std::string>{"-d1", "info", "--temp"},
                             std::vector<std::string>{"--device", "1", "info", "--temp"},
                             std::vector<std::string>{"info", "--temp", "--device=1"},
                             std::vector<std::string>{"info", "-d", "1", "--temp"}}) {
        const result r = run(args);
        EXPECT_EQ(r.status, 0);
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // output begins.
        EXPECT_EQ(r.out.rfind("Device ID           : 2 (0x2)\n", 0), 0u) << r.out;
    }
}

// A refused command line exits with 1 and writes only to standard error. The groups take exactly
// one flag, so none and two are both refused. A mask must be a number to its last character, and
// no sign may follow "0x". Asking for help after a command is refused too.
TEST_F(smi_tool, command_line_exit_statuses) {
    struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // null: any message
    } const cases[] = {
        {{"info"}, 1, "Group validation failed somewhere!\n"},
        {{"info", "--temp", "--mem"}, 1, "Group validation failed somewhere!\n"},
        {{"proc"}, 1, "Group validation failed somewhere!\n"},
        {{"proc", "--vdec", "--ive"}, 1, "Group validation failed somewhere!\n"},
        {{"set"}, 1, "Group validation failed somewhere!\n"},
        {{"set", "--freq", "1300000"}, 1, nullptr},
        {{"set", "--freq", "fast"}, 1, nullptr},
        {{"sh"}, 1, nullptr},
        {{"log", "-t", "0x"}, 1, "Argument 'mask' received invalid value type '0x'\n"},
        {{"log", "-t", "0x2g"}, 1, "Argument 'mask' received invalid value type '0x2g'\n"},
        {{"log", "-t", "0x-20"}, 1, "Argument 'mask' received invalid value type '0x-20'\n"},
        {{"log", "-t", "32k"}, 1, "Argument 'mask' received invalid value type '32k'\n"},
        {{"-d", "x"}, 1, nullptr},
        {{"--bogus"}, 1, nullptr},
        {{"info", "--temp", "proc"}, 1, nullptr},
        {{"info", "-h"}, 1, nullptr},
    };
    for (const auto& c : cases) {
        const result r = run(c.args);
        // Joins the words so that a failed check names the command line it belongs to.
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.out, "") << line;
        if (c.err != nullptr) {
            EXPECT_EQ(r.err, c.err) << line;
        } else {
            EXPECT_FALSE(r.err.empty()) << line;
        }
    }
}

// Unlike a bad command line, this exits with 0 and reports on standard output. The error line must
// be the whole output, so the command printed nothing.
TEST_F(smi_tool, an_index_beyond_the_cards_runs_nothing) {
    const std::regex index_refused = error_line(
        "device_manager::set_devices", "device index 5 is out of connected devices number 2");
    for (const auto& args : {std::vector<std::string>{"info", "--temp", "-d", "5"},
                             std::vector<std::string>{"-d", "5", "sh", "cat", "/proc/meminfo"}}) {
        const result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_match(r.out, index_refused)) << r.out;
    }
}

TEST_F(smi_tool, help_and_version) {
    const result help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage:", 0), 0u) << help.out;
    // The parts are looked for one by one, so the layout between them may change without breaking
    // the test.
    for (const char* part : {"tirm-smi System Management Interface V3.10.2", "Commands", "info",
                             "--temp", "Show SoC temperature", "cat /proc/tm_proc/link_table",
                             "Set CPU frequency in MHz. One of: ", "1400000",
                             "value of blow:", "Card index [0, connected cards number - 1]",
                             "Show tirm-smi version", "Show this help menu"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // The first number after the month allows a blank, because a day below 10 is padded with a
    // space.
    const std::regex banner(
        "TIRM-SMI V3\\.10\\.2 BUILD: [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    const result version = run({"-v"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, banner)) << version.out;
    // The version, then the command on the same line.
    const result both = run({"-v", "info", "--temp"});
    EXPECT_EQ(both.status, 0);
    // Points just past the first line break. If there is none, the sum wraps to 0, the first part
    // is empty and the banner check fails.
    const std::size_t end = both.out.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(both.out.substr(0, end), banner)) << both.out;
    // 30 is the length of the expected line with its line break, so only that much is compared and
    // the temperature after it is left out.
    EXPECT_EQ(both.out.compare(end, 30, "Device ID           : 1 (0x1)\n"), 0) << both.out;
}

TEST_F(smi_tool, proc_prints_the_card_files) {
    const std::map<std::string, std::string> files = {
        {"--vdec", "decoder groups in use: 0\n"},
        {"--venc", "encoder channels in use: 0\n"},
        {"--jenc", "JPEG encoder channels in use: 0\n"},
        {"--ivps", "image processing groups in use: 0\n"},
        {"--rgn", "regions in use: 0\n"},
        {"--ive", "vision operator tasks in use: 0\n"},
        {"--pool", "block pools in use: 0\n"},
        {"--link", "module links in use: 0\n"},
        {"--cmm",
         "partition 0: length=262144KB, name=\"cmm\"\nhost allocations: count=0, length=0KB\n"
         "total size=262144KB,used=0KB(0%),remain=262144KB\n"},
    };
    // Each flag needs a run of its own, since the command refuses two at once. The output must
    // equal the text exactly, with no heading or extra line break.
    for (const auto& [flag, text] : files) {
        const result r = run({"proc", flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, text) << flag;
    }
}

TEST_F(smi_tool, set_sends_the_frequency) {
    const result r = run({"set", "--freq", "1400000", "-d", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "set cpu frequency 1400000 to device 2 succeed.\n\n");
    // The short option with its value joined on, and no index, so the frequency goes to device 1.
    const result joined = run({"set", "-f1200000"});
    EXPECT_EQ(joined.out, "set cpu frequency 1200000 to device 1 succeed.\n\n");
}

TEST_F(smi_tool, log_writes_the_card_logs_into_the_folder) {
    // Folders that do not exist yet are made.
    const result r = run({"log", "-o", (folder_ / "out" / "logs").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(folder_ / "out" / "logs")) {
        written.push_back(entry.path());
    }
    // Stops here unless there is exactly one file, as its name is used again below for the link.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().string().rfind("dev1_", 0), 0u) << written[0];
    EXPECT_GT(fs::file_size(written[0]), 0u);

    // The default folder is the current one; -t selects by mask, in decimal or
    // in hexadecimal as the help lists its bits.
    const result here = run({"log", "-t", "32", "-d", "1"});
    EXPECT_EQ(here.status, 0);
    EXPECT_EQ(here.out, "");
    bool found = false;
    // The folder also holds "run" and "out", so the file is looked for by the beginning of its
    // name and the entries are not counted.
    for (const auto& entry : fs::directory_iterator(folder_)) {
        found = found || entry.path().filename().string().rfind("dev2_", 0) == 0;
    }
    EXPECT_TRUE(found);
    // 0x20 is 2 * 16 = 32, the same mask as in the run before.
    const result hex = run({"log", "-t", "0x20", "-o", (folder_ / "hex").string()});
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(hex.out, "");
    EXPECT_EQ(hex.err, "");
    // Counts the entries by walking to the end iterator; one device gives one file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "hex"), fs::directory_iterator()), 1);

    // A file in the way of the folder, and a file name taken by a link, are
    // reported: nothing is written.
    std::ofstream(folder_ / "plain") << "kept";
    const result blocked = run({"log", "-o", (folder_ / "plain").string()});
    EXPECT_EQ(blocked.status, 0);
    EXPECT_TRUE(std::regex_match(
        blocked.out,
        error_line("tirm_smi_dump_device_log", "dump log from device 1 fail, ret = 0x80300881")))
        << blocked.out;
    // The four bytes of "kept" are still there, so the file was neither emptied nor added to.
    EXPECT_EQ(fs::file_size(folder_ / "plain"), 4u);
    fs::create_directories(folder_ / "linked");
    // The link takes the name of the first log, which works because the tool gives the same name
    // again. Writing through it would change "plain", whose size is checked once more at the end.
    fs::create_symlink(folder_ / "plain", folder_ / "linked" / written[0].filename());
    const result linked = run({"log", "-o", (folder_ / "linked").string()});
    EXPECT_TRUE(std::regex_match(
        linked.out,
        error_line("tirm_smi_dump_device_log", "dump log from device 1 fail, ret = 0x80300881")))
        << linked.out;
    EXPECT_EQ(fs::file_size(folder_ / "plain"), 4u);
}

// The card's text already ends with a line break and the tool adds one, hence the two. A command
// the card refuses still leaves the exit status at 0, and its error line goes to standard output.
TEST_F(smi_tool, sh_runs_a_command_on_the_card) {
    const result r = run({"sh", "cat", "/proc/tm_proc/version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "TIRM simulated card firmware V3.10.2\n\n");
    // A command without output still prints its line break.
    const result empty = run(
        {"sh", "echo", "1700000", ">", "/sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed"});
    EXPECT_EQ(empty.out, "\n");
    // A dashed word reaches the card behind the terminator; the card knows no
    // such command.
    const result dashed = run({"sh", "ls", "--", "-l"});
    EXPECT_EQ(dashed.status, 0);
    EXPECT_TRUE(std::regex_match(dashed.out,
                                 error_line("tirm_smi_execute_shell_cmd",
                                            "execute shell ls on device 1 fail, ret = 0x8030090c")))
        << dashed.out;
    env_["TIRM_SHELL_TIMEOUT"] = "2500";
    EXPECT_EQ(run({"sh", "cat", "/proc/tm_proc/version"}).out,
              "TIRM simulated card firmware V3.10.2\n\n");
}

// Every answer leads to the same output and exit status: only the prompt shows, whether the answer
// is no, yes, a yes after blanks without a line break, or the end of the input.
TEST_F(smi_tool, reboot_asks_and_the_runtime_refuses) {
    const std::string prompt = "Do you want to reboot device 0 ? (y/n): ";
    for (const char* answer : {"n\n", "y\n", "  Y", ""}) {
        const result r = run({"reboot"}, answer);
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(r.out, prompt) << answer;
    }
    // The prompt repeats the index as it was given, even beyond the two cards, and no index error
    // follows on standard output.
    const result beyond = run({"reboot", "-d", "5"}, "y\n");
    EXPECT_EQ(beyond.status, 0);
    EXPECT_EQ(beyond.out, "Do you want to reboot device 5 ? (y/n): ");
}

TEST_F(smi_tool, a_second_instance_is_refused) {
    tool first({"reboot"}, folder_, env_);
    // The prompt proves that the first tool is up and waiting for its answer. Starting the second
    // one earlier would leave open which of them comes first.
    ASSERT_TRUE(first.wait_for_output("(y/n): "));
    const result second = run({"info", "--temp"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, std::string(TIRM_SMI_PATH) + " is already running\n");
    // The answer lets the first tool end, and finish() waits for its exit, so it is gone before
    // the next run starts.
    first.write_input("n\n");
    EXPECT_EQ(first.finish().status, 0);
    // Once the first has ended, the tool runs again.
    EXPECT_EQ(run({"info", "--temp"}).status, 0);
}

// True once no SIGINT waits to be delivered to the process.
bool sigint_delivered(pid_t pid) {
    // When the process has already gone, the file cannot be opened, the loop finds no line and the
    // answer is true, so a caller does not wait for a dead process.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Signal n has bit n - 1 in these masks. SIGINT is 2, so its bit is the second one, 0x2.
    const unsigned long long bit = 1ull << (SIGINT - 1);
    for (std::string line; std::getline(status, line);) {
        // One line lists the signals waiting for the thread and the other those waiting for the
        // whole process, where a signal sent with kill() first stands. The mask is hexadecimal and
        // follows the seven characters of the label.
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if (std::stoull(line.substr(7), nullptr, 16) & bit) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(smi_tool, three_interrupts_end_the_tool) {
#ifdef TIRM_TEST_THREAD_SANITIZER
    // The thread sanitizer holds signals back and delivers those that wait
    // together once, so it cannot count three deliveries.
    GTEST_SKIP() << "signals are deferred and merged under the thread sanitizer";
#endif
    tool running({"reboot"}, folder_, env_);
    ASSERT_TRUE(running.wait_for_output("(y/n): "));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::kill(running.pid(), SIGINT), 0);
        // Each delivery must be seen on its own: signals that wait together merge.
        const auto until = clock_type::now() + std::chrono::seconds(10);
        // After the third signal there is nothing to wait for, since finish() waits for the exit.
        // The time limit keeps a signal that is never delivered from holding up the test.
        while (i < 2 && !sigint_delivered(running.pid()) && clock_type::now() < until) {
            std::this_thread::yield();
        }
    }
    // A tool killed by the signal would give -1, and one that met the end of its input at the
    // prompt would give 0. So 1 shows that it exited by itself because of the interrupts.
    EXPECT_EQ(running.finish().status, 1);
}

TEST_F(smi_tool, a_host_without_cards) {
    env_["TIRM_SIM_CARDS"] = "0";
    const result table = run({});
    EXPECT_EQ(table.status, 0);
    const std::vector<std::string> lines = lines_of(table.out);
    // The eleven lines of a table without cards, after one error line from the failed start.
    ASSERT_EQ(lines.size(), 12u) << table.out;
    // The line break is put back because lines_of() took it off and the pattern expects it.
    EXPECT_TRUE(std::regex_match(lines[0] + "\n", error_line("device_manager::device_manager",
                                                             "tirm init fail, ret = 0x80300181")));
    const result info = run({"info", "--temp"});
    EXPECT_EQ(info.status, 0);
    const std::vector<std::string> info_lines = lines_of(info.out);
    // The failed start is reported first. The default index 0 is then refused as well, because
    // with no cards even the first index is out of range.
    ASSERT_EQ(info_lines.size(), 2u) << info.out;
    EXPECT_TRUE(std::regex_match(
        info_lines[1] + "\n", error_line("device_manager::set_devices",
                                         "device index 0 is out of connected devices number 0")));
}

}  // namespace
