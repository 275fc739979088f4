// The C interface of the IVPS library: each function is its row of the wire
// format, its command, its inputs in order, its outputs after the return code
// and the pointers it requires; arrays with a count go as one parameter of
// their entries. An array is tested after the pointers a function requires,
// and its refusal names the line it is given on: a drawing call gives it on a
// line of its own, apart from the test of its frame.

#include "ivps.h"
#include "tirm_ivps.h"

namespace {

using tirm::ivps::ivps;
using tirm::proxy::arrays;
using tirm::proxy::elements;
using tirm::proxy::entries;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;
using API = tirm::pkg::native::IVPS_API;

// The mesh table that a GDC attribute carries: none unless its type says so
// (and then nothing is read through its pointer).
tirm::proxy::counted<TM_IVPS_GDC_MESH_T> mesh_of(const TM_IVPS_GDC_ATTR_T* attr) {
    // The null test is needed here because the argument list of GdcWorkAttrSet calls this function
    // before run gets to test attr. A null attr yields an empty table, and run then refuses the
    // pointer itself.
    if (attr == nullptr || attr->type != TM_IVPS_GDC_TYPE_MESH) {
        return entries<TM_IVPS_GDC_MESH_T>(nullptr, 0);
    }
    // Widening the columns first makes the product 64-bit: 33 columns by 33 rows give 1089
    // entries, and 65536 by 65536 give 4294967296 where a 32-bit product would wrap to 0.
    return entries(attr->mesh, std::int64_t{attr->mesh_columns} * attr->mesh_rows);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- groups

int32_t TIRM_IVPS_Init(void) {
    // The empty in() states that the command carries no inputs. With no out or nonnull given, the
    // return code is the whole answer and there is no pointer to test.
    return ivps::run(TIRM_SITE, API::TM_IVPS_Init, in());
}
int32_t TIRM_IVPS_Deinit(void) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_Deinit, in());
}
// The caller chooses the group number here, so it travels as an input ahead of the attribute. The
// attribute is passed by pointer and sent as the structure it designates, which is why it has to
// be tested for null.
int32_t TIRM_IVPS_CreateGrp(TM_IVPS_GRP IvpsGrp, const TM_IVPS_GRP_ATTR_T* tGrpAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CreateGrp, in(IvpsGrp, tGrpAttr), out(),
                     nonnull(tGrpAttr));
}
// Here the group number comes back from the card instead: pIvpsGrp is an output and is not sent.
// Both pointers are required, and the braces group them into one list for nonnull.
int32_t TIRM_IVPS_CreateGrpEx(TM_IVPS_GRP* pIvpsGrp, const TM_IVPS_GRP_ATTR_T* tGrpAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CreateGrpEx, in(tGrpAttr), out(pIvpsGrp),
                     nonnull({
                         pIvpsGrp,
                         tGrpAttr,
                     }));
}
// The spelling is part of the exported C symbol and of the command's name, so correcting it on
// this side alone would break programs that link to it.
int32_t TIRM_IVPS_DestoryGrp(TM_IVPS_GRP IvpsGrp) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_DestoryGrp, in(IvpsGrp));
}
// The setter sends the whole structure and expects no output. An explicit empty out() is written
// because nonnull comes after it in the argument order of run.
int32_t TIRM_IVPS_SetPipelineAttr(TM_IVPS_GRP IvpsGrp,
                                  const TM_IVPS_PIPELINE_ATTR_T* tPipelineAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetPipelineAttr, in(IvpsGrp, tPipelineAttr), out(),
                     nonnull(tPipelineAttr));
}
// Mirror of the setter: the structure moves from the inputs to the outputs, so what the caller had
// in it beforehand does not reach the card.
int32_t TIRM_IVPS_GetPipelineAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_PIPELINE_ATTR_T* tPipelineAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetPipelineAttr, in(IvpsGrp), out(tPipelineAttr),
                     nonnull(tPipelineAttr));
}
int32_t TIRM_IVPS_StartGrp(TM_IVPS_GRP IvpsGrp) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_StartGrp, in(IvpsGrp));
}
int32_t TIRM_IVPS_StopGrp(TM_IVPS_GRP IvpsGrp) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_StopGrp, in(IvpsGrp));
}
int32_t TIRM_IVPS_ResetGrp(TM_IVPS_GRP IvpsGrp) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_ResetGrp, in(IvpsGrp));
}
// A channel is addressed inside its group, so the group number goes first. The channel calls below
// keep this order, and the card reads the inputs by position.
int32_t TIRM_IVPS_EnableChn(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_EnableChn, in(IvpsGrp, IvpsChn));
}
int32_t TIRM_IVPS_DisableChn(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_DisableChn, in(IvpsGrp, IvpsChn));
}

