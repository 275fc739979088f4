// The IVE library against the stand-in card: the wire shape of every export
// that reaches the card in one table, then its special rules: the crop
// family's pointer arrays, the matrix multiplication's shape arrays, the
// handle checks, the functions answered on the host and Exit.

#include <gtest/gtest.h>

#include <cstring>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm/pkg/modules.h"
#include "tirm/proxy/arrays.h"
#include "tirm_ive.h"

namespace tirm::native_test {
namespace {

using API = pkg::native::IVE_API;

// Expected for a null pointer, for a null entry in a crop array and for a handle of zero, in each
// case before anything is sent to the card.
constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300402);
constexpr std::int32_t k_unsupported = static_cast<std::int32_t>(0x81300404);
// Expected when a buffer for flattening a crop array cannot be had.
constexpr std::int32_t k_no_memory = static_cast<std::int32_t>(0x81300407);
// Expected when the card's answer has too few parts or an output of the wrong size.
constexpr std::int32_t k_decode = static_cast<std::int32_t>(0x81300409);
// Expected when a returned shape is shorter than its dims need, or has more dimensions than the
// caller's array holds.
constexpr std::int32_t k_short = static_cast<std::int32_t>(0x8130040A);

// box_count tells the library how many entries of the pointer arrays to read, so the fill pattern
// must not stay in it: a larger number would run past the three entries of `arguments`.
template <typename Ctrl>
Ctrl crop_ctrl(std::uint8_t seed, std::uint16_t n) {
    auto ctrl = filled<Ctrl>(seed);
    ctrl.box_count = n;
    return ctrl;
}

// One of each argument of the library, each with bytes of its own; the
// pointer arrays point at three images and three boxes each, and the crop
// controls name 3 boxes.
struct arguments {
    // Points each pointer array at the structures in this same object. The library must follow the
    // pointers and send the structures, as rows() expects.
    arguments() {
        for (int i = 0; i < 3; ++i) {
            dst1[i] = &images1[i];
            dst2[i] = &images2[i];
            boxes1[i] = &first_boxes[i];
            boxes2[i] = &second_boxes[i];
        }
    }
    // A copy would keep pointers into the object it was copied from, so copying is ruled out.
    arguments(const arguments&) = delete;
    arguments& operator=(const arguments&) = delete;

