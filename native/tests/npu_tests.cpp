// The engine functions against a stand-in card: what each sends, what it reads
// back, and how it treats answers it cannot trust.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "fake_runtime.h"
#include "io_info.h"
#include "tirm/test/child.h"
#include "tirm/test/wait.h"
#include "tirm_npu.h"

namespace tirm::native_test::npu_tests {
namespace {

using API = ::tirm::native::module::engine::ENGINE_API;

// The cast keeps the 32 bits and makes the code negative, the form in which the functions return
// it. In these tests k_pack means a request that could not be built, k_unpack an answer that could
// not be read, and k_nil a missing pointer or list from the caller.
constexpr std::int32_t k_pack = static_cast<std::int32_t>(0x80300708);
constexpr std::int32_t k_unpack = static_cast<std::int32_t>(0x80300709);
constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300502);

// A handle is a pointer type, so the number goes through uintptr_t. The tests only pass and
// compare such handles and never look behind them, so small values like 0x21 will do.
TM_ENGINE_HANDLE handle_of(std::uint64_t v) {
    return reinterpret_cast<TM_ENGINE_HANDLE>(static_cast<std::uintptr_t>(v));
}

class engine : public ::testing::Test {
  protected:
    // The fake's state outlives a test, so requests, failures and card settings left by an earlier
    // one are dropped first. The answer then put in place has return code 0 and no outputs, which
    // suffices for functions that read nothing more.
    void SetUp() override {
        fake() = {};
        answer_with({param(std::int32_t{0})});
    }
    // The engine message of the only package sent.
    static tirm::native::module::engine::Request sent() {
        // EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value. The
        // test therefore goes on after a wrong count, and the check for an empty list below keeps
        // back() from being called on it.
        EXPECT_EQ(fake().sent.size(), 1u);
        return fake().sent.empty() ? tirm::native::module::engine::Request{}
                                   : engine_request_of(fake().sent.back());
    }
    // Runs f on a thread of its own, so that its per-thread texts start empty.
    template <typename F>
    static void on_new_thread(F f) {
        // Joining before the return lets f hold references to the test's locals, and lets the test
        // read the fake's requests without a race.
        std::thread t(f);
        t.join();
    }
};

// ---------------------------------------------------------------- texts

TEST_F(engine, version_text_is_asked_once_per_thread) {
    answer_with({"1.2.3"});
    log_capture log;
    on_new_thread([] {
        EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "1.2.3");
        EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "1.2.3");
    });
    // The second call on the thread was served from the text kept there. The next thread starts
    // without one and sends a second request.
    EXPECT_EQ(fake().sent.size(), 1u);
    on_new_thread([] { EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "1.2.3"); });
    EXPECT_EQ(fake().sent.size(), 2u);
    // Two calls on the first thread and one on the second give 3 lines, so the version line is
    // also written by the call that sends nothing.
    EXPECT_EQ(log.count("[TIRM version]: tirm_npu V3.10.2 "), 3);
}

TEST_F(engine, version_text_is_cut_to_255_and_an_empty_one_is_asked_again) {
    answer_with({std::string(300, 'v')});
    on_new_thread([] {
        // The card's 300 characters come back as 255. The null check has to stop the lambda, since
        // building a std::string from null is undefined.
        const char* text = TIRM_ENGINE_GetVersion();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), std::string(255, 'v'));
    });
    answer_with({""});
    // The request of the first half is still recorded, because answer_with does not clear the
    // list. Without this line the count below would be 3.
    fake().sent.clear();
    on_new_thread([] {
        EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "");
        EXPECT_STREQ(TIRM_ENGINE_GetVersion(), "");
    });
    // An empty text does not count as one already fetched: both calls return "", yet each of them
    // asks the card.
    EXPECT_EQ(fake().sent.size(), 2u);
}

TEST_F(engine, text_functions_give_null_on_failure) {
    // A nonzero status makes the card unreachable. The calls run on a new thread, because a text
    // kept on this one could be returned in place of null.
    fake().context_status = 0x80300284;
    on_new_thread([] {
        EXPECT_EQ(TIRM_ENGINE_GetVersion(), nullptr);
        EXPECT_EQ(TIRM_ENGINE_GetModelToolsVersion(handle_of(1)), nullptr);
    });
}

// ---------------------------------------------------------------- requests

