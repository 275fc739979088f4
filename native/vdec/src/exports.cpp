// The C interface of the decoder library: a function of the common form is one
// row (command, inputs, outputs, required pointers, time-out); the functions
// with rules of their own test their arguments first. No exception leaves a
// function.

#include "tirm_vdec.h"

#include "vdec.h"

namespace {

using API = tirm::pkg::native::VDEC_API;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;
using tirm::vdec::vdec;

}  // namespace

extern "C" {

// A null attribute is accepted here and stands for the library's default, while too large a count
// is refused before the command is run. The limit itself passes: if k_max_group_count is N, the
// test lets 0 to N through and stops N + 1.
int32_t TIRM_VDEC_Init(const TM_VDEC_MOD_ATTR_T* pstModAttr) {
    // Taken outside the lambda so that the guard, the log line and the row share one call site.
    const tirm::proxy::site at = TIRM_SITE;
    return vdec::guarded(at, [&] {
        if (pstModAttr != nullptr && pstModAttr->u32MaxGroupCount > tirm::vdec::k_max_group_count) {
            tirm::proxy::error_at(at, tirm::vdec::vdec_library::tag,
                                  "Illegal u32MaxGroupCount: {} > {}", pstModAttr->u32MaxGroupCount,
                                  tirm::vdec::k_max_group_count);
            // The constant is 0x8008010a; its top bit is set, so the caller receives a negative
            // int32_t.
            return tirm::vdec::k_status_group_count;
        }
        TM_VDEC_MOD_ATTR_T largest{};
        // One above the limit tested earlier, so a null attribute asks for a count that a caller
        // cannot ask for explicitly. Testing the value sent, instead of the caller's, would refuse
        // this default.
        largest.u32MaxGroupCount = tirm::vdec::k_default_group_count;
        // The pointer may refer to the local largest, which therefore has to stay in scope until
        // run has returned.
        const TM_VDEC_MOD_ATTR_T* sent = pstModAttr != nullptr ? pstModAttr : &largest;
        return vdec::run(at, API::TM_VDEC_Init, in(sent));
    });
}

int32_t TIRM_VDEC_Deinit(void) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_Deinit, in());
}

// The header info is purely an output: it is absent from the inputs, so what the caller left in it
// plays no part in the request.
int32_t TIRM_VDEC_ExtractStreamHeaderInfo(const TM_VDEC_STREAM_T* pstStream,
                                          TM_PAYLOAD_TYPE_E enType,
                                          TM_VDEC_STREAM_HEADER_INFO_T* pstHeaderInfo) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_ExtractStreamHeaderInfo, in(pstStream, enType),
                     out(pstHeaderInfo),
                     nonnull({
                         pstStream,
                         pstHeaderInfo,
                     }));
}

// The caller picks the group number here. The empty out() fills the outputs' position, so that the
// pointer list lands in the position after it.
int32_t TIRM_VDEC_CreateGrp(int32_t VdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_CreateGrp, in(VdGrp, pstGrpAttr), out(),
                     nonnull(pstGrpAttr));
}

// Here the group number is an answer: pVdGrp stands among the outputs, and only the attribute is
// an input. Both pointers are required, one to be read and one to be written.
int32_t TIRM_VDEC_CreateGrpEx(int32_t* pVdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_CreateGrpEx, in(pstGrpAttr), out(pVdGrp),
                     nonnull({
                         pVdGrp,
                         pstGrpAttr,
                     }));
}

int32_t TIRM_VDEC_DestroyGrp(int32_t VdGrp) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_DestroyGrp, in(VdGrp));
}

int32_t TIRM_VDEC_GetGrpAttr(int32_t VdGrp, TM_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetGrpAttr, in(VdGrp), out(pstGrpAttr),
                     nonnull(pstGrpAttr));
}

int32_t TIRM_VDEC_SetGrpAttr(int32_t VdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SetGrpAttr, in(VdGrp, pstGrpAttr), out(),
                     nonnull(pstGrpAttr));
}

