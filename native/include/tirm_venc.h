#ifndef TIRM_VENC_H
#define TIRM_VENC_H

/* The video and JPEG encoder of the card of the calling thread's current
 * context. Every function but TIRM_VENC_GetFd and TIRM_VENC_JpegGetThumbnail is
 * one call to the card; the functions with a time-out give it to the card and
 * wait for the answer that long plus 3000 ms (a negative time-out: without a
 * limit), the others wait without a limit.
 *
 * Status: the card's return code, or 0x81300202 for a null pointer argument,
 * 0x81300203 for an invalid value, 0x81300204 for a function this host does
 * not offer (nothing is sent for any of these), 0x81300207 when the host runs
 * out of memory, 0x81300208 when the request cannot be built, 0x81300209 when
 * the answer lacks what the function reads, or the status of the runtime's
 * call path. Outputs are written whatever the card's return code is. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_venc.h"

#ifdef __cplusplus
extern "C" {
#endif

TIRM_EXPORT int32_t TIRM_VENC_Init(const TM_VENC_MOD_ATTR_T* pstModAttr);
TIRM_EXPORT int32_t TIRM_VENC_Deinit(void);

/* In SVC-T mode the strings of stGopAttr.stSvcT travel with the attribute. */
TIRM_EXPORT int32_t TIRM_VENC_CreateChn(int32_t VeChn, const TM_VENC_CHN_ATTR_T* pstAttr);
/* The card chooses the channel. */
TIRM_EXPORT int32_t TIRM_VENC_CreateChnEx(int32_t* pVeChn, const TM_VENC_CHN_ATTR_T* pstAttr);
TIRM_EXPORT int32_t TIRM_VENC_DestroyChn(int32_t VeChn);

TIRM_EXPORT int32_t TIRM_VENC_SendFrame(int32_t VeChn, const TM_VIDEO_FRAME_INFO_T* pstFrame,
                                        int32_t s32MilliSec);
TIRM_EXPORT int32_t TIRM_VENC_SendFrameEx(int32_t VeChn, const TM_USER_FRAME_INFO_T* pstFrame,
                                          int32_t s32MilliSec);

TIRM_EXPORT int32_t TIRM_VENC_SelectGrp(int32_t grpId, TM_CHN_STREAM_STATUS_T* pstState,
                                        int32_t s32MilliSec);
TIRM_EXPORT int32_t TIRM_VENC_SelectClearGrp(int32_t grpId);
TIRM_EXPORT int32_t TIRM_VENC_SelectGrpAddChn(int32_t grpId, int32_t VeChn);
TIRM_EXPORT int32_t TIRM_VENC_SelectGrpDeleteChn(int32_t grpId, int32_t VeChn);
TIRM_EXPORT int32_t TIRM_VENC_SelectGrpQuery(int32_t grpId,
                                             TM_VENC_SELECT_GRP_PARAM_T* pstGrpParam);

/* Not offered on this host: 0x81300204. */
TIRM_EXPORT int32_t TIRM_VENC_GetFd(int32_t VeChn);

TIRM_EXPORT int32_t TIRM_VENC_GetStream(int32_t VeChn, TM_VENC_STREAM_T* pstStream,
                                        int32_t s32MilliSec);
TIRM_EXPORT int32_t TIRM_VENC_ReleaseStream(int32_t VeChn, const TM_VENC_STREAM_T* pstStream);
TIRM_EXPORT int32_t TIRM_VENC_GetStreamBufInfo(int32_t VeChn,
                                               TM_VENC_STREAM_BUF_INFO_T* pstStreamBufInfo);

TIRM_EXPORT int32_t TIRM_VENC_StartRecvFrame(int32_t VeChn,
                                             const TM_VENC_RECV_PIC_PARAM_T* pstRecvParam);
TIRM_EXPORT int32_t TIRM_VENC_StopRecvFrame(int32_t VeChn);
TIRM_EXPORT int32_t TIRM_VENC_ResetChn(int32_t VeChn);

TIRM_EXPORT int32_t TIRM_VENC_SetRoiAttr(int32_t VeChn, const TM_VENC_ROI_ATTR_T* pstRoiAttr);
TIRM_EXPORT int32_t TIRM_VENC_GetRoiAttr(int32_t VeChn, uint32_t u32Index,
                                         TM_VENC_ROI_ATTR_T* pstRoiAttr);