    TM_IVE_HANDLE handle = 0;
    TM_BOOL finish = 0;
    // Each seed is used once in this structure. Members of the same type, such as src1 and src2 or
    // dst and dst_b, therefore differ, and two arguments swapped on the wire are noticed.
    TM_IVE_SRC_IMAGE_T src1 = filled<TM_IVE_SRC_IMAGE_T>(1);
    TM_IVE_SRC_IMAGE_T src2 = filled<TM_IVE_SRC_IMAGE_T>(2);
    TM_IVE_DST_IMAGE_T dst = filled<TM_IVE_DST_IMAGE_T>(3);
    TM_IVE_DST_IMAGE_T dst_b = filled<TM_IVE_DST_IMAGE_T>(4);
    TM_IVE_SRC_DATA_T src_data = filled<TM_IVE_SRC_DATA_T>(5);
    TM_IVE_DST_DATA_T dst_data = filled<TM_IVE_DST_DATA_T>(6);
    TM_IVE_MEM_INFO_T model = filled<TM_IVE_MEM_INFO_T>(7);
    TM_IVE_DST_MEM_INFO_T mem = filled<TM_IVE_DST_MEM_INFO_T>(8);
    TM_IVE_16BIT_TO_8BIT_CTRL_T to8 = filled<TM_IVE_16BIT_TO_8BIT_CTRL_T>(9);
    TM_IVE_ADD_CTRL_T add = filled<TM_IVE_ADD_CTRL_T>(10);
    TM_IVE_SUB_CTRL_T sub = filled<TM_IVE_SUB_CTRL_T>(11);
    TM_IVE_MSE_CTRL_T mse = filled<TM_IVE_MSE_CTRL_T>(12);
    TM_IVE_HYS_EDGE_CTRL_T hys = filled<TM_IVE_HYS_EDGE_CTRL_T>(13);
    TM_IVE_CANNY_EDGE_CTRL_T canny = filled<TM_IVE_CANNY_EDGE_CTRL_T>(14);
    TM_IVE_CCL_CTRL_T ccl = filled<TM_IVE_CCL_CTRL_T>(15);
    TM_IVE_ERODE_CTRL_T erode = filled<TM_IVE_ERODE_CTRL_T>(16);
    TM_IVE_DILATE_CTRL_T dilate = filled<TM_IVE_DILATE_CTRL_T>(17);
    TM_IVE_FILTER_CTRL_T filter = filled<TM_IVE_FILTER_CTRL_T>(18);
    TM_IVE_EQUALIZE_HIST_CTRL_T equalize = filled<TM_IVE_EQUALIZE_HIST_CTRL_T>(19);
    TM_IVE_INTEG_CTRL_T integ = filled<TM_IVE_INTEG_CTRL_T>(20);
    TM_IVE_SOBEL_CTRL_T sobel = filled<TM_IVE_SOBEL_CTRL_T>(21);
    TM_IVE_GMM_CTRL_T gmm = filled<TM_IVE_GMM_CTRL_T>(22);
    TM_IVE_GMM2_CTRL_T gmm2 = filled<TM_IVE_GMM2_CTRL_T>(23);
    TM_IVE_THRESH_CTRL_T thresh = filled<TM_IVE_THRESH_CTRL_T>(24);
    TM_IVE_DMA_CTRL_T dma = filled<TM_IVE_DMA_CTRL_T>(25);
    // The 3 must match the length of the pointer arrays below.
    TM_IVE_CROP_IMAGE_CTRL_T crop_image = crop_ctrl<TM_IVE_CROP_IMAGE_CTRL_T>(26, 3);
    TM_IVE_CROP_RESIZE_CTRL_T crop_resize = crop_ctrl<TM_IVE_CROP_RESIZE_CTRL_T>(27, 3);
    TM_IVE_DST_IMAGE_T images1[3] = {filled<TM_IVE_DST_IMAGE_T>(28), filled<TM_IVE_DST_IMAGE_T>(29),
                                     filled<TM_IVE_DST_IMAGE_T>(30)};
    TM_IVE_DST_IMAGE_T images2[3] = {filled<TM_IVE_DST_IMAGE_T>(31), filled<TM_IVE_DST_IMAGE_T>(32),
                                     filled<TM_IVE_DST_IMAGE_T>(33)};
    TM_IVE_CROP_BOX_T first_boxes[3] = {filled<TM_IVE_CROP_BOX_T>(34),
                                        filled<TM_IVE_CROP_BOX_T>(35),
                                        filled<TM_IVE_CROP_BOX_T>(36)};
    TM_IVE_CROP_BOX_T second_boxes[3] = {filled<TM_IVE_CROP_BOX_T>(37),
                                         filled<TM_IVE_CROP_BOX_T>(38),
                                         filled<TM_IVE_CROP_BOX_T>(39)};
    // Filled by the constructor. The crop exports take arrays of pointers, while the expected
    // parameters are made from the arrays of structures above.
    TM_IVE_DST_IMAGE_T* dst1[3] = {};
    TM_IVE_DST_IMAGE_T* dst2[3] = {};
    TM_IVE_CROP_BOX_T* boxes1[3] = {};
    TM_IVE_CROP_BOX_T* boxes2[3] = {};
};

using row = export_row<arguments>;

// Fixes the width at 32 bits, so a literal in the table is always encoded as the four-byte integer
// the wire has.
std::string i32(std::int32_t v) {
    return param(v);
}

// The wire shape of every export that reaches the card, in command order
// (the matrix multiplication apart).
std::vector<row> rows() {
    // A second set of arguments, from which the expected bytes are made. It matches the set passed
    // to the calls because both are filled from the same seeds.
    static const arguments k;
    // The three structures back to back as one parameter: the flattened form in which a pointer
    // array is sent.
    const std::string images1 = params_of(k.images1);
    const std::string images2 = params_of(k.images2);
    const std::string boxes1 = params_of(k.first_boxes);
    const std::string boxes2 = params_of(k.second_boxes);
    // Nearly all rows have the handle as their single output. It does not appear among the
    // parameters sent; it is read from the answer.
    const std::vector<row::output> handle{&arguments::handle};
    return {
        {"Init", [](arguments&, pointers&) { return TIRM_IVE_Init(); }, API::TM_IVE_Init, {}},
        {"Query",
         [](arguments& a, pointers& p) { return TIRM_IVE_Query(77, p(a.finish), 1); },
         API::TM_IVE_Query,
         {i32(77), i32(1)},
         {&arguments::finish}},
        {"DMA",
         [](arguments& a, pointers& p) {
             // Takes data descriptors where most rows take images, so the expected parameters
             // start with src_data and dst_data.
             return TIRM_IVE_DMA(p(a.handle), p(a.src_data), p(a.dst_data), p(a.dma), 1);
         },
         API::TM_IVE_DMA,
         {param(k.src_data), param(k.dst_data), param(k.dma), i32(1)},
         handle},
        {"Add",
         [](arguments& a, pointers& p) {
             // The last argument is 0 here and 1 in the Sub row, so a library that sent a fixed
             // value would fail one of the two.
             return TIRM_IVE_Add(p(a.handle), p(a.src1), p(a.src2), p(a.dst), p(a.add), 0);
         },
         API::TM_IVE_Add,
         {param(k.src1), param(k.src2), param(k.dst), param(k.add), i32(0)},
         handle},
        {"Sub",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Sub(p(a.handle), p(a.src1), p(a.src2), p(a.dst), p(a.sub), 1);
         },
         API::TM_IVE_Sub,
         {param(k.src1), param(k.src2), param(k.dst), param(k.sub), i32(1)},
         handle},
        {"And",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_And(p(a.handle), p(a.src1), p(a.src2), p(a.dst), 1);
         },
         API::TM_IVE_And,
         {param(k.src1), param(k.src2), param(k.dst), i32(1)},
         handle},
        {"Or",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Or(p(a.handle), p(a.src1), p(a.src2), p(a.dst), 0);
         },
         API::TM_IVE_Or,
         {param(k.src1), param(k.src2), param(k.dst), i32(0)},
         handle},
        {"Xor",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Xor(p(a.handle), p(a.src1), p(a.src2), p(a.dst), 1);
         },
         API::TM_IVE_Xor,
         {param(k.src1), param(k.src2), param(k.dst), i32(1)},
         handle},
        {"Mse",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Mse(p(a.handle), p(a.src1), p(a.src2), p(a.dst), p(a.mse), 1);
         },
         API::TM_IVE_Mse,
         {param(k.src1), param(k.src2), param(k.dst), param(k.mse), i32(1)},
         handle},
        {"CannyHysEdge",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_CannyHysEdge(p(a.handle), p(a.src1), p(a.src2), p(a.dst), p(a.hys), 1);
         },
         API::TM_IVE_CannyHysEdge,
         {param(k.src1), param(k.src2), param(k.dst), param(k.hys), i32(1)},
         handle},
        {"CannyEdge",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_CannyEdge(p(a.handle), p(a.src1), p(a.dst), p(a.canny), 1);
         },
         API::TM_IVE_CannyEdge,
         {param(k.src1), param(k.dst), param(k.canny), i32(1)},
         handle},
        {"CCL",
         [](arguments& a, pointers& p) {
             // The image and the memory descriptor are places for the card's results, but the
             // descriptors themselves are sent like inputs. Only the handle comes back in the
             // answer.
             return TIRM_IVE_CCL(p(a.handle), p(a.src1), p(a.dst), p(a.mem), p(a.ccl), 1);
         },
         API::TM_IVE_CCL,
         {param(k.src1), param(k.dst), param(k.mem), param(k.ccl), i32(1)},
         handle},
        {"Erode",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Erode(p(a.handle), p(a.src1), p(a.dst), p(a.erode), 1);
         },
         API::TM_IVE_Erode,
         {param(k.src1), param(k.dst), param(k.erode), i32(1)},
         handle},
        {"Dilate",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Dilate(p(a.handle), p(a.src1), p(a.dst), p(a.dilate), 1);
         },
         API::TM_IVE_Dilate,
         {param(k.src1), param(k.dst), param(k.dilate), i32(1)},
         handle},
        {"Filter",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Filter(p(a.handle), p(a.src1), p(a.dst), p(a.filter), 1);
         },
         API::TM_IVE_Filter,
         {param(k.src1), param(k.dst), param(k.filter), i32(1)},
         handle},
        {"Hist",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Hist(p(a.handle), p(a.src1), p(a.mem), 1);
         },
         API::TM_IVE_Hist,
         {param(k.src1), param(k.mem), i32(1)},
         handle},
        {"EqualizeHist",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_EqualizeHist(p(a.handle), p(a.src1), p(a.mem), p(a.equalize), 1);
         },
         API::TM_IVE_EqualizeHist,
         {param(k.src1), param(k.mem), param(k.equalize), i32(1)},
         handle},
        {"Integ",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Integ(p(a.handle), p(a.src1), p(a.dst), p(a.integ), 1);
         },
         API::TM_IVE_Integ,
         {param(k.src1), param(k.dst), param(k.integ), i32(1)},
         handle},
        {"MagAndAng",
         [](arguments& a, pointers& p) {
             // Two destinations of one type stand side by side here; only their seeds, 3 and 4,
             // tell them apart on the wire.
             return TIRM_IVE_MagAndAng(p(a.handle), p(a.src1), p(a.src2), p(a.dst), p(a.dst_b), 1);
         },
         API::TM_IVE_MagAndAng,
         {param(k.src1), param(k.src2), param(k.dst), param(k.dst_b), i32(1)},
         handle},
        {"Sobel",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Sobel(p(a.handle), p(a.src1), p(a.dst), p(a.sobel), 1);
         },
         API::TM_IVE_Sobel,
         {param(k.src1), param(k.dst), param(k.sobel), i32(1)},
         handle},
        {"GMM",
         [](arguments& a, pointers& p) {
             // The order on the wire is source, both destinations, model and then control, the
             // same as in the call.
             return TIRM_IVE_GMM(p(a.handle), p(a.src1), p(a.dst), p(a.dst_b), p(a.model), p(a.gmm),
                                 1);
         },
         API::TM_IVE_GMM,
         {param(k.src1), param(k.dst), param(k.dst_b), param(k.model), param(k.gmm), i32(1)},
         handle},
        {"GMM2",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_GMM2(p(a.handle), p(a.src1), p(a.dst), p(a.dst_b), p(a.model),
                                  p(a.gmm2), 0);
         },
         API::TM_IVE_GMM2,
         {param(k.src1), param(k.dst), param(k.dst_b), param(k.model), param(k.gmm2), i32(0)},
         handle},
        {"Thresh",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_Thresh(p(a.handle), p(a.src1), p(a.dst), p(a.thresh), 1);
         },
         API::TM_IVE_Thresh,
         {param(k.src1), param(k.dst), param(k.thresh), i32(1)},
         handle},
        {"16BitTo8Bit",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_16BitTo8Bit(p(a.handle), p(a.src1), p(a.dst), p(a.to8), 1);
         },
         API::TM_IVE_16BitTo8Bit,
         {param(k.src1), param(k.dst), param(k.to8), i32(1)},
         handle},
        {"CropImage",
         [](arguments& a, pointers& p) {
             // Each pointer array becomes one parameter of three structures, its length taken from
             // box_count. The 2 is a plain argument of the call and has nothing to do with that
             // count.
             return TIRM_IVE_CropImage(p(a.handle), p(a.src1), p(a.dst1), p(a.boxes1),
                                       p(a.crop_image), 2, 1);
         },
         API::TM_IVE_CropImage,
         {param(k.src1), images1, boxes1, param(k.crop_image), i32(2), i32(1)},
         handle},
        {"CropResize",
         [](arguments& a, pointers& p) {
             return TIRM_IVE_CropResize(p(a.handle), p(a.src1), p(a.dst1), p(a.boxes1),
                                        p(a.crop_resize), 2, 1);
         },
         API::TM_IVE_CropResize,
         {param(k.src1), images1, boxes1, param(k.crop_resize), i32(2), i32(1)},
         handle},
        {"CropResizeForSplitYUV",
         [](arguments& a, pointers& p) {
             // Both sources come first, then both image arrays, then the boxes. The two arrays
             // differ in every seed (28 to 30 and 31 to 33), so a swap is noticed.
             return TIRM_IVE_CropResizeForSplitYUV(p(a.handle), p(a.src1), p(a.src2), p(a.dst1),
                                                   p(a.dst2), p(a.boxes1), p(a.crop_resize), 2, 1);
         },
         API::TM_IVE_CropResizeForSplitYUV,
         {param(k.src1), param(k.src2), images1, images2, boxes1, param(k.crop_resize), i32(2),
          i32(1)},
         handle},
        {"CSC",
         [](arguments& a, pointers& p) {
             // A plain integer, 3, stands where the neighbouring functions have a control
             // structure, and is sent as a 32-bit parameter.
             return TIRM_IVE_CSC(p(a.handle), p(a.src1), p(a.dst), 3, 1);
         },
         API::TM_IVE_CSC,
         {param(k.src1), param(k.dst), i32(3), i32(1)},
         handle},
        {"CropResize2",
         [](arguments& a, pointers& p) {
             // Uses the CropImage control and not the CropResize one, in spite of the name. The
             // two box arrays are sent one after the other, behind the images.
             return TIRM_IVE_CropResize2(p(a.handle), p(a.src1), p(a.dst1), p(a.boxes1),
                                         p(a.boxes2), p(a.crop_image), 2, 1);
         },
         API::TM_IVE_CropResize2,
         {param(k.src1), images1, boxes1, boxes2, param(k.crop_image), i32(2), i32(1)},
         handle},
        {"CropResize2ForSplitYUV",
         [](arguments& a, pointers& p) {
             // The longest row: two sources, four arrays, the control and two integers make nine
             // parameters. The test with no boxes relies on this count and on the arrays standing
             // at positions 2 to 5.
             return TIRM_IVE_CropResize2ForSplitYUV(p(a.handle), p(a.src1), p(a.src2), p(a.dst1),
                                                    p(a.dst2), p(a.boxes1), p(a.boxes2),
                                                    p(a.crop_image), 2, 1);
         },
         API::TM_IVE_CropResize2ForSplitYUV,
         {param(k.src1), param(k.src2), images1, images2, boxes1, boxes2, param(k.crop_image),
          i32(2), i32(1)},
         handle},
    };
}

