// The IVE functions end to end against a simulated card: small images are
// copied into card memory, described as the card reads the IVE structures
// (tirm/sim/ive_layout.h), run through each operator, and the card's results
// are read back through the runtime's copies and compared byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/native.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/ive_layout.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_ive.h"
#include "tirm_rt.h"

namespace {

using namespace tirm::sim::codes;

namespace ive = tirm::sim::ive;
using tirm::test::card_buffer;
using bytes = std::vector<std::uint8_t>;

// The runtime calls below take this number, but the log lines expected in
// BadControlsAndBoxesAreRefused spell out "card 1:", so changing it means changing those strings
// too.
constexpr std::int32_t k_card = 1;

// Bytes per pixel, from which card_image derives its row stride and block size. The default of 1
// covers 8-bit single-channel images and the luma plane of the semi-planar formats, whose chroma
// is added separately in size_of. A new wider format needs its own case, or its buffers come out
// too small.
std::uint32_t element_of(std::uint32_t type) {
    switch (type) {
        case ive::k_u8c3_package:
            return 3;
        case ive::k_s16c1:
        case ive::k_u16c1:
            return 2;
        case ive::k_u32c1:
            return 4;
        case ive::k_u64c1:
            return 8;
        default:
            return 1;
    }
}

// The little-endian bytes of values of type T.
template <typename T>
bytes le(std::initializer_list<T> values) {
    // The values are copied as the host holds them, so the result is little-endian because the
    // host is. For example, le<std::uint16_t>({50, 150}) gives the four bytes 50, 0, 150, 0.
    bytes out(values.size() * sizeof(T));
    std::size_t i = 0;
    for (const T v : values) {
        std::memcpy(&out[i++ * sizeof(T)], &v, sizeof(T));
    }
    return out;
}

// An image in card memory with tightly packed rows; a semi-planar one holds
// its chroma plane after its luma plane.
class card_image {
  public:
    // The pixels go into card memory first, then the description is filled from the buffer's
    // address. Since d_ starts zeroed, the planes and strides a single-plane format does not use
    // stay 0. The pixel count is not checked against the sizes, so the caller must pass
    // size_of(type, width, height) bytes.
    card_image(std::uint32_t type, std::uint32_t width, std::uint32_t height, const bytes& pixels)
        : buffer_(pixels), d_{} {
        d_.type = type;
        d_.width = width;
        d_.height = height;
        d_.phy[0] = buffer_.phy();
        d_.stride[0] = width * element_of(type);
        // Both planes have rows of width bytes, chroma samples being stored as interleaved pairs.
        // A 2 x 2 image has its luma in bytes 0 to 3 and its chroma from byte 4 on.
        if (type == ive::k_yuv420sp || type == ive::k_yuv422sp) {
            d_.stride[0] = width;
            // Widened to 64 bits before multiplying, so that a large plane's offset cannot wrap at
            // 32 bits.
            d_.phy[1] = buffer_.phy() + std::uint64_t{width} * height;
            d_.stride[1] = width;
        }
    }
    // A zeroed destination.
    card_image(std::uint32_t type, std::uint32_t width, std::uint32_t height)
        : card_image(type, width, height, bytes(size_of(type, width, height), 0)) {}

    // The structures of the description as it stands.
    const TM_IVE_SRC_IMAGE_T& src() const { return src_ = ive::make<TM_IVE_SRC_IMAGE_T>(d_); }
    // The structure is rebuilt from d_ on each call and kept in a mutable member, so a const image
    // can hand out a reference whose address stays good for the operator call. A later call
    // overwrites the same object; a change made through description() shows up once src() or dst()
    // is called again.
    const TM_IVE_DST_IMAGE_T& dst() const { return dst_ = ive::make<TM_IVE_DST_IMAGE_T>(d_); }
    // Lets a test spoil what the card is told without touching the block itself: read() goes
    // through buffer_ and still returns the real contents.
    ive::image& description() { return d_; }
    bytes read() const { return buffer_.read(); }

    // Bytes for all planes: 4:2:0 adds half the luma size and 4:2:2 adds as much again. A 2 x 2
    // 4:2:0 image takes 4 + 2 = 6 bytes, and a 4 x 2 image of 16-bit pixels 4 * 2 * 2 = 16.
    static std::size_t size_of(std::uint32_t type, std::uint32_t width, std::uint32_t height) {
        const std::size_t luma = std::size_t{width} * height * element_of(type);
        return type == ive::k_yuv420sp   ? luma + luma / 2
               : type == ive::k_yuv422sp ? 2 * luma
                                         : luma;
    }

  private:
    card_buffer buffer_;
    ive::image d_;
    mutable TM_IVE_SRC_IMAGE_T src_{};
    mutable TM_IVE_DST_IMAGE_T dst_{};
};

// Builds a control structure from its raw bytes. The copy is cut to the shorter of the two sizes:
// missing bytes stay 0 and surplus ones are dropped silently, so a layout that is too long does
// not fail here.
template <typename Ctrl>
Ctrl ctrl_of(const bytes& b) {
    Ctrl c{};
    std::memcpy(&c, b.data(), std::min(b.size(), sizeof(c)));
    return c;
}

// Describes a whole buffer as an operator's memory output. The size is narrowed to 32 bits, which
// the small buffers used here fit.
TM_IVE_DST_MEM_INFO_T mem_of(const card_buffer& b) {
    return ive::make<TM_IVE_DST_MEM_INFO_T>(
        ive::memory{b.phy(), 0, static_cast<std::uint32_t>(b.size()), 0});
}

// Two 4 x 2 images of 8-bit pixels.
const bytes k_a = {10, 200, 30, 255, 0, 100, 128, 1};
// Paired with k_a to reach the edge cases: 200 + 100 and 255 + 10 overflow 8 bits, 30 and 30 are
// equal, 10 - 20 goes below 0, and 128 and 127 have no bits in common.
const bytes k_b = {20, 100, 30, 10, 5, 200, 127, 1};

// Gives each test a simulated card with the device set and the IVE engine open, so that a test
// body can call operators at once.
class IveIntegration : public tirm::rt::integration::one_card {
  protected:
    // The order matters: the card has to be there before the device is set, and the device set
    // before the engine is opened. A failed ASSERT ends the set-up and the test body is skipped,
    // though googletest still runs TearDown.
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        ASSERT_EQ(TIRM_IVE_Init(), 0);
    }
    // Undoes SetUp in reverse: engine, device, card. A test that closes the engine itself should
    // open it again before it ends, as UndecodableCallsAndClosedEngineAreRefused does.
    void TearDown() override {
        TIRM_IVE_Exit();
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }
};