TIRM_EXPORT int32_t TIRM_VENC_SetRcParam(int32_t VeChn, const TM_VENC_RC_PARAM_T* pstRcParam);
TIRM_EXPORT int32_t TIRM_VENC_GetRcParam(int32_t VeChn, TM_VENC_RC_PARAM_T* pstRcParam);
TIRM_EXPORT int32_t TIRM_VENC_SetModParam(TM_VENC_TYPE_E enVencType,
                                          const TM_VENC_MOD_PARAM_T* pstModParam);
TIRM_EXPORT int32_t TIRM_VENC_GetModParam(TM_VENC_TYPE_E enVencType,
                                          TM_VENC_MOD_PARAM_T* pstModParam);
TIRM_EXPORT int32_t TIRM_VENC_SetVuiParam(int32_t VeChn, const TM_VENC_VUI_PARAM_T* pstVuiParam);
TIRM_EXPORT int32_t TIRM_VENC_GetVuiParam(int32_t VeChn, TM_VENC_VUI_PARAM_T* pstVuiParam);

TIRM_EXPORT int32_t TIRM_VENC_SetChnAttr(int32_t VeChn, const TM_VENC_CHN_ATTR_T* pstAttr);
/* In SVC-T mode stGopAttr.stSvcT.pFrameCfg points at the library's copy of the
 * strings, valid until the next TIRM_VENC_GetChnAttr of the same card and
 * channel; it is null when the card sent no configuration. */
TIRM_EXPORT int32_t TIRM_VENC_GetChnAttr(int32_t VeChn, TM_VENC_CHN_ATTR_T* pstAttr);

TIRM_EXPORT int32_t TIRM_VENC_SetRateJamStrategy(int32_t VeChn,
                                                 const TM_VENC_RATE_JAM_CFG_T* pstRateJamParam);
TIRM_EXPORT int32_t TIRM_VENC_GetRateJamStrategy(int32_t VeChn,
                                                 TM_VENC_RATE_JAM_CFG_T* pstRateJamParam);
TIRM_EXPORT int32_t
TIRM_VENC_SetSuperFrameStrategy(int32_t VeChn, const TM_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam);
TIRM_EXPORT int32_t TIRM_VENC_GetSuperFrameStrategy(int32_t VeChn,
                                                    TM_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam);
TIRM_EXPORT int32_t TIRM_VENC_SetIntraRefresh(int32_t VeChn,
                                              const TM_VENC_INTRA_REFRESH_T* pstIntraRefresh);
TIRM_EXPORT int32_t TIRM_VENC_GetIntraRefresh(int32_t VeChn,
                                              TM_VENC_INTRA_REFRESH_T* pstIntraRefresh);

/* Sends the u32DataSize bytes at pu8Data (null only with a size of 0). */
TIRM_EXPORT int32_t TIRM_VENC_SetUsrData(int32_t VeChn, const TM_VENC_USR_DATA_T* pstUsrData);
/* Copies at most u32DataSize bytes (which must not be 0) of the channel's user
 * data into pu8Data and sets u32DataSize to the bytes copied; on a non-zero
 * return code of the card the descriptor and the buffer are left as they are. */
TIRM_EXPORT int32_t TIRM_VENC_GetUsrData(int32_t VeChn, TM_VENC_USR_DATA_T* pstUsrData);

TIRM_EXPORT int32_t TIRM_VENC_SetSliceSplit(int32_t VeChn,
                                            const TM_VENC_SLICE_SPLIT_T* pstSliceSplit);
TIRM_EXPORT int32_t TIRM_VENC_GetSliceSplit(int32_t VeChn, TM_VENC_SLICE_SPLIT_T* pstSliceSplit);
TIRM_EXPORT int32_t TIRM_VENC_RequestIDR(int32_t VeChn, int32_t bInstant);
TIRM_EXPORT int32_t TIRM_VENC_QueryStatus(int32_t VeChn, TM_VENC_CHN_STATUS_T* pstStatus);

TIRM_EXPORT int32_t TIRM_VENC_SetJpegParam(int32_t VeChn, const TM_VENC_JPEG_PARAM_T* pstJpegParam);
TIRM_EXPORT int32_t TIRM_VENC_GetJpegParam(int32_t VeChn, TM_VENC_JPEG_PARAM_T* pstJpegParam);
TIRM_EXPORT int32_t TIRM_VENC_JpegEncodeOneFrame(TM_JPEG_ENCODE_ONCE_PARAMS_T* pstJpegParam);
/* Not offered on this host: 0x81300204 once the three pointers are given. */
TIRM_EXPORT int32_t TIRM_VENC_JpegGetThumbnail(const uint8_t* pu8JpegData, uint8_t* pu8Thumbnail,
                                               uint32_t* pu32ThumbnailLen);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_VENC_H */
