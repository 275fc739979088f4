// The C interface of the encoder library: a function of the common form is one
// row (command, inputs, outputs, required pointers, time-out); the functions
// with rules of their own test their pointers and run one method of a module
// object. No exception leaves a function.

#include "tirm_venc.h"

#include "venc.h"

namespace {

using API = tirm::pkg::native::VENC_API;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;
using tirm::venc::venc;

// GetUsrData needs this for its inner pointer test, where refuses yields a condition and not a
// status. Being constexpr, it requires venc::status to stay usable in constant expressions.
constexpr std::int32_t k_nil = venc::status(tirm::CAUSE_NULL_POINTER);

}  // namespace

extern "C" {

// Unlike the decoder's Init, a null attribute is refused here and not replaced by a default.
int32_t TIRM_VENC_Init(const TM_VENC_MOD_ATTR_T* pstModAttr) {
    return venc::run(TIRM_SITE, API::TM_VENC_Init, in(pstModAttr), out(), nonnull(pstModAttr));
}

int32_t TIRM_VENC_Deinit(void) {
    return venc::run(TIRM_SITE, API::TM_VENC_Deinit, in());
}

// Not a plain row, because an attribute in SVC-T mode refers to a frame table through a pointer.
// The method flattens that table into a byte array sent as a third input; in other modes the array
// is empty. If flattening fails, the status for CAUSE_ENCODE_FAILED is returned and no command is
// sent. The method reads the attribute without a test of its own, so checked has to run first.
int32_t TIRM_VENC_CreateChn(int32_t VeChn, const TM_VENC_CHN_ATTR_T* pstAttr) {
    return venc::checked(TIRM_SITE, nonnull(pstAttr),
                         [&] { return venc().TM_VENC_CreateChn(VeChn, pstAttr); });
}

// The same flattening as in CreateChn, but the channel number is an answer written through pVeChn,
// so both pointers are required.
int32_t TIRM_VENC_CreateChnEx(int32_t* pVeChn, const TM_VENC_CHN_ATTR_T* pstAttr) {
    return venc::checked(TIRM_SITE,
                         nonnull({
                             pVeChn,
                             pstAttr,
                         }),
                         [&] { return venc().TM_VENC_CreateChnEx(pVeChn, pstAttr); });
}

int32_t TIRM_VENC_DestroyChn(int32_t VeChn) {
    return venc::run(TIRM_SITE, API::TM_VENC_DestroyChn, in(VeChn));
}

// The time-out is given to the card as an input and to the call as its own limit; changing one
// without the other would let the two sides wait for different times.
int32_t TIRM_VENC_SendFrame(int32_t VeChn, const TM_VIDEO_FRAME_INFO_T* pstFrame,
                            int32_t s32MilliSec) {
    return venc::run(TIRM_SITE, API::TM_VENC_SendFrame, in(VeChn, pstFrame, s32MilliSec), out(),
                     nonnull(pstFrame), s32MilliSec);
}

int32_t TIRM_VENC_SendFrameEx(int32_t VeChn, const TM_USER_FRAME_INFO_T* pstFrame,
                              int32_t s32MilliSec) {
    return venc::run(TIRM_SITE, API::TM_VENC_SendFrameEx, in(VeChn, pstFrame, s32MilliSec), out(),
                     nonnull(pstFrame), s32MilliSec);
}

// The state is output only: the request carries just the group and the time-out, so values preset
// in pstState are not sent.
int32_t TIRM_VENC_SelectGrp(int32_t grpId, TM_CHN_STREAM_STATUS_T* pstState, int32_t s32MilliSec) {
    return venc::run(TIRM_SITE, API::TM_VENC_SelectGrp, in(grpId, s32MilliSec), out(pstState),
                     nonnull(pstState), s32MilliSec);
}

int32_t TIRM_VENC_SelectClearGrp(int32_t grpId) {
    return venc::run(TIRM_SITE, API::TM_VENC_SelectClearGrp, in(grpId));
}

int32_t TIRM_VENC_SelectGrpAddChn(int32_t grpId, int32_t VeChn) {
    return venc::run(TIRM_SITE, API::TM_VENC_SelectGrpAddChn, in(grpId, VeChn));
}

int32_t TIRM_VENC_SelectGrpDeleteChn(int32_t grpId, int32_t VeChn) {
    return venc::run(TIRM_SITE, API::TM_VENC_SelectGrpDeleteChn, in(grpId, VeChn));
}

int32_t TIRM_VENC_SelectGrpQuery(int32_t grpId, TM_VENC_SELECT_GRP_PARAM_T* pstGrpParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SelectGrpQuery, in(grpId), out(pstGrpParam),
                     nonnull(pstGrpParam));
}