TEST_F(engine, create_handle_v2_sends_the_extra_block_or_falls_back) {
    // Without the extra block the older command goes out with 2 parameters; with it the V2 command
    // carries 4. A null name still takes its place as an empty parameter, so the count does not
    // depend on the name.
    const struct {
        const char* what;
        bool extra;
        const char* name;
        int api;
        int params;
        std::string fourth;
    } cases[] = {
        {"no extra block", false, nullptr, API::TM_ENGINE_CreateHandle, 2, ""},
        {"named", true, "face", API::TM_ENGINE_CreateHandleV2, 4, "face"},
        {"no name", true, nullptr, API::TM_ENGINE_CreateHandleV2, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // sent() expects exactly one request, so the one recorded for the previous case has to go.
        SetUp();
        answer_with({param(std::int32_t{0}), param(std::uint64_t{0xABC})});
        TM_ENGINE_HANDLE_EXTRA_T extra{};
        extra.flags = 3;
        extra.name = c.name;
        TM_ENGINE_HANDLE handle = nullptr;
        EXPECT_EQ(
            TIRM_ENGINE_CreateHandleV2(&handle, handle_of(0x5000), 64, c.extra ? &extra : nullptr),
            0);
        EXPECT_EQ(handle, handle_of(0xABC));
        const auto m = sent();
        EXPECT_EQ(m.api(), c.api);
        ASSERT_EQ(m.params_size(), c.params);
        // Parameters are compared as raw bytes, so these lines also fix the widths: 8 bytes for
        // the address and 4 for the size.
        EXPECT_EQ(m.params(0), param(std::uint64_t{0x5000}));
        EXPECT_EQ(m.params(1), param(std::uint32_t{64}));
        // The fallback sends no third or fourth parameter, and a repeated field must not be read
        // past its end.
        if (c.params == 4) {
            EXPECT_EQ(m.params(2), param(std::uint32_t{3}));
            EXPECT_EQ(m.params(3), c.fourth);
        }
    }
}

TEST_F(engine, null_pointers_are_refused_before_anything_is_sent) {
    // With a handle that is not null, k_nil from the calls below that take h can only come from
    // their missing output or IO pointer.
    TM_ENGINE_HANDLE h = handle_of(1);
    const std::int32_t results[] = {
        TIRM_ENGINE_Init(nullptr),
        TIRM_ENGINE_GetVNPUAttr(nullptr),
        TIRM_ENGINE_GetModelType(nullptr, 0, nullptr),
        TIRM_ENGINE_CreateHandle(nullptr, nullptr, 0),
        TIRM_ENGINE_GetIOInfo(h, nullptr),
        TIRM_ENGINE_GetGroupIOInfo(h, 0, nullptr),
        TIRM_ENGINE_GetGroupIOInfoCount(h, nullptr),
        TIRM_ENGINE_CreateContextV2(h, nullptr),
        TIRM_ENGINE_RunSync(h, nullptr),
        TIRM_ENGINE_GetAffinity(h, nullptr),
        TIRM_ENGINE_GetCMMUsage(h, nullptr),
    };
    for (const std::int32_t r : results) {
        EXPECT_EQ(r, k_nil);
    }
    EXPECT_TRUE(fake().sent.empty());
}

TEST_F(engine, outputs_follow_the_return_code_and_a_missing_one_fails_the_unpack) {
    // A failing code comes with an output here: the caller gets -7 and also finds 3 in set.
    answer_with({param(std::int32_t{-7}), param(std::uint32_t{3})});
    TM_ENGINE_NPU_SET_T set = 0;
    EXPECT_EQ(TIRM_ENGINE_GetAffinity(handle_of(1), &set), -7);
    EXPECT_EQ(set, 3u) << "outputs are copied whatever the return code";

    // Now the output is absent. The return code 0 is readable, but the read of the second
    // parameter fails, and k_unpack takes the place of the card's 0.
    answer_with({param(std::int32_t{0})});
    log_capture log;
    EXPECT_EQ(TIRM_ENGINE_GetAffinity(handle_of(1), &set), k_unpack);
    EXPECT_TRUE(log.has("engine", "TM_ENGINE_GetAffinity", "Failed to unpack response."));

    // This card answers in good form but names the Deinit command. Init must not accept an answer
    // to another command, even one with return code 0.
    fake().card = [](const bytes& p) {
        return native_answer(p, {param(std::int32_t{0})}, API::TM_ENGINE_Deinit);
    };
    // make_unique zeroes the structure, and the temporary lives until the end of the full
    // expression, so the pointer stays valid during the call.
    EXPECT_EQ(TIRM_ENGINE_Init(std::make_unique<TM_ENGINE_NPU_ATTR_T>().get()), k_unpack);
}

// Unlike GetAffinity, this function leaves its output alone when the card reports a failure. The
// usage is read from the first 4 bytes of its parameter: "more" after them is ignored, while the 2
// bytes of "ab" are too few and give k_unpack.
TEST_F(engine, cmm_usage_is_read_only_from_a_whole_successful_answer) {
    const struct {
        const char* what;
        std::int32_t ret;
        std::string usage;
        std::int32_t result;
        std::uint32_t stored;
    } cases[] = {
        {"success", 0, param(std::uint32_t{4096}) + "more", 0, 4096},
        {"card failure", -1, param(std::uint32_t{4096}), -1, 0xEEEE},
        {"short usage", 0, "ab", k_unpack, 0xEEEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer_with({param(c.ret), c.usage});
        // 0xEEEE is a marker: finding it afterwards proves that the structure was not written.
        TM_ENGINE_CMM_INFO_T usage{0xEEEE};
        EXPECT_EQ(TIRM_ENGINE_GetCMMUsage(handle_of(1), &usage), c.result);
        EXPECT_EQ(usage.total_size, c.stored);
    }
}

TEST_F(engine, reset_with_the_card_unreachable_only_logs) {
    fake().context_status = 0x80300284;
    log_capture log;
    // The call hands no result to the test, so the log line is the evidence that the failure was
    // noticed.
    TIRM_ENGINE_NPUReset();
    EXPECT_TRUE(log.has("engine", "TM_ENGINE_NPUReset", "Failed to invoke request."));
}

// ---------------------------------------------------------------- runs

TEST_F(engine, run_sends_addresses_sizes_and_strides_as_wire_entries) {
    std::int32_t strides[] = {1, 2, 3};
    std::int32_t negative[] = {-4};
    TM_ENGINE_IO_BUFFER_T in[1] = {};
    in[0].phy = 0x1000;
    in[0].vir = 0x2000;
    in[0].size = 64;
    in[0].strides = strides;
    in[0].stride_count = 3;
    // The first output stays all zero and the second gets a stride, so the checks below can tell
    // whether the second entry starts at the right offset.
    TM_ENGINE_IO_BUFFER_T out[2] = {};
    out[1].strides = negative;
    out[1].stride_count = 1;
    TM_ENGINE_IO_T io{};
    io.inputs = in;
    io.input_size = 1;
    io.outputs = out;
    io.output_size = 2;
    io.batch_size = 5;
    io.run_flags = 6;
    log_capture log;
    EXPECT_EQ(TIRM_ENGINE_RunGroupIOSync(handle_of(0x11), handle_of(0x22), 4, &io), 0);
    const auto m = sent();
    EXPECT_EQ(m.api(), API::TM_ENGINE_RunGroupIOSync);
    // The nine parameters are two handles, the group, the input entries and their count, the
    // output entries and their count, the batch size and the run flags.
    ASSERT_EQ(m.params_size(), 9);
    EXPECT_EQ(m.params(0), param(std::uint64_t{0x11}));
    EXPECT_EQ(m.params(1), param(std::uint64_t{0x22}));
    EXPECT_EQ(m.params(2), param(std::uint32_t{4}));
    // An entry is 12 words of 8 bytes, 96 bytes in all: physical address, virtual address, size,
    // stride count and room for 8 strides. Unused stride words are zero, as the expected list
    // shows after 1, 2, 3.
    ASSERT_EQ(m.params(3).size(), 96u);
    std::uint64_t entry[12];
    std::memcpy(entry, m.params(3).data(), sizeof(entry));
    const std::uint64_t expected[12] = {0x1000, 0x2000, 64, 3, 1, 2, 3, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(entry[i], expected[i]) << i;
    }
    EXPECT_EQ(m.params(4), param(std::uint32_t{1}));
    ASSERT_EQ(m.params(5).size(), 192u);
    // Skipping 96 bytes passes over the first output and lands on the one with the stride of -4.
    std::memcpy(entry, m.params(5).data() + 96, sizeof(entry));
    EXPECT_EQ(entry[3], 1u);
    // The 32-bit stride is widened with its sign: -4 becomes 2^64 - 4. Widened as an unsigned
    // number it would be 0xFFFFFFFC, a large positive stride.
    EXPECT_EQ(entry[4], 0xFFFFFFFFFFFFFFFCull);
    EXPECT_EQ(m.params(6), param(std::uint32_t{2}));
    EXPECT_EQ(m.params(7), param(std::uint32_t{5}));
    EXPECT_EQ(m.params(8), param(std::uint32_t{6}));
    EXPECT_TRUE(log.has("engine", "dump_io", "pInputs[0]: stride[3]: {1, 2, 3}."));
    EXPECT_TRUE(log.has("engine", "dump_io", "pOutputs[1]: stride[1]: {-4}"));
}

TEST_F(engine, run_refuses_buffers_the_wire_entry_cannot_hold) {
    std::int32_t strides[9] = {};
    TM_ENGINE_IO_BUFFER_T in{};
    TM_ENGINE_IO_T io{};
    io.inputs = &in;
    io.input_size = 1;
    // An entry has 8 stride words, so a ninth stride makes the packing fail with k_pack. A count
    // of 2 without a list is a null pointer error instead, k_nil.
    const struct {
        const char* what;
        std::int32_t* strides;
        std::uint8_t count;
        std::int32_t result;
    } cases[] = {
        {"nine strides", strides, 9, k_pack},
        {"strides missing", nullptr, 2, k_nil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // io.inputs points at this same buffer, so changing it here changes what the next run is
        // given.
        in.strides = c.strides;
        in.stride_count = c.count;
        EXPECT_EQ(TIRM_ENGINE_RunSync(handle_of(1), &io), c.result);
    }
    // The same rule holds one level up: two inputs are announced but their list is null. The check
    // below then covers all three runs, none of which reached the card.
    io.input_size = 2;
    io.inputs = nullptr;
    EXPECT_EQ(TIRM_ENGINE_RunSyncV2(handle_of(1), handle_of(2), &io), k_nil);
    EXPECT_TRUE(fake().sent.empty());
}

// ---------------------------------------------------------------- IO information

struct meta {
    // The six words from here to dims stand at the start of a record in this order, 4 bytes each,
    // 24 bytes together.
    std::uint32_t layout = 1;
    std::uint32_t word = 2;
    std::uint32_t format = 3;
    // All bits set means that the tensor has no extra block. Any other value tried below, 0
    // included, yields a block holding that value.
    std::uint32_t extra = 0xFFFFFFFF;
    std::uint32_t size = 4;
    // This tells how many entries of shape count. With 0 the decoded shape is null with size 0.
    std::uint32_t dims = 0;
    std::int32_t shape[8] = {};
    // These numbers become the strides of the decoded tensor, unless the first of them is 0.
    std::int32_t second[8] = {};
    std::string name = "in";
};

// One wire record of `record_size` bytes; the name is cut to the record.
std::string record(const meta& m, std::size_t record_size = 152) {
    // At least 88 bytes are set aside, even for a shorter record, so that the copies below stay
    // inside the string. The last resize brings it to the size asked for.
    std::string r(std::max<std::size_t>(record_size, 88), '\0');
    const std::uint32_t words[] = {m.layout, m.word, m.format, m.extra, m.size, m.dims};
    std::memcpy(&r[0], words, sizeof(words));
    std::memcpy(&r[24], m.shape, sizeof(m.shape));
    std::memcpy(&r[56], m.second, sizeof(m.second));
    // The name replaces all bytes from 88 on, and the resize then pads with zeros or cuts. "image"
    // gives 93 bytes and 59 zeros of padding; a name of 64 characters fills the 152 bytes and
    // leaves no zero.
    r.replace(88, std::string::npos, m.name);
    r.resize(record_size, '\0');
    return r;
}

// Lists and counts are separate arguments so that a test can make them disagree. The two trailing
// zeros belong to a whole answer: one that ends before them is refused.
std::vector<std::string> io_answer(std::int32_t ret, const std::string& inputs,
                                   std::uint32_t input_count, const std::string& outputs,
                                   std::uint32_t output_count) {
    return {param(ret),
            inputs,
            param(input_count),
            outputs,
            param(output_count),
            param(std::uint32_t{0}),
            param(std::uint32_t{0})};
}

TEST_F(engine, io_info_is_rebuilt_from_the_wire_records) {
    meta image;
    image.dims = 4;
    // Only four of the eight shape entries are set, matching dims, so the decoded shape must end
    // after 224.
    const std::int32_t shape[] = {1, 3, 224, 224};
    std::memcpy(image.shape, shape, sizeof(shape));
    image.second[0] = 7;
    image.second[1] = 8;
    image.name = "image";
    meta scalar;
    scalar.extra = 0;
    scalar.name = "scale";
    scalar.second[1] = 5;  // a second list starting with 0 is absent
    meta out;
    out.extra = 9;
    out.name = "prob";
    // 458 bytes for 3 records: 152 bytes each, the last 2 ignored.
    const std::string inputs = record(image) + record(scalar) + record(meta{}) + "xx";
    answer_with(io_answer(0, inputs, 3, record(out), 1));
    log_capture log;
    TM_ENGINE_IO_INFO_T* info = nullptr;
    ASSERT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x77), 2, &info), 0);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->input_size, 3u);
    ASSERT_EQ(info->output_size, 1u);
    const TM_ENGINE_IOMETA_T& a = info->inputs[0];
    EXPECT_STREQ(a.name, "image");
    ASSERT_EQ(a.shape_size, 4);
    EXPECT_EQ(a.shape[3], 224);
    EXPECT_EQ(a.layout, 1u);
    EXPECT_EQ(a.memory_type, 2u);
    EXPECT_EQ(a.data_type, 3u);
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.extra, nullptr);
    ASSERT_NE(a.strides, nullptr);
    EXPECT_EQ(a.strides[1], 8);
    const TM_ENGINE_IOMETA_T& b = info->inputs[1];
    // A value of 0 is a real one: the block exists and holds 0, while the first input, left at all
    // bits set, has none.
    ASSERT_NE(b.extra, nullptr);
    EXPECT_EQ(b.extra->color_space, 0u);
    EXPECT_EQ(b.strides, nullptr);
    EXPECT_EQ(b.shape_size, 0);
    EXPECT_EQ(b.shape, nullptr);
    ASSERT_NE(info->outputs[0].extra, nullptr);
    EXPECT_EQ(info->outputs[0].extra->color_space, 9u);
    EXPECT_TRUE(log.has("engine", "decode_meta",
                        "Meta[0]: name: image, shape: {1 3 224 224}, size: 4, layout: 1, "
                        "format: 3."));
    EXPECT_TRUE(log.has("engine", "decode_meta",
                        "Meta[1]: name: scale, shape: {}, size: 4, layout: 1, format: 3."));
    // The kept IO information is not part of the fake, so SetUp does not clear it. Destroying the
    // handle removes it for later tests. The answer set for the query still serves, as its first
    // parameter is return code 0.
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x77)), 0);
}

