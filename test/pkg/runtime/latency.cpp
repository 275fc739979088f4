// The latency loopback package (system sub-module LATENCY): an 8 MiB payload
// echoed by the card side, far above the encoders' inline buffer.

#include <memory>
#include <string>

#include "runtime/runtime.h"

class LatencyPkgTest
    : public RuntimeTest<tirm::pkg::host::latency_request, tirm::pkg::device::latency_response,
                         tirm::pkg::device::latency_request, tirm::pkg::host::latency_response> {};

TEST_F(LatencyPkgTest, LatencyLoopTest) {
    constexpr std::size_t SIZE = 8 * 1024 * 1024;
    const auto data = std::make_unique<char[]>(SIZE);
    random_bytes(random_engine, data.get(), SIZE);
    m_req_encode.set_latency_data(data.get(), SIZE);

    carry_request();

    std::uint64_t echo_len = 0;
    const std::uint8_t* echo = m_req_decode.get_latency_data(echo_len);
    m_ack_encode.set_latency_data(echo, static_cast<std::uint32_t>(echo_len));
    carry_answer();
    EXPECT_BYTES_EQ(std::string(data.get(), SIZE), m_ack_decode.get_latency_data());
}