// Answered at once: nothing is looked at, sent or logged.
int32_t TIRM_VENC_GetFd(int32_t) {
    // No guard surrounds this line, so it must stay free of anything that can throw. The parameter
    // has no name because its value is not used.
    return venc::status(tirm::CAUSE_NOT_SUPPORTED);
}

// The wait time appears as input and as call time-out, as in SendFrame. The stream descriptor is
// filled from the answer.
int32_t TIRM_VENC_GetStream(int32_t VeChn, TM_VENC_STREAM_T* pstStream, int32_t s32MilliSec) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetStream, in(VeChn, s32MilliSec), out(pstStream),
                     nonnull(pstStream), s32MilliSec);
}

// The descriptor is an input here, so the caller has to keep it after GetStream until the stream
// is released.
int32_t TIRM_VENC_ReleaseStream(int32_t VeChn, const TM_VENC_STREAM_T* pstStream) {
    return venc::run(TIRM_SITE, API::TM_VENC_ReleaseStream, in(VeChn, pstStream), out(),
                     nonnull(pstStream));
}

int32_t TIRM_VENC_GetStreamBufInfo(int32_t VeChn, TM_VENC_STREAM_BUF_INFO_T* pstStreamBufInfo) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetStreamBufInfo, in(VeChn), out(pstStreamBufInfo),
                     nonnull(pstStreamBufInfo));
}

int32_t TIRM_VENC_StartRecvFrame(int32_t VeChn, const TM_VENC_RECV_PIC_PARAM_T* pstRecvParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_StartRecvFrame, in(VeChn, pstRecvParam), out(),
                     nonnull(pstRecvParam));
}

int32_t TIRM_VENC_StopRecvFrame(int32_t VeChn) {
    return venc::run(TIRM_SITE, API::TM_VENC_StopRecvFrame, in(VeChn));
}

int32_t TIRM_VENC_ResetChn(int32_t VeChn) {
    return venc::run(TIRM_SITE, API::TM_VENC_ResetChn, in(VeChn));
}

int32_t TIRM_VENC_SetRoiAttr(int32_t VeChn, const TM_VENC_ROI_ATTR_T* pstRoiAttr) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetRoiAttr, in(VeChn, pstRoiAttr), out(),
                     nonnull(pstRoiAttr));
}

// The region index is an input of its own because pstRoiAttr is output only; an index the caller
// wrote into the structure would not be sent.
int32_t TIRM_VENC_GetRoiAttr(int32_t VeChn, uint32_t u32Index, TM_VENC_ROI_ATTR_T* pstRoiAttr) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetRoiAttr, in(VeChn, u32Index), out(pstRoiAttr),
                     nonnull(pstRoiAttr));
}

int32_t TIRM_VENC_SetRcParam(int32_t VeChn, const TM_VENC_RC_PARAM_T* pstRcParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetRcParam, in(VeChn, pstRcParam), out(),
                     nonnull(pstRcParam));
}

int32_t TIRM_VENC_GetRcParam(int32_t VeChn, TM_VENC_RC_PARAM_T* pstRcParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetRcParam, in(VeChn), out(pstRcParam),
                     nonnull(pstRcParam));
}

int32_t TIRM_VENC_SetModParam(TM_VENC_TYPE_E enVencType, const TM_VENC_MOD_PARAM_T* pstModParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetModParam, in(enVencType, pstModParam), out(),
                     nonnull(pstModParam));
}

// Module parameters are chosen by encoder type, not by channel. The type is a separate input
// because the structure is not part of the request.
int32_t TIRM_VENC_GetModParam(TM_VENC_TYPE_E enVencType, TM_VENC_MOD_PARAM_T* pstModParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetModParam, in(enVencType), out(pstModParam),
                     nonnull(pstModParam));
}

