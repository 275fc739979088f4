#ifndef TIRM_VDEC_H
#define TIRM_VDEC_H

/* The video and JPEG decoder of the card of the calling thread's current
 * context. Every function is one call to the card; the functions with a
 * time-out give it to the card and wait for the answer that long plus 3000 ms
 * (a negative time-out: without a limit), the others wait without a limit.
 *
 * Status: the card's return code, or 0x81300102 for a null pointer argument
 * (nothing is sent), 0x81300107 when the host runs out of memory, 0x81300108
 * when the request cannot be built, 0x81300109 when the answer lacks what the
 * function reads, 0x8008010a for a group count above 164, or the status of the
 * runtime's call path. Outputs are written whatever the card's return code is. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_vdec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null attribute asks for the card's largest group count; a caller's count
 * may be at most 164. */
TIRM_EXPORT int32_t TIRM_VDEC_Init(const TM_VDEC_MOD_ATTR_T* pstModAttr);
TIRM_EXPORT int32_t TIRM_VDEC_Deinit(void);

/* Reads the header of the stream at pstStream->u64PhyAddr in card memory. */
TIRM_EXPORT int32_t TIRM_VDEC_ExtractStreamHeaderInfo(const TM_VDEC_STREAM_T* pstStream,
                                                      TM_PAYLOAD_TYPE_E enType,
                                                      TM_VDEC_STREAM_HEADER_INFO_T* pstHeaderInfo);

TIRM_EXPORT int32_t TIRM_VDEC_CreateGrp(int32_t VdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr);
/* The card chooses the group. */
TIRM_EXPORT int32_t TIRM_VDEC_CreateGrpEx(int32_t* pVdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr);
TIRM_EXPORT int32_t TIRM_VDEC_DestroyGrp(int32_t VdGrp);
TIRM_EXPORT int32_t TIRM_VDEC_GetGrpAttr(int32_t VdGrp, TM_VDEC_GRP_ATTR_T* pstGrpAttr);
TIRM_EXPORT int32_t TIRM_VDEC_SetGrpAttr(int32_t VdGrp, const TM_VDEC_GRP_ATTR_T* pstGrpAttr);

TIRM_EXPORT int32_t TIRM_VDEC_StartRecvStream(int32_t VdGrp,
                                              const TM_VDEC_RECV_PIC_PARAM_T* pstRecvParam);
TIRM_EXPORT int32_t TIRM_VDEC_StopRecvStream(int32_t VdGrp);
TIRM_EXPORT int32_t TIRM_VDEC_QueryStatus(int32_t VdGrp, TM_VDEC_GRP_STATUS_T* pstGrpStatus);
TIRM_EXPORT int32_t TIRM_VDEC_ResetGrp(int32_t VdGrp);
TIRM_EXPORT int32_t TIRM_VDEC_SetGrpParam(int32_t VdGrp, const TM_VDEC_GRP_PARAM_T* pstGrpParam);
TIRM_EXPORT int32_t TIRM_VDEC_GetGrpParam(int32_t VdGrp, TM_VDEC_GRP_PARAM_T* pstGrpParam);

/* Waits for pictures in any group; pstGrpSet is written whole. */
TIRM_EXPORT int32_t TIRM_VDEC_SelectGrp(TM_VDEC_GRP_SET_INFO_T* pstGrpSet, int32_t s32MilliSec);
/* The u32StreamPackLen bytes at pu8Addr travel in the request (pu8Addr may be
 * null only with a length of 0). */
TIRM_EXPORT int32_t TIRM_VDEC_SendStream(int32_t VdGrp, const TM_VDEC_STREAM_T* pstStream,
                                         int32_t s32MilliSec);
TIRM_EXPORT int32_t TIRM_VDEC_GetChnFrame(int32_t VdGrp, int32_t VdChn,
                                          TM_VIDEO_FRAME_INFO_T* pstFrameInfo, int32_t s32MilliSec);
TIRM_EXPORT int32_t TIRM_VDEC_ReleaseChnFrame(int32_t VdGrp, int32_t VdChn,
                                              const TM_VIDEO_FRAME_INFO_T* pstFrameInfo);

/* pstUserData->pu8Addr receives the library's copy of the bytes (valid until
 * the next TIRM_VDEC_GetUserData of the same card and group), or null when the
 * card gave none; u64PhyAddr is always 0. */
TIRM_EXPORT int32_t TIRM_VDEC_GetUserData(int32_t VdGrp, TM_VDEC_USERDATA_T* pstUserData);
TIRM_EXPORT int32_t TIRM_VDEC_ReleaseUserData(int32_t VdGrp, const TM_VDEC_USERDATA_T* pstUserData);

TIRM_EXPORT int32_t TIRM_VDEC_SetUserPic(int32_t VdGrp, const TM_VDEC_USRPIC_T* pstUsrPic);
TIRM_EXPORT int32_t TIRM_VDEC_EnableUserPic(int32_t VdGrp);
TIRM_EXPORT int32_t TIRM_VDEC_DisableUserPic(int32_t VdGrp);
TIRM_EXPORT int32_t TIRM_VDEC_SetDisplayMode(int32_t VdGrp, TM_VDEC_DISPLAY_MODE_E enDisplayMode);
TIRM_EXPORT int32_t TIRM_VDEC_GetDisplayMode(int32_t VdGrp, TM_VDEC_DISPLAY_MODE_E* penDisplayMode);

TIRM_EXPORT int32_t TIRM_VDEC_AttachPool(int32_t VdGrp, int32_t VdChn, uint32_t PoolId);
TIRM_EXPORT int32_t TIRM_VDEC_DetachPool(int32_t VdGrp, int32_t VdChn);
TIRM_EXPORT int32_t TIRM_VDEC_EnableChn(int32_t VdGrp, int32_t VdChn);
TIRM_EXPORT int32_t TIRM_VDEC_DisableChn(int32_t VdGrp, int32_t VdChn);
TIRM_EXPORT int32_t TIRM_VDEC_SetChnAttr(int32_t VdGrp, int32_t VdChn,
                                         const TM_VDEC_CHN_ATTR_T* pstChnAttr);
TIRM_EXPORT int32_t TIRM_VDEC_GetChnAttr(int32_t VdGrp, int32_t VdChn,
                                         TM_VDEC_CHN_ATTR_T* pstChnAttr);

/* The JPEG picture and the output buffer are in card memory; the parameter
 * block goes and comes back whole. */
TIRM_EXPORT int32_t TIRM_VDEC_JpegDecodeOneFrame(TM_VDEC_DEC_ONE_FRM_T* pstParam);
TIRM_EXPORT int32_t TIRM_VDEC_GetStreamBufInfo(int32_t VdGrp,
                                               TM_VDEC_STREAM_BUF_INFO_T* pstStreamBufInfo);
TIRM_EXPORT int32_t TIRM_VDEC_GetVuiParam(int32_t VdGrp, TM_VDEC_VUI_PARAM_T* pstVuiParam);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_VDEC_H */
