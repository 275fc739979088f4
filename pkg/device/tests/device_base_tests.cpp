/*
 * Tests the envelope level of the card's messages, using the latency pair as the simplest carrier.
 * Answers are encoded to check the copied header, the refusal of sequence zero and the choice of
 * buffer, then read back with the host's classes. In the other direction, host requests are
 * decoded by the card, first intact and then damaged at successive stages of decoding. Refusals
 * are checked through two channels, captured log lines and the assertion text on stderr.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "tirm/pkg/device/system.h"
#include "tirm/pkg/host/system.h"

namespace tirm::pkg::test {
namespace {

const std::uint8_t* encode_sized(device::latency_request& r, std::uint32_t len) {
    // The filler is chosen so that the whole package, not the data alone, comes to len bytes; the
    // check on got confirms it. The returned pointer belongs to r and holds only until its next
    // encode.
    const std::string data = data_for<device::latency_request>(len);
    r.set_latency_data(data.data(), static_cast<std::uint32_t>(data.size()));
    std::uint32_t got = 0;
    const std::uint8_t* pkg = r.encode(make_head(0), got);
    EXPECT_EQ(got, len);
    return pkg;
}

// Tells a buffer stored within the object itself from one on the heap. The range is half open: the
// address just past the object counts as outside.
bool inside(const void* p, const void* object, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(p);
    const auto* begin = static_cast<const std::uint8_t*>(object);
    return at >= begin && at < begin + size;
}

TEST(device_request, fresh_answer_carries_version_time_and_no_environment) {
    expect_fresh_envelope<device::latency_request>();
}

TEST(device_request, encode_copies_the_header_verbatim_and_refuses_sequence_zero) {
    device::latency_request r;
    head hd = make_head(0xAB010203, 0x1122334455667788ULL);
    hd.command = 0xDEADBEEF;
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(hd, len);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(std::memcmp(pkg, &hd, k_head_size), 0);
    EXPECT_EQ(r.get_seq_num(), 0x1122334455667788ULL);
    // Copied because pkg points into the buffer of r, which the next encode could overwrite.
    const bytes first(pkg, pkg + len);

    log_capture logs;
    // Starts at 77 so that the 0 expected below must have been written by the refused call.
    len = 77;
    EXPECT_EQ(r.encode(make_head(0, 0), len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(logs.has("encode", "encode package fail, seq num is 0"));
    // The refused encode must leave the earlier package and its sequence number as they were.
    EXPECT_EQ(bytes(pkg, pkg + first.size()), first);
    EXPECT_EQ(r.get_seq_num(), 0x1122334455667788ULL);
}

TEST(device_request, buffers_follow_the_inline_limit_and_the_shrink_rule) {
    device::latency_request r;
    // 1024 bytes is the largest package kept inside the object; 1025 is the first to go to the
    // heap.
    EXPECT_TRUE(inside(encode_sized(r, 1024), &r, sizeof(r)));
    const std::uint8_t* heap = encode_sized(r, 1025);
    EXPECT_FALSE(inside(heap, &r, sizeof(r)));

    const std::uint8_t* big = encode_sized(r, 100000);
    // 70000 bytes fit the buffer made for 100000 and are still above 64 KiB (65536), so the same
    // address comes back.
    EXPECT_EQ(encode_sized(r, 70000), big);
    // 2000 bytes after a buffer over 64 KiB: a new buffer is made (the old one
    // is freed first, so only its contents tell).
    const std::uint8_t* small = encode_sized(r, 2000);
    EXPECT_FALSE(inside(small, &r, sizeof(r)));
    // 1500 bytes fit the buffer made for 2000, which is under 64 KiB and so is kept.
    EXPECT_EQ(encode_sized(r, 1500), small);
}

TEST(device_request, answers_are_read_by_the_host) {
    device::latency_request answer;
    answer.set_env({7, 8});
    answer.set_latency_data("echo", 4);
    const bytes pkg = encode(answer, 42);
    host::latency_response host;
    ASSERT_TRUE(host.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host.get_seq_num(), 42u);
    EXPECT_EQ(host.get_env().tid, 8u);
    EXPECT_EQ(host.get_latency_data(), "echo");
}

TEST(device_response, reads_the_head_of_a_host_request) {
    device::latency_response r;
    // Before a decode the head getters must answer with zeros.
    EXPECT_EQ(r.get_seq_num(), 0u);
    EXPECT_EQ(r.get_timestamp(), 0u);
    EXPECT_EQ(r.get_version().major, 0u);
    EXPECT_EQ(r.get_env().pid, 0u);

    host::latency_request host;
    host.set_env({11, 12});
    host.set_timestamp(1700000000);
    host.set_latency_data("ping", 4);
    const bytes pkg = encode(host, 99);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_seq_num(), 99u);
    EXPECT_EQ(r.get_timestamp(), 1700000000u);
    EXPECT_EQ(r.get_version().major, 1u);
    EXPECT_EQ(r.get_env().pid, 11u);
    EXPECT_EQ(r.get_env().tid, 12u);
}

// One expected log line: the function that wrote it and its text.
struct logged {
    const char* function;
    const char* message;
};

struct bad_envelope {
    const char* name;
    bytes pkg;
    std::vector<logged> lines;
    // Text looked for within the captured stderr, not compared with the whole of it.
    const char* assertion;  // null for none
};

TEST(device_response, refuses_short_unparseable_and_incomplete_envelopes) {
    host::latency_request host;
    const bytes good = encode(host);
    // Returns an altered copy of the good package, so each case differs from it by one edit.
    const auto with = [&good](const std::function<void(tirm::request::Payload&)>& edit) {
        return edited(good, edit);
    };
    // The cases fail at successive stages: the size check, the protobuf parse, then the payload
    // check. The 40 bytes of 0xFF are long enough to reach the parse. An unknown module gives two
    // log lines, one for its number and one for the payload as a whole.
    const bad_envelope cases[] = {
        {"28 bytes",
         bytes(good.begin(), good.begin() + 28),
         {{"decode", "invalid response message, size: 28"}},
         nullptr},
        {"garbage", bytes(40, 0xFF), {{"decode", "device decode response message fail"}}, nullptr},
        {"native head over a runtime body",
         with([](tirm::request::Payload& e) { e.mutable_head()->set_module(tirm::NATIVE); }),
         {{"check_payload", "invalid response message payload"}},
         nullptr},
        {"no tail",
         with([](tirm::request::Payload& e) { e.clear_tail(); }),
         {{"check_payload", "invalid response message payload"}},
         nullptr},
        {"module 2",
         with([](tirm::request::Payload& e) {
             // The cast puts a number into the head that the module check does not know.
             e.mutable_head()->set_module(static_cast<tirm::Module>(2));
         }),
         {{"check_payload", "unknown package module 2"},
          {"check_payload", "invalid response message payload"}},
         "]: unknown package module 2\x1b[0m\n"},
    };
    for (const bad_envelope& c : cases) {
        SCOPED_TRACE(c.name);
        // A good decode first: a failed one must not leave its parts behind.
        device::latency_response r;
        ASSERT_TRUE(r.decode(good.data(), size_of(good)));
        log_capture logs;
        // Assertion lines go to stderr and log lines to log_capture, so both are collected around
        // the same decode.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.decode(c.pkg.data(), size_of(c.pkg)));
        const std::string err = testing::internal::GetCapturedStderr();
        for (const logged& line : c.lines) {
            EXPECT_TRUE(logs.has(line.function, line.message)) << line.message;
        }
        if (c.assertion != nullptr) {
            EXPECT_NE(err.find(c.assertion), std::string::npos);
        }
        // Starts at 1 so that the 0 must come from the getter.
        std::uint64_t size = 1;
        r.get_latency_data(size);
        EXPECT_EQ(size, 0u);
    }
    device::response r;
    log_capture logs;
    // A null pointer is refused with the size line, although the claimed size of 100 would itself
    // be long enough.
    EXPECT_FALSE(r.decode(nullptr, 100));
    EXPECT_TRUE(logs.has("decode", "invalid response message, size: 100"));
}

}  // namespace
}  // namespace tirm::pkg::test
