// A parameter that an unpack refuses shows on standard error as the assertion
// line of get_data, whichever side reads it: the card reading the host's call,
// or the host reading the card's answer. The line is checked whole, with the
// function it names, so that a step split out of get_data cannot rename it.

#include <cstdint>
#include <ostream>
#include <string>

#include "native/native.h"

namespace {

constexpr auto k_api = tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr;

enum class side { card_reads_call, host_reads_answer };

// What the writing side packs after the command, and the refusal line of the
// reading side, which wants one 8-byte parameter.
struct refused_read_case {
    const char* name;
    side reader;
    bool packs_four_bytes;  // else nothing
    const char* line;
};

std::ostream& operator<<(std::ostream& os, const refused_read_case& c) {
    return os << c.name;
}

const refused_read_case k_refused_reads[] = {
    {"answer_of_four_bytes_into_an_address", side::host_reads_answer, true,
     "param 0 size 4 is not equal to 8"},
    {"answer_without_the_address", side::host_reads_answer, false, "index 0 exceed param count 0"},
    {"call_of_four_bytes_into_eight", side::card_reads_call, true,
     "param 0 size 4 is not equal to 8"},
    {"call_without_its_parameter", side::card_reads_call, false, "index 0 exceed param count 0"},
};

class RefusedReadTest
    : public NativeTest<tirm::pkg::host::sys_request, tirm::pkg::device::sys_response,
                        tirm::pkg::device::sys_request, tirm::pkg::host::sys_response>,
      public testing::WithParamInterface<refused_read_case> {
  protected:
    RefusedReadTest() { m_head_type = native_head_type(tirm::pkg::native::SYS); }

    // Packs the case's parameter with the command on the writing side, carries
    // the package to the reading side, and unpacks it there into 8 bytes. An
    // answer follows the call it answers, which carries its block handle.
    bool read_into_eight_bytes() {
        const refused_read_case& c = GetParam();
        const std::uint32_t handle = 0x12345678;
        std::uint64_t wide = 0;
        if (c.reader == side::card_reads_call) {
            EXPECT_TRUE(c.packs_four_bytes ? m_req_encode.pack(k_api, handle)
                                           : m_req_encode.pack(k_api));
            carry_request();
            return m_req_decode.unpack(k_api, &wide);
        }
        EXPECT_TRUE(m_req_encode.pack(k_api, handle));
        carry_request();
        EXPECT_TRUE(c.packs_four_bytes ? m_ack_encode.pack(k_api, handle)
                                       : m_ack_encode.pack(k_api));
        carry_answer();
        return m_ack_decode.unpack(k_api, &wide);
    }
};

TEST_P(RefusedReadTest, PrintsTheAssertionLineOfGetData) {
    testing::internal::CaptureStderr();
    const bool read = read_into_eight_bytes();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read);
    const std::string prefix = "\x1b[1;30;31m[assert][get_data][";
    const std::size_t at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    const std::size_t line_end = err.find('\n', at);
    ASSERT_NE(line_end, std::string::npos) << err;
    // One line: the prefix, the source line, then the message.
    const std::string rest = err.substr(at + prefix.size(), line_end + 1 - at - prefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    EXPECT_GT(digits, 0u) << err;
    EXPECT_EQ(rest.substr(digits), std::string("]: ") + GetParam().line + "\x1b[0m\n") << err;
    EXPECT_EQ(err.find("[assert]", at + prefix.size()), std::string::npos)
        << "one line only: " << err;
}

INSTANTIATE_TEST_SUITE_P(RefusedRead, RefusedReadTest, testing::ValuesIn(k_refused_reads),
                         [](const testing::TestParamInfo<refused_read_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