// One operator over the images a and b (4 x 2, 8-bit) into a destination of
// dst_type, its result compared with expected.
struct image_case {
    const char* name;
    // Also sets the size of the destination block: k_u32c1 makes it 4 * 2 * 4 = 32 bytes, and
    // expected must then be that long.
    std::uint32_t dst_type;
    // One signature for all operators, so a single loop can run them; those with one source leave
    // the second image unnamed.
    std::function<std::int32_t(TM_IVE_HANDLE*, const TM_IVE_SRC_IMAGE_T&, const TM_IVE_SRC_IMAGE_T&,
                               const TM_IVE_DST_IMAGE_T&)>
        run;
    // The raw bytes of the destination. Results wider than 8 bits are written with le, so their
    // high bytes are compared too.
    bytes expected;
};

TEST_F(IveIntegration, OperatorsOnTwoSmallImages) {
    // Packs the threshold control by hand: four bytes of mode, then low, high, min, mid and max,
    // then three zero bytes, 12 in all. The order has to match the layout the card reads, because
    // ctrl_of copies the bytes without any check.
    const auto thresh = [](std::uint32_t mode, std::uint8_t low, std::uint8_t high,
                           std::uint8_t min, std::uint8_t mid, std::uint8_t max) {
        bytes c = le<std::uint32_t>({mode});
        c.insert(c.end(), {low, high, min, mid, max, 0, 0, 0});
        return ctrl_of<TM_IVE_THRESH_CTRL_T>(c);
    };
    std::array<std::uint8_t, 25> box3{};
    // The mask is 5 x 5 in row order, index = row * 5 + column. These nine indexes are rows 1 to 3
    // of columns 1 to 3, a 3 x 3 square around the centre at 12. On images two rows high that
    // square reaches both rows from either one, which is why the erode and dilate results have two
    // equal rows.
    for (const int i : {6, 7, 8, 11, 12, 13, 16, 17, 18}) {
        box3[static_cast<std::size_t>(i)] = 1;
    }
    TM_IVE_ERODE_CTRL_T erode{};
    // The copy reads sizeof(erode) bytes from box3, so the array must be at least as long as the
    // control; the same holds for dilate.
    std::memcpy(&erode, box3.data(), sizeof(erode));
    TM_IVE_DILATE_CTRL_T dilate{};
    std::memcpy(&dilate, box3.data(), sizeof(dilate));
    TM_IVE_FILTER_CTRL_T difference{};
    // Index 11 is row 2, column 1, left of the centre, and 13 is right of it, so the mask computes
    // right minus left, with -1 stored as a two's complement byte. Border pixels are repeated
    // outwards: the first result is 200 - 10 = 190 and the fourth 255 - 30 = 225. Negative results
    // become 0, as in 1 - 100.
    difference.bytes[11] = static_cast<std::uint8_t>(-1);
    difference.bytes[13] = 1;

    const std::vector<image_case> cases = {
        {"add, both weights whole: the saturated sum",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) {
             // With both weights at 255 the images are simply added: 10 + 20 = 30, while 200 + 100
             // = 300 saturates to 255.
             const TM_IVE_ADD_CTRL_T c{{255, 255}};
             return TIRM_IVE_Add(h, &a, &b, &d, &c, 1);
         },
         {30, 255, 60, 255, 5, 255, 255, 2}},
        {"sub, absolute",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) {
             // Gives the distance whichever pixel is larger: |10 - 20| = 10 and |100 - 200| = 100.
             const auto c = ctrl_of<TM_IVE_SUB_CTRL_T>(le<std::uint32_t>({ive::ctrl::k_sub_abs}));
             return TIRM_IVE_Sub(h, &a, &b, &d, &c, 1);
         },
         {10, 100, 0, 245, 5, 100, 1, 0}},
        {"sub, floored at 0",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) {
             const auto c = ctrl_of<TM_IVE_SUB_CTRL_T>(le<std::uint32_t>({ive::ctrl::k_sub_floor}));
             // The last argument is 0 here and 1 in the other cases. The result is read straight
             // afterwards all the same, without a query, so this case also requires the output to
             // be there once the call returns.
             return TIRM_IVE_Sub(h, &a, &b, &d, &c, 0);
         },
         {0, 100, 0, 245, 0, 0, 1, 0}},
        {"and",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) { return TIRM_IVE_And(h, &a, &b, &d, 1); },
         {0, 64, 30, 10, 0, 64, 0, 1}},
        {"or",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) { return TIRM_IVE_Or(h, &a, &b, &d, 1); },
         {30, 236, 30, 255, 5, 236, 255, 1}},
        {"xor",
         ive::k_u8c1,
         [](auto* h, auto& a, auto& b, auto& d) { return TIRM_IVE_Xor(h, &a, &b, &d, 1); },
         {30, 172, 0, 245, 5, 172, 255, 0}},
        {"mse into 16 bits", ive::k_u16c1,
         [](auto* h, auto& a, auto& b, auto& d) {
             // Squared differences, for example (255 - 10)^2 = 60025. The largest possible, 255^2
             // = 65025, still fits the 16-bit destination.
             const TM_IVE_MSE_CTRL_T c{{1, 0}};
             return TIRM_IVE_Mse(h, &a, &b, &d, &c, 1);
         },
         le<std::uint16_t>({100, 10000, 0, 60025, 25, 10000, 1, 0})},
        {"thresh, binary at 100",
         ive::k_u8c1,
         [=](auto* h, auto& a, auto&, auto& d) {
             // The comparison is strict: the pixel equal to 100 gives 0 and 128 gives 255.
             const auto c = thresh(ive::ctrl::k_thresh_binary, 100, 100, 0, 0, 255);
             return TIRM_IVE_Thresh(h, &a, &d, &c, 1);
         },
         {0, 255, 0, 255, 0, 0, 255, 0}},
        {"thresh, three levels at 50 and 150",
         ive::k_u8c1,
         [=](auto* h, auto& a, auto&, auto& d) {
             // Values up to 50 give 1, those above 150 give 3 and those between give 2: 30 becomes
             // 1, 100 becomes 2 and 200 becomes 3. No pixel of k_a lies exactly on either bound.
             const auto c = thresh(ive::ctrl::k_thresh_three, 50, 150, 1, 2, 3);
             return TIRM_IVE_Thresh(h, &a, &d, &c, 1);
         },
         {1, 3, 1, 3, 1, 2, 2, 1}},
        {"integral image", ive::k_u32c1,
         [](auto* h, auto& a, auto&, auto& d) {
             // Each result sums the pixels above and to the left, its own included. The second of
             // the lower row is 10 + 200 + 0 + 100 = 310, and the last, 724, is the sum of the
             // whole image.
             const TM_IVE_INTEG_CTRL_T c{};
             return TIRM_IVE_Integ(h, &a, &d, &c, 1);
         },
         le<std::uint32_t>({10, 210, 240, 495, 10, 310, 468, 724})},
        {"erode, 3 x 3",
         ive::k_u8c1,
         [=](auto* h, auto& a, auto&, auto& d) { return TIRM_IVE_Erode(h, &a, &d, &erode, 1); },
         {0, 0, 1, 1, 0, 0, 1, 1}},
        {"dilate, 3 x 3",
         ive::k_u8c1,
         [=](auto* h, auto& a, auto&, auto& d) { return TIRM_IVE_Dilate(h, &a, &d, &dilate, 1); },
         {200, 200, 255, 255, 200, 200, 255, 255}},
        {"filter, right minus left neighbour",
         ive::k_u8c1,
         [=](auto* h, auto& a, auto&, auto& d) {
             return TIRM_IVE_Filter(h, &a, &d, &difference, 1);
         },
         {190, 20, 55, 225, 100, 128, 0, 0}},
        {"sobel, the default horizontal mask", ive::k_s16c1,
         [](auto* h, auto& a, auto&, auto& d) {
             // A zeroed control selects the default mask, which weighs the right minus left
             // differences of three rows by 1, 2 and 1, with borders repeated. The first pixel has
             // 190 in its own row and in the repeated row above, and 100 below: 190 + 2 * 190 +
             // 100 = 670. Results can be negative, hence the signed destination.
             const TM_IVE_SOBEL_CTRL_T c{};
             return TIRM_IVE_Sobel(h, &a, &d, &c, 1);
         },
         le<std::int16_t>({670, 188, 66, 548, 490, 404, -242, -156})},
    };
    // The sources are uploaded once and shared by all cases, so an operator that wrote to a source
    // would spoil the cases after it.
    const card_image a(ive::k_u8c1, 4, 2, k_a);
    const card_image b(ive::k_u8c1, 4, 2, k_b);
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new zeroed destination for each case keeps one operator's output from passing as the
        // next one's.
        card_image d(c.dst_type, 4, 2);
        // Starting at 0 makes the check for a positive handle prove that the call stored one.
        TM_IVE_HANDLE handle = 0;
        ASSERT_EQ(c.run(&handle, a.src(), b.src(), d.dst()), 0);
        EXPECT_GT(handle, 0);
        EXPECT_EQ(d.read(), c.expected);
    }
    // Read back after the last case to show that none of the operators changed its sources.
    EXPECT_EQ(a.read(), k_a);
    EXPECT_EQ(b.read(), k_b);
}