TEST_F(engine, hostile_io_records_are_refused_and_nothing_is_cached) {
    meta wide;
    wide.dims = 9;
    meta endless;
    endless.name = std::string(64, 'n');  // fills the record: no zero inside it
    // Each answer breaks one rule. A record of 88 bytes ends where the name should begin; nine
    // dimensions exceed the 8 shape entries; a name without a zero would be read past its record.
    // An empty list gives records of 0 bytes for a count of 1, and so does 152 divided by
    // 0xFFFFFFFF.
    const struct {
        const char* what;
        std::vector<std::string> answer;
    } cases[] = {
        {"record too short", io_answer(0, record(meta{}, 88), 1, "", 0)},
        {"nine dimensions", io_answer(0, record(wide), 1, "", 0)},
        {"name without end", io_answer(0, "", 0, record(endless), 1)},
        {"empty list for a count", io_answer(0, "", 1, "", 0)},
        {"count beyond the list", io_answer(0, record(meta{}), 0xFFFFFFFF, "", 0)},
        {"trailing values missing",
         {param(std::int32_t{0}), record(meta{}), param(std::uint32_t{1}), "",
          param(std::uint32_t{0})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer_with(c.answer);
        TM_ENGINE_IO_INFO_T untouched{};
        // Pointing at a real object lets the test tell an untouched pointer from one that was set
        // to null.
        TM_ENGINE_IO_INFO_T* info = &untouched;
        EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x99), 0, &info), k_unpack);
        EXPECT_EQ(info, &untouched) << "the caller's pointer is untouched";
    }
    // Nothing was cached: a sound answer is decoded now.
    answer_with(io_answer(0, record(meta{}), 1, "", 0));
    // The capture starts after the refused answers, so the line found below belongs to the sound
    // query. It shows that the failures left not even an entry for the handle.
    log_capture log;
    TM_ENGINE_IO_INFO_T* info = nullptr;
    EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x99), 0, &info), 0);
    EXPECT_TRUE(log.has("engine", "cache_io_info", "No handle: 0x99 in map."));
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x99)), 0);
}

