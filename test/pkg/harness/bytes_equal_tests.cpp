// The comparison of the 8 MiB latency and log payloads: a payload that differs
// from what was sent fails with both sizes and the first differing offset, in
// a message of a few lines, never with the payloads themselves.

#include <gtest/gtest-spi.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "package_test.h"

namespace {

constexpr std::size_t k_payload_size = 8 * 1024 * 1024;

// The sent payload, random bytes as the suites draw them.
const std::string& sent_payload() {
    static const std::string payload = [] {
        std::string bytes(k_payload_size, '\0');
        std::mt19937 engine{std::random_device{}()};
        random_bytes(engine, bytes.data(), bytes.size());
        return bytes;
    }();
    return payload;
}

// One way the received payload departs from the sent one, and the text that
// the failure must then hold; no text: the check must pass.
struct payload_case {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* reported;
};

std::ostream& operator<<(std::ostream& os, const payload_case& c) {
    return os << c.name;
}

const payload_case k_payload_cases[] = {
    {"equal", nullptr, nullptr},
    {"one_byte_short", [](std::string& p) { p.pop_back(); },
     "Which is 8388607 bytes\nThe shorter one ends at offset 8388607"},
    {"one_byte_long", [](std::string& p) { p.push_back('\0'); },
     "Which is 8388609 bytes\nThe shorter one ends at offset 8388608"},
    {"last_byte_differs", [](std::string& p) { p.back() = static_cast<char>(~p.back()); },
     "They differ first at offset 8388607"},
    {"first_byte_differs", [](std::string& p) { p.front() = static_cast<char>(~p.front()); },
     "They differ first at offset 0: "},
};

class BytesEqualTest : public testing::TestWithParam<payload_case> {};

// Through the macro the suites use: the one failure names both expressions
// and both sizes and stays short.
TEST_P(BytesEqualTest, ReportsSizesAndFirstDifferingOffset) {
    std::string received = sent_payload();
    if (GetParam().spoil) {
        GetParam().spoil(received);
    }
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        EXPECT_BYTES_EQ(sent_payload(), received);
    }
    if (GetParam().reported == nullptr) {
        EXPECT_EQ(0, failures.size());
        return;
    }
    ASSERT_EQ(1, failures.size());
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(std::string::npos, message.find("sent_payload()\n    Which is 8388608 bytes\n  "
                                              "received\n"))
        << message;
    EXPECT_NE(std::string::npos, message.find(GetParam().reported)) << message;
    EXPECT_GT(512u, message.size()) << message;
}

INSTANTIATE_TEST_SUITE_P(Payload, BytesEqualTest, testing::ValuesIn(k_payload_cases),
                         [](const testing::TestParamInfo<payload_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