TEST_F(IveIntegration, EdgesLabelsAndConversions) {
    TM_IVE_HANDLE handle = 0;
    {
        SCOPED_TRACE("canny edge: a vertical step");
        // The step lies between columns 1 and 2. The pixels on both sides of it have horizontal
        // neighbours that differ by 255, above the threshold of 100, so both columns are marked.
        const card_image s(ive::k_u8c1, 4, 2, {0, 0, 255, 255, 0, 0, 255, 255});
        card_image d(ive::k_u8c1, 4, 2);
        const TM_IVE_CANNY_EDGE_CTRL_T c{{100}};
        ASSERT_EQ(TIRM_IVE_CannyEdge(&handle, &s.src(), &d.dst(), &c, 1), 0);
        EXPECT_EQ(d.read(), bytes({0, 255, 255, 0, 0, 255, 255, 0}));
    }
    {
        SCOPED_TRACE("hysteresis: weak pixels joined to a strong one");
        // With 50 as the low and 150 as the high bound, 200 is strong and the 60s are weak. The 60
        // beside it is kept, and so is the 60 below that one, reached through it. The 60 in the
        // last column is cut off by the 10 and dropped.
        const card_image m(ive::k_u8c1, 4, 2, {200, 60, 10, 60, 0, 60, 0, 0});
        const card_image angle(ive::k_u8c1, 4, 2);
        card_image d(ive::k_u8c1, 4, 2);
        const auto c = ctrl_of<TM_IVE_HYS_EDGE_CTRL_T>(le<std::uint16_t>({50, 150}));
        ASSERT_EQ(TIRM_IVE_CannyHysEdge(&handle, &m.src(), &angle.src(), &d.dst(), &c, 1), 0);
        EXPECT_EQ(d.read(), bytes({255, 255, 0, 0, 0, 255, 0, 0}));
    }
    {
        SCOPED_TRACE("labels and the blob list");
        // The nonzero pixels form two regions of two pixels each: the first two of the upper row,
        // and the last column. They get labels 1 and 2 in scan order.
        const card_image s(ive::k_u8c1, 4, 2, {1, 1, 0, 1, 0, 0, 0, 1});
        card_image d(ive::k_u16c1, 4, 2);
        // Filled with 0xEE so that bytes the card leaves alone can be told from zeros it writes.
        const card_buffer blob(bytes(16, 0xEE));
        const TM_IVE_CCL_CTRL_T c{};
        const TM_IVE_DST_MEM_INFO_T list = mem_of(blob);
        ASSERT_EQ(TIRM_IVE_CCL(&handle, &s.src(), &d.dst(), &list, &c, 1), 0);
        EXPECT_EQ(d.read(), le<std::uint16_t>({1, 1, 0, 2, 0, 0, 0, 2}));
        // Three 32-bit words are written, 12 of the 16 bytes; the last four must still hold the
        // fill, so the list does not run past its entries.
        bytes expected = le<std::uint32_t>({2, 2, 2});
        expected.insert(expected.end(), 4, 0xEE);
        EXPECT_EQ(blob.read(), expected);
    }
    {
        SCOPED_TRACE("magnitude and angle, a quarter turn 64");
        // The four gradients point along the axes, so each magnitude is the absolute value of the
        // nonzero part, and the angles step by a quarter turn: (3, 0) gives 0, (0, 4) gives 64,
        // (-2, 0) gives 128 and (0, -5) gives 192. A full turn is 256, which fits the 8-bit angle
        // image.
        const card_image gx(ive::k_s16c1, 4, 1, le<std::int16_t>({3, 0, -2, 0}));
        const card_image gy(ive::k_s16c1, 4, 1, le<std::int16_t>({0, 4, 0, -5}));
        card_image mag(ive::k_u16c1, 4, 1);
        card_image ang(ive::k_u8c1, 4, 1);
        ASSERT_EQ(TIRM_IVE_MagAndAng(&handle, &gx.src(), &gy.src(), &mag.dst(), &ang.dst(), 1), 0);
        EXPECT_EQ(mag.read(), le<std::uint16_t>({3, 4, 2, 5}));
        EXPECT_EQ(ang.read(), bytes({0, 64, 128, 192}));
    }
    {
        SCOPED_TRACE("16 bits to 8 bits: v / 10 + 5, saturated");
        const card_image s(ive::k_u16c1, 4, 1, le<std::uint16_t>({1000, 2000, 0, 65535}));
        card_image d(ive::k_u8c1, 4, 1);
        // The 10 and the 5 in these bytes are the divisor and the offset: 1000 / 10 + 5 = 105,
        // while 65535 gives more than 6000 and saturates to 255.
        const TM_IVE_16BIT_TO_8BIT_CTRL_T c{{0, 0, 0, 0, 1, 0, 10, 5}};
        ASSERT_EQ(TIRM_IVE_16BitTo8Bit(&handle, &s.src(), &d.dst(), &c, 1), 0);
        EXPECT_EQ(d.read(), bytes({105, 205, 5, 255}));
    }
    {
        SCOPED_TRACE("colour conversion of a 2 x 2 4:2:0 image");
        // Four luma bytes, then one chroma pair, 128 and 255, shared by all four pixels. The
        // neutral 128 leaves the third output channel equal to the luma. The 255 adds 178 to the
        // first, giving 16 + 178 = 194 and, for luma 128, a saturated 255, and lowers the second,
        // which stops at 0 in the first pixel.
        const card_image s(ive::k_yuv420sp, 2, 2, {16, 128, 200, 255, 128, 255});
        card_image d(ive::k_u8c3_package, 2, 2);
        ASSERT_EQ(TIRM_IVE_CSC(&handle, &s.src(), &d.dst(), 0, 1), 0);
        EXPECT_EQ(d.read(), bytes({194, 0, 16, 255, 38, 128, 255, 110, 200, 255, 165, 255}));
    }
}