// Rows that hand a structure to the card name it twice, once as input and once as required
// pointer. A new row needs both entries, since the first does not state that null is refused.
int32_t TIRM_VDEC_StartRecvStream(int32_t VdGrp, const TM_VDEC_RECV_PIC_PARAM_T* pstRecvParam) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_StartRecvStream, in(VdGrp, pstRecvParam), out(),
                     nonnull(pstRecvParam));
}

int32_t TIRM_VDEC_StopRecvStream(int32_t VdGrp) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_StopRecvStream, in(VdGrp));
}

int32_t TIRM_VDEC_QueryStatus(int32_t VdGrp, TM_VDEC_GRP_STATUS_T* pstGrpStatus) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_QueryStatus, in(VdGrp), out(pstGrpStatus),
                     nonnull(pstGrpStatus));
}

int32_t TIRM_VDEC_ResetGrp(int32_t VdGrp) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_ResetGrp, in(VdGrp));
}

int32_t TIRM_VDEC_SetGrpParam(int32_t VdGrp, const TM_VDEC_GRP_PARAM_T* pstGrpParam) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SetGrpParam, in(VdGrp, pstGrpParam), out(),
                     nonnull(pstGrpParam));
}

int32_t TIRM_VDEC_GetGrpParam(int32_t VdGrp, TM_VDEC_GRP_PARAM_T* pstGrpParam) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetGrpParam, in(VdGrp), out(pstGrpParam),
                     nonnull(pstGrpParam));
}

// The time-out is named twice on purpose: as an input it is part of the command's arguments, and
// as the last argument it is the time-out of the call itself. The two have to stay equal. The
// group set is output only.
int32_t TIRM_VDEC_SelectGrp(TM_VDEC_GRP_SET_INFO_T* pstGrpSet, int32_t s32MilliSec) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SelectGrp, in(s32MilliSec), out(pstGrpSet),
                     nonnull(pstGrpSet), s32MilliSec);
}

// The stream's bytes travel as the last parameter; an address without bytes
// behind it is refused like a null pointer.
int32_t TIRM_VDEC_SendStream(int32_t VdGrp, const TM_VDEC_STREAM_T* pstStream,
                             int32_t s32MilliSec) {
    const tirm::proxy::site at = TIRM_SITE;
    // The pointer test has to come first, because the lambda reads the stream's address and length
    // through pstStream.
    return vdec::checked(at, nonnull(pstStream), [&] {
        // Zero means the address and length may be used; another value is already the finished
        // status and is returned unchanged, before the sender is touched.
        if (const int32_t refusal =
                vdec::refused(at, tirm::proxy::arrays(tirm::proxy::entries(
                                      pstStream->pu8Addr, pstStream->u32StreamPackLen)))) {
            return refusal;
        }
        // Each thread has its own sender, so concurrent calls do not share a request. The bytes
        // are read from the caller's stream during the call, so the caller must leave them in
        // place and unchanged until it returns.
        return vdec::stream_sender().TM_VDEC_SendStream(VdGrp, pstStream, s32MilliSec);
    });
}

// As in SelectGrp, s32MilliSec serves both as an input and as the call's time-out.
int32_t TIRM_VDEC_GetChnFrame(int32_t VdGrp, int32_t VdChn, TM_VIDEO_FRAME_INFO_T* pstFrameInfo,
                              int32_t s32MilliSec) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetChnFrame, in(VdGrp, VdChn, s32MilliSec),
                     out(pstFrameInfo), nonnull(pstFrameInfo), s32MilliSec);
}

// The frame descriptor travels the other way than in GetChnFrame: it is an input, and nothing but
// the status comes back.
int32_t TIRM_VDEC_ReleaseChnFrame(int32_t VdGrp, int32_t VdChn,
                                  const TM_VIDEO_FRAME_INFO_T* pstFrameInfo) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_ReleaseChnFrame, in(VdGrp, VdChn, pstFrameInfo), out(),
                     nonnull(pstFrameInfo));
}

