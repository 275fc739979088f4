/*
 * Checks the blob writer, the reader and the per-channel store against fixed byte sequences. One
 * 13-byte blob with the strings "A" and "BC" serves most tests: it is the writer's expected
 * output, the reader's input and the content of the store's entries. Refused blobs are checked for
 * their error line as well as for outputs left alone. The store tests then show that entries are
 * separate, outlive a failed rebuild and stand up to several threads.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/pkg/svct.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::svct {
namespace {

using bytes = std::vector<std::uint8_t>;

// GOP size 4, count 2, then 41 00 and 42 43 00. Rebuilt, it takes 3 pointers of 8 bytes plus its
// own 13 bytes, the 37 expected in the tests below.
const bytes k_two_strings = {0x04, 0, 0, 0, 0x02, 0, 0, 0, 0x41, 0x00, 0x42, 0x43, 0x00};

// Copies the blob into a vector and frees the allocation, so callers have nothing to release. A
// failed write leaves null and 0, which gives an empty vector.
bytes write(const char* const* strings, std::uint32_t gop_size) {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_TRUE(serialize_gop_svc_t(strings, gop_size, data, size));
    bytes out(data, data + size);
    std::free(data);
    return out;
}

TEST(svct_blob, writes_the_strings_back_to_back_behind_the_head) {
    const char* two[] = {"A", "BC", nullptr};
    EXPECT_EQ(write(two, 4), k_two_strings);
    const char* none[] = {nullptr};
    EXPECT_EQ(write(none, 9), (bytes{9, 0, 0, 0, 0, 0, 0, 0}));
    // A null table counts as no strings.
    EXPECT_EQ(write(nullptr, 9), (bytes{9, 0, 0, 0, 0, 0, 0, 0}));
    // An empty string still counts as one and takes a single NUL byte, unlike the empty table
    // above.
    const char* empty[] = {"", nullptr};
    EXPECT_EQ(write(empty, 1), (bytes{1, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(svct_blob, rebuilds_the_table_in_front_of_a_copy_of_the_blob) {
    gop_svc_t svc{};
    bytes mem;
    ASSERT_TRUE(deserialize_gop_svc_t(k_two_strings.data(), 13, svc, mem));
    ASSERT_EQ(mem.size(), 37u);
    EXPECT_EQ(svc.u32GopSize, 4u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(svc.strings), mem.data());
    // 24 bytes of pointers and 8 of head come first; "A" and its NUL take 2 bytes, so the next
    // string starts at 34.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(svc.strings[0]), mem.data() + 32);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(svc.strings[1]), mem.data() + 34);
    EXPECT_EQ(svc.strings[2], nullptr);
    EXPECT_STREQ(svc.strings[0], "A");
    EXPECT_STREQ(svc.strings[1], "BC");
    // The copy starts right behind the pointers and includes the head.
    EXPECT_EQ(0, std::memcmp(mem.data() + 24, k_two_strings.data(), 13));

    // A rebuild without strings empties the vector but keeps its memory.
    const std::size_t capacity = mem.capacity();
    const bytes none = {6, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(deserialize_gop_svc_t(none.data(), 8, svc, mem));
    EXPECT_TRUE(mem.empty());
    EXPECT_EQ(mem.capacity(), capacity);
    EXPECT_EQ(svc.strings, nullptr);
    EXPECT_EQ(svc.u32GopSize, 6u);
}

TEST(svct_blob, round_trips_through_writer_and_reader) {
    // The table mixes an empty string with one of 300 characters, so the reader must step by each
    // string's own length.
    const std::string longer(300, 'x');
    const char* table[] = {"gop", "", longer.c_str(), "last", nullptr};
    const bytes blob = write(table, 0xFFFFFFFF);
    gop_svc_t svc{};
    bytes mem;
    ASSERT_TRUE(
        deserialize_gop_svc_t(blob.data(), static_cast<std::uint32_t>(blob.size()), svc, mem));
    EXPECT_EQ(svc.u32GopSize, 0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(svc.strings[i], table[i]);
    }
    EXPECT_EQ(svc.strings[4], nullptr);
    // Writing the rebuilt table again must give the same bytes, which also shows that its null end
    // stops the writer at four strings.
    EXPECT_EQ(write(svc.strings, svc.u32GopSize), blob);
}

// One refused blob: name labels a failure, line is the error text expected in the log.
struct malformed {
    const char* name;
    bytes blob;
    const char* line;
};

TEST(svct_blob, refuses_malformed_blobs_without_writing_anything) {
    // The first cases fail on size or count alone, the last three on the search for a NUL. The
    // count 536870911 matters because (536870911 + 1) * 8 is exactly 2^32, which would become 0 in
    // 32 bits; the count check refuses it before a table size is computed.
    const malformed cases[] = {
        {"empty", {}, "svc blob is empty"},
        {"shorter than the head",
         {4, 0, 0, 0, 0, 0, 0},
         "svc blob of 7 bytes is shorter than its head"},
        {"count past the size",
         {4, 0, 0, 0, 2, 0, 0, 0, 0},
         "svc blob of 9 bytes cannot hold 2 strings"},
        {"huge count",
         {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0},
         "svc blob of 9 bytes cannot hold 4294967295 strings"},
        {"count that would wrap a 32-bit table size",
         {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 0},
         "svc blob of 9 bytes cannot hold 536870911 strings"},
        {"last string without its NUL",
         {4, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0x42, 0x43},
         "svc blob string 1 of 2 is not ended within 12 bytes"},
        {"only string without its NUL",
         {4, 0, 0, 0, 1, 0, 0, 0, 0x41},
         "svc blob string 0 of 1 is not ended within 9 bytes"},
        {"truncated inside the strings",
         {4, 0, 0, 0, 3, 0, 0, 0, 0x41, 0, 0x42, 0},
         "svc blob string 2 of 3 is not ended within 12 bytes"},
    };
    for (const malformed& c : cases) {
        SCOPED_TRACE(c.name);
        test::log_capture logs;
        // An arbitrary address that is only stored and never followed. The table pointer, the 77
        // and the three bytes are recognisable values, so a write by the failing reader would
        // show.
        char* marker = reinterpret_cast<char*>(0x1234);
        gop_svc_t svc{&marker, 77};
        bytes mem = {1, 2, 3};
        const std::uint8_t* data = c.blob.empty() ? nullptr : c.blob.data();
        EXPECT_FALSE(
            deserialize_gop_svc_t(data, static_cast<std::uint32_t>(c.blob.size()), svc, mem));
        EXPECT_EQ(svc.strings, &marker);
        EXPECT_EQ(svc.u32GopSize, 77u);
        EXPECT_EQ(mem, (bytes{1, 2, 3}));
        EXPECT_TRUE(logs.has("deserialize_gop_svc_t", c.line));
    }
    // A size of 0 refuses even a readable pointer.
    gop_svc_t svc{};
    bytes mem;
    EXPECT_FALSE(deserialize_gop_svc_t(k_two_strings.data(), 0, svc, mem));
}

TEST(svct_blob, accepts_bytes_after_the_last_string) {
    bytes blob = k_two_strings;
    // The reader asks only that the counted strings end within size; the extra byte is copied
    // along but no pointer leads to it.
    blob.push_back(0x5A);
    gop_svc_t svc{};
    bytes mem;
    ASSERT_TRUE(
        deserialize_gop_svc_t(blob.data(), static_cast<std::uint32_t>(blob.size()), svc, mem));
    EXPECT_STREQ(svc.strings[1], "BC");
    EXPECT_EQ(svc.strings[2], nullptr);
}

TEST(svct_store, keeps_one_entry_per_device_and_channel) {
    chn_data_store store;
    gop_svc_t first{};
    gop_svc_t second{};
    ASSERT_TRUE(store.rebuild_gop_svc_t(0, 0, k_two_strings.data(), 13, first));
    ASSERT_TRUE(store.rebuild_gop_svc_t(1, 0, k_two_strings.data(), 13, second));
    // The channel is the same and only the device differs, so the second rebuild must leave the
    // first table readable.
    EXPECT_NE(first.strings, second.strings);
    EXPECT_STREQ(first.strings[1], "BC");
    EXPECT_EQ(store.with_entry(0, 0, [](const bytes& e) { return e.size(); }), 37u);
    // Asking for an unknown pair creates its entry, hence a size of 0 and no failure.
    EXPECT_EQ(store.with_entry(3, 9, [](const bytes& e) { return e.size(); }), 0u);
}

TEST(svct_store, failed_rebuild_keeps_the_entry_and_nulls_the_table) {
    chn_data_store store;
    gop_svc_t svc{};
    ASSERT_TRUE(store.rebuild_gop_svc_t(2, 5, k_two_strings.data(), 13, svc));
    // Nine strings cannot fit in the one byte behind the head, so the reader refuses before it
    // resizes the entry.
    const bytes bad = {4, 0, 0, 0, 9, 0, 0, 0, 0x41};
    EXPECT_FALSE(store.rebuild_gop_svc_t(2, 5, bad.data(), 9, svc));
    EXPECT_EQ(svc.strings, nullptr);
    EXPECT_EQ(store.with_entry(2, 5, [](const bytes& e) { return e.size(); }), 37u);
}

TEST(svct_store, rebuilds_of_several_threads_are_serialised) {
    chn_data_store store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t % 2 puts two threads on each device and i % 3 cycles through three channels, so
        // threads compete for the same entries as well as for the maps. The rebuilt strings are
        // not read here, since another thread may be rewriting the entry once the lock is
        // released.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                gop_svc_t svc{};
                EXPECT_TRUE(store.rebuild_gop_svc_t(t % 2, i % 3, k_two_strings.data(), 13, svc));
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int device = 0; device < 2; ++device) {
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(store.with_entry(device, channel, [](const bytes& e) { return e.size(); }),
                      37u);
        }
    }
}

}  // namespace
}  // namespace tirm::pkg::svct
