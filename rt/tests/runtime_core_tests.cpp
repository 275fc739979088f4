// Pieces of the runtime core that stand alone: the device property parsers,
// the version and chip-name tables, the link-event mask rule and the
// application log lines.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "core/device.h"
#include "core/device_manager.h"
#include "core/version.h"
#include "tirm/log.h"
#include "tirm_rt.h"

namespace tirm::rt {
namespace {

// Each row names a command by index, the text that command printed, and a check of the fields
// parsed from it. Text that cannot be parsed is no error: the field keeps its zero.
TEST(DeviceProperties, EachCommandFillsItsFields) {
    struct expectation {
        std::size_t command;
        std::string output;
        void (*check)(const tirmrtDeviceProperties&);
    };
    // Longer than the version field: 63 characters are kept, before the terminating null.
    const std::string long_version(100, 'v');
    // The less obvious results: a uid wider than 32 bits becomes 0xFFFFFFFF instead of losing its
    // high digits. Loads are in hundredths of a percent. The CPU load is what the fourth number,
    // idle, leaves of 100: 100 - 87.5 = 12.5, so 1250. The NPU load is the mean over the cores:
    // (10 + 20) / 2 = 15, so 1500.
    const expectation cases[] = {
        {0, "firmware V1\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_STREQ(p.version, "firmware V1\n"); }},
        {0, long_version,
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(std::strlen(p.version), 63u); }},
        {1, "tm_uid: 0x7e110001\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.uid, 0x7e110001u); }},
        {1, "tm_uid: 0x123456789abc\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.uid, 0xFFFFFFFFu); }},
        {1, "uid unknown", [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.uid, 0u); }},
        {2, "45500\n", [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.temperature, 45500); }},
        {2, "hot", [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.temperature, 0); }},
        {3, "MemTotal:        2097152 kB\nMemFree:         1000 kB\n",
         [](const tirmrtDeviceProperties& p) {
             EXPECT_EQ(p.mem_total, 2097152u);
             EXPECT_EQ(p.mem_free, 1000u);
         }},
        {4, "total size=262144KB,used=0KB(0%),remain=262000KB\n",
         [](const tirmrtDeviceProperties& p) {
             EXPECT_EQ(p.cmm_total, 262144u);
             EXPECT_EQ(p.cmm_remain, 262000u);
         }},
        {5, "CPU: 11.0% usr  1.0% sys  0.0% nic 87.5% idle  0.0% io\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.cpu_loading, 1250); }},
        // Only three numbers: the load stays 0.
        {5, "CPU: 11.0% usr  1.0% sys  0.0% nic\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.cpu_loading, 0); }},
        {6, "core:0 utilization:10%\ncore:1 utilization:20%\n",
         [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.npu_loading, 1500); }},
        {6, "utilization:", [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.npu_loading, 0); }},
        {6, "idle", [](const tirmrtDeviceProperties& p) { EXPECT_EQ(p.npu_loading, 0); }},
    };
    for (const expectation& c : cases) {
        SCOPED_TRACE(c.output);
        // Zeroed anew for each row, so a field the parser skips reads 0 and not the value of an
        // earlier row.
        tirmrtDeviceProperties p{};
        parse_property(c.command, c.output, p);
        c.check(p);
    }
}

TEST(Version, RegularExpressionTable) {
    struct expectation {
        const char* text;
        bool matches;
        std::int32_t major, minor, patch;
    };
    // A leading blank and a V or v are optional, missing parts count as 0, and text after the
    // numbers is ignored. The number must come first, so "release 3.10" fails, as does a part too
    // large for 32 bits.
    const expectation cases[] = {
        {"V3.10.2", true, 3, 10, 2},
        {"3", true, 3, 0, 0},
        {"v3.10", true, 3, 10, 0},
        {" V3.10.2", true, 3, 10, 2},
        {"V3.10.2_build", true, 3, 10, 2},
        {"V3.10.2 rc1", true, 3, 10, 2},
        {"release 3.10", false, 0, 0, 0},
        {"V99999999999.1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const expectation& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 shows that a failed parse writes zeros and does not leave the outputs
        // alone.
        std::int32_t major = -1, minor = -1, patch = -1;
        EXPECT_EQ(parse_version(c.text, major, minor, patch), c.matches);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
}

TEST(Version, ExportsAndNullArguments) {
    EXPECT_STREQ(tirmrtGetFullVersion(), "V3.10.2");
    std::int32_t major = 0, minor = 0, patch = 0;
    EXPECT_EQ(tirmrtGetVersion(&major, &minor, &patch), 0u);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 10);
    EXPECT_EQ(patch, 2);
    // One variable stands in for both valid pointers. It must still be 77 at the end, so all three
    // pointers are checked before anything is written, even when the null one comes last.
    std::int32_t untouched = 77;
    EXPECT_EQ(tirmrtGetVersion(nullptr, &untouched, &untouched), 2u);
    EXPECT_EQ(tirmrtGetVersion(&untouched, nullptr, &untouched), 2u);
    EXPECT_EQ(tirmrtGetVersion(&untouched, &untouched, nullptr), 2u);
    EXPECT_EQ(untouched, 77);
}

TEST(Version, SocNameTable) {
    // The name is searched for anywhere in the answer, and a fixed precedence decides, not the
    // position: TM310N wins over TM310C, which wins over TM310A. TM310C is reported as TM4410, yet
    // an answer of TM4410 is not itself recognised.
    const std::pair<const char*, const char*> cases[] = {
        {"TM310N\n", "TM310N"},
        {"TM310C", "TM4410"},
        {"TM310A", "TM310A"},
        {"TM310C TM310N", "TM310N"},
        {"TM310A TM310C", "TM4410"},
        {"TM4410", "UNKNOWN"},
        {"", "UNKNOWN"},
    };
    for (const auto& [answer, name] : cases) {
        EXPECT_STREQ(soc_name_of(answer), name) << answer;
    }
}

TEST(LinkWatch, MaskRule) {
    // The rule is not a test of single bits: 0x03 is an event although 0x02 alone is not, and
    // 0xFFFFFFFF is none although it contains 0x01, 0x10 and 0x80.
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x00, true},  {0x01, true},  {0x10, true},  {0x80, true},
        {0x11, true},  {0x03, true},  {0x02, false}, {0x04, false},
        {0x08, false}, {0x20, false}, {0x28, false}, {0xFFFFFFFF, false},
    };
    for (const auto& [mask, event] : cases) {
        EXPECT_EQ(device_manager::judge_link_event(mask), event) << std::hex << mask;
    }
}