TEST_F(IveIntegration, HistogramsBackgroundAndMemoryMoves) {
    TM_IVE_HANDLE handle = 0;
    const card_image a(ive::k_u8c1, 4, 2, k_a);
    {
        // One 32-bit counter for each of the 256 pixel values. The eight pixels of k_a all differ,
        // so eight counters end at 1 and the rest at 0.
        const card_buffer counts(256 * 4);
        const TM_IVE_DST_MEM_INFO_T to = mem_of(counts);
        ASSERT_EQ(TIRM_IVE_Hist(&handle, &a.src(), &to, 1), 0);
        std::vector<std::uint32_t> expected(256, 0);
        for (const std::uint8_t v : k_a) {
            ++expected[v];
        }
        bytes expected_bytes(expected.size() * 4);
        std::memcpy(expected_bytes.data(), expected.data(), expected_bytes.size());
        EXPECT_EQ(counts.read(), expected_bytes);
    }
    {
        // Half of the pixels are 0, so the cumulative share stays at 2 / 4 for entries 0 to 254
        // and maps to 127.5, rounded to 128. It reaches the whole only at entry 255, which maps to
        // 255.
        const card_image half(ive::k_u8c1, 2, 2, {0, 0, 255, 255});
        const card_buffer map(256);
        const TM_IVE_EQUALIZE_HIST_CTRL_T c{};
        const TM_IVE_DST_MEM_INFO_T to = mem_of(map);
        ASSERT_EQ(TIRM_IVE_EqualizeHist(&handle, &half.src(), &to, &c, 1), 0);
        const bytes m = map.read();
        EXPECT_EQ(m[0], 128);
        EXPECT_EQ(m[254], 128);
        EXPECT_EQ(m[255], 255);
    }
    {
        SCOPED_TRACE("background: a model of zeros, threshold 20");
        card_image fg(ive::k_u8c1, 4, 2);
        card_image bg(ive::k_u8c1, 4, 2);
        // One byte of model per pixel. Against a model of zeros, a pixel above 20 is foreground.
        // The background is the mean of model and pixel, rounded up: 255 gives 128 and 1 gives 1.
        // It is also written back as the new model, so the call changes its model argument.
        const card_buffer model(bytes(8, 0));
        const auto m = ive::make<TM_IVE_MEM_INFO_T>(ive::memory{model.phy(), 0, 8, 0});
        const TM_IVE_GMM2_CTRL_T c{{20}};
        ASSERT_EQ(TIRM_IVE_GMM2(&handle, &a.src(), &fg.dst(), &bg.dst(), &m, &c, 1), 0);
        EXPECT_EQ(fg.read(), bytes({0, 255, 255, 255, 0, 255, 255, 0}));
        const bytes background = {5, 100, 15, 128, 0, 50, 64, 1};
        EXPECT_EQ(bg.read(), background);
        EXPECT_EQ(model.read(), background);
    }
    {
        SCOPED_TRACE("memory moves: a copy, then a byte set");
        const card_buffer from(k_a);
        const card_buffer to(bytes(8, 0));
        // Both descriptions cover two rows of 4 bytes with no gap, exactly the 8 bytes of each
        // buffer.
        const auto src = ive::make<TM_IVE_SRC_DATA_T>(ive::data{from.phy(), 0, 4, 4, 2, 0});
        const auto dst = ive::make<TM_IVE_DST_DATA_T>(ive::data{to.phy(), 0, 4, 4, 2, 0});
        auto c = ctrl_of<TM_IVE_DMA_CTRL_T>(le<std::uint32_t>({ive::ctrl::k_dma_copy}));
        ASSERT_EQ(TIRM_IVE_DMA(&handle, &src, &dst, &c, 1), 0);
        EXPECT_EQ(to.read(), k_a);
        // Written as 64-bit values so that the fill byte lands at offset 8: the mode takes the
        // first four bytes and zeros the next four. A list of 32-bit values would put 0x5A at
        // offset 4 instead.
        c = ctrl_of<TM_IVE_DMA_CTRL_T>(le<std::uint64_t>({ive::ctrl::k_dma_set_byte, 0x5A}));
        ASSERT_EQ(TIRM_IVE_DMA(&handle, &src, &dst, &c, 1), 0);
        EXPECT_EQ(to.read(), bytes(8, 0x5A));
    }
}