// ---------------------------------------------------------------- frames

int32_t TIRM_IVPS_SendFrame(TM_IVPS_GRP IvpsGrp, const TM_VIDEO_FRAME_T* tFrame,
                            int32_t nMilliSec) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SendFrame, in(IvpsGrp, tFrame, nMilliSec), out(),
                     nonnull(tFrame), nMilliSec);
}
// The frame is purely an output. The wait closes the inputs and is repeated for run, as in
// SendFrame.
int32_t TIRM_IVPS_GetChnFrame(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn, TM_VIDEO_FRAME_T* tFrame,
                              int32_t nMilliSec) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetChnFrame, in(IvpsGrp, IvpsChn, nMilliSec),
                     out(tFrame), nonnull(tFrame), nMilliSec);
}
// The frame is an input this time: hand back the structure as GetChnFrame filled it, with the same
// group and channel. There is no wait, so run gets no last argument.
int32_t TIRM_IVPS_ReleaseChnFrame(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                  const TM_VIDEO_FRAME_T* tFrame) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_ReleaseChnFrame, in(IvpsGrp, IvpsChn, tFrame), out(),
                     nonnull(tFrame));
}
// The group form of GetChnFrame: no channel is sent, so the wait is the second input rather than
// the third.
int32_t TIRM_IVPS_GetGrpFrame(TM_IVPS_GRP IvpsGrp, TM_VIDEO_FRAME_T* tFrame, int32_t nMilliSec) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetGrpFrame, in(IvpsGrp, nMilliSec), out(tFrame),
                     nonnull(tFrame), nMilliSec);
}
// Counterpart of GetGrpFrame; it takes the frame obtained there and the group it came from.
int32_t TIRM_IVPS_ReleaseGrpFrame(TM_IVPS_GRP IvpsGrp, const TM_VIDEO_FRAME_T* tFrame) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_ReleaseGrpFrame, in(IvpsGrp, tFrame), out(),
                     nonnull(tFrame));
}
// Unlike the other two ways to get a frame, this one has no wait, neither among the inputs nor for
// run.
int32_t TIRM_IVPS_GetDebugFifoFrame(TM_IVPS_GRP IvpsGrp, TM_VIDEO_FRAME_T* tFrame) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetDebugFifoFrame, in(IvpsGrp), out(tFrame),
                     nonnull(tFrame));
}
int32_t TIRM_IVPS_ReleaseDebugFifoFrame(TM_IVPS_GRP IvpsGrp, const TM_VIDEO_FRAME_T* tFrame) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_ReleaseDebugFifoFrame, in(IvpsGrp, tFrame), out(),
                     nonnull(tFrame));
}
// Sends nothing to the card and ignores its arguments. The site is written out by hand, with the
// TM_ name and the current line, in place of TIRM_SITE.
int32_t TIRM_IVPS_GetChnFd(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn) {
    return ivps::unsupported({"TM_IVPS_GetChnFd", __LINE__});
}
// Refused in the same way as GetChnFd, so no descriptor is closed by this call.
int32_t TIRM_IVPS_CloseAllFd(void) {
    return ivps::unsupported({"TM_IVPS_CloseAllFd", __LINE__});
}
// The depth is an 8-bit value, 0 to 255, and is passed on as given; no range is tested here.
int32_t TIRM_IVPS_EnableBackupFrame(TM_IVPS_GRP IvpsGrp, uint8_t nFifoDepth) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_EnableBackupFrame, in(IvpsGrp, nFifoDepth));
}
int32_t TIRM_IVPS_DisableBackupFrame(TM_IVPS_GRP IvpsGrp) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_DisableBackupFrame, in(IvpsGrp));
}

