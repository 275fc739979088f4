#pragma once

// What every suite of the package conformance program shares: the random
// source, the byte-wise fill and comparison of whole objects and of large
// payloads, and the fixture that owns a suite's four package objects,
// prepares each test and checks the envelope of every request and answer that
// crosses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <type_traits>

#include "tirm/pkg/head.h"

using tirm::pkg::PROTOCOL_VERSION;

// Fills size bytes at data, lowest address first, each with the top 8 bits of
// one draw of the engine.
inline void random_bytes(std::mt19937& engine, void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(engine() >> 24);
    }
}

// Every byte of value random, whatever its size: a scalar gets its first drawn
// byte as its least significant one.
template <typename T>
void random_struct(std::mt19937& engine, T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain objects are filled byte by byte");
    random_bytes(engine, &value, sizeof(T));
}

template <typename T>
T random_struct(std::mt19937& engine) {
    T value;
    random_struct(engine, value);
    return value;
}

// True when the two objects are equal byte for byte over their whole storage.
template <typename T>
bool struct_equal(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain objects compare byte by byte");
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The check of two byte strings of any size, for EXPECT_PRED_FORMAT2 (through
// EXPECT_BYTES_EQ). googletest's EXPECT_EQ prints both strings whole and a
// line diff of them when they differ, which takes minutes and gigabytes for a
// payload of megabytes; this compares the sizes and the bytes and reports
// both expressions, both sizes and the first offset at which they differ.
inline testing::AssertionResult bytes_equal(const char* expected_text, const char* actual_text,
                                            std::string_view expected, std::string_view actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    const std::size_t common = std::min(expected.size(), actual.size());
    const std::size_t offset = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.begin() + common, actual.begin()).first -
        expected.begin());
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "Expected equality of these byte strings:\n  " << expected_text << "\n    Which is "
            << expected.size() << " bytes\n  " << actual_text << "\n    Which is " << actual.size()
            << " bytes\n";
    if (offset == common) {
        return failure << "The shorter one ends at offset " << offset
                       << "; the bytes before it are equal";
    }
    char bytes[32];
    std::snprintf(bytes, sizeof(bytes), "0x%02x against 0x%02x",
                  static_cast<unsigned char>(expected[offset]),
                  static_cast<unsigned char>(actual[offset]));
    return failure << "They differ first at offset " << offset << ": " << bytes;
}

// EXPECT_EQ for byte strings that may be large: a failure reports the sizes and
// the first differing offset instead of both strings.
#define EXPECT_BYTES_EQ(expected, actual) EXPECT_PRED_FORMAT2(bytes_equal, expected, actual)

// The fixture of one suite, over its host request encoder (REQ_ENC), card-side
// request decoder (REQ_DEC), card-side answer encoder (ACK_ENC) and host answer
// decoder (ACK_DEC). The package objects and the random engine belong to the
// suite, not to a test: every test of the suite uses them in turn, so what a
// test leaves in them is still there for the next one.
template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
class PackageTest : public testing::Test {
  protected:
    // A random header of the suite's type, one random environment on both
    // encoders, both stamped now, and two random statuses.
    void SetUp() override {
        random_struct(random_engine, m_head);
        m_head.type = m_head_type;
        const auto env = random_struct<tirm::pkg::environment>(random_engine);
        m_req_encode.set_env(env);
        m_ack_encode.set_env(env);
        m_req_encode.set_timestamp(0);
        m_ack_encode.set_timestamp(0);
        random_struct(random_engine, m_req_status);
        random_struct(random_engine, m_ack_status);
    }