TEST_F(engine, io_info_is_cached_per_handle_and_group_until_the_handle_goes) {
    answer_with(io_answer(0, record(meta{}), 1, "", 0));
    log_capture log;
    TM_ENGINE_IO_INFO_T* first = nullptr;
    ASSERT_EQ(TIRM_ENGINE_GetIOInfo(handle_of(0x42), &first), 0);
    EXPECT_TRUE(
        log.has("engine", "cache_io_info", "Handle: 0x42 does not have a sub map with index: 0."));

    // Group 0 shares the record; the card is asked, its answer is not decoded again.
    answer_with(io_answer(0, record(meta{}) + record(meta{}), 2, "", 0));
    TM_ENGINE_IO_INFO_T* again = nullptr;
    // The new answer describes two inputs, yet the old pointer and its single input come back. The
    // request count of 2 shows that the card was asked both times.
    ASSERT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x42), 0, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->input_size, 1u);
    EXPECT_TRUE(log.has("engine", "cache_io_info", "Handle: 0x42 have a sub map with index: 0."));
    EXPECT_EQ(fake().sent.size(), 2u);

    // A card failure caches nothing and leaves the pointer alone.
    answer_with(io_answer(-3, "", 0, "", 0));
    TM_ENGINE_IO_INFO_T* failed = nullptr;
    EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x42), 1, &failed), -3);
    EXPECT_EQ(failed, nullptr);

    // The answer in place still carries -3, which would make the destroy fail too.
    answer_with({param(std::int32_t{0})});
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x42)), 0);
    EXPECT_TRUE(log.has("engine", "TM_ENGINE_DestroyHandle", "Handle: 0x42 info was extracted."));
    // A handle never queried is not cached: the lines are the same.
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x43)), 0);
    EXPECT_TRUE(log.has("engine", "TM_ENGINE_DestroyHandle", "Handle: 0x43 destroyed."));

    answer_with(io_answer(0, record(meta{}) + record(meta{}), 2, "", 0));
    TM_ENGINE_IO_INFO_T* fresh = nullptr;
    ASSERT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x42), 0, &fresh), 0);
    // Two inputs prove that this answer was decoded: a record surviving the destroy would still
    // show one.
    EXPECT_EQ(fresh->input_size, 2u);
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x42)), 0);
}