// ---------------------------------------------------------------- attributes

int32_t TIRM_IVPS_SetGrpLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_FILTER IvpsFilter,
                                const TM_IVPS_LDC_ATTR_T* tLDCAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetGrpLDCAttr, in(IvpsGrp, IvpsFilter, tLDCAttr),
                     out(), nonnull(tLDCAttr));
}
int32_t TIRM_IVPS_GetGrpLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_FILTER IvpsFilter,
                                TM_IVPS_LDC_ATTR_T* tLDCAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetGrpLDCAttr, in(IvpsGrp, IvpsFilter), out(tLDCAttr),
                     nonnull(tLDCAttr));
}
// The channel form puts the channel between group and filter. Swapping the two would still compile
// if their types convert, but the card would take one for the other.
int32_t TIRM_IVPS_SetChnLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn, TM_IVPS_FILTER IvpsFilter,
                                const TM_IVPS_LDC_ATTR_T* tLDCAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetChnLDCAttr,
                     in(IvpsGrp, IvpsChn, IvpsFilter, tLDCAttr), out(), nonnull(tLDCAttr));
}
// The three numbers that select the attribute are the inputs, and the structure comes back as the
// single output.
int32_t TIRM_IVPS_GetChnLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn, TM_IVPS_FILTER IvpsFilter,
                                TM_IVPS_LDC_ATTR_T* tLDCAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetChnLDCAttr, in(IvpsGrp, IvpsChn, IvpsFilter),
                     out(tLDCAttr), nonnull(tLDCAttr));
}
// Pool attributes belong to a group or to a channel as a whole, so no filter is sent in this call
// or the next.
int32_t TIRM_IVPS_SetGrpPoolAttr(TM_IVPS_GRP IvpsGrp, const TM_IVPS_POOL_ATTR_T* tPoolAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetGrpPoolAttr, in(IvpsGrp, tPoolAttr), out(),
                     nonnull(tPoolAttr));
}
int32_t TIRM_IVPS_SetChnPoolAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                 const TM_IVPS_POOL_ATTR_T* tPoolAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetChnPoolAttr, in(IvpsGrp, IvpsChn, tPoolAttr), out(),
                     nonnull(tPoolAttr));
}
// The frame rate control is an input structure without a matching getter in this interface; a
// caller that needs the value later has to keep it.
int32_t TIRM_IVPS_SetGrpUserFRC(TM_IVPS_GRP IvpsGrp,
                                const TM_IVPS_USER_FRAME_RATE_CTRL_T* tFrameRateAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetGrpUserFRC, in(IvpsGrp, tFrameRateAttr), out(),
                     nonnull(tFrameRateAttr));
}
// Same structure as for the group, with the channel added as the second input.
int32_t TIRM_IVPS_SetChnUserFRC(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                const TM_IVPS_USER_FRAME_RATE_CTRL_T* tFrameRateAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetChnUserFRC, in(IvpsGrp, IvpsChn, tFrameRateAttr),
                     out(), nonnull(tFrameRateAttr));
}
// The crop is set for the group, so neither a channel nor a filter takes part.
int32_t TIRM_IVPS_SetGrpCrop(TM_IVPS_GRP IvpsGrp, const TM_IVPS_CROP_INFO_T* tCropInfo) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetGrpCrop, in(IvpsGrp, tCropInfo), out(),
                     nonnull(tCropInfo));
}
int32_t TIRM_IVPS_GetGrpCrop(TM_IVPS_GRP IvpsGrp, TM_IVPS_CROP_INFO_T* tCropInfo) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetGrpCrop, in(IvpsGrp), out(tCropInfo),
                     nonnull(tCropInfo));
}
// Selected by group, channel and filter, in the order used for the channel's LDC attribute. The
// structure is sent whole, so to change one field, read it with GetChnAttr first and send it back
// changed.
int32_t TIRM_IVPS_SetChnAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn, TM_IVPS_FILTER IvpsFilter,
                             const TM_IVPS_CHN_ATTR_T* tChnAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetChnAttr, in(IvpsGrp, IvpsChn, IvpsFilter, tChnAttr),
                     out(), nonnull(tChnAttr));
}
int32_t TIRM_IVPS_GetChnAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn, TM_IVPS_FILTER IvpsFilter,
                             TM_IVPS_CHN_ATTR_T* tChnAttr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetChnAttr, in(IvpsGrp, IvpsChn, IvpsFilter),
                     out(tChnAttr), nonnull(tChnAttr));
}
// The structure goes both ways: the card receives what the caller put in it, and the answer then
// replaces it. Fill it in before the call, since its initial content is sent.
int32_t TIRM_IVPS_GetEngineDutyCycle(TM_IVPS_DUTY_CYCLE_ATTR_T* tDutyCycl) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetEngineDutyCycle, in(tDutyCycl), out(tDutyCycl),
                     nonnull(tDutyCycl));
}