    // The request as m_req_encode returned it, after m_req_decode decoded it.
    void check_request(const std::uint8_t* pkg) {
        expect_header(pkg);
        EXPECT_EQ(m_req_encode.get_seq_num(), m_head.seq_num);
        EXPECT_EQ(true,
                  struct_equal<tirm::pkg::version>(m_req_encode.get_version(), PROTOCOL_VERSION));
        EXPECT_EQ(true, struct_equal<tirm::pkg::version>(m_req_encode.get_version(),
                                                         m_req_decode.get_version()));
        EXPECT_EQ(true, struct_equal<tirm::pkg::environment>(m_req_encode.get_env(),
                                                             m_req_decode.get_env()));
        EXPECT_EQ(m_req_encode.get_seq_num(), m_req_decode.get_seq_num());
        EXPECT_EQ(m_req_encode.get_timestamp(), m_req_decode.get_timestamp());
    }

    // The answer as m_ack_encode returned it, after m_ack_decode decoded it; it
    // must also carry the sequence number of its request.
    void check_ack(const std::uint8_t* pkg) {
        expect_header(pkg);
        EXPECT_EQ(m_ack_encode.get_seq_num(), m_head.seq_num);
        EXPECT_EQ(true,
                  struct_equal<tirm::pkg::version>(m_ack_encode.get_version(), PROTOCOL_VERSION));
        EXPECT_EQ(true, struct_equal<tirm::pkg::version>(m_ack_encode.get_version(),
                                                         m_ack_decode.get_version()));
        EXPECT_EQ(true, struct_equal<tirm::pkg::environment>(m_ack_encode.get_env(),
                                                             m_ack_decode.get_env()));
        EXPECT_EQ(m_ack_encode.get_seq_num(), m_ack_decode.get_seq_num());
        EXPECT_EQ(m_ack_encode.get_timestamp(), m_ack_decode.get_timestamp());
        EXPECT_EQ(m_req_encode.get_seq_num(), m_ack_decode.get_seq_num());
    }

    // The frame of a runtime suite's request: encoded with m_head, decoded on
    // the card side, its envelope checked. The test then reads the fields.
    void carry_request() {
        const std::uint8_t* msg = nullptr;
        std::uint32_t msg_len = 0;
        EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
        EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
        check_request(msg);
    }

    // The same for the card's answer, decoded on the host.
    void carry_answer() {
        const std::uint8_t* msg = nullptr;
        std::uint32_t msg_len = 0;
        EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
        EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
        check_ack(msg);
    }

  private:
    // The packed header placed so that its 64-bit seq_num lies on an 8-byte
    // boundary: the checks bind its fields by reference.
    struct alignas(8) aligned_head {
        std::uint32_t padding;
        tirm::pkg::head head;
    };
    static_assert((offsetof(aligned_head, head) + offsetof(tirm::pkg::head, seq_num)) % 8 == 0);
    aligned_head m_head_storage{};

  protected:
    std::int32_t m_req_status = 0;
    std::int32_t m_ack_status = 0;
    tirm::pkg::head& m_head = m_head_storage.head;
    // The type word of the suite's packages, which SetUp writes into m_head: a
    // suite's fixture sets it when it is built.
    std::uint32_t m_head_type = 0;

    static std::mt19937 random_engine;
    static REQ_ENC m_req_encode;
    static REQ_DEC m_req_decode;
    static ACK_ENC m_ack_encode;
    static ACK_DEC m_ack_decode;

  private:
    // The package's first 28 bytes are m_head. An encoder that gave no package
    // has already failed its own check; there is no header to read then.
    void expect_header(const std::uint8_t* pkg) {
        if (pkg == nullptr) {
            ADD_FAILURE() << "no package to check";
            return;
        }
        // clang-format off
        EXPECT_EQ(true, struct_equal<tirm::pkg::head>(m_head, *(tirm::pkg::head *)pkg));
        // clang-format on
    }
};

template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
std::mt19937 PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>::random_engine{std::random_device{}()};
template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
REQ_ENC PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>::m_req_encode;
template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
REQ_DEC PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>::m_req_decode;
template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
ACK_ENC PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>::m_ack_encode;
template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
ACK_DEC PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>::m_ack_decode;
