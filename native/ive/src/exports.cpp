// The C interface of the IVE library: each function is its row of the wire
// format, its command, its inputs in order, the handle it reads after the
// return code and the pointers it requires. The crop family and the matrix
// multiplication check their arrays and run their methods (ive.cpp); the NPU
// matrix functions are not offered on this host.

#include "ive.h"
#include "tirm_ive.h"

namespace {

using tirm::ive::ive;
using tirm::proxy::arrays;
using tirm::proxy::elements;
using tirm::proxy::entries;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::nonzero;
using tirm::proxy::out;
using API = tirm::pkg::native::IVE_API;

// The constant exists for the three NPU matrix functions at the end, which test their pointers
// with refuses and return the status themselves. The other functions leave that to run or checked.
// Because it is constexpr, the status is worked out while compiling.
constexpr std::int32_t k_nil = ive::status(tirm::CAUSE_NULL_POINTER);

// A crop of ctrl->box_count boxes: the checks of every exported function and
// the pointers it needs (checked), then each list (of destinations or of boxes)
// taken as box_count pointers (refused), then the crop.
template <std::size_t N, typename Ctrl, typename F, typename... T>
std::int32_t cropped(const tirm::proxy::site& at, const tirm::proxy::required<N>& pointers,
                     const Ctrl* ctrl, F&& crop, T* const*... lists) {
    // The body is a lambda because arguments are evaluated before checked is entered. A count read
    // in the argument list would go through ctrl before the null test, whereas here it is read
    // only once the body runs.
    return ive::checked(at, pointers, [&] {
        // One count serves all the lists of a call, so each array the caller passes needs at least
        // this many entries. The crop method receives ctrl itself and not this copy.
        const std::uint16_t n = ctrl->box_count;
        // The pack expands to one elements(list, n) per list. For lists dst and boxes with
        // box_count 3, the check covers dst[0] to dst[2] and boxes[0] to boxes[2]. A non-zero
        // result ends the call before the crop runs, and zero lets it continue.
        if (const std::int32_t refusal = ive::refused(at, arrays(elements(lists, n)...))) {
            return refusal;
        }
        // The callers' lambdas capture their parameters by reference. That holds because crop is
        // called here, before the exported function returns, and is not kept for later.
        return crop();
    });
}

}  // namespace