// ---------------------------------------------------------------- regions

TM_IVPS_RGN_HANDLE TIRM_IVPS_RGN_Create(void) {
    return ivps::value<TM_IVPS_RGN_HANDLE>(TIRM_SITE, API::TM_IVPS_RGN_Create, -1, in());
}
int32_t TIRM_IVPS_RGN_Destroy(TM_IVPS_RGN_HANDLE handle) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_RGN_Destroy, in(handle));
}
// Region calls lead with the handle; the group and the filter then name the place to attach to.
// Detaching takes the same three values.
int32_t TIRM_IVPS_RGN_AttachToFilter(TM_IVPS_RGN_HANDLE handle, TM_IVPS_GRP IvpsGrp,
                                     TM_IVPS_FILTER IvpsFilter) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_RGN_AttachToFilter, in(handle, IvpsGrp, IvpsFilter));
}
int32_t TIRM_IVPS_RGN_DetachFromFilter(TM_IVPS_RGN_HANDLE handle, TM_IVPS_GRP IvpsGrp,
                                       TM_IVPS_FILTER IvpsFilter) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_RGN_DetachFromFilter, in(handle, IvpsGrp, IvpsFilter));
}
// The update applies to the region named by the handle, so group and filter are not repeated.
int32_t TIRM_IVPS_RGN_Update(TM_IVPS_RGN_HANDLE handle, const TM_IVPS_RGN_UPDATE_T* data) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_RGN_Update, in(handle, data), out(), nonnull(data));
}

// ---------------------------------------------------------------- one-shot operations