class ive_library : public library_test {
  protected:
    ive_library() : library_test({param(std::int32_t{0}), param(std::int32_t{1})}) {}
};

TEST_F(ive_library, every_export_sends_its_row_and_reads_its_outputs) {
    const std::vector<row> table = rows();
    // Exit and the matrix multiplication have tests of their own, below.
    expect_exports_send(
        exports_in({TIRM_IVE_EXPORT_LIST}),
        commands_of(pkg::native::IVE, table, {API::TM_IVE_Exit, API::TM_IVE_MAU_MatMul}));
    // k_nil is the status this library is expected to give for a null argument; the other checks
    // of a row come from the table.
    check_rows(table, k_nil);
}

// ---------------------------------------------------------------- crop family

TEST_F(ive_library, a_crop_with_no_boxes_sends_empty_arrays) {
    arguments a;
    a.crop_image.box_count = 0;
    // The array itself is not null but its one entry is. With a count of 0 that entry must not be
    // looked at, or the call would be refused as in the next test.
    TM_IVE_DST_IMAGE_T* const none[1] = {nullptr};
    EXPECT_EQ(TIRM_IVE_CropResize2ForSplitYUV(&a.handle, &a.src1, &a.src2, none, none, a.boxes1,
                                              a.boxes2, &a.crop_image, 0, 0),
              0);
    const auto params = sent().params;
    ASSERT_EQ(params.size(), 9u);
    // Positions 2 to 5 hold the two image arrays and the two box arrays. They are sent as empty
    // parameters and not left out, so the control and the integers keep their places.
    for (int i = 2; i < 6; ++i) {
        EXPECT_TRUE(params[i].empty()) << "array " << i << "; no pointer of it is read";
    }
}