// A 4 x 4 image of the values 0 to 15.
bytes ramp(std::size_t n) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // In a 4-wide image the pixel at (x, y) holds 4 * y + x, so a crop's expected bytes can be
        // read off its coordinates. Beyond 256 bytes the values start again at 0.
        out[i] = static_cast<std::uint8_t>(i);
    }
    return out;
}

// Takes the top left corner, then the size: box(2, 2, 2, 2) covers columns 2 and 3 of rows 2 and
// 3.
TM_IVE_CROP_BOX_T box(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return ive::make<TM_IVE_CROP_BOX_T>(ive::box{x, y, w, h});
}

TEST_F(IveIntegration, CropFamilyCropsAndResizesEachBox) {
    const card_image src(ive::k_u8c1, 4, 4, ramp(16));
    TM_IVE_HANDLE handle = 0;
    {
        SCOPED_TRACE("crop image, two boxes");
        card_image d0(ive::k_u8c1, 2, 2);
        card_image d1(ive::k_u8c1, 2, 2);
        // The crop calls take arrays of pointers to non-const structures, while dst() returns a
        // const reference, so local copies are made and pointed to.
        TM_IVE_DST_IMAGE_T i0 = d0.dst();
        TM_IVE_DST_IMAGE_T i1 = d1.dst();
        TM_IVE_CROP_BOX_T b0 = box(0, 0, 2, 2);
        TM_IVE_CROP_BOX_T b1 = box(2, 2, 2, 2);
        TM_IVE_DST_IMAGE_T* dst[] = {&i0, &i1};
        TM_IVE_CROP_BOX_T* boxes[] = {&b0, &b1};
        // The control holds the number of boxes, and both pointer arrays must have at least that
        // many entries.
        const TM_IVE_CROP_IMAGE_CTRL_T c{2};
        ASSERT_EQ(TIRM_IVE_CropImage(&handle, &src.src(), dst, boxes, &c, 0, 1), 0);
        EXPECT_EQ(d0.read(), bytes({0, 1, 4, 5}));
        EXPECT_EQ(d1.read(), bytes({10, 11, 14, 15}));
    }
    {
        SCOPED_TRACE("crop resize: the whole image to 2 x 2, nearest neighbour");
        card_image d(ive::k_u8c1, 2, 2);
        TM_IVE_DST_IMAGE_T i = d.dst();
        // Halving 4 x 4 by nearest neighbour takes columns 0 and 2 of rows 0 and 2, that is 0, 2,
        // 8 and 10.
        TM_IVE_CROP_BOX_T b = box(0, 0, 4, 4);
        TM_IVE_DST_IMAGE_T* dst[] = {&i};
        TM_IVE_CROP_BOX_T* boxes[] = {&b};
        const TM_IVE_CROP_RESIZE_CTRL_T c{1, {}};
        ASSERT_EQ(TIRM_IVE_CropResize(&handle, &src.src(), dst, boxes, &c, 0, 1), 0);
        EXPECT_EQ(d.read(), bytes({0, 2, 8, 10}));
    }
    {
        SCOPED_TRACE("crop resize 2: a box placed in the destination");
        card_image d(ive::k_u8c1, 4, 4);
        TM_IVE_DST_IMAGE_T i = d.dst();
        TM_IVE_CROP_BOX_T from = box(0, 0, 2, 2);
        // The second box places the crop inside the destination. The pixels around it must keep
        // the zeros they started with.
        TM_IVE_CROP_BOX_T to = box(2, 2, 2, 2);
        TM_IVE_DST_IMAGE_T* dst[] = {&i};
        TM_IVE_CROP_BOX_T* boxes1[] = {&from};
        TM_IVE_CROP_BOX_T* boxes2[] = {&to};
        const TM_IVE_CROP_IMAGE_CTRL_T c{1};
        ASSERT_EQ(TIRM_IVE_CropResize2(&handle, &src.src(), dst, boxes1, boxes2, &c, 0, 1), 0);
        EXPECT_EQ(d.read(), bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 4, 5}));
    }
    {
        SCOPED_TRACE("split 4:2:0: luma and chroma images resized together");
        const card_image luma(ive::k_u8c1, 4, 4, ramp(16));
        // Chroma for the 4 x 4 luma: two rows of two interleaved pairs. Reduced to one pair it
        // must give 100 and 101, since sampling goes by pair; going by byte would give 100 and 102
        // and mix samples of two pixels.
        const card_image chroma(ive::k_u8c1, 4, 2, {100, 101, 102, 103, 104, 105, 106, 107});
        card_image y(ive::k_u8c1, 2, 2);
        card_image uv(ive::k_u8c1, 2, 1);
        TM_IVE_DST_IMAGE_T iy = y.dst();
        TM_IVE_DST_IMAGE_T iuv = uv.dst();
        // One box, in luma coordinates, serves both planes, although the chroma image has half as
        // many rows.
        TM_IVE_CROP_BOX_T b = box(0, 0, 4, 4);
        TM_IVE_DST_IMAGE_T* dst1[] = {&iy};
        TM_IVE_DST_IMAGE_T* dst2[] = {&iuv};
        TM_IVE_CROP_BOX_T* boxes[] = {&b};
        const TM_IVE_CROP_RESIZE_CTRL_T c{1, {}};
        ASSERT_EQ(TIRM_IVE_CropResizeForSplitYUV(&handle, &luma.src(), &chroma.src(), dst1, dst2,
                                                 boxes, &c, 0, 1),
                  0);
        EXPECT_EQ(y.read(), bytes({0, 2, 8, 10}));
        EXPECT_EQ(uv.read(), bytes({100, 101}));
    }
    {
        SCOPED_TRACE("no boxes: nothing to do, still an operation");
        const TM_IVE_CROP_IMAGE_CTRL_T c{0};
        // With a count of 0 the entries are not used, so null pointers are accepted here.
        TM_IVE_DST_IMAGE_T* dst[] = {nullptr};
        TM_IVE_CROP_BOX_T* boxes[] = {nullptr};
        handle = 0;
        ASSERT_EQ(TIRM_IVE_CropImage(&handle, &src.src(), dst, boxes, &c, 0, 1), 0);
        EXPECT_GT(handle, 0);
    }
}

