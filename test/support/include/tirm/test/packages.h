#pragma once

// Helpers of the package tests of both ends: hex byte strings, building answer
// packages from envelope messages, and the checks every outgoing envelope
// passes. The log capture comes with them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/pkg/head.h"
#include "tirm/response.pb.h"
#include "tirm/test/log_capture.h"

namespace tirm::pkg::test {

using bytes = std::vector<std::uint8_t>;

// "0A 02 08 01" -> {0x0A, 0x02, 0x08, 0x01}.
bytes hex(const std::string& text);
bytes to_bytes(const std::string& s);

using tirm::test::log_capture;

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