int32_t TIRM_IVPS_CmmCopyTdp(uint64_t src_phy, uint64_t dst_phy, uint64_t size) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CmmCopyTdp, in(src_phy, dst_phy, size));
}
// dst is listed in both in and out. The card needs the destination as the caller described it, and
// its answer then overwrites that description. The other operations here that fill a single dst
// frame follow the same pattern.
int32_t TIRM_IVPS_FlipAndRotationTdp(const TM_VIDEO_FRAME_T* src, int32_t flip, int32_t rotation,
                                     TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_FlipAndRotationTdp, in(src, flip, rotation, dst),
                     out(dst),
                     nonnull({
                         src,
                         dst,
                     }));
}
int32_t TIRM_IVPS_CscTdp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CscTdp, in(src, dst), out(dst),
                     nonnull({
                         src,
                         dst,
                     }));
}
// The crop and resize attribute comes after both frames on the wire. It is only read, so dst
// remains the sole output.
int32_t TIRM_IVPS_CropResizeTdp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CropResizeTdp, in(src, dst, attr), out(dst),
                     nonnull({
                         src,
                         dst,
                         attr,
                     }));
}
// boxes is one block of count structures, hence entries; dst is an array of count pointers, hence
// elements. The pointers are tested first, then the two arrays. The request itself sits in a
// lambda, so none of it runs until checked calls it after the tests.
int32_t TIRM_IVPS_CropResizeV2Tdp(const TM_VIDEO_FRAME_T* src, const TM_IVPS_CROP_BOX_T* boxes,
                                  int32_t count, TM_VIDEO_FRAME_T* const* dst,
                                  const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::checked(TIRM_SITE,
                         nonnull({
                             src,
                             boxes,
                             dst,
                             attr,
                         }),
                         arrays(entries(boxes, count), elements(dst, count)), [&] {
                             // A temporary module object serves this one call. The method is
                             // shared by the three V2 entry points, and the command passed first
                             // tells them apart.
                             return ivps().CropResizeV2(API::TM_IVPS_CropResizeV2Tdp, src, boxes,
                                                        count, dst, attr);
                         });
}
// Both sources are required and dst goes last in the request, after the offset and the 8-bit
// alpha.
int32_t TIRM_IVPS_AlphaBlendingTdp(const TM_VIDEO_FRAME_T* src, const TM_VIDEO_FRAME_T* src2,
                                   int32_t offset, uint8_t alpha, TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_AlphaBlendingTdp, in(src, src2, offset, alpha, dst),
                     out(dst),
                     nonnull({
                         src,
                         src2,
                         dst,
                     }));
}
// The second source and the alpha have no arguments of their own in this form; the blend structure
// takes their place between src and dst.
int32_t TIRM_IVPS_AlphaBlendingV3Tdp(const TM_VIDEO_FRAME_T* src,
                                     const TM_IVPS_ALPHA_BLENDING_V3_T* blend,
                                     TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_AlphaBlendingV3Tdp, in(src, blend, dst), out(dst),
                     nonnull({
                         src,
                         blend,
                         dst,
                     }));
}
// osd is absent from nonnull because its null case belongs to the array test, which looks at
// pointer and count together. The count is also sent as a value of its own, right after the
// entries. The frame is an input, so its structure does not change for the caller.
int32_t TIRM_IVPS_DrawOsdTdp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_OSD_T* osd,
                             int32_t count) {
    const auto osd_entries = entries(osd, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawOsdTdp, in(frame, osd_entries, count), out(),
                     nonnull(frame));
}
// Built like DrawOsdTdp, with mosaic entries in place of the OSD ones; the two parameters after
// the frame must keep the order array, then count.
int32_t TIRM_IVPS_DrawMosaicTdp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_MOSAIC_T* mosaic,
                                int32_t count) {
    const auto mosaic_entries = entries(mosaic, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawMosaicTdp, in(frame, mosaic_entries, count), out(),
                     nonnull(frame));
}