// Captures what the application log writes by adding a sink to the shared site logger for the
// length of one test.
class AppLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink keeps a reference to lines_, so TearDown has to take it off the logger before
        // the fixture is destroyed.
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        // Only the message text is written, without time or level, so the tests can compare whole
        // lines.
        sink_->set_pattern("%v");
        tirm::log::site()->sinks().push_back(sink_);
        tirmSetLogLevel(0);
    }
    void TearDown() override {
        auto& sinks = tirm::log::site()->sinks();
        // Removes just this sink; the logger's others stay in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        tirmSetLogLevel(2);
    }
    std::string written() {
        tirm::log::site()->flush();
        return lines_.str();
    }

    std::ostringstream lines_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(AppLog, LineForms) {
    // The text is formatted as printf does, and braces in it pass through unchanged although
    // spdlog's own formatting gives them a meaning. A null tag or function drops its bracket pair,
    // while the line number stays.
    EXPECT_EQ(tirmAppLog(2, "tag", "func", 7, "n=%d {braces}", 5), 0);
    EXPECT_EQ(tirmAppLog(2, "tag", nullptr, 8, "a"), 0);
    EXPECT_EQ(tirmAppLog(2, nullptr, "func", 9, "b"), 0);
    EXPECT_EQ(tirmAppLog(2, nullptr, nullptr, 10, "c"), 0);
    EXPECT_EQ(written(),
              "[APP][tag][func][7]: n=5 {braces}\n[APP][tag][8]: a\n[APP][func][9]: b\n"
              "[APP][10]: c\n");
}

TEST_F(AppLog, LongMessageIsCutAndEmptyOneWritesNothing) {
    // The limit of 1023 characters applies to the message alone; the prefix comes on top. An empty
    // message still returns 0, so success does not prove that a line was written.
    const std::string long_text(2000, 'x');
    EXPECT_EQ(tirmAppLog(2, nullptr, nullptr, 1, "%s", long_text.c_str()), 0);
    EXPECT_EQ(tirmAppLog(2, nullptr, nullptr, 2, "%s", ""), 0);
    EXPECT_EQ(written(), "[APP][1]: " + long_text.substr(0, 1023) + "\n");
}

TEST_F(AppLog, NullFormatFails) {
    EXPECT_EQ(tirmAppLog(2, nullptr, nullptr, 1, nullptr), -1);
    EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace tirm::rt