int32_t TIRM_VENC_SetVuiParam(int32_t VeChn, const TM_VENC_VUI_PARAM_T* pstVuiParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetVuiParam, in(VeChn, pstVuiParam), out(),
                     nonnull(pstVuiParam));
}

int32_t TIRM_VENC_GetVuiParam(int32_t VeChn, TM_VENC_VUI_PARAM_T* pstVuiParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetVuiParam, in(VeChn), out(pstVuiParam),
                     nonnull(pstVuiParam));
}

// Flattens an SVC-T frame table just as CreateChn does, so a change to how the table is sent has
// to cover the create functions and this one together.
int32_t TIRM_VENC_SetChnAttr(int32_t VeChn, const TM_VENC_CHN_ATTR_T* pstAttr) {
    return venc::checked(TIRM_SITE, nonnull(pstAttr),
                         [&] { return venc().TM_VENC_SetChnAttr(VeChn, pstAttr); });
}

// In SVC-T mode the method rebuilds the frame table in the library's store and points pFrameCfg at
// it, so the caller must not free it. An empty table gives a null pFrameCfg, a warning and the
// card's own code. A table that cannot be read gives null and the status for CAUSE_DECODE_FAILED,
// with the other fields already written. If the call itself fails, the caller's attribute is
// untouched.
int32_t TIRM_VENC_GetChnAttr(int32_t VeChn, TM_VENC_CHN_ATTR_T* pstAttr) {
    return venc::checked(TIRM_SITE, nonnull(pstAttr),
                         [&] { return venc().TM_VENC_GetChnAttr(VeChn, pstAttr); });
}

int32_t TIRM_VENC_SetRateJamStrategy(int32_t VeChn, const TM_VENC_RATE_JAM_CFG_T* pstRateJamParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetRateJamStrategy, in(VeChn, pstRateJamParam), out(),
                     nonnull(pstRateJamParam));
}

int32_t TIRM_VENC_GetRateJamStrategy(int32_t VeChn, TM_VENC_RATE_JAM_CFG_T* pstRateJamParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetRateJamStrategy, in(VeChn), out(pstRateJamParam),
                     nonnull(pstRateJamParam));
}

// The setter and getter below differ only in direction: the structure stands in in() here and in
// out() there, and it is a required pointer in both.
int32_t TIRM_VENC_SetSuperFrameStrategy(int32_t VeChn,
                                        const TM_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetSuperFrameStrategy, in(VeChn, pstSuperFrmParam),
                     out(), nonnull(pstSuperFrmParam));
}

int32_t TIRM_VENC_GetSuperFrameStrategy(int32_t VeChn, TM_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetSuperFrameStrategy, in(VeChn),
                     out(pstSuperFrmParam), nonnull(pstSuperFrmParam));
}

int32_t TIRM_VENC_SetIntraRefresh(int32_t VeChn, const TM_VENC_INTRA_REFRESH_T* pstIntraRefresh) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetIntraRefresh, in(VeChn, pstIntraRefresh), out(),
                     nonnull(pstIntraRefresh));
}

int32_t TIRM_VENC_GetIntraRefresh(int32_t VeChn, TM_VENC_INTRA_REFRESH_T* pstIntraRefresh) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetIntraRefresh, in(VeChn), out(pstIntraRefresh),
                     nonnull(pstIntraRefresh));
}

int32_t TIRM_VENC_SetUsrData(int32_t VeChn, const TM_VENC_USR_DATA_T* pstUsrData) {
    const tirm::proxy::site at = TIRM_SITE;
    return venc::checked(at, nonnull(pstUsrData), [&] {
        // The data address and its length are tested as a pair, after checked has shown that the
        // descriptor can be read. A non-zero result is the status to return. The cast gives
        // entries a byte pointer, so u32DataSize counts bytes; the method builds the same pair
        // again for sending.
        if (const int32_t refusal = venc::refused(
                at,
                tirm::proxy::arrays(tirm::proxy::entries(
                    static_cast<const uint8_t*>(pstUsrData->pu8Data), pstUsrData->u32DataSize)))) {
            return refusal;
        }
        return venc().TM_VENC_SetUsrData(VeChn, pstUsrData);
    });
}