TEST_F(ive_library, a_null_pointer_in_a_crop_array_is_refused) {
    const struct {
        const char* what;
        std::int32_t (*call)(arguments&);
    } cases[] = {
        {"destination image",
         [](arguments& a) {
             // The three cases put the null in the last, the first and the middle entry, so a
             // check that looked at one end only would miss some of them.
             a.dst1[2] = nullptr;
             return TIRM_IVE_CropImage(&a.handle, &a.src1, a.dst1, a.boxes1, &a.crop_image, 0, 0);
         }},
        {"second destination image",
         [](arguments& a) {
             a.dst2[0] = nullptr;
             return TIRM_IVE_CropResizeForSplitYUV(&a.handle, &a.src1, &a.src2, a.dst1, a.dst2,
                                                   a.boxes1, &a.crop_resize, 0, 0);
         }},
        {"second box",
         [](arguments& a) {
             a.boxes2[1] = nullptr;
             return TIRM_IVE_CropResize2(&a.handle, &a.src1, a.dst1, a.boxes1, a.boxes2,
                                         &a.crop_image, 0, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        arguments a;
        log_capture log;
        EXPECT_EQ(c.call(a), k_nil);
        // A refused call must leave the caller's handle as it was.
        EXPECT_EQ(a.handle, 0);
        EXPECT_TRUE(fake().sent.empty());
        EXPECT_EQ(log.count("nil pointer"), 1);
    }
}

TEST_F(ive_library, a_crop_buffer_that_cannot_be_had_names_itself_and_sends_nothing) {
    // The n-th flattening buffer of a call cannot be had; buffers are made
    // boxes first, then images.
    static int failing = 0;
    const struct {
        int nth;
        const char* message;
    } cases[] = {
        {1, "malloc boxes1 serialize memory fail"},
        {2, "malloc boxes2 serialize memory fail"},
        {3, "malloc image1 serialize memory fail"},
        {4, "malloc image2 serialize memory fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        // Counts down once per buffer: with 3, the first two requests leave 2 and 1 and get
        // memory, the third reaches 0 and gets null. Later requests go below zero and would
        // succeed again.
        failing = c.nth;
        // The lambda captures nothing and reaches the counter because that is static. The buffers
        // come from malloc, so whatever frees them must match it.
        proxy::set_buffer_source(
            [](std::size_t size) { return --failing == 0 ? nullptr : std::malloc(size); });
        arguments a;
        log_capture log;
        EXPECT_EQ(TIRM_IVE_CropResize2ForSplitYUV(&a.handle, &a.src1, &a.src2, a.dst1, a.dst2,
                                                  a.boxes1, a.boxes2, &a.crop_image, 0, 0),
                  k_no_memory);
        EXPECT_TRUE(fake().sent.empty());
        EXPECT_TRUE(log.has("ive", "TM_IVE_CropResize2ForSplitYUV", c.message));
    }
    SetUp();
    // Refuses every buffer, so the first one asked for fails. CropResize has a single box array,
    // and its message therefore says "boxes" without a number.
    proxy::set_buffer_source([](std::size_t) -> void* { return nullptr; });
    arguments a;
    log_capture log;
    EXPECT_EQ(TIRM_IVE_CropResize(&a.handle, &a.src1, a.dst1, a.boxes1, &a.crop_resize, 0, 0),
              k_no_memory);
    EXPECT_TRUE(log.has("ive", "TM_IVE_CropResize", "malloc boxes serialize memory fail"));
}

// ---------------------------------------------------------------- matrix multiplication

// Matrices of the caller: two operands of 2 dimensions, a product of 2 and a
// top-N result of 1, each shape array with a guard entry behind it.
struct matmul {
    // The order matters: filled() writes its pattern over the shape pointers and dims as well, so
    // describe() has to put the real ones in afterwards.
    matmul() {
        input = filled<TM_IVE_MAU_MATMUL_INPUT_T>(60);
        output = filled<TM_IVE_MAU_MATMUL_OUTPUT_T>(61);
        ctrl = filled<TM_IVE_MAU_MATMUL_CTRL_T>(62);
        describe(input.first, first, 2);
        describe(input.second, second, 2);
        describe(output.mulres, mulres, 2);
        describe(output.topnres, topnres, 1);
    }
    // The matrices point at this object's own shape arrays, so a copy would read and write the
    // arrays of the first object.
    matmul(const matmul&) = delete;
    matmul& operator=(const matmul&) = delete;

    // Sets only the pointer and the number of dimensions. The rest keeps its pattern, which lets a
    // test see whether those bytes are passed on.
    static void describe(TM_IVE_MAU_MATRIX_T& m, std::uint32_t* shape, std::uint8_t dims) {
        m.shape = shape;
        m.dims = dims;
    }
    std::int32_t run() { return TIRM_IVE_MAU_MatMul(&handle, &input, &output, &ctrl, 5, 1); }

    // The guard 0xEEEE lies behind the two dimensions described. It must not be sent, and in the
    // result arrays it must not be overwritten.
    std::uint32_t first[3] = {11, 12, 0xEEEE};
    std::uint32_t second[3] = {21, 22, 0xEEEE};
    // The result shapes start as zeros, so a 0 after the call means that nothing was copied to
    // that entry.
    std::uint32_t mulres[3] = {0, 0, 0xEEEE};
    std::uint32_t topnres[2] = {0, 0xEEEE};
    TM_IVE_MAU_MATMUL_INPUT_T input;
    TM_IVE_MAU_MATMUL_OUTPUT_T output;
    TM_IVE_MAU_MATMUL_CTRL_T ctrl;
    TM_IVE_HANDLE handle = 0;
};

// The card's output: its own pointers, and dims for the product and the top-N result.
TM_IVE_MAU_MATMUL_OUTPUT_T card_output(std::uint8_t mul_dims, std::uint8_t topn_dims) {
    auto out = filled<TM_IVE_MAU_MATMUL_OUTPUT_T>(90);
    // Made-up addresses that must never be followed. They stand for pointers of the card that the
    // library must not hand to the caller in place of the caller's own.
    out.mulres.shape = reinterpret_cast<std::uint32_t*>(std::uintptr_t{0xCA4D0000});
    out.topnres.shape = reinterpret_cast<std::uint32_t*>(std::uintptr_t{0xCA4D1000});
    out.mulres.dims = mul_dims;
    out.topnres.dims = topn_dims;
    return out;
}

// Joins the values as 32-bit words, the form a shape array has on the wire: {11, 12} gives eight
// bytes.
std::string words(std::initializer_list<std::uint32_t> values) {
    std::string s;
    for (std::uint32_t v : values) {
        s += param(v);
    }
    return s;
}

TEST_F(ive_library, matmul_sends_the_shapes_the_caller_describes) {
    matmul m;
    // Made before run(), because the answer overwrites m.output. The four shapes follow the fixed
    // parameters and have 8, 8, 8 and 4 bytes, without the guards; the result shapes are sent too,
    // still zero.
    const std::vector<std::string> expected{
        param(m.input),         param(m.output),        param(m.ctrl),
        param(std::int32_t{5}), param(std::int32_t{1}), words({11, 12}),
        words({21, 22}),        words({0, 0}),          words({0})};
    // The parts of an answer, in order: status, handle, output structure, product shape and top-N
    // shape.
    answer_with({param(std::int32_t{0}), param(std::int32_t{9}), param(card_output(2, 1)),
                 words({7, 8}), words({3})});
    EXPECT_EQ(m.run(), 0);
    const auto request = sent();
    EXPECT_EQ(request.api, API::TM_IVE_MAU_MatMul);
    expect_params(request.params, expected);
}

TEST_F(ive_library, matmul_copies_the_cards_shapes_into_the_callers_arrays) {
    const struct {
        const char* what;
        // The dims the card reports, which may disagree with the length of the shapes in the next
        // field or with the 2 and 1 dimensions the caller has room for.
        std::uint8_t mul_dims, topn_dims;
        std::string mul_shape, topn_shape;
        // 0x77 is the card's own status and passes through when both shapes fit; a shape that does
        // not fit replaces it with k_short.
        std::int32_t status;
        // The arrays as they should be afterwards, guard included. The product is handled first:
        // if it fails, both arrays stay zero, while a top-N failure leaves the product 7, 8
        // already copied.
        std::vector<std::uint32_t> mulres, topnres;
        // The log line expected, or null where none is checked. Sizes in it are bytes: two
        // dimensions need 8, and a single word gives 4.
        const char* line;
    } cases[] = {
        {"shapes as long as their dims",
         2,
         1,
         words({7, 8}),
         words({3}),
         0x77,
         {7, 8, 0xEEEE},
         {3, 0xEEEE},
         nullptr},
        {"longer shape arrays than the dims need",
         2,
         1,
         words({7, 8, 9}),
         words({3, 4}),
         0x77,
         {7, 8, 0xEEEE},
         {3, 0xEEEE},
         nullptr},
        {"fewer dims than the caller has room for",
         1,
         0,
         words({7}),
         "",
         0x77,
         {7, 0, 0xEEEE},
         {0, 0xEEEE},
         nullptr},
        {"a product shape shorter than its dims",
         2,
         1,
         words({7}),
         words({3}),
         k_short,
         {0, 0, 0xEEEE},
         {0, 0xEEEE},
         "mulres shape size 4 is less than  8"},
        {"a top-N shape shorter than its dims",
         2,
         1,
         words({7, 8}),
         "",
         k_short,
         {7, 8, 0xEEEE},
         {0, 0xEEEE},
         "topnres shape size 0 is less than to 4"},
        {"more product dims than the caller's array holds",
         3,
         1,
         words({7, 8, 9}),
         words({3}),
         k_short,
         {0, 0, 0xEEEE},
         {0, 0xEEEE},
         "mulres shape has 3 dimensions, the caller's array 2"},
        {"more top-N dims than the caller's array holds",
         2,
         2,
         words({7, 8}),
         words({3, 4}),
         k_short,
         {7, 8, 0xEEEE},
         {0, 0xEEEE},
         "topnres shape has 2 dimensions, the caller's array 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        matmul m;
        // Kept from before the call, to show that the card's made-up pointers do not replace the
        // caller's.
        std::uint32_t* const mul_array = m.output.mulres.shape;
        std::uint32_t* const topn_array = m.output.topnres.shape;
        const TM_IVE_MAU_MATMUL_OUTPUT_T card = card_output(c.mul_dims, c.topn_dims);
        answer_with({param(std::int32_t{0x77}), param(std::int32_t{9}), param(card), c.mul_shape,
                     c.topn_shape});
        log_capture log;
        EXPECT_EQ(m.run(), c.status);
        // The handle is delivered even in the cases that end in k_short.
        EXPECT_EQ(m.handle, 9);
        EXPECT_EQ(std::vector<std::uint32_t>(m.mulres, m.mulres + 3), c.mulres);
        EXPECT_EQ(std::vector<std::uint32_t>(m.topnres, m.topnres + 2), c.topnres);
        EXPECT_EQ(m.output.mulres.shape, mul_array) << "the caller's pointer stays";
        EXPECT_EQ(m.output.topnres.shape, topn_array) << "the caller's pointer stays";
        // In the cases of k_short too, the output then shows the card's dims, which can be 3
        // although the caller's array has room for 2. A caller must look at the status before
        // using them.
        EXPECT_EQ(m.output.mulres.dims, c.mul_dims) << "the rest is the card's";
        EXPECT_EQ(std::memcmp(m.output.mulres.bytes, card.mulres.bytes, sizeof(card.mulres.bytes)),
                  0);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has("ive", "TM_IVE_MAU_MatMul", c.line));
        }
    }
}

TEST_F(ive_library, matmul_answers_without_shapes_cannot_be_read) {
    matmul m;
    // Four parts where five are needed: the top-N shape is absent. The product shape is there, yet
    // it must not be copied either.
    answer_with(
        {param(std::int32_t{0}), param(std::int32_t{9}), param(card_output(2, 1)), words({7, 8})});
    EXPECT_EQ(m.run(), k_decode);
    EXPECT_EQ(m.mulres[0], 0u) << "no shape is copied from an answer that lacks one";
    // Here the output structure itself has a length that does not fit, so the whole output must
    // stay as the caller set it, with dims 2.
    answer_with({param(std::int32_t{0}), param(std::int32_t{9}), std::string(63, 'x')});
    matmul n;
    EXPECT_EQ(n.run(), k_decode);
    EXPECT_EQ(n.output.mulres.dims, 2) << "an output of another size is not copied";
}

TEST_F(ive_library, matmul_refuses_a_null_shape_array_with_dimensions) {
    matmul m;
    // The dims stay 2, so the library would have to read two words through this null pointer; it
    // must refuse first.
    m.input.second.shape = nullptr;
    log_capture log;
    EXPECT_EQ(m.run(), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    // The null check logs under the exported name with the TIRM_ prefix, while the errors found
    // later, such as the shape lines above, are logged under the TM_ name.
    EXPECT_TRUE(log.has("ive", "TIRM_IVE_MAU_MatMul", "nil pointer"));

    SetUp();
    matmul none;
    none.output.topnres.shape = nullptr;
    // With no dimensions there is nothing to read or write, so the null pointer is allowed. The
    // answer matches: 0 dims and an empty shape.
    none.output.topnres.dims = 0;
    answer_with({param(std::int32_t{0}), param(std::int32_t{9}), param(card_output(2, 0)),
                 words({7, 8}), ""});
    EXPECT_EQ(none.run(), 0) << "a shape array of no dimensions is never read";
}

// ---------------------------------------------------------------- handles, host answers, Exit

TEST_F(ive_library, a_handle_of_zero_is_refused_as_a_null_pointer) {
    TM_BOOL finish = 0;
    // Empty structures are enough, because the zero handle is refused before their contents
    // matter.
    TM_IVE_MAU_MATMUL_INPUT_T input{};
    TM_IVE_MAU_MATMUL_OUTPUT_T output{};
    log_capture log;
    EXPECT_EQ(TIRM_IVE_Query(0, &finish, 1), k_nil);
    EXPECT_EQ(TIRM_IVE_NPU_DestroyMatMulHandle(0), k_nil);
    EXPECT_EQ(TIRM_IVE_NPU_MatMul(0, &input, &output, 0, 0), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("ive", "TIRM_IVE_Query", "nil pointer"));
    EXPECT_TRUE(log.has("ive", "TIRM_IVE_NPU_DestroyMatMulHandle", "nil pointer"));
}

// The exports apart from the row table test their handles and pointers as
// the rows do: in argument order, each on a line of its own.
TEST_F(ive_library, exports_apart_from_the_rows_test_their_arguments_in_order) {
    matmul m;
    TM_BOOL finish = 0;
    TM_IVE_NPU_MATMUL_HANDLE npu = 0;
    const auto npu_ctrl = filled<TM_IVE_NPU_MATMUL_CTRL_T>(1);
    // A handle is a number and cannot be null, so 0 plays that part, and 5 stands for a handle
    // that passes the check.
    const auto handle = [](const null_set& nulls, int n) { return is_null(nulls, n) ? 0 : 5; };
    // The number beside each name is how many arguments can be null or zero, and the index given
    // to handle() or unless_null() is the position among them. Plain integers such as the trailing
    // 5 and 1 are not counted.
    expect_null_tests_in_argument_order(
        {
            {"TIRM_IVE_Query", 2,
             [&](const null_set& n) {
                 return TIRM_IVE_Query(handle(n, 0), unless_null(n, 1, &finish), 1);
             }},
            {"TIRM_IVE_MAU_MatMul", 4,
             [&](const null_set& n) {
                 return TIRM_IVE_MAU_MatMul(
                     unless_null(n, 0, &m.handle), unless_null(n, 1, &m.input),
                     unless_null(n, 2, &m.output), unless_null(n, 3, &m.ctrl), 5, 1);
             }},
            {"TIRM_IVE_NPU_CreateMatMulHandle", 2,
             [&](const null_set& n) {
                 return TIRM_IVE_NPU_CreateMatMulHandle(unless_null(n, 0, &npu),
                                                        unless_null(n, 1, &npu_ctrl));
             }},
            {"TIRM_IVE_NPU_DestroyMatMulHandle", 1,
             [&](const null_set& n) { return TIRM_IVE_NPU_DestroyMatMulHandle(handle(n, 0)); }},
            {"TIRM_IVE_NPU_MatMul", 3,
             [&](const null_set& n) {
                 return TIRM_IVE_NPU_MatMul(handle(n, 0), unless_null(n, 1, &m.input),
                                            unless_null(n, 2, &m.output), 0, 0);
             }},
        },
        k_nil, "ive");
}

TEST_F(ive_library, npu_matrix_functions_are_not_offered_on_this_host) {
    TM_IVE_NPU_MATMUL_HANDLE handle = 0;
    const auto ctrl = filled<TM_IVE_NPU_MATMUL_CTRL_T>(1);
    TM_IVE_MAU_MATMUL_INPUT_T input{};
    TM_IVE_MAU_MATMUL_OUTPUT_T output{};
    log_capture log;
    // With valid arguments the answer comes from the host itself; nothing is sent to the card.
    EXPECT_EQ(TIRM_IVE_NPU_CreateMatMulHandle(&handle, &ctrl), k_unsupported);
    EXPECT_EQ(TIRM_IVE_NPU_DestroyMatMulHandle(5), k_unsupported);
    EXPECT_EQ(TIRM_IVE_NPU_MatMul(5, &input, &output, 0, 0), k_unsupported);
    // The arguments are tested before the refusal, so a null pointer gives k_nil and not
    // k_unsupported, even though the function does nothing else.
    EXPECT_EQ(TIRM_IVE_NPU_CreateMatMulHandle(&handle, nullptr), k_nil);
    EXPECT_EQ(TIRM_IVE_NPU_MatMul(5, &input, nullptr, 0, 0), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("ive", "TM_IVE_NPU_CreateMatMulHandle", "unsupported"));
    EXPECT_TRUE(log.has("ive", "TM_IVE_NPU_DestroyMatMulHandle", "unsupported"));
    EXPECT_TRUE(log.has("ive", "TM_IVE_NPU_MatMul", "unsupported"));
}

TEST_F(ive_library, exit_checks_only_the_command_and_reports_nothing) {
    // The answer has no parts, not even a status. Exit returns nothing, so it must cope with that
    // without a result to report it in.
    answer_with({});
    TIRM_IVE_Exit();
    const auto request = sent();
    EXPECT_EQ(request.api, API::TM_IVE_Exit);
    EXPECT_TRUE(request.params.empty());

    SetUp();
    // With a failing context the call cannot reach the card. Exit then returns quietly, and the
    // test can only see that nothing was sent.
    fake().context_status = 0x80300284;
    TIRM_IVE_Exit();
    EXPECT_TRUE(fake().sent.empty());
}

}  // namespace
}  // namespace tirm::native_test