int32_t TIRM_IVPS_CmmCopyVpp(uint64_t src_phy, uint64_t dst_phy, uint64_t size) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CmmCopyVpp, in(src_phy, dst_phy, size));
}
int32_t TIRM_IVPS_CropResizeVpp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CropResizeVpp, in(src, dst, attr), out(dst),
                     nonnull({
                         src,
                         dst,
                         attr,
                     }));
}
// Differs from the Tdp form in its pointer list: boxes is not in it, so a null boxes is left to
// the array test, and is reported as an array and not as a required pointer.
int32_t TIRM_IVPS_CropResizeV2Vpp(const TM_VIDEO_FRAME_T* src, const TM_IVPS_CROP_BOX_T* boxes,
                                  int32_t count, TM_VIDEO_FRAME_T* const* dst,
                                  const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::checked(TIRM_SITE,
                         nonnull({
                             src,
                             dst,
                             attr,
                         }),
                         arrays(entries(boxes, count), elements(dst, count)), [&] {
                             return ivps().CropResizeV2(API::TM_IVPS_CropResizeV2Vpp, src, boxes,
                                                        count, dst, attr);
                         });
}
// Takes no boxes, so a single array is tested. Its argument order also differs from V2: dst comes
// before count, and both are passed on in that order.
int32_t TIRM_IVPS_CropResizeV3Vpp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* const* dst,
                                  int32_t count, const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::checked(
        TIRM_SITE,
        nonnull({
            src,
            dst,
            attr,
        }),
        arrays(elements(dst, count)),
        [&] { return ivps().CropResizeV3(API::TM_IVPS_CropResizeV3Vpp, src, dst, count, attr); });
}
int32_t TIRM_IVPS_CscVpp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CscVpp, in(src, dst), out(dst),
                     nonnull({
                         src,
                         dst,
                     }));
}
// The array is described on a separate line before run, so a refusal of mosaic can be told from
// one of frame.
int32_t TIRM_IVPS_DrawMosaicVpp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_MOSAIC_T* mosaic,
                                int32_t count) {
    const auto mosaic_entries = entries(mosaic, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawMosaicVpp, in(frame, mosaic_entries, count), out(),
                     nonnull(frame));
}
// Both structures are inputs: the first says which scaling is meant, the second carries the level
// to set for it.
int32_t TIRM_IVPS_SetScaleCoefLevelVpp(const TM_IVPS_SCALE_INPUT_T* input,
                                       const TM_IVPS_SCALE_COEF_LEVEL_T* level) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetScaleCoefLevelVpp, in(input, level), out(),
                     nonnull({
                         input,
                         level,
                     }));
}
// Here input acts as the key and level is filled from the answer; whatever level held before is
// not sent.
int32_t TIRM_IVPS_GetScaleCoefLevelVpp(const TM_IVPS_SCALE_INPUT_T* input,
                                       TM_IVPS_SCALE_COEF_LEVEL_T* level) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetScaleCoefLevelVpp, in(input), out(level),
                     nonnull({
                         input,
                         level,
                     }));
}