// Operands [2, 3] and [3, 2]; the product and its top-1 column per row, with
// the shapes written into the caller's arrays.
TEST_F(IveIntegration, MatrixMultiplicationWritesTheProductAndItsShapes) {
    // Operands are signed 8-bit values, so -6 is stored as its two's complement byte.
    const card_buffer a(bytes({1, 2, 3, 4, 5, static_cast<std::uint8_t>(-6)}));
    const card_buffer b(bytes({1, 0, 0, 1, 1, 1}));
    // Four 32-bit products take 16 bytes, and one 32-bit column index for each of the two rows
    // takes 8.
    const card_buffer product(16);
    const card_buffer top(8);
    std::uint32_t a_shape[2] = {2, 3};
    std::uint32_t b_shape[2] = {3, 2};
    // Filled with 7 and one entry longer than the product's shape, to show which entries the call
    // writes.
    std::uint32_t product_shape[3] = {7, 7, 7};
    std::uint32_t top_shape[2] = {7, 7};
    // The two halves of a matrix live in different places: its elements in card memory, by an
    // address copied into the raw bytes, and its shape in a host array it points to. That array
    // must outlive the structure, and later changes to it are seen through the pointer.
    const auto matrix = [](const card_buffer& m, std::uint32_t* shape, std::uint8_t dims) {
        TM_IVE_MAU_MATRIX_T x{};
        const ive::matrix_place place{m.phy(), 0};
        std::memcpy(x.bytes, &place, sizeof(place));
        x.shape = shape;
        x.dims = dims;
        return x;
    };
    const TM_IVE_MAU_MATMUL_INPUT_T input{matrix(a, a_shape, 2), matrix(b, b_shape, 2)};
    TM_IVE_MAU_MATMUL_OUTPUT_T output{matrix(product, product_shape, 3), matrix(top, top_shape, 2)};
    const auto c = ctrl_of<TM_IVE_MAU_MATMUL_CTRL_T>(le<std::uint32_t>({1}));
    TM_IVE_HANDLE handle = 0;
    ASSERT_EQ(TIRM_IVE_MAU_MatMul(&handle, &input, &output, &c, 0, 1), 0);
    EXPECT_GT(handle, 0);
    // [1 2 3; 4 5 -6] x [1 0; 0 1; 1 1] = [4 5; -2 -1]
    EXPECT_EQ(product.read(), le<std::int32_t>({4, 5, -2, -1}));
    // In the second row -1 at column 1 beats -2 at column 0, so the ranking compares signed
    // values.
    EXPECT_EQ(top.read(), le<std::uint32_t>({1, 1}));
    EXPECT_EQ(output.mulres.dims, 2);
    EXPECT_EQ(output.topnres.dims, 2);
    // The call fills the caller's shape arrays and must leave the pointers to them as they were.
    EXPECT_EQ(output.mulres.shape, product_shape);
    EXPECT_EQ(output.topnres.shape, top_shape);
    EXPECT_EQ(product_shape[0], 2u);
    EXPECT_EQ(product_shape[1], 2u);
    // The output went in with 3 dimensions and came back with 2, so the third entry keeps its 7.
    EXPECT_EQ(product_shape[2], 7u);
    EXPECT_EQ(top_shape[0], 2u);
    EXPECT_EQ(top_shape[1], 1u);

    // Operands whose inner sizes differ: refused, with no shapes to copy.
    b_shape[0] = 2;
    // The input points to b_shape, so it now describes a [2, 2] second operand whose 2 rows do not
    // match the 3 columns of the first. The handle and the dimensions still hold the values of the
    // successful call, so the zeros below prove that a refusal resets them.
    EXPECT_EQ(TIRM_IVE_MAU_MatMul(&handle, &input, &output, &c, 0, 1), k_card_invalid);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(output.mulres.dims, 0);
}

TEST_F(IveIntegration, EveryOperationIsQueriedFinishedAndUnknownHandlesAreNot) {
    const card_image a(ive::k_u8c1, 4, 2, k_a);
    card_image d(ive::k_u8c1, 4, 2);
    TM_IVE_HANDLE first = 0;
    TM_IVE_HANDLE second = 0;
    ASSERT_EQ(TIRM_IVE_And(&first, &a.src(), &a.src(), &d.dst(), 0), 0);
    ASSERT_EQ(TIRM_IVE_Or(&second, &a.src(), &a.src(), &d.dst(), 0), 0);
    EXPECT_GT(second, first);
    // Both the polling and the blocking form are tried on both handles, which also shows that a
    // handle can be queried again after it was reported finished.
    for (const TM_BOOL block : {0, 1}) {
        for (const TM_IVE_HANDLE h : {first, second}) {
            TM_BOOL finish = 0;
            EXPECT_EQ(TIRM_IVE_Query(h, &finish, block), 0);
            EXPECT_EQ(finish, 1);
        }
    }
    // Set to 1 beforehand so that the 0 expected below must come from the failed query. The handle
    // asked for lies well past the last one given out.
    TM_BOOL finish = 1;
    EXPECT_EQ(TIRM_IVE_Query(second + 1000, &finish, 1), k_card_no_entry);
    EXPECT_EQ(finish, 0);
}

// A neighbourhood operator whose destination is its source reads the source
// as it was.
TEST_F(IveIntegration, FilterInPlaceReadsTheOriginalPixels) {
    // Writing pixels while still reading them would show at once: the first result, 190, would
    // replace the 10 that the second pixel subtracts, giving 30 - 190, floored to 0, instead of 30
    // - 10 = 20.
    card_image a(ive::k_u8c1, 4, 2, k_a);
    TM_IVE_FILTER_CTRL_T difference{};
    difference.bytes[11] = static_cast<std::uint8_t>(-1);
    difference.bytes[13] = 1;
    TM_IVE_HANDLE handle = 0;
    ASSERT_EQ(TIRM_IVE_Filter(&handle, &a.src(), &a.dst(), &difference, 1), 0);
    EXPECT_EQ(a.read(), bytes({190, 20, 55, 225, 100, 128, 0, 0}));
}

