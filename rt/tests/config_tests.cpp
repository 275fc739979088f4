/*
 * Checks how the configuration loader turns a JSON source, given as inline text or as a file path,
 * into the log path, the host and device log levels and the DMA buffer size. The cases drive a
 * config object through load and unload and read the values back through its getters. A successful
 * load of a document makes later loads do nothing until unload is called, while the values outlive
 * the unload. A failed load returns k_failed and leaves the next load free to read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/config.h"
#include "tirm/os/process.h"

namespace {

using tirm::rt::config;

constexpr std::uint32_t k_failed = config::k_status_load_failed;

// GoogleTest builds a new fixture object for each case, so cfg_ starts from the defaults and dir_
// names a folder of the case's own.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tirm_config_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path reaches load.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Loads and unloads again, so the next load reads again.
    std::uint32_t reload(const std::string& source) {
        const std::uint32_t status = cfg_.load(source.c_str());
        cfg_.unload();
        return status;
    }

    std::string dir_;
    config cfg_;
};

TEST_F(ConfigTest, DefaultsBeforeAnyLoad) {
    EXPECT_EQ(cfg_.get_log_path(), tirm::os::program_folder() + "/log/tirm_logs.txt");
    EXPECT_EQ(cfg_.get_log_level(0), 2);
    EXPECT_EQ(cfg_.get_log_level(1), 2);
    EXPECT_EQ(cfg_.get_dma_buf_size(), 0x400000u);
    EXPECT_EQ(cfg_.load(nullptr), 0u);
}

TEST_F(ConfigTest, ReadsEveryKeyWithoutRegardToCase) {
    ASSERT_EQ(cfg_.load(R"({"LOG": {"Host": {"PATH": "/x/host.txt", "level": 4},
                                     "device": {"Level": 1}},
                             "DMA Buf Size": 2097152})"),
              0u);
    EXPECT_STREQ(cfg_.get_log_path(), "/x/host.txt");
    EXPECT_EQ(cfg_.get_log_level(0), 4);
    EXPECT_EQ(cfg_.get_log_level(1), 1);
    // Index 5 gives the device level just as index 1 does: 1 here, not the host's 4.
    EXPECT_EQ(cfg_.get_log_level(5), 1);
    EXPECT_EQ(cfg_.get_dma_buf_size(), 0x200000u);
}

TEST_F(ConfigTest, SkipsKeysOfAnotherType) {
    // A value of the wrong type is passed over without failing the load. A quoted number is
    // therefore no level, although the size accepts one.
    ASSERT_EQ(cfg_.load(R"({"log": {"host": {"path": 7, "level": "4"}, "device": {"level": 3}},
                             "dma buf size": true})"),
              0u);
    EXPECT_EQ(cfg_.get_log_path(), tirm::os::program_folder() + "/log/tirm_logs.txt");
    EXPECT_EQ(cfg_.get_log_level(0), 2);
    EXPECT_EQ(cfg_.get_log_level(1), 3);  // "device" is read without "host" too
    EXPECT_EQ(cfg_.get_dma_buf_size(), 0x400000u);
}

TEST_F(ConfigTest, DmaBufSizeRule) {
    struct row {
        const char* value;  // JSON text of the "dma buf size" value
        std::uint32_t status;
        std::uint32_t size;  // after loading over a size of 0x300000
    };
    // A size below 1048576 (0x100000), or a negative JSON number, loads with success but leaves
    // the earlier size. Text that is no number, and values that do not fit 32 bits, fail the load.
    // For "100000 b" the letter b makes the digits hexadecimal, giving 0x100000, exactly the
    // smallest size taken; read as decimal, 100000 would be too small and 0x300000 would stay.
    const row rows[] = {
        {"2097152", 0, 0x200000},
        {"\"0x200000\"", 0, 0x200000},
        {"\"0X200000\"", 0, 0x200000},
        {"\"2097152\"", 0, 0x200000},
        {"\" +2097152\"", 0, 0x200000},
        {"\"20000a\"", 0, 0x20000A},
        {"\"2097152k\"", 0, 0x200000},   // no hexadecimal letter: decimal up to the 'k'
        {"\"100000 b\"", 0, 0x100000},   // a hexadecimal letter anywhere: hexadecimal
        {"3000000000", 0, 3000000000u},  // beyond a signed 32-bit number, kept exact
        {"\"0xFFFFFFFF\"", 0, 0xFFFFFFFF},
        {"1048576", 0, 0x100000},
        {"1048575", 0, 0x300000},
        {"524288", 0, 0x300000},
        {"\"524288\"", 0, 0x300000},
        {"\"0x80000\"", 0, 0x300000},
        {"0", 0, 0x300000},
        {"-2097152", 0, 0x300000},
        {"\"xyz\"", k_failed, 0x300000},
        {"\"\"", k_failed, 0x300000},
        {"\"-1\"", k_failed, 0x300000},
        {"\"4294967296\"", k_failed, 0x300000},
        {"\"0x100000000\"", k_failed, 0x300000},
        {"4294967296", k_failed, 0x300000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        config fresh;
        // 3145728 is 0x300000, which differs from the default 0x400000, so a row can tell a size
        // that was kept from one that was reset.
        ASSERT_EQ(fresh.load(R"({"dma buf size": 3145728})"), 0u);
        // Without this unload the row's load would return 0 without reading its document.
        fresh.unload();
        EXPECT_EQ(fresh.load((std::string(R"({"dma buf size": )") + r.value + "}").c_str()),
                  r.status);
        EXPECT_EQ(fresh.get_dma_buf_size(), r.size);
    }
}

TEST_F(ConfigTest, BadSizeFailsTheLoadButKeepsTheLogValuesReadBeforeIt) {
    ASSERT_EQ(
        reload(R"({"log": {"host": {"path": "/a.txt", "level": 3}}, "dma buf size": 3145728})"),
        0u);
    cfg_.unload();
    // The log values are applied before the size is parsed and are not rolled back when it fails;
    // the size keeps the value of the last good load.
    EXPECT_EQ(cfg_.load(R"({"log": {"host": {"path": "/b.txt", "level": 5}, "device": {"level": 5}},
                            "dma buf size": "xyz"})"),
              k_failed);
    EXPECT_STREQ(cfg_.get_log_path(), "/b.txt");
    EXPECT_EQ(cfg_.get_log_level(0), 5);
    EXPECT_EQ(cfg_.get_log_level(1), 5);
    EXPECT_EQ(cfg_.get_dma_buf_size(), 3145728u);
    // Not loaded: the next load reads.
    EXPECT_EQ(cfg_.load(R"({"log": {"host": {"level": 1}}})"), 0u);
    EXPECT_EQ(cfg_.get_log_level(0), 1);
}

TEST_F(ConfigTest, LoadWhileLoadedIsANoOpUntilUnload) {
    ASSERT_EQ(cfg_.load(R"({"log": {"host": {"level": 3}}})"), 0u);
    EXPECT_EQ(cfg_.load(R"({"log": {"host": {"level": 4}}})"), 0u);
    EXPECT_EQ(cfg_.get_log_level(0), 3);
    cfg_.unload();
    EXPECT_EQ(cfg_.get_log_level(0), 3);  // an unload keeps the values
    EXPECT_EQ(cfg_.load(R"({"dma buf size": 2097152})"), 0u);
    EXPECT_EQ(cfg_.get_log_level(0), 3);  // a document without "log" keeps them too
    EXPECT_EQ(cfg_.get_dma_buf_size(), 0x200000u);
}

TEST_F(ConfigTest, SourcesInlineOrFile) {
    const std::string good = write_file("good.json", R"({"log": {"host": {"level": 4}}})");
    struct row {
        std::string source;
        std::uint32_t status;
    };
    // The oversized file holds blanks followed by an empty object, which is valid JSON, so its
    // length is what makes it fail.
    const row rows[] = {
        {"\n  \t{\"log\": {}}", 0},  // blanks before the brace: inline text
        {"[1, 2, {\"log\": {\"host\": {\"level\": 6}}}]", 0},  // an array sets nothing
        {"{\"log\": ", k_failed},
        {good, 0},
        {" " + good, k_failed},  // a path is opened exactly as given
        {dir_ + "/missing.json", k_failed},
        {write_file("empty.json", ""), k_failed},
        {write_file("bad.json", "log = 1"), k_failed},
        {write_file("big.json", std::string(0x100001, ' ') + "{}"), k_failed},
        {dir_, k_failed},  // a directory
        {"", k_failed},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.source.substr(0, 64));
        EXPECT_EQ(reload(r.source), r.status);
    }
    EXPECT_EQ(cfg_.get_log_level(0), 4);  // only the good file set it
}

TEST_F(ConfigTest, PipeFailsWithoutBlocking) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a loader
    // that opened it that way would hang the test.
    EXPECT_EQ(cfg_.load(fifo.c_str()), k_failed);
}

TEST_F(ConfigTest, LogPathStaysValidAcrossLoads) {
    const char* first = cfg_.get_log_path();
    const std::string first_text = first;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const char* path = cfg_.get_log_path();
            EXPECT_GT(std::strlen(path), 0u);
        }
    });
    // The 200 loads cycle through three path texts, so the reader meets replaced values as well as
    // values that come back.
    for (int i = 0; i < 200; ++i) {
        const std::string path = "/log/" + std::to_string(i % 3) + ".txt";
        ASSERT_EQ(reload(R"({"log": {"host": {"path": ")" + path + R"("}}})"), 0u);
        EXPECT_EQ(cfg_.get_log_path(), path);
    }
    done = true;
    reader.join();
    // Compares the text behind the old pointer with the copy taken at the start, so storage for a
    // path must outlive the loads that replace it.
    EXPECT_EQ(first, first_text);  // the pointer handed out first still reads its text
}

}  // namespace