// The Vgp calls repeat the forms above with their own commands. A change to the inputs of one
// engine's call does not carry over to the others, since each row is written out separately.
int32_t TIRM_IVPS_CmmCopyVgp(uint64_t src_phy, uint64_t dst_phy, uint64_t size) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CmmCopyVgp, in(src_phy, dst_phy, size));
}
int32_t TIRM_IVPS_CscVgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CscVgp, in(src, dst), out(dst),
                     nonnull({
                         src,
                         dst,
                     }));
}
int32_t TIRM_IVPS_CropResizeVgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CropResizeVgp, in(src, dst, attr), out(dst),
                     nonnull({
                         src,
                         dst,
                         attr,
                     }));
}
// Same tests as the Vpp form: src, dst and attr as required pointers, then boxes and dst as arrays
// of count entries. dst is tested twice, first as a pointer, then through its elements.
int32_t TIRM_IVPS_CropResizeV2Vgp(const TM_VIDEO_FRAME_T* src, const TM_IVPS_CROP_BOX_T* boxes,
                                  int32_t count, TM_VIDEO_FRAME_T* const* dst,
                                  const TM_IVPS_CROP_RESIZE_ATTR_T* attr) {
    return ivps::checked(TIRM_SITE,
                         nonnull({
                             src,
                             dst,
                             attr,
                         }),
                         arrays(entries(boxes, count), elements(dst, count)), [&] {
                             return ivps().CropResizeV2(API::TM_IVPS_CropResizeV2Vgp, src, boxes,
                                                        count, dst, attr);
                         });
}
// A single-frame crop with one more structure after the attribute. extra is not optional: null is
// refused like the other three, so a caller without special needs still has to pass one.
int32_t TIRM_IVPS_CropResizeV4Vgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                  const TM_IVPS_CROP_RESIZE_ATTR_T* attr,
                                  const TM_IVPS_CROP_RESIZE_EXTRA_T* extra) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_CropResizeV4Vgp, in(src, dst, attr, extra), out(dst),
                     nonnull({
                         src,
                         dst,
                         attr,
                         extra,
                     }));
}
int32_t TIRM_IVPS_AlphaBlendingVgp(const TM_VIDEO_FRAME_T* src, const TM_VIDEO_FRAME_T* src2,
                                   int32_t offset, uint8_t alpha, TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_AlphaBlendingVgp, in(src, src2, offset, alpha, dst),
                     out(dst),
                     nonnull({
                         src,
                         src2,
                         dst,
                     }));
}
// Follows AlphaBlendingVgp, but the fourth input is a structure instead of the 8-bit alpha. Being
// a pointer, it joins the list of required ones.
int32_t TIRM_IVPS_AlphaBlendingV2Vgp(const TM_VIDEO_FRAME_T* src, const TM_VIDEO_FRAME_T* src2,
                                     int32_t offset, const TM_IVPS_ALPHA_BLENDING_V2_T* blend,
                                     TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_AlphaBlendingV2Vgp, in(src, src2, offset, blend, dst),
                     out(dst),
                     nonnull({
                         src,
                         src2,
                         blend,
                         dst,
                     }));
}
int32_t TIRM_IVPS_AlphaBlendingV3Vgp(const TM_VIDEO_FRAME_T* src,
                                     const TM_IVPS_ALPHA_BLENDING_V3_T* blend,
                                     TM_VIDEO_FRAME_T* dst) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_AlphaBlendingV3Vgp, in(src, blend, dst), out(dst),
                     nonnull({
                         src,
                         blend,
                         dst,
                     }));
}
// The count is used twice, to size the entries and as the third input, so the card is told the
// same number that was used to describe the array.
int32_t TIRM_IVPS_DrawOsdVgp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_OSD_T* osd,
                             int32_t count) {
    const auto osd_entries = entries(osd, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawOsdVgp, in(frame, osd_entries, count), out(),
                     nonnull(frame));
}
int32_t TIRM_IVPS_DrawMosaicVgp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_MOSAIC_T* mosaic,
                                int32_t count) {
    const auto mosaic_entries = entries(mosaic, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawMosaicVgp, in(frame, mosaic_entries, count), out(),
                     nonnull(frame));
}
// The level set here is sent with the Vgp command, apart from the one of SetScaleCoefLevelVpp; use
// the getter of the same engine to read it.
int32_t TIRM_IVPS_SetScaleCoefLevelVgp(const TM_IVPS_SCALE_INPUT_T* input,
                                       const TM_IVPS_SCALE_COEF_LEVEL_T* level) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_SetScaleCoefLevelVgp, in(input, level), out(),
                     nonnull({
                         input,
                         level,
                     }));
}
int32_t TIRM_IVPS_GetScaleCoefLevelVgp(const TM_IVPS_SCALE_INPUT_T* input,
                                       TM_IVPS_SCALE_COEF_LEVEL_T* level) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GetScaleCoefLevelVgp, in(input), out(level),
                     nonnull({
                         input,
                         level,
                     }));
}

// ---------------------------------------------------------------- drawing

int32_t TIRM_IVPS_DrawLine(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                           const TM_IVPS_POINT_T* points, int32_t count) {
    const auto point_entries = entries(points, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawLine, in(canvas, &attr, point_entries, count),
                     out(), nonnull(canvas));
}
// The same inputs as DrawLine under another command. The points are sent as given; nothing here
// appends the first point to close the outline.
int32_t TIRM_IVPS_DrawPolygon(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                              const TM_IVPS_POINT_T* points, int32_t count) {
    const auto point_entries = entries(points, count);
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawPolygon, in(canvas, &attr, point_entries, count),
                     out(), nonnull(canvas));
}
// Both the attribute and the rectangle are by-value copies sent through their addresses. With no
// array there is nothing to count or to test beyond the canvas.
int32_t TIRM_IVPS_DrawRect(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                           TM_IVPS_RECT_T rect) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_DrawRect, in(canvas, &attr, &rect), out(),
                     nonnull(canvas));
}

// ---------------------------------------------------------------- dewarping, pyramids, GDC,
// fisheye