// Each card numbers its own models: a handle's records are those of the card
// its calls went to (the current context's), and a card that gives a new
// model a handle value (its earlier model of that value gone) starts it
// without records.
TEST_F(engine, io_info_is_kept_per_card_until_the_card_gives_the_handle_to_another_model) {
    // Setting the device chooses the card the call goes to, and with it the set of records
    // searched. The setting remains after the call, which the destroys at the end rely on.
    const auto query = [](std::uint32_t card, const std::vector<std::string>& answer) {
        fake().env.device = card;
        answer_with(answer);
        TM_ENGINE_IO_INFO_T* info = nullptr;
        EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x21), 0, &info), 0);
        return info;
    };
    const auto create = [](std::uint32_t card, std::int32_t ret) {
        fake().env.device = card;
        // The handle value is in the answer even when ret is a failure, so the refused case shows
        // that it is then ignored.
        answer_with({param(ret), param(std::uint64_t{0x21})});
        TM_ENGINE_HANDLE handle = nullptr;
        EXPECT_EQ(TIRM_ENGINE_CreateHandle(&handle, handle_of(0x5000), 64), ret);
    };
    const std::string one = record(meta{});
    TM_ENGINE_IO_INFO_T* first = query(1, io_answer(0, one, 1, "", 0));
    TM_ENGINE_IO_INFO_T* second = query(2, io_answer(0, one + one, 2, "", 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->input_size, 2u);

    log_capture log;
    create(1, -1);  // refused: the card gave no handle
    // Three records are offered but the old pointer returns, so the refused creation dropped
    // nothing.
    EXPECT_EQ(query(1, io_answer(0, one + one + one, 3, "", 0)), first);
    create(1, 0);
    EXPECT_TRUE(log.has("engine", "create_handle",
                        "Handle: 0x21 of card 1 is new: the info kept for it was dropped."));
    // The new record is recognised by its 3 inputs and not by its address, since an allocator may
    // hand out an address again.
    TM_ENGINE_IO_INFO_T* renewed = query(1, io_answer(0, one + one + one, 3, "", 0));
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->input_size, 3u);
    // Card 2 had the same handle value, but the creation on card 1 left its record in place.
    EXPECT_EQ(query(2, io_answer(0, one, 1, "", 0)), second);

    answer_with({param(std::int32_t{0})});
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x21)), 0);  // on card 2
    // The destroy reached card 2, the last one queried. Going back to card 1 still finds its
    // record, which the final destroy then removes.
    EXPECT_EQ(query(1, io_answer(0, one, 1, "", 0)), renewed);
    answer_with({param(std::int32_t{0})});
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x21)), 0);
}