// The descriptor's u32DataSize is the buffer's capacity on entry and the number of bytes copied on
// success. With a capacity of 64 and 100 bytes from the card, 64 are copied, u32DataSize stays 64,
// a warning is logged and 0 is returned, so the status does not show the cut. With 10 bytes from
// the card it becomes 10, and the caller must set it back to 64 before using the same descriptor
// again.
int32_t TIRM_VENC_GetUsrData(int32_t VeChn, TM_VENC_USR_DATA_T* pstUsrData) {
    const tirm::proxy::site at = TIRM_SITE;
    return venc::checked(at, nonnull(pstUsrData), [&] {
        // The buffer pointer is tested before the capacity, so a null buffer with size 0 yields
        // the null-pointer status.
        if (venc::refuses(at, nonnull(pstUsrData->pu8Data))) {
            return k_nil;
        }
        // The size is unsigned, so zero is the one value that "<= 0" can mean. Without this test a
        // zero capacity would copy nothing and could still return 0. The line logged reads
        // "invalid value, pstUsrData->u32DataSize(0) <= (0)."
        if (pstUsrData->u32DataSize == 0) {
            tirm::proxy::error_at(at, tirm::venc::venc_library::tag,
                                  "invalid value, {}({}) <= ({}).\n", "pstUsrData->u32DataSize",
                                  pstUsrData->u32DataSize, 0);
            return venc::status(tirm::CAUSE_INVALID_VALUE);
        }
        return venc().TM_VENC_GetUsrData(VeChn, pstUsrData);
    });
}

int32_t TIRM_VENC_SetSliceSplit(int32_t VeChn, const TM_VENC_SLICE_SPLIT_T* pstSliceSplit) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetSliceSplit, in(VeChn, pstSliceSplit), out(),
                     nonnull(pstSliceSplit));
}

int32_t TIRM_VENC_GetSliceSplit(int32_t VeChn, TM_VENC_SLICE_SPLIT_T* pstSliceSplit) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetSliceSplit, in(VeChn), out(pstSliceSplit),
                     nonnull(pstSliceSplit));
}

// The flag is an int32_t and is passed on as given; this row does not reduce it to 0 or 1.
int32_t TIRM_VENC_RequestIDR(int32_t VeChn, int32_t bInstant) {
    return venc::run(TIRM_SITE, API::TM_VENC_RequestIDR, in(VeChn, bInstant));
}

int32_t TIRM_VENC_QueryStatus(int32_t VeChn, TM_VENC_CHN_STATUS_T* pstStatus) {
    return venc::run(TIRM_SITE, API::TM_VENC_QueryStatus, in(VeChn), out(pstStatus),
                     nonnull(pstStatus));
}

int32_t TIRM_VENC_SetJpegParam(int32_t VeChn, const TM_VENC_JPEG_PARAM_T* pstJpegParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_SetJpegParam, in(VeChn, pstJpegParam), out(),
                     nonnull(pstJpegParam));
}

int32_t TIRM_VENC_GetJpegParam(int32_t VeChn, TM_VENC_JPEG_PARAM_T* pstJpegParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_GetJpegParam, in(VeChn), out(pstJpegParam),
                     nonnull(pstJpegParam));
}

// The parameters are both input and output, so the answer is written over the structure that made
// the request.
int32_t TIRM_VENC_JpegEncodeOneFrame(TM_JPEG_ENCODE_ONCE_PARAMS_T* pstJpegParam) {
    return venc::run(TIRM_SITE, API::TM_VENC_JpegEncodeOneFrame, in(pstJpegParam),
                     out(pstJpegParam), nonnull(pstJpegParam));
}

// The pointers are tested first, so a null one is reported as such; with all three set, the answer
// is that the function is unsupported. The method takes no arguments and the lambda captures
// nothing, so neither the thumbnail buffer nor its length is written.
int32_t TIRM_VENC_JpegGetThumbnail(const uint8_t* pu8JpegData, uint8_t* pu8Thumbnail,
                                   uint32_t* pu32ThumbnailLen) {
    return venc::checked(TIRM_SITE,
                         nonnull({
                             pu8JpegData,
                             pu8Thumbnail,
                             pu32ThumbnailLen,
                         }),
                         [] { return venc().TM_VENC_JpegGetThumbnail(); });
}

}  // extern "C"
