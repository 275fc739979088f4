// The model image format: what the builder writes, what the parser refuses and
// the outputs a run computes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tirm/sim/model.h"

namespace {

namespace model = tirm::sim::model;
using bytes = std::vector<std::uint8_t>;

// The sizes follow from the dims: group 0 of "image" is 1x2x2x3 = 12 bytes and group 1 is 1x4x4x3
// = 48, while "prob" is 10 floats of 4 bytes = 40. "count" has no dims and still holds one byte.
// The tests below repeat these numbers, so a change here must be carried over to them.
model::description two_group_model() {
    model::description d;
    d.compiler_version = "5.1-rc2 0badc0de";
    d.model_type = 1;
    d.sys_size = 4096;
    d.cmm_size = 20618160;
    d.seed = 0xC0FFEE;
    d.inputs = {{"image",
                 model::k_layout_nhwc,
                 model::k_type_uint8,
                 {{12, {1, 2, 2, 3}}, {48, {1, 4, 4, 3}}}},
                {"scale", model::k_layout_none, model::k_type_fp32, {{4, {1}}, {4, {1}}}}};
    d.outputs = {{"prob", model::k_layout_none, model::k_type_fp32, {{40, {1, 10}}, {40, {1, 10}}}},
                 {"box", model::k_layout_none, model::k_type_fp32, {{16, {1, 4}}, {32, {2, 4}}}},
                 {"count", model::k_layout_none, model::k_type_uint8, {{1, {}}, {1, {}}}}};
    return d;
}

// Copied with memcpy because the offset need not be aligned: the dims count patched below lies at
// 82. Nothing checks the offset, so offset + 4 must stay within the image.
void put32(bytes& image, std::size_t offset, std::uint32_t value) {
    std::memcpy(image.data() + offset, &value, sizeof(value));
}

TEST(ModelImage, ParsesWhatTheBuilderWrote) {
    const model::description d = two_group_model();
    const bytes image = model::build(d, 1000);
    ASSERT_FALSE(image.empty());
    model::description back;
    std::string why;
    ASSERT_TRUE(model::parse(image.data(), image.size(), &back, &why)) << why;
    EXPECT_EQ(back.compiler_version, d.compiler_version);
    EXPECT_EQ(back.model_type, 1);
    EXPECT_EQ(back.sys_size, 4096u);
    EXPECT_EQ(back.cmm_size, 20618160u);
    EXPECT_EQ(back.seed, d.seed);
    EXPECT_EQ(back.groups(), 2u);
    ASSERT_EQ(back.inputs.size(), 2u);
    ASSERT_EQ(back.outputs.size(), 3u);
    EXPECT_EQ(back.inputs[0].name, "image");
    EXPECT_EQ(back.inputs[0].layout, model::k_layout_nhwc);
    EXPECT_EQ(back.inputs[0].shapes[1].size, 48u);
    EXPECT_EQ(back.inputs[0].shapes[1].dims, (std::vector<std::uint64_t>{1, 4, 4, 3}));
    EXPECT_EQ(back.outputs[1].shapes[1].dims, (std::vector<std::uint64_t>{2, 4}));
    // A tensor without dims comes back with an empty list, not with a single dim of 1.
    EXPECT_TRUE(back.outputs[2].shapes[0].dims.empty());
    EXPECT_EQ(back.outputs[2].data_type, model::k_type_uint8);
}

TEST(ModelImage, BuilderRefusesWhatTheLayoutCannotHold) {
    struct broken {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply)(model::description&);
    };
    // Each case breaks one rule of a model that is otherwise accepted, so an empty image can be
    // put down to that rule. The name with a zero byte is built with its length, 3, since the text
    // would otherwise end after "a".
    const broken cases[] = {
        {"no input", [](model::description& d) { d.inputs.clear(); }},
        {"no output", [](model::description& d) { d.outputs.clear(); }},
        {"empty name", [](model::description& d) { d.outputs[0].name.clear(); }},
        {"zero in a name",
         [](model::description& d) { d.inputs[1].name = std::string("a\0b", 3); }},
        {"group counts differ", [](model::description& d) { d.outputs[1].shapes.pop_back(); }},
        {"too many dims",
         [](model::description& d) {
             // One dim more than the limit, each of them 1, so that the number of dims is what
             // breaks the rule and not a large product.
             d.inputs[0].shapes[0].dims.assign(model::k_max_dims + 1, 1);
         }},
        {"layout", [](model::description& d) { d.inputs[0].layout = model::k_max_layout + 1; }},
        {"data type", [](model::description& d) { d.outputs[0].data_type = 16; }},
        {"long version",
         [](model::description& d) { d.compiler_version.assign(model::k_max_text + 1, 'v'); }},
    };
    for (const broken& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model for each case keeps the damage of one from reaching the next.
        model::description d = two_group_model();
        c.apply(d);
        EXPECT_TRUE(model::build(d).empty());
    }
}

TEST(ModelImage, EveryCutOrChangedByteIsRefused) {
    const bytes image = model::build(two_group_model(), 16);
    // The table length is stored at offset 12 and is used below as the end of the bytes that must
    // not change.
    std::uint32_t table = 0;
    std::memcpy(&table, image.data() + 12, sizeof(table));
    model::description out;
    out.compiler_version = "untouched";
    // Tries each proper prefix, from no bytes at all to one byte short of the whole image.
    for (std::size_t len = 0; len < image.size(); ++len) {
        ASSERT_FALSE(model::parse(image.data(), len, &out)) << len;
    }
    for (std::size_t at = 0; at < table; ++at) {
        bytes changed = image;
        // Flipping one bit always gives a different byte, whatever value was there.
        changed[at] ^= 0x20;
        ASSERT_FALSE(model::parse(changed.data(), changed.size(), &out)) << at;
    }
    bytes longer = image;
    longer.push_back(0);
    EXPECT_FALSE(model::parse(longer.data(), longer.size(), &out));
    EXPECT_FALSE(model::parse(nullptr, image.size(), &out));
    // The same description went through all the refusals above, so this shows that a refused parse
    // leaves its output alone. It has to come before the parse below, which succeeds and fills it.
    EXPECT_EQ(out.compiler_version, "untouched");
    // The body is free: a change there still parses.
    bytes body = image;
    body.back() ^= 0xFF;
    EXPECT_TRUE(model::parse(body.data(), body.size(), &out));
}