int32_t TIRM_IVPS_Dewarp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                         const TM_IVPS_DEWARP_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_Dewarp, in(src, dst, attr), out(dst),
                     nonnull({
                         src,
                         dst,
                         attr,
                     }));
}
// second is sent as the caller prepared it and comes back from the card; first is only read. The
// mode is passed on unchecked, after both structures.
int32_t TIRM_PyraLite_Gen(const TM_PYRA_LITE_T* first, TM_PYRA_LITE_T* second, int32_t mode) {
    return ivps::run(TIRM_SITE, API::TM_PyraLite_Gen, in(first, second, mode), out(second),
                     nonnull({
                         first,
                         second,
                     }));
}
// Shares its inputs and output with the Gen call, so the command is the sole difference between
// the two requests.
int32_t TIRM_PyraLite_Rcn(const TM_PYRA_LITE_T* first, TM_PYRA_LITE_T* second, int32_t mode) {
    return ivps::run(TIRM_SITE, API::TM_PyraLite_Rcn, in(first, second, mode), out(second),
                     nonnull({
                         first,
                         second,
                     }));
}
// Needs no inputs. The id written here is what the set, run and destroy calls expect as their
// first input.
int32_t TIRM_IVPS_GdcWorkCreate(TM_IVPS_GDC_WORK* id) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GdcWorkCreate, in(), out(id), nonnull(id));
}
int32_t TIRM_IVPS_GdcWorkAttrSet(TM_IVPS_GDC_WORK id, const TM_IVPS_GDC_ATTR_T* attr) {
    // The mesh is a parameter of its own because attr holds just a pointer to it. For types other
    // than the mesh one an empty table takes its place, so the request has three parameters in
    // either case.
    return ivps::run(TIRM_SITE, API::TM_IVPS_GdcWorkAttrSet, in(id, attr, mesh_of(attr)), out(),
                     nonnull(attr));
}
// The work id leads, as in the other calls of a work object: the card runs the
// attribute that was set for it.
int32_t TIRM_IVPS_GdcWorkRun(TM_IVPS_GDC_WORK id, const TM_VIDEO_FRAME_T* src,
                             TM_VIDEO_FRAME_T* dst) {
    // The attribute is not repeated in this request, so GdcWorkAttrSet has to come first for the
    // same id.
    return ivps::run(TIRM_SITE, API::TM_IVPS_GdcWorkRun, in(id, src, dst), out(dst),
                     nonnull({
                         src,
                         dst,
                     }));
}
// The id is passed by value, so the caller's variable keeps the old number and must not be used
// for further calls.
int32_t TIRM_IVPS_GdcWorkDestroy(TM_IVPS_GDC_WORK id) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_GdcWorkDestroy, in(id));
}
// result leads the C signature but is not sent; the inputs start at query. view is an 8-bit number
// placed between the height and the attribute.
int32_t TIRM_IVPS_FisheyePointQueryDst2Src(TM_IVPS_FISHEYE_POINT_T* result,
                                           const TM_IVPS_FISHEYE_POINT_T* query, uint16_t width,
                                           uint16_t height, uint8_t view,
                                           const TM_IVPS_FISHEYE_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_FisheyePointQueryDst2Src,
                     in(query, width, height, view, attr), out(result),
                     nonnull({
                         result,
                         query,
                         attr,
                     }));
}
// The opposite direction of the query above. The arguments are the same in type and order, so the
// compiler cannot notice a mix-up of the two functions; the command alone decides the direction.
int32_t TIRM_IVPS_FisheyePointQuerySrc2Dst(TM_IVPS_FISHEYE_POINT_T* result,
                                           const TM_IVPS_FISHEYE_POINT_T* query, uint16_t width,
                                           uint16_t height, uint8_t view,
                                           const TM_IVPS_FISHEYE_ATTR_T* attr) {
    return ivps::run(TIRM_SITE, API::TM_IVPS_FisheyePointQuerySrc2Dst,
                     in(query, width, height, view, attr), out(result),
                     nonnull({
                         result,
                         query,
                         attr,
                     }));
}

}  // extern "C"
