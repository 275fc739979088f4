#pragma once

// Helpers of the package tests of both ends: a capture of the package log
// lines, hex byte strings, building answer packages from envelope messages,
// and the checks every outgoing envelope passes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "tirm/pkg/head.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::test {

using bytes = std::vector<std::uint8_t>;

// "0A 02 08 01" -> {0x0A, 0x02, 0x08, 0x01}.
bytes hex(const std::string& text);
bytes to_bytes(const std::string& s);

// Collects the lines written to the log site while it lives, from any thread.
class log_capture {
  public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const;
    // True when a line "[<tag>][<function>][<any line>]: <message>" was written.
    bool has(const std::string& tag, const std::string& function, const std::string& message) const;
    // The same with the package tag.
    bool has(const std::string& function, const std::string& message) const;
    // The number of lines that contain message_part.
    int count(const std::string& message_part) const;
    void clear();

  private:
    class sink;
    std::shared_ptr<sink> m_sink;
};

// A response envelope with Head, Body and Tail, module RUNTIME and a runtime
// part with its Head set to module and an empty Body.
tirm::response::Payload runtime_answer(int module);

// The 28-byte header followed by the serialized envelope.
bytes package(const tirm::response::Payload& envelope, std::uint64_t seq_num = 1);

// Encodes with a header of the given type and sequence number.
head make_head(std::uint32_t type, std::uint64_t seq_num = 1);

// Whole seconds since 1970, as the envelopes are stamped.
std::uint64_t now_seconds();

// The loopback data that makes a package of the Latency kind exactly len bytes long.
template <typename Latency>
std::string data_for(std::uint32_t len) {
    Latency scratch;
    std::uint64_t size = len - k_head_size - 32;
    for (int i = 0; i < 8; ++i) {
        const std::string data(size, 'x');
        scratch.set_latency_data(data.data(), static_cast<std::uint32_t>(data.size()));
        std::uint32_t got = 0;
        scratch.encode(make_head(0), got);
        if (got == len) {
            return data;
        }
        size += static_cast<std::int64_t>(len) - got;
    }
    ADD_FAILURE() << "no data size gives a package of " << len << " bytes";
    return {};
}

// A fresh Request carries the protocol version, the time of its construction,
// no environment and no sequence number; the setters change the environment
// and the time, 0 standing for now.
template <typename Request>
void expect_fresh_envelope() {
    const std::uint64_t before = now_seconds();
    Request r;
    EXPECT_EQ(r.get_version().major, 1u);
    EXPECT_EQ(r.get_version().minor, 0u);
    EXPECT_EQ(r.get_version().patch, 0u);
    EXPECT_GE(r.get_timestamp(), before);
    EXPECT_LE(r.get_timestamp(), now_seconds());
    EXPECT_EQ(r.get_env().pid, 0u);
    EXPECT_EQ(r.get_env().tid, 0u);
    EXPECT_EQ(r.get_seq_num(), 0u);

    r.set_env({100, 200});
    EXPECT_EQ(r.get_env().pid, 100u);
    EXPECT_EQ(r.get_env().tid, 200u);
    r.set_timestamp(1700000000);
    EXPECT_EQ(r.get_timestamp(), 1700000000u);
    r.set_timestamp(0);
    EXPECT_GE(r.get_timestamp(), before);
}

}  // namespace tirm::pkg::test