extern "C" {

// The simplest use of run: an empty input list, no output to read and no pointer to require, so
// the status is all the caller gets.
int32_t TIRM_IVE_Init(void) {
    return ive::run(TIRM_SITE, API::TM_IVE_Init, in());
}

// Only the command of the answer is checked; no failure reaches the caller.
void TIRM_IVE_Exit(void) {
    // The wrapper is guarded and not run, since there is no status to hand back from a void
    // function. The value that guarded returns is dropped.
    ive::guarded(TIRM_SITE, [] {
        ive m;
        // This goes to call directly with an empty input list, so no output is named and a return
        // code in the answer is not turned into a status.
        m.call(API::TM_IVE_Exit, -1, nullptr, in());
        // The lambda has to yield a status for guarded, and this constant stands in for the return
        // code that is not read.
        return 0;
    });
}

// Here the handle is an input passed by value, unlike in the operations below, where it is what
// the call produces. A task started by one of them is followed up by passing the value it stored
// in *handle.
int32_t TIRM_IVE_Query(TM_IVE_HANDLE handle, TM_BOOL* finish, TM_BOOL block) {
    // A handle of 0 names no task, so nonzero lets it be refused in the same list as a null
    // finish. The value of block is only forwarded: this function has no loop of its own, so one
    // call is one query.
    return ive::run(TIRM_SITE, API::TM_IVE_Query, in(handle, block), out(finish),
                    nonnull({
                        nonzero(handle),
                        finish,
                    }));
}

// ---------------------------------------------------------------- moves, arithmetic, logic

int32_t TIRM_IVE_DMA(TM_IVE_HANDLE* handle, const TM_IVE_SRC_DATA_T* src,
                     const TM_IVE_DST_DATA_T* dst, const TM_IVE_DMA_CTRL_T* ctrl,
                     TM_BOOL bInstant) {
    // The arguments of run are built before run can test anything, so in and out may be given null
    // pointers and must not read through them at that point. The order inside in is the order of
    // the request and has to match the row of the command. The order inside nonnull does not
    // affect the request. The destination descriptor is an input, as it tells where the result
    // goes, and handle alone is read from the answer.
    return ive::run(TIRM_SITE, API::TM_IVE_DMA, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Add(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                     const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                     const TM_IVE_ADD_CTRL_T* ctrl, TM_BOOL bInstant) {
    // Both sources, the destination and the control block are required. bInstant is a plain value
    // and is left out of nonnull, so a value of 0 is passed on and not refused.
    return ive::run(TIRM_SITE, API::TM_IVE_Add, in(src1, src2, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Sub(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                     const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                     const TM_IVE_SUB_CTRL_T* ctrl, TM_BOOL bInstant) {
    // A difference depends on which operand comes first, so src1 must stay ahead of src2 in the
    // input list. Both have the same type, so exchanging them would still compile.
    return ive::run(TIRM_SITE, API::TM_IVE_Sub, in(src1, src2, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_And(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                     const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                     TM_BOOL bInstant) {
    // There is no control block for this operation: four inputs are sent and four pointers are
    // required, with handle counted among the pointers and bInstant among the inputs.
    return ive::run(TIRM_SITE, API::TM_IVE_And, in(src1, src2, dst, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                    }));
}
int32_t TIRM_IVE_Or(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                    const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                    TM_BOOL bInstant) {
    // The shape is the same as for TIRM_IVE_And, so the command is the only thing that tells the
    // two requests apart here. A copied body with the wrong command would compile and run the
    // other operation.
    return ive::run(TIRM_SITE, API::TM_IVE_Or, in(src1, src2, dst, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                    }));
}
int32_t TIRM_IVE_Xor(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                     const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                     TM_BOOL bInstant) {
    // Like the other two logic operations it sends no control block, so a ctrl must not be added
    // to the list without a matching change of the row.
    return ive::run(TIRM_SITE, API::TM_IVE_Xor, in(src1, src2, dst, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                    }));
}
int32_t TIRM_IVE_Mse(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                     const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                     const TM_IVE_MSE_CTRL_T* ctrl, TM_BOOL bInstant) {
    // The result goes to the image that dst describes. No error figure is returned through the
    // arguments, since handle is the only output read.
    return ive::run(TIRM_SITE, API::TM_IVE_Mse, in(src1, src2, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                        ctrl,
                    }));
}

// ---------------------------------------------------------------- edges, labels, morphology

int32_t TIRM_IVE_CannyHysEdge(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                              const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                              const TM_IVE_HYS_EDGE_CTRL_T* ctrl, TM_BOOL bInstant) {
    // Two source images are taken here, where TIRM_IVE_CannyEdge takes one, so the two functions
    // are not interchangeable although both write one destination image.
    return ive::run(TIRM_SITE, API::TM_IVE_CannyHysEdge, in(src1, src2, dst, ctrl, bInstant),
                    out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_CannyEdge(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                           const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_CANNY_EDGE_CTRL_T* ctrl,
                           TM_BOOL bInstant) {
    // The single-source form has its own control type, so a control block prepared for
    // TIRM_IVE_CannyHysEdge does not fit here.
    return ive::run(TIRM_SITE, API::TM_IVE_CannyEdge, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_CCL(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                     const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_DST_MEM_INFO_T* blob,
                     const TM_IVE_CCL_CTRL_T* ctrl, TM_BOOL bInstant) {
    // There are two destinations of different kinds: an image in dst and a memory block in blob.
    // Both are required, and blob is sent between dst and ctrl.
    return ive::run(TIRM_SITE, API::TM_IVE_CCL, in(src, dst, blob, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        blob,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Erode(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                       const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_ERODE_CTRL_T* ctrl,
                       TM_BOOL bInstant) {
    // Erode and TIRM_IVE_Dilate have the same argument layout but separate control types, and each
    // must keep its own command.
    return ive::run(TIRM_SITE, API::TM_IVE_Erode, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Dilate(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                        const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_DILATE_CTRL_T* ctrl,
                        TM_BOOL bInstant) {
    // The control block is required even for a caller who would be content with default settings,
    // as nothing is filled in on the host.
    return ive::run(TIRM_SITE, API::TM_IVE_Dilate, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Filter(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                        const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_FILTER_CTRL_T* ctrl,
                        TM_BOOL bInstant) {
    // Descriptors are passed on as given. Sizes, formats and the contents of ctrl are not compared
    // here, so only a null pointer is refused at this level.
    return ive::run(TIRM_SITE, API::TM_IVE_Filter, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_MagAndAng(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                           const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* mag,
                           const TM_IVE_DST_IMAGE_T* ang, TM_BOOL bInstant) {
    // Magnitude and angle are both required, so a caller who wants one of them must still describe
    // an image for the other. mag is sent before ang, and both have the same type, so the compiler
    // would not notice an exchange.
    return ive::run(TIRM_SITE, API::TM_IVE_MagAndAng, in(src1, src2, mag, ang, bInstant),
                    out(handle),
                    nonnull({
                        handle,
                        src1,
                        src2,
                        mag,
                        ang,
                    }));
}
int32_t TIRM_IVE_Sobel(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                       const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_SOBEL_CTRL_T* ctrl,
                       TM_BOOL bInstant) {
    // Only one destination descriptor is passed. Whatever ctrl selects has to be delivered through
    // it, as there is no second image as in TIRM_IVE_MagAndAng.
    return ive::run(TIRM_SITE, API::TM_IVE_Sobel, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}

// ---------------------------------------------------------------- histograms, models, thresholds

int32_t TIRM_IVE_Hist(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                      const TM_IVE_DST_MEM_INFO_T* dst, TM_BOOL bInstant) {
    // The destination is a memory block and not an image, and no control block exists, which
    // leaves three required pointers and three inputs.
    return ive::run(TIRM_SITE, API::TM_IVE_Hist, in(src, dst, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                    }));
}
int32_t TIRM_IVE_EqualizeHist(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                              const TM_IVE_DST_MEM_INFO_T* dst,
                              const TM_IVE_EQUALIZE_HIST_CTRL_T* ctrl, TM_BOOL bInstant) {
    // As in TIRM_IVE_Hist, dst is declared as a memory block. The difference is the control block,
    // which is required and is sent after dst.
    return ive::run(TIRM_SITE, API::TM_IVE_EqualizeHist, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Integ(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                       const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_INTEG_CTRL_T* ctrl,
                       TM_BOOL bInstant) {
    // The destination is an image descriptor again, unlike in the two histogram functions above,
    // although this operation stands in the same group.
    return ive::run(TIRM_SITE, API::TM_IVE_Integ, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_GMM(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                     const TM_IVE_DST_IMAGE_T* fg, const TM_IVE_DST_IMAGE_T* bg,
                     const TM_IVE_MEM_INFO_T* model, const TM_IVE_GMM_CTRL_T* ctrl,
                     TM_BOOL bInstant) {
    // Foreground, background and model are all required, even if the caller wants just the
    // foreground mask. The model is a descriptor supplied by the caller on each call, and this
    // function keeps no copy of it between frames.
    return ive::run(TIRM_SITE, API::TM_IVE_GMM, in(src, fg, bg, model, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        fg,
                        bg,
                        model,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_GMM2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                      const TM_IVE_DST_IMAGE_T* fg, const TM_IVE_DST_IMAGE_T* bg,
                      const TM_IVE_MEM_INFO_T* model, const TM_IVE_GMM2_CTRL_T* ctrl,
                      TM_BOOL bInstant) {
    // Apart from the command and the control type this matches TIRM_IVE_GMM. The model argument
    // has the same type in both, so the compiler does not stop a caller from passing one function
    // a model used with the other.
    return ive::run(TIRM_SITE, API::TM_IVE_GMM2, in(src, fg, bg, model, ctrl, bInstant),
                    out(handle),
                    nonnull({
                        handle,
                        src,
                        fg,
                        bg,
                        model,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_Thresh(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                        const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_THRESH_CTRL_T* ctrl,
                        TM_BOOL bInstant) {
    // The threshold settings are reached through ctrl and their values are not looked at here. A
    // refusal by the card comes back as the status of run.
    return ive::run(TIRM_SITE, API::TM_IVE_Thresh, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_16BitTo8Bit(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                             const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_16BIT_TO_8BIT_CTRL_T* ctrl,
                             TM_BOOL bInstant) {
    // Both images use the general image types, so the signature does not enforce the two bit
    // depths, and nothing here compares them.
    return ive::run(TIRM_SITE, API::TM_IVE_16BitTo8Bit, in(src, dst, ctrl, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                        ctrl,
                    }));
}
int32_t TIRM_IVE_CSC(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                     const TM_IVE_DST_IMAGE_T* dst, TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant) {
    // The engine choice takes the place of a control block. It is an enumeration passed by value,
    // so it is not in nonnull, and three pointers are required instead of four.
    return ive::run(TIRM_SITE, API::TM_IVE_CSC, in(src, dst, enEngine, bInstant), out(handle),
                    nonnull({
                        handle,
                        src,
                        dst,
                    }));
}

// ---------------------------------------------------------------- crops and resizes

int32_t TIRM_IVE_CropImage(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                           TM_IVE_DST_IMAGE_T* const dst[], TM_IVE_CROP_BOX_T* const boxes[],
                           const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                           TM_BOOL bInstant) {
    // ctrl is given twice: in the pointer list for the null test and on its own so that cropped
    // can read box_count. dst and boxes also appear twice, first as arrays that must exist and
    // then as lists whose entries are checked. With box_count 2, that means dst[0], dst[1],
    // boxes[0] and boxes[1].
    return cropped(
        TIRM_SITE,
        nonnull({
            handle,
            src,
            dst,
            boxes,
            ctrl,
        }),
        ctrl,
        [&] { return ive().TM_IVE_CropImage(handle, src, dst, boxes, ctrl, enEngine, bInstant); },
        dst, boxes);
}
int32_t TIRM_IVE_CropResize(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                            TM_IVE_DST_IMAGE_T* const dst[], TM_IVE_CROP_BOX_T* const boxes[],
                            const TM_IVE_CROP_RESIZE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                            TM_BOOL bInstant) {
    // The control type differs from that of TIRM_IVE_CropImage. This works because cropped is a
    // template that reads nothing but box_count from it.
    return cropped(
        TIRM_SITE,
        nonnull({
            handle,
            src,
            dst,
            boxes,
            ctrl,
        }),
        ctrl,
        [&] { return ive().TM_IVE_CropResize(handle, src, dst, boxes, ctrl, enEngine, bInstant); },
        dst, boxes);
}
int32_t TIRM_IVE_CropResizeForSplitYUV(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                       const TM_IVE_SRC_IMAGE_T* src2,
                                       TM_IVE_DST_IMAGE_T* const dst1[],
                                       TM_IVE_DST_IMAGE_T* const dst2[],
                                       TM_IVE_CROP_BOX_T* const boxes[],
                                       const TM_IVE_CROP_RESIZE_CTRL_T* ctrl,
                                       TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant) {
    // The source comes as two images, so there are two destination lists beside the boxes. With
    // box_count 4, twelve list entries are checked: four in each of dst1, dst2 and boxes.
    return cropped(
        TIRM_SITE,
        nonnull({
            handle,
            src1,
            src2,
            dst1,
            dst2,
            boxes,
            ctrl,
        }),
        ctrl,
        [&] {
            // A temporary ive object is made for this one call and is destroyed when the statement
            // ends, so calls share no object through this code.
            return ive().TM_IVE_CropResizeForSplitYUV(handle, src1, src2, dst1, dst2, boxes, ctrl,
                                                      enEngine, bInstant);
        },
        dst1, dst2, boxes);
}
int32_t TIRM_IVE_CropResize2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                             TM_IVE_DST_IMAGE_T* const dst[], TM_IVE_CROP_BOX_T* const boxes1[],
                             TM_IVE_CROP_BOX_T* const boxes2[],
                             const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                             TM_BOOL bInstant) {
    // There are two box lists but a single box_count, so boxes1 and boxes2 must be equally long as
    // far as the count reaches. The control type is that of TIRM_IVE_CropImage, not that of
    // TIRM_IVE_CropResize.
    return cropped(
        TIRM_SITE,
        nonnull({
            handle,
            src,
            dst,
            boxes1,
            boxes2,
            ctrl,
        }),
        ctrl,
        [&] {
            // The order of boxes1 and boxes2 matters because they have the same type, and an
            // exchange here would pass the compiler unnoticed.
            return ive().TM_IVE_CropResize2(handle, src, dst, boxes1, boxes2, ctrl, enEngine,
                                            bInstant);
        },
        dst, boxes1, boxes2);
}
int32_t TIRM_IVE_CropResize2ForSplitYUV(
    TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
    TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
    TM_IVE_CROP_BOX_T* const boxes1[], TM_IVE_CROP_BOX_T* const boxes2[],
    const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant) {
    // This is the largest case: two sources, two destination lists and two box lists. With
    // box_count 4, sixteen list entries are checked. A list missing from the last arguments would
    // still reach the method, but with its entries unchecked.
    return cropped(
        TIRM_SITE,
        nonnull({
            handle,
            src1,
            src2,
            dst1,
            dst2,
            boxes1,
            boxes2,
            ctrl,
        }),
        ctrl,
        [&] {
            return ive().TM_IVE_CropResize2ForSplitYUV(handle, src1, src2, dst1, dst2, boxes1,
                                                       boxes2, ctrl, enEngine, bInstant);
        },
        dst1, dst2, boxes1, boxes2);
}

// ---------------------------------------------------------------- matrix multiplication

int32_t TIRM_IVE_MAU_MatMul(TM_IVE_HANDLE* handle, const TM_IVE_MAU_MATMUL_INPUT_T* input,
                            TM_IVE_MAU_MATMUL_OUTPUT_T* output,
                            const TM_IVE_MAU_MATMUL_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine,
                            TM_BOOL bInstant) {
    // The site is taken once, outside the lambda, because it is used twice. The pointer check and
    // the shape check then report the same place.
    const tirm::proxy::site at = TIRM_SITE;
    // cropped does not fit here, as there is no box_count: each matrix carries its own number of
    // dimensions. The same two stages are therefore written out by hand.
    return ive::checked(
        at,
        nonnull({
            handle,
            input,
            output,
            ctrl,
        }),
        [&] {
            // This has to stay inside the lambda, since it reads through input and output. Each
            // shape is paired with its own dims, so two matrices may differ in their number of
            // dimensions. The output descriptors are checked too, because the caller fills in
            // their shapes. topnres is checked whatever ctrl says, so it must be filled in even by
            // a caller interested only in mulres.
            if (const int32_t refusal = ive::refused(
                    at, arrays(entries(input->first.shape, input->first.dims),
                               entries(input->second.shape, input->second.dims),
                               entries(output->mulres.shape, output->mulres.dims),
                               entries(output->topnres.shape, output->topnres.dims)))) {
                return refusal;
            }
            // output is passed as a pointer to non-const, unlike the destination descriptors of
            // the image functions, and this wrapper does not touch it after the method returns.
            return ive().TM_IVE_MAU_MatMul(handle, input, output, ctrl, enEngine, bInstant);
        });
}

int32_t TIRM_IVE_NPU_CreateMatMulHandle(TM_IVE_NPU_MATMUL_HANDLE* handle,
                                        const TM_IVE_NPU_MATMUL_CTRL_T* ctrl) {
    // The arguments are tested although the operation is not offered, so a null pointer and a
    // missing feature give different statuses. *handle is not written on either path, and the
    // caller must not use it afterwards.
    if (ive::refuses(TIRM_SITE, nonnull({
                                    handle,
                                    ctrl,
                                }))) {
        return k_nil;
    }
    // The name is spelled out here, with the TM_ prefix of the card's function, in place of
    // TIRM_SITE.
    return ive::unsupported({"TM_IVE_NPU_CreateMatMulHandle", __LINE__});
}
int32_t TIRM_IVE_NPU_DestroyMatMulHandle(TM_IVE_NPU_MATMUL_HANDLE handle) {
    // The handle is a value, so nonzero turns it into something nonnull can test. A handle of 0
    // gives k_nil and another value goes on to the unsupported status.
    if (ive::refuses(TIRM_SITE, nonnull(nonzero(handle)))) {
        return k_nil;
    }
    return ive::unsupported({"TM_IVE_NPU_DestroyMatMulHandle", __LINE__});
}
int32_t TIRM_IVE_NPU_MatMul(TM_IVE_NPU_MATMUL_HANDLE handle, const TM_IVE_MAU_MATMUL_INPUT_T* input,
                            TM_IVE_MAU_MATMUL_OUTPUT_T* output, TM_IVE_ENGINE_E enEngine,
                            TM_BOOL bInstant) {
    // Only the handle and the two outer pointers are tested. The shapes inside input and output
    // are not examined as in TIRM_IVE_MAU_MatMul, because no request is built from them.
    if (ive::refuses(TIRM_SITE, nonnull({
                                    nonzero(handle),
                                    input,
                                    output,
                                }))) {
        return k_nil;
    }
    // enEngine and bInstant have no influence on the result, and output is left as the caller
    // passed it.
    return ive::unsupported({"TM_IVE_NPU_MatMul", __LINE__});
}

}  // extern "C"