// Sealed images whose counts and lengths point past their tables.
TEST(ModelImage, HostileCountsAreRefusedWithoutReadingOutside) {
    // The version text is left empty and the names are short because the offsets below are counted
    // by hand: a longer text or name would move all that follows it.
    model::description one;
    one.inputs = {{"in", 0, 3, {{8, {8}}}}};
    one.outputs = {{"out", 0, 3, {{8, {8}}}}};
    const bytes image = model::build(one);
    // Offsets in this image: counts at 48..63, version text length 0, then
    // input 0's name length at 64 and its first group's dims count at 64+4+2+4+8.
    const std::size_t dims_count = 64 + 4 + 2 + 4 + 8;
    struct hostile {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    const hostile cases[] = {
        {"groups", 48, 0xFFFFFFFF},
        {"no group", 48, 0},
        {"inputs", 52, 0x7FFFFFFF},
        {"outputs", 56, 0},
        {"version length", 60, 0xFFFFFFF0},
        {"name length", 64, 0xFFFFFFFF},
        {"dims count", dims_count, 0x40000000},
        {"table length", 12, 0xFFFFFFFF},
    };
    for (const hostile& c : cases) {
        SCOPED_TRACE(c.what);
        bytes changed = image;
        put32(changed, c.offset, c.value);
        // Sealing again makes the checksum match the changed count, so that the refusal has to
        // come from the check of the count itself. The case that changes the table length keeps
        // the old seal.
        if (c.offset != 12) {
            ASSERT_TRUE(model::seal(changed));
        }
        std::string why;
        // No description is asked for here, and the reason must still be given.
        EXPECT_FALSE(model::parse(changed.data(), changed.size(), nullptr, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(ModelRun, OutputsAreTheDocumentedFunctionOfTheInputs) {
    model::description d;
    d.seed = 7;
    d.inputs = {{"in", 0, 3, {{3, {3}}}}};
    d.outputs = {{"out", 0, 3, {{4, {4}}}}, {"two", 0, 3, {{2, {2}}}}};
    const auto out = model::expected_outputs(d, 0, {{1, 2, 3}});
    ASSERT_EQ(out.size(), 2u);
    // Worked out apart from the library, from the formula of the format.
    EXPECT_EQ(out[0], (bytes{0x2B, 0x7C, 0x62, 0x22}));
    // Both outputs come from the same seed and input yet start with different bytes, 0x2B and
    // 0xB2, so an output is not just a prefix of another.
    EXPECT_EQ(out[1], (bytes{0xB2, 0xFB}));
}

TEST(ModelRun, EveryInputByteCountsAndOverlapIsSafe) {
    const model::description d = two_group_model();
    // The sizes are those of shape group 1, which the runs below select.
    std::vector<bytes> in = {bytes(48), bytes(4)};
    for (std::size_t i = 0; i < 48; ++i) {
        in[0][i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto first = model::expected_outputs(d, 1, in);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].size(), 32u);
    // Flips the lowest bit of the last byte of the last input, and output 0 must change with it.
    // The second flip below restores the byte, so that the overlapping run sees the inputs that
    // gave `first`.
    in[1][3] ^= 1;
    EXPECT_NE(model::expected_outputs(d, 1, in)[0], first[0]);
    in[1][3] ^= 1;
    // Output 0 written over input 0 gives the same bytes.
    bytes shared = in[0];
    // The shared buffer is passed as an output of 48 bytes although output 0 needs 40: a view may
    // be larger than its tensor, and only the first 40 bytes are compared.
    bytes box(32), count(1);
    ASSERT_TRUE(model::compute(d, 1, {{shared.data(), 48}, {in[1].data(), 4}},
                               {{shared.data(), 48}, {box.data(), 32}, {count.data(), 1}}));
    EXPECT_EQ(bytes(shared.begin(), shared.begin() + 40), first[0]);
}

TEST(ModelRun, RefusesRunsThatDoNotFitTheModel) {
    const model::description d = two_group_model();
    bytes a(48), b(4), o1(40), o2(32), o3(1);
    const std::vector<model::input_view> in = {{a.data(), 48}, {b.data(), 4}};
    const std::vector<model::output_view> out = {{o1.data(), 40}, {o2.data(), 32}, {o3.data(), 1}};
    // The unchanged arguments are accepted first, so each refusal below is due to the one thing
    // that it changes.
    EXPECT_TRUE(model::compute(d, 1, in, out));
    // The model has groups 0 and 1, so 2 is the first index past the end.
    EXPECT_FALSE(model::compute(d, 2, in, out));
    EXPECT_FALSE(model::compute(d, 0, {in[0]}, out));
    EXPECT_FALSE(model::compute(d, 1, {{a.data(), 47}, in[1]}, out));
    // Filled after the accepted run above has written here, so that any byte written by the
    // refused run would show. The view is 31 bytes, one short of the 32 that the output needs.
    o2.assign(32, 0xAA);
    EXPECT_FALSE(model::compute(d, 1, in, {out[0], {o2.data(), 31}, out[2]}));
    EXPECT_EQ(o2, bytes(32, 0xAA));
}

}  // namespace
