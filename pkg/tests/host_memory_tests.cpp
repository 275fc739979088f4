/*
 * Checks how a memory request is turned into bytes, in both forms that encode can give. A header
 * of type PKG_TYPE_MEMCPY yields a flat copy package with fixed offsets, while the runtime type
 * used here yields a protobuf envelope behind the header. The envelope tests go through
 * memory_part, which encodes, parses the bytes back and hands out the memory payload; the flat
 * tests read the package by offset. A setter such as free or malloc fills the request first, and
 * encode then reads it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "tirm/pkg/host/memory.h"
#include "tirm/request.pb.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {
namespace {

using host::memory_request;
using tirm::runtime::memory::request::Payload;

constexpr std::uint32_t k_envelope_type = make_type(KIND_RUNTIME, 1, 6);

// The memory part of an encoded request.
Payload memory_part(memory_request& r) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(k_envelope_type), len);
    // A fatal ASSERT cannot stand in a function that returns a value, so failures are recorded
    // with EXPECT. On a null package the envelope stays empty and the caller compares against a
    // default payload.
    EXPECT_NE(pkg, nullptr);
    tirm::request::Payload envelope;
    if (pkg != nullptr) {
        EXPECT_TRUE(
            envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    }
    return envelope.body().runtime_payload().body().memory_payload();
}

std::uint64_t u64_at(const std::uint8_t* p, std::size_t offset) {
    // The flat package holds numbers at odd offsets such as 29 and 53, so the bytes are copied
    // out; a cast pointer would be misaligned. The result is in the machine's own byte order.
    std::uint64_t v = 0;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

std::uint32_t u32_at(const std::uint8_t* p, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

TEST(host_memory, envelopes_match_their_byte_vectors) {
    memory_request free_req;
    // In the vector, 0A 02 opens the head, whose 08 01 is api 1, and 12 03 opens the body, whose
    // varint 80 20 is 0x20 << 7 = 0x1000.
    free_req.free(0x1000);
    EXPECT_EQ(to_bytes(memory_part(free_req).SerializeAsString()),
              hex("0A 02 08 01 12 03 08 80 20"));

    memory_request cached;
    cached.malloc(4096, 2, 1);
    EXPECT_EQ(to_bytes(memory_part(cached).SerializeAsString()),
              hex("0A 00 12 07 10 80 20 20 01 38 02"));

    memory_request noncached;
    // The zero last argument must still travel, as 20 00: the field tracks presence, so a receiver
    // can tell zero from unset.
    noncached.malloc(4096, 2, 0);
    EXPECT_EQ(to_bytes(memory_part(noncached).SerializeAsString()),
              hex("0A 00 12 07 10 80 20 20 00 38 02"));

    memory_request set;
    set.memset(0x1000, 0xAB, 16, 0);
    EXPECT_EQ(to_bytes(memory_part(set).body().SerializeAsString()),
              hex("08 80 20 10 10 30 AB 01 48 00"));
    EXPECT_EQ(set.get_api(), tirm::runtime::memory::MEM_SET);
}

struct raw_case {
    const char* name;
    bool h2d;
    std::uint8_t dir;
    std::size_t src_offset;  // where the source lands
    std::size_t dst_offset;  // where the destination lands
};

class host_memory_raw : public testing::TestWithParam<raw_case> {};

TEST_P(host_memory_raw, copy_becomes_the_57_byte_package) {
    const raw_case c = GetParam();
    memory_request r;
    if (c.h2d) {
        r.memcpy_h2d(0x1000, 0x2000, 4096, c.dir, 0);
    } else {
        r.memcpy_d2h(0x1000, 0x2000, 4096, c.dir, 0);
    }
    head hd = make_head(PKG_TYPE_MEMCPY, 77);
    hd.command = 5;
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(hd, len);
    ASSERT_NE(pkg, nullptr);
    // The length is the sum of the layout: 28 header bytes, 1 direction byte at 28, three 8-byte
    // slots at 29, 37 and 45, and a 4-byte size at 53.
    ASSERT_EQ(len, 57u);
    EXPECT_EQ(std::memcmp(pkg, &hd, k_head_size), 0);
    EXPECT_EQ(bytes(pkg, pkg + 4), hex("00 01 05 41"));
    EXPECT_EQ(pkg[28], c.dir);
    EXPECT_EQ(u64_at(pkg, c.src_offset), 0x1000u);
    EXPECT_EQ(u64_at(pkg, c.dst_offset), 0x2000u);
    EXPECT_EQ(u32_at(pkg, 53), 4096u);
    // A fresh request has never had the unused slot written: it is zero.
    for (std::size_t slot : {29u, 37u, 45u}) {
        if (slot != c.src_offset && slot != c.dst_offset) {
            EXPECT_EQ(u64_at(pkg, slot), 0u) << slot;
        }
    }
}

// Two of the three slots are used per direction. Plain host to device, for example, has its source
// at 45 and its destination at 37, which leaves 29 as the zero slot.
INSTANTIATE_TEST_SUITE_P(directions, host_memory_raw,
                         testing::Values(raw_case{"host_to_device", true, 1, 45, 37},
                                         raw_case{"host_physical_to_device", true, 3, 29, 37},
                                         raw_case{"device_to_host", false, 0, 29, 45},
                                         raw_case{"device_to_host_physical", false, 2, 29, 37}),
                         [](const testing::TestParamInfo<raw_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(host_memory, copy_with_an_envelope_header_gives_the_envelope_with_phy_addr_zero) {
    memory_request r;
    r.memcpy_d2h(0x1000, 0x2000, 4096, 0, 1);
    const Payload part = memory_part(r);
    EXPECT_EQ(part.head().api(), tirm::runtime::memory::MEM_COPY_D2H);
    EXPECT_EQ(part.body().src(), 0x1000u);
    EXPECT_EQ(part.body().dst(), 0x2000u);
    EXPECT_EQ(part.body().size(), 4096u);
    // The direction passed was 0, so this holds only if the field is written explicitly.
    EXPECT_TRUE(part.body().has_dir());
    EXPECT_EQ(part.body().async(), 1u);
    ASSERT_TRUE(part.body().has_phy_addr());
    EXPECT_EQ(part.body().phy_addr(), 0u);
}

TEST(host_memory, raw_encode_of_another_api_is_refused) {
    memory_request r;
    r.free(0x1000);
    log_capture logs;
    // Starts non-zero so that the later check proves encode itself stored the 0.
    std::uint32_t len = 9;
    EXPECT_EQ(r.encode(make_head(PKG_TYPE_MEMCPY), len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(logs.has("encode", "unsupport api 1"));
}

// A size of 4 GiB or more cannot travel in one request: refused, never shortened.
TEST(host_memory, sizes_beyond_32_bits_are_refused_by_both_encodes) {
    // Cut to 32 bits this would become 0, and the too_big + 5 below would become 5, so a shortened
    // size would look like a valid small request.
    const std::uint64_t too_big = 0x100000000ULL;
    log_capture logs;
    memory_request r;
    r.memcpy_h2d(0x1000, 0x2000, too_big, 1, 0);
    std::uint32_t len = 9;
    EXPECT_EQ(r.encode(make_head(PKG_TYPE_MEMCPY), len), nullptr);
    EXPECT_EQ(len, 0u);
    len = 9;
    EXPECT_EQ(r.encode(make_head(k_envelope_type), len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(logs.has("encode",
                         "encode package fail, size 4294967296 of memory api 5 exceeds "
                         "4294967295"));

    memory_request alloc;
    alloc.malloc(too_big + 5, 0, 0);
    EXPECT_EQ(alloc.encode(make_head(k_envelope_type), len), nullptr);
    // A later size that fits makes the request usable again.
    alloc.malloc(0xFFFFFFFFULL, 0, 0);
    EXPECT_EQ(memory_part(alloc).body().size(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tirm::pkg::test
