// The card log package (system sub-module LOG): the request's type and flag,
// and an 8 MiB archive with its file name in the answer.

#include <memory>
#include <string>

#include "runtime/runtime.h"

class LogPkgTest
    : public RuntimeTest<tirm::pkg::host::log_request, tirm::pkg::device::log_response,
                         tirm::pkg::device::log_request, tirm::pkg::host::log_response> {};

TEST_F(LogPkgTest, TransferLogTest) {
    constexpr std::size_t SIZE = 8 * 1024 * 1024;
    const auto type = random_struct<std::int32_t>(random_engine);
    const auto flag = random_struct<std::int32_t>(random_engine);
    m_req_encode.set_type(type);
    m_req_encode.set_flag(flag);

    carry_request();
    EXPECT_EQ(type, m_req_decode.get_type());
    EXPECT_EQ(flag, m_req_decode.get_flag());

    const std::string name = "tirm.log.tgz";
    const auto data = std::make_unique<char[]>(SIZE);
    random_bytes(random_engine, data.get(), SIZE);
    m_ack_encode.set_name(name);
    m_ack_encode.set_content(data.get(), SIZE);
    carry_answer();
    EXPECT_EQ(name, m_ack_decode.get_name());
    EXPECT_BYTES_EQ(std::string(data.get(), SIZE), m_ack_decode.get_content());
}