// Operations from several threads, each on its own context of the card, get
// handles of their own.
TEST_F(IveIntegration, OperationsFromSeveralThreadsGetDistinctHandles) {
    constexpr int k_threads = 4;
    constexpr int k_calls = 20;
    // Sized before the threads start, so each thread appends to a list of its own and no lock is
    // needed.
    std::vector<std::vector<TM_IVE_HANDLE>> handles(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // The thread's number is captured by value because the loop goes on changing t. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            tirmrtContext context = nullptr;
            // A failed ASSERT leaves this lambda only; the other threads run on, and the missing
            // handles then show in the final count.
            ASSERT_EQ(tirmrtCreateContext(&context, k_card), TIRM_SUCC);
            {
                // The inner scope ends the images' lives before the context they were made in is
                // destroyed.
                const card_image a(ive::k_u8c1, 4, 2, k_a);
                // An image xored with itself gives zeros, so the destination starts at 0xEE to
                // show that the zeros were written.
                card_image d(ive::k_u8c1, 4, 2, bytes(8, 0xEE));
                for (int i = 0; i < k_calls; ++i) {
                    TM_IVE_HANDLE h = 0;
                    EXPECT_EQ(TIRM_IVE_Xor(&h, &a.src(), &a.src(), &d.dst(), 0), 0);
                    TM_BOOL finish = 0;
                    EXPECT_EQ(TIRM_IVE_Query(h, &finish, 1), 0);
                    EXPECT_EQ(finish, 1);
                    handles[static_cast<std::size_t>(t)].push_back(h);
                }
                EXPECT_EQ(d.read(), bytes(8, 0));
            }
            EXPECT_EQ(tirmrtDestroyContext(context), TIRM_SUCC);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<TM_IVE_HANDLE> distinct;
    for (const auto& list : handles) {
        distinct.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so 4 * 20 = 80 entries means that no handle was given twice.
    EXPECT_EQ(distinct.size(), std::size_t{k_threads * k_calls});
}

// What the card refuses: its code, handle 0, and a line naming the operator
// and what it refused; nothing is written.
TEST_F(IveIntegration, BadDescriptionsAreRefusedWithTheirCodeAndALine) {
    struct refusal {
        const char* name;
        // Changes one field of an otherwise good call, so the refusal can be put down to that
        // field.
        std::function<void(ive::image& a, ive::image& d)> spoil;
        std::int32_t rc;
        const char* line;
    };
    // A height of 2000 asks for 4 * 2000 = 8000 bytes of an 8-byte block, and a stride of 3 is
    // short of the 4-byte row. Narrowing the first source to 2 leaves it valid by itself, its
    // stride of 4 being long enough, so the complaint falls on the second source, still 4 wide.
    const std::vector<refusal> cases = {
        {"a source outside card memory", [](auto& a, auto&) { a.phy[0] = 0x1000; },
         k_card_bad_address, "ive TM_IVE_Add: the first source is not in card memory"},
        {"a destination past the end of its block", [](auto&, auto& d) { d.height = 2000; },
         k_card_bad_address, "ive TM_IVE_Add: the destination is not in card memory"},
        {"a stride shorter than a row", [](auto& a, auto&) { a.stride[0] = 3; }, k_card_invalid,
         "ive TM_IVE_Add: the first source has a stride shorter than its rows"},
        {"a format the operator does not take", [](auto&, auto& d) { d.type = ive::k_u16c1; },
         k_card_invalid, "ive TM_IVE_Add: the destination has a format the operator does not take"},
        {"an unknown format", [](auto& a, auto&) { a.type = 77; }, k_card_invalid,
         "ive TM_IVE_Add: the first source has a format the operator does not take"},
        {"a width of 0", [](auto& a, auto&) { a.width = 0; }, k_card_invalid,
         "ive TM_IVE_Add: the first source has a size the engine does not take"},
        {"a width beyond the engine's", [](auto& a, auto&) { a.width = 0x80000000u; },
         k_card_invalid, "ive TM_IVE_Add: the first source has a size the engine does not take"},
        {"sources of two sizes", [](auto& a, auto&) { a.width = 2; }, k_card_invalid,
         "ive TM_IVE_Add: the second source size made the operator refuse the call"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        card_image a(ive::k_u8c1, 4, 2, k_a);
        const card_image b(ive::k_u8c1, 4, 2, k_b);
        card_image d(ive::k_u8c1, 4, 2, bytes(8, 0xEE));
        // Must come before src() and dst() are called below, since they copy the description as it
        // is at that moment.
        c.spoil(a.description(), d.description());
        const TM_IVE_ADD_CTRL_T ctrl{{255, 255}};
        // Made anew for each case, so the count of 1 is for this call's line alone.
        tirm::test::log_capture log;
        TM_IVE_HANDLE handle = 5;
        EXPECT_EQ(TIRM_IVE_Add(&handle, &a.src(), &b.src(), &d.dst(), &ctrl, 1), c.rc);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(d.read(), bytes(8, 0xEE));
    }
}

TEST_F(IveIntegration, BadControlsAndBoxesAreRefused) {
    const card_image src(ive::k_u8c1, 4, 4, ramp(16));
    card_image d(ive::k_u8c1, 2, 2, bytes(4, 0xEE));
    TM_IVE_HANDLE handle = 0;
    // The same size as the source, so the control is the one thing left to refuse.
    card_image same(ive::k_u8c1, 4, 4);
    // Each refusal's line is a sentence naming what made the operator refuse
    // the call, one thing or several.
    const auto thresh = [&](std::uint32_t mode, std::uint8_t low, std::uint8_t high) {
        bytes c = le<std::uint32_t>({mode});
        c.insert(c.end(), {low, high, 0, 0, 255, 0, 0, 0});
        const TM_IVE_THRESH_CTRL_T ctrl = ctrl_of<TM_IVE_THRESH_CTRL_T>(c);
        return TIRM_IVE_Thresh(&handle, &src.src(), &same.dst(), &ctrl, 1);
    };
    const struct {
        const char* name;
        std::function<std::int32_t()> call;
        const char* line;
    } bad_controls[] = {
        {"a mode above 3", [&] { return thresh(9, 10, 20); },
         "card 1: ive TM_IVE_Thresh: the mode made the operator refuse the call"},
        {"low above high", [&] { return thresh(0, 20, 10); },
         "card 1: ive TM_IVE_Thresh: the thresholds made the operator refuse the call"},
        {"a mask of zeros",
         [&] {
             // Zero-initialised, so the mask selects no pixel at all.
             const TM_IVE_ERODE_CTRL_T empty{};
             return TIRM_IVE_Erode(&handle, &src.src(), &same.dst(), &empty, 1);
         },
         "card 1: ive TM_IVE_Erode: an empty mask made the operator refuse the call"},
    };
    for (const auto& c : bad_controls) {
        SCOPED_TRACE(c.name);
        tirm::test::log_capture log;
        EXPECT_EQ(c.call(), k_card_invalid);
        EXPECT_EQ(log.count(c.line), 1);
    }

    TM_IVE_DST_IMAGE_T i = d.dst();
    // Both entries point to the same destination. Had the good first box been cropped before the
    // second was checked, the 0xEE fill would be gone.
    TM_IVE_DST_IMAGE_T* dst[] = {&i, &i};
    // Against the 4 x 4 source and the 2 x 2 destination: 3 + 2 = 5 runs past column 4, a width of
    // 0 selects nothing, and 3 x 2 is not the 2 x 2 that a crop without resizing needs.
    const std::vector<std::pair<const char*, TM_IVE_CROP_BOX_T>> bad_boxes = {
        {"past the right edge", box(3, 0, 2, 2)},
        {"empty", box(0, 0, 0, 2)},
        {"not of its destination's size", box(0, 0, 3, 2)},
    };
    for (const auto& [name, b] : bad_boxes) {
        SCOPED_TRACE(name);
        TM_IVE_CROP_BOX_T good = box(0, 0, 2, 2);
        TM_IVE_CROP_BOX_T bad = b;
        // The second box is the bad one: the first destination is not written either.
        TM_IVE_CROP_BOX_T* boxes[] = {&good, &bad};
        const TM_IVE_CROP_IMAGE_CTRL_T c{2};
        EXPECT_EQ(TIRM_IVE_CropImage(&handle, &src.src(), dst, boxes, &c, 0, 1), k_card_invalid);
        EXPECT_EQ(d.read(), bytes(4, 0xEE));
    }
}

// The IVE module called with parameters of one's choosing; the card's code,
// or -1000 and below when the call itself fails.
struct raw_ive : tirm::proxy::native<tirm::pkg::host::ive_request, tirm::pkg::host::ive_response> {
    raw_ive() : native(tirm::pkg::native::IVE) {}
    template <typename... Params>
    std::int32_t send(std::int32_t api, const Params&... params) {
        // The steps of a call fail with different numbers: -1000 when the parameters cannot be
        // packed, -1001 when the call does not go through and -1002 when the answer cannot be
        // read.
        if (!request.pack(api, params...)) {
            return -1000;
        }
        if (invoke(-1, nullptr) != 0) {
            return -1001;
        }
        std::int32_t ret = 0;
        // The answer carries a handle after the code, so it has to be unpacked as well, though
        // only the code is returned.
        TM_IVE_HANDLE handle = 7;
        return response.unpack(api, &ret, &handle) ? ret : -1002;
    }
};

// Calls whose work has no bound otherwise are refused before any is done:
// many large destinations of one crop, a multiplication of large operands.
TEST_F(IveIntegration, CallsBeyondTheEnginesWorkAreRefused) {
    const card_image src(ive::k_u8c1, 4, 4, ramp(16));
    card_image large(ive::k_u8c1, 4096, 4096);
    TM_IVE_DST_IMAGE_T i = large.dst();
    TM_IVE_CROP_BOX_T b = box(0, 0, 2, 2);
    constexpr std::uint16_t k_boxes = 17;  // 17 x 4096 x 4096 pixels
    // All 17 entries share one destination and one box, so a single 4096 x 4096 block is enough
    // while the requested work still adds up to 17 * 16777216 = 285212672 pixels.
    std::vector<TM_IVE_DST_IMAGE_T*> dst(k_boxes, &i);
    std::vector<TM_IVE_CROP_BOX_T*> boxes(k_boxes, &b);
    const TM_IVE_CROP_RESIZE_CTRL_T c{k_boxes, {}};
    tirm::test::log_capture log;
    TM_IVE_HANDLE handle = 0;
    EXPECT_EQ(TIRM_IVE_CropResize(&handle, &src.src(), dst.data(), boxes.data(), &c, 0, 1),
              k_card_invalid);
    EXPECT_EQ(log.count("ive TM_IVE_CropResize: the destinations' total size made the operator "
                        "refuse the call"),
              1);

    std::uint32_t shape[2] = {4096, 4096};
    std::uint32_t out_shape[2] = {0, 0};
    TM_IVE_MAU_MATMUL_INPUT_T input{};
    // Both operands are 4096 x 4096, so their inner sizes agree and the refusal is about the
    // amount of work, 4096^3 or some 68.7 billion multiplications. No card addresses are set, yet
    // the expected line names the size, so the size has to be checked before the addresses.
    input.first.shape = input.second.shape = shape;
    input.first.dims = input.second.dims = 2;
    TM_IVE_MAU_MATMUL_OUTPUT_T output{};
    output.mulres.shape = output.topnres.shape = out_shape;
    output.mulres.dims = output.topnres.dims = 2;
    const TM_IVE_MAU_MATMUL_CTRL_T mc{};
    EXPECT_EQ(TIRM_IVE_MAU_MatMul(&handle, &input, &output, &mc, 0, 1), k_card_invalid);
    EXPECT_EQ(log.count("ive TM_IVE_MAU_MatMul: an operand size made the operator refuse the call"),
              1);
}

// Calls the library does not make: parameters missing or of another size,
// and an operator of a process that closed the engine.
TEST_F(IveIntegration, UndecodableCallsAndClosedEngineAreRefused) {
    const card_image a(ive::k_u8c1, 4, 2, k_a);
    const TM_IVE_SRC_IMAGE_T s = a.src();
    using API = tirm::pkg::native::IVE_API;
    // The second source and the destination are left out.
    EXPECT_EQ(raw_ive().send(API::TM_IVE_And, &s, std::uint32_t{1}), k_card_invalid);
    // A 4-byte value stands where the threshold control belongs.
    EXPECT_EQ(raw_ive().send(API::TM_IVE_Thresh, &s, &s, std::uint32_t{0}, std::uint32_t{1}),
              k_card_invalid);
    // Eight bytes wide, where the conversion's mode parameter is narrower; the value 0 itself is
    // one the library call uses, so the size is what gets refused.
    const std::uint64_t wide = 0;
    EXPECT_EQ(raw_ive().send(API::TM_IVE_CSC, &s, &s, wide, std::uint32_t{1}), k_card_invalid);

    TIRM_IVE_Exit();
    card_image d(ive::k_u8c1, 4, 2);
    TM_IVE_HANDLE handle = 3;
    // The images are the ones a valid call would use, so the closed engine is the reason for the
    // refusal, which also resets the handle from 3 to 0.
    EXPECT_EQ(TIRM_IVE_And(&handle, &a.src(), &a.src(), &d.dst(), 1), k_card_not_permitted);
    EXPECT_EQ(handle, 0);
    // Opening the engine again makes the same call succeed on the images allocated before it was
    // closed, and leaves it open for TearDown to close.
    ASSERT_EQ(TIRM_IVE_Init(), 0);
    EXPECT_EQ(TIRM_IVE_And(&handle, &a.src(), &a.src(), &d.dst(), 1), 0);
}

}  // namespace