TEST_F(engine, io_info_asked_by_several_threads_at_once_is_decoded_once) {
    answer_with(io_answer(0, record(meta{}), 1, "", 0));
    log_capture log;
    // Each thread writes a slot of its own, so the array needs no lock; it is read after the
    // joins.
    TM_ENGINE_IO_INFO_T* seen[4] = {};
    std::vector<std::thread> threads;
    for (TM_ENGINE_IO_INFO_T*& slot : seen) {
        threads.emplace_back(
            [&slot] { EXPECT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(0x55), 0, &slot), 0); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (TM_ENGINE_IO_INFO_T* info : seen) {
        EXPECT_EQ(info, seen[0]);
    }
    EXPECT_EQ(log.count("does not have a sub map"), 1);
    // The text searched for is also part of the "does not have a sub map" line. The 4 matches are
    // therefore that one line and the three threads that found the record.
    EXPECT_EQ(log.count("have a sub map with index: 0."), 4);
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(0x55)), 0);
}

// A child of a fork keeps IO records of its own. The cards it opens number
// their handles anew, so that its handle may have the value of one whose
// record its parent holds, for another model; and a thread of its parent may
// have held the records' lock at the fork, which no thread of the child
// releases.
TEST_F(engine, a_forked_child_decodes_the_io_info_of_its_own_cards) {
    constexpr std::uint64_t k_handle = 0x61;
    answer_with(io_answer(0, record(meta{}), 1, "", 0));
    TM_ENGINE_IO_INFO_T* parents = nullptr;
    ASSERT_EQ(TIRM_ENGINE_GetGroupIOInfo(handle_of(k_handle), 0, &parents), 0);
    for (const bool lock_held : {false, true}) {
        SCOPED_TRACE(lock_held ? "a thread of the parent holds the lock" : "the lock is free");
        // The holder sets the first latch once it owns the lock, and waits on the second before
        // letting go. The lock is thus held at the fork and for as long as the child runs.
        tirm::test::latch held;
        tirm::test::latch child_ended;
        std::thread holder;
        if (lock_held) {
            holder = std::thread([&] {
                std::lock_guard<std::mutex> guard(tirm::npu::io_cache().lock());
                held.set();
                child_ended.wait();
            });
            // Forking earlier could copy the lock while it is still free, and the case would test
            // nothing.
            EXPECT_TRUE(held.wait());
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The child's card describes a model of two inputs under the handle.
            answer_with(io_answer(0, record(meta{}) + record(meta{}), 2, "", 0));
            TM_ENGINE_IO_INFO_T* info = nullptr;
            // The child reports through its exit status, because a failed expectation in its copy
            // of the process would not reach the parent's results.
            const bool own = TIRM_ENGINE_GetGroupIOInfo(handle_of(k_handle), 0, &info) == 0 &&
                             info != nullptr && info->input_size == 2;
            ::_exit(own ? 0 : 1);
        }
        const int status = child < 0 ? -2 : tirm::test::exit_status_of(child);
        // This has to come before the join and must happen on failure too, or the holder would
        // wait without end.
        child_ended.set();
        if (holder.joinable()) {
            holder.join();
        }
        EXPECT_EQ(status, 0) << "1: the child was given its parent's record, -1: it waited for "
                                "ever";
    }
    EXPECT_EQ(parents->input_size, 1u);
    answer_with({param(std::int32_t{0})});
    EXPECT_EQ(TIRM_ENGINE_DestroyHandle(handle_of(k_handle)), 0);
}

}  // namespace
}  // namespace tirm::native_test::npu_tests
