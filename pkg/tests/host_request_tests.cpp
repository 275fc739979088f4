/*
 * Checks the request base class: the envelope it writes, the headers it refuses, how parts are
 * selected and how its encode buffer grows. To see the buffer from outside, the global array
 * allocation operators are replaced by versions that note sizes while g_array_sizes points to a
 * list. encode_sized switches that recording on around a single encode call, and the buffer tests
 * compare the noted sizes. Where the operators cannot be replaced, those tests skip themselves and
 * the rest still run.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/native/request.pb.h"
#include "tirm/pkg/host/request.h"
#include "tirm/pkg/host/system.h"
#include "tirm/request.pb.h"
#include "tirm/test/packages.h"
#include "tirm/test/sanitizers.h"

// The encode buffers are arrays; recording the sizes of array allocations shows
// when a request allocates, and how much, without looking inside it. The thread
// sanitizer's runtime defines these operators itself, so its build skips the
// tests that need the record.
#ifndef TIRM_TEST_THREAD_SANITIZER
namespace {
// Null means that nothing is recorded. There is no locking, so array allocations should come from
// one thread while it is set.
std::vector<std::size_t>* g_array_sizes = nullptr;

void* allocate_array(std::size_t size) noexcept {
    if (g_array_sizes != nullptr) {
        std::vector<std::size_t>* sizes = g_array_sizes;
        // Recording is suspended while the list grows, so an array allocation made inside
        // push_back could not enter this code again and change the list halfway through.
        g_array_sizes = nullptr;
        sizes->push_back(size);
        g_array_sizes = sizes;
    }
    // malloc(0) may return null, which the throwing operator would report as lack of memory, so a
    // zero size asks for one byte.
    return std::malloc(size != 0 ? size : 1);
}
}  // namespace

// Replacement operators must be in the global namespace and serve the whole test program. This
// form may not return null, so it throws; the nothrow form below passes the null on.
void* operator new[](std::size_t size) {
    void* p = allocate_array(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_array(size);
}
// Memory from the operators above comes from malloc, so each delete[] form here has to release it
// with free.
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
constexpr bool k_allocations_recorded = true;
#else
namespace {
// Still declared here because encode_sized assigns it in either build.
std::vector<std::size_t>* g_array_sizes = nullptr;
}  // namespace
constexpr bool k_allocations_recorded = false;
#endif

namespace tirm::pkg::test {
namespace {

using host::latency_request;

tirm::request::Payload parse_request(const std::uint8_t* pkg, std::uint32_t len) {
    tirm::request::Payload envelope;
    EXPECT_TRUE(envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    return envelope;
}

// Encodes a package of exactly len bytes and returns it with the array sizes allocated meanwhile.
const std::uint8_t* encode_sized(latency_request& r, std::uint32_t len,
                                 std::vector<std::size_t>& allocated) {
    const std::string data = data_for<latency_request>(len);
    r.set_latency_data(data.data(), data.size());
    std::uint32_t got = 0;
    allocated.clear();
    // Switched on after the data is set and off right after encode, so that just the allocations
    // of encode are counted. The list is cleared first, so a caller can pass the same one
    // repeatedly.
    g_array_sizes = &allocated;
    const std::uint8_t* pkg = r.encode(make_head(0), got);
    g_array_sizes = nullptr;
    EXPECT_EQ(got, len);
    return pkg;
}

TEST(host_request, fresh_envelope_carries_version_time_and_no_environment) {
    expect_fresh_envelope<latency_request>();
}

TEST(host_request, encode_copies_the_header_verbatim_and_the_sequence_number) {
    latency_request r;
    head hd = make_head(0xAB010203, 0x1122334455667788ULL);
    hd.command = 0xDEADBEEF;
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(hd, len);
    ASSERT_NE(pkg, nullptr);
    ASSERT_GT(len, k_head_size);
    EXPECT_EQ(std::memcmp(pkg, &hd, k_head_size), 0);
    const std::uint64_t seq_num = hd.seq_num;  // the header is packed: no reference to its fields
    EXPECT_EQ(r.get_seq_num(), seq_num);
    const tirm::request::Payload envelope = parse_request(pkg, len);
    EXPECT_EQ(envelope.head().seq_num(), seq_num);
    EXPECT_TRUE(envelope.has_tail());
}

TEST(host_request, sequence_number_zero_is_refused_and_changes_nothing) {
    latency_request r;
    std::uint32_t len = 0;
    // A successful encode first, so that there is a stored number, 9, which the refused call must
    // leave alone.
    ASSERT_NE(r.encode(make_head(0, 9), len), nullptr);
    log_capture logs;
    len = 77;
    EXPECT_EQ(r.encode(make_head(0, 0), len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(logs.has("encode", "encode package fail, seq num is 0"));
    EXPECT_EQ(r.get_seq_num(), 9u);
}

// The native sys module's first command with every sub-message present.
TEST(host_request, native_envelope_matches_its_byte_vector) {
    host::request r;
    // The cast is valid because 1 selects the native part; another number would give a payload of
    // a different type.
    auto* native = static_cast<tirm::native::request::Payload*>(r.select(1));
    ASSERT_NE(native, nullptr);
    native->mutable_head()->set_module(tirm::native::SYS);
    native->mutable_body()->mutable_sys_message();
    // Environment and time are fixed here, before encode, since otherwise the bytes could not be
    // compared with a constant.
    r.set_env({100, 200});
    r.set_timestamp(1700000000);
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(0x101, 5), len);
    ASSERT_NE(pkg, nullptr);
    // The head is 0x15 = 21 bytes: sequence number 5, a version, the environment 100 and 200 (C8
    // 01), the time and module 1. The 8-byte body holds the native part, and 1A 00 is an empty but
    // present tail.
    EXPECT_EQ(bytes(pkg + k_head_size, pkg + len),
              hex("0A 15 08 05 12 02 08 01 1A 05 08 64 10 C8 01 20 80 E2 CF AA 06 28 01 12 08 "
                  "12 06 0A 00 12 02 0A 00 1A 00"));
}

TEST(host_request, select_refuses_an_unknown_part_kind_or_module) {
    log_capture logs;
    testing::internal::CaptureStderr();
    host::system_request r;
    // Naming the class switches off virtual dispatch, so each layer's own select is tried on one
    // object: package, then runtime, then system.
    EXPECT_EQ(r.host::request::select(2), nullptr);
    EXPECT_EQ(r.host::runtime_request::select(5), nullptr);
    EXPECT_EQ(r.select(4), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logs.has("select", "unknown package module 2"));
    EXPECT_TRUE(logs.has("select", "unknown runtime module 5"));
    EXPECT_TRUE(logs.has("select", "unknown system module 4"));
    // The text is matched in two pieces, because what stands between the function name and the
    // message is not pinned here.
    EXPECT_NE(err.find("\x1b[1;30;31m[assert][select]["), std::string::npos);
    EXPECT_NE(err.find("]: unknown package module 2\x1b[0m\n"), std::string::npos);
    EXPECT_NE(err.find("]: unknown runtime module 5\x1b[0m\n"), std::string::npos);
    EXPECT_NE(err.find("]: unknown system module 4\x1b[0m\n"), std::string::npos);
}

TEST(host_request, packages_up_to_1024_bytes_stay_inline) {
    if (!k_allocations_recorded) {
        GTEST_SKIP() << "allocations are not recorded in this build";
    }
    std::vector<std::size_t> allocated;
    latency_request r;
    // The limit is inclusive: 1024 bytes cause no array allocation, and one byte more causes a
    // single one of exactly 1025.
    encode_sized(r, 1024, allocated);
    EXPECT_TRUE(allocated.empty());
    encode_sized(r, 1025, allocated);
    EXPECT_EQ(allocated, std::vector<std::size_t>{1025});
}

struct reuse_case {
    std::uint32_t first;
    std::uint32_t second;
    bool replaced;
};

class host_request_reuse : public testing::TestWithParam<reuse_case> {};

TEST_P(host_request_reuse, heap_buffer_is_reused_or_replaced_by_one_of_the_exact_size) {
    if (!k_allocations_recorded) {
        GTEST_SKIP() << "allocations are not recorded in this build";
    }
    const reuse_case c = GetParam();
    std::vector<std::size_t> allocated;
    latency_request r;
    const std::uint8_t* first = encode_sized(r, c.first, allocated);
    ASSERT_EQ(allocated, std::vector<std::size_t>{c.first});
    // An inline package in between leaves the heap buffer alone.
    encode_sized(r, 512, allocated);
    EXPECT_TRUE(allocated.empty());
    const std::uint8_t* second = encode_sized(r, c.second, allocated);
    // On replacement just the size is checked, since the allocator is free to hand out the old
    // address again. On reuse the same pointer must come back.
    if (c.replaced) {
        EXPECT_EQ(allocated, std::vector<std::size_t>{c.second});
    } else {
        EXPECT_TRUE(allocated.empty());
        EXPECT_EQ(second, first);
    }
}

// Fitting is not enough to keep a buffer: one of 100000 serves 70000 but is replaced for 65536,
// although that fits. A buffer of 65536 or less, such as 5000 for 3000, is kept, and 120000 needs
// a larger one.
INSTANTIATE_TEST_SUITE_P(capacities, host_request_reuse,
                         testing::Values(reuse_case{100000, 70000, false},
                                         reuse_case{100000, 65536, true},
                                         reuse_case{100000, 120000, true},
                                         reuse_case{5000, 3000, false},
                                         reuse_case{65536, 65536, false}));

}  // namespace
}  // namespace tirm::pkg::test