// A plain row would hand the card's addresses to the caller. The method clears u64PhyAddr and
// points pu8Addr at the library's copy, or sets it to null if no bytes came or the card's code is
// not 0. The caller must not free that copy, and a later call for the same card and group may
// replace it. If the call itself fails, the descriptor is left as it was.
int32_t TIRM_VDEC_GetUserData(int32_t VdGrp, TM_VDEC_USERDATA_T* pstUserData) {
    return vdec::checked(TIRM_SITE, nonnull(pstUserData),
                         [&] { return vdec().TM_VDEC_GetUserData(VdGrp, pstUserData); });
}

// A descriptor filled by GetUserData holds 0 as its physical address and the library's copy, or
// null, as its data address; those are the values this row is given.
int32_t TIRM_VDEC_ReleaseUserData(int32_t VdGrp, const TM_VDEC_USERDATA_T* pstUserData) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_ReleaseUserData, in(VdGrp, pstUserData), out(),
                     nonnull(pstUserData));
}

int32_t TIRM_VDEC_SetUserPic(int32_t VdGrp, const TM_VDEC_USRPIC_T* pstUsrPic) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SetUserPic, in(VdGrp, pstUsrPic), out(),
                     nonnull(pstUsrPic));
}

int32_t TIRM_VDEC_EnableUserPic(int32_t VdGrp) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_EnableUserPic, in(VdGrp));
}

int32_t TIRM_VDEC_DisableUserPic(int32_t VdGrp) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_DisableUserPic, in(VdGrp));
}

// The mode is passed by value, so no pointer list is needed; its range is not tested in this row.
int32_t TIRM_VDEC_SetDisplayMode(int32_t VdGrp, TM_VDEC_DISPLAY_MODE_E enDisplayMode) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SetDisplayMode, in(VdGrp, enDisplayMode));
}

int32_t TIRM_VDEC_GetDisplayMode(int32_t VdGrp, TM_VDEC_DISPLAY_MODE_E* penDisplayMode) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetDisplayMode, in(VdGrp), out(penDisplayMode),
                     nonnull(penDisplayMode));
}

int32_t TIRM_VDEC_AttachPool(int32_t VdGrp, int32_t VdChn, uint32_t PoolId) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_AttachPool, in(VdGrp, VdChn, PoolId));
}

int32_t TIRM_VDEC_DetachPool(int32_t VdGrp, int32_t VdChn) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_DetachPool, in(VdGrp, VdChn));
}

int32_t TIRM_VDEC_EnableChn(int32_t VdGrp, int32_t VdChn) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_EnableChn, in(VdGrp, VdChn));
}

int32_t TIRM_VDEC_DisableChn(int32_t VdGrp, int32_t VdChn) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_DisableChn, in(VdGrp, VdChn));
}

int32_t TIRM_VDEC_SetChnAttr(int32_t VdGrp, int32_t VdChn, const TM_VDEC_CHN_ATTR_T* pstChnAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_SetChnAttr, in(VdGrp, VdChn, pstChnAttr), out(),
                     nonnull(pstChnAttr));
}

int32_t TIRM_VDEC_GetChnAttr(int32_t VdGrp, int32_t VdChn, TM_VDEC_CHN_ATTR_T* pstChnAttr) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetChnAttr, in(VdGrp, VdChn), out(pstChnAttr),
                     nonnull(pstChnAttr));
}

// One structure is both input and output, so the answer overwrites the request. A caller that
// needs its original values must keep a copy.
int32_t TIRM_VDEC_JpegDecodeOneFrame(TM_VDEC_DEC_ONE_FRM_T* pstParam) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_JpegDecodeOneFrame, in(pstParam), out(pstParam),
                     nonnull(pstParam));
}

int32_t TIRM_VDEC_GetStreamBufInfo(int32_t VdGrp, TM_VDEC_STREAM_BUF_INFO_T* pstStreamBufInfo) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetStreamBufInfo, in(VdGrp), out(pstStreamBufInfo),
                     nonnull(pstStreamBufInfo));
}

int32_t TIRM_VDEC_GetVuiParam(int32_t VdGrp, TM_VDEC_VUI_PARAM_T* pstVuiParam) {
    return vdec::run(TIRM_SITE, API::TM_VDEC_GetVuiParam, in(VdGrp), out(pstVuiParam),
                     nonnull(pstVuiParam));
}

}  // extern "C"
