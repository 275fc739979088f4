#ifndef TIRM_IVPS_H
#define TIRM_IVPS_H

/* The IVPS engines of the card of the calling thread's current context:
 * groups and channels with their pipelines, frames, one-shot operations,
 * drawing, regions, lens correction and pyramids. Each function is one call
 * to the card; it waits for the answer without a limit, except the three
 * frame functions with a time-out, which wait nMilliSec + 3000 ms (a negative
 * nMilliSec: no limit). Outputs are written whatever the card's return code.
 *
 * Status: the card's return code, or 0x81300302 for a null pointer argument
 * (also an array with entries that is null or holds a null pointer),
 * 0x81300303 for a negative element count or an array larger than one call
 * carries, 0x81300304 for a function this host does not offer, 0x81300307 when
 * the host runs out of memory, 0x81300308 when the call cannot be packed,
 * 0x81300309 when the answer lacks an output or holds one of another size, or
 * the status of the runtime's call path. Nothing is sent when a function
 * refuses its arguments. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_ivps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module, groups and pipelines */

TIRM_EXPORT int32_t TIRM_IVPS_Init(void);
TIRM_EXPORT int32_t TIRM_IVPS_Deinit(void);
TIRM_EXPORT int32_t TIRM_IVPS_CreateGrp(TM_IVPS_GRP IvpsGrp, const TM_IVPS_GRP_ATTR_T* tGrpAttr);
/* The card chooses the group and writes it into *pIvpsGrp. */
TIRM_EXPORT int32_t TIRM_IVPS_CreateGrpEx(TM_IVPS_GRP* pIvpsGrp,
                                          const TM_IVPS_GRP_ATTR_T* tGrpAttr);
TIRM_EXPORT int32_t TIRM_IVPS_DestoryGrp(TM_IVPS_GRP IvpsGrp);
TIRM_EXPORT int32_t TIRM_IVPS_SetPipelineAttr(TM_IVPS_GRP IvpsGrp,
                                              const TM_IVPS_PIPELINE_ATTR_T* tPipelineAttr);
TIRM_EXPORT int32_t TIRM_IVPS_GetPipelineAttr(TM_IVPS_GRP IvpsGrp,
                                              TM_IVPS_PIPELINE_ATTR_T* tPipelineAttr);
TIRM_EXPORT int32_t TIRM_IVPS_StartGrp(TM_IVPS_GRP IvpsGrp);
TIRM_EXPORT int32_t TIRM_IVPS_StopGrp(TM_IVPS_GRP IvpsGrp);
TIRM_EXPORT int32_t TIRM_IVPS_ResetGrp(TM_IVPS_GRP IvpsGrp);
TIRM_EXPORT int32_t TIRM_IVPS_EnableChn(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn);
TIRM_EXPORT int32_t TIRM_IVPS_DisableChn(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn);

/* ---- frames */

TIRM_EXPORT int32_t TIRM_IVPS_SendFrame(TM_IVPS_GRP IvpsGrp, const TM_VIDEO_FRAME_T* tFrame,
                                        int32_t nMilliSec);
TIRM_EXPORT int32_t TIRM_IVPS_GetChnFrame(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                          TM_VIDEO_FRAME_T* tFrame, int32_t nMilliSec);
TIRM_EXPORT int32_t TIRM_IVPS_ReleaseChnFrame(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                              const TM_VIDEO_FRAME_T* tFrame);
TIRM_EXPORT int32_t TIRM_IVPS_GetGrpFrame(TM_IVPS_GRP IvpsGrp, TM_VIDEO_FRAME_T* tFrame,
                                          int32_t nMilliSec);
TIRM_EXPORT int32_t TIRM_IVPS_ReleaseGrpFrame(TM_IVPS_GRP IvpsGrp, const TM_VIDEO_FRAME_T* tFrame);
TIRM_EXPORT int32_t TIRM_IVPS_GetDebugFifoFrame(TM_IVPS_GRP IvpsGrp, TM_VIDEO_FRAME_T* tFrame);
TIRM_EXPORT int32_t TIRM_IVPS_ReleaseDebugFifoFrame(TM_IVPS_GRP IvpsGrp,
                                                    const TM_VIDEO_FRAME_T* tFrame);
/* Not offered on this host: 0x81300304, whatever the arguments. */
TIRM_EXPORT int32_t TIRM_IVPS_GetChnFd(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn);
TIRM_EXPORT int32_t TIRM_IVPS_CloseAllFd(void);
TIRM_EXPORT int32_t TIRM_IVPS_EnableBackupFrame(TM_IVPS_GRP IvpsGrp, uint8_t nFifoDepth);
TIRM_EXPORT int32_t TIRM_IVPS_DisableBackupFrame(TM_IVPS_GRP IvpsGrp);

/* ---- attributes of groups and channels */

TIRM_EXPORT int32_t TIRM_IVPS_SetGrpLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_FILTER IvpsFilter,
                                            const TM_IVPS_LDC_ATTR_T* tLDCAttr);
TIRM_EXPORT int32_t TIRM_IVPS_GetGrpLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_FILTER IvpsFilter,
                                            TM_IVPS_LDC_ATTR_T* tLDCAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetChnLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                            TM_IVPS_FILTER IvpsFilter,
                                            const TM_IVPS_LDC_ATTR_T* tLDCAttr);
TIRM_EXPORT int32_t TIRM_IVPS_GetChnLDCAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                            TM_IVPS_FILTER IvpsFilter,
                                            TM_IVPS_LDC_ATTR_T* tLDCAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetGrpPoolAttr(TM_IVPS_GRP IvpsGrp,
                                             const TM_IVPS_POOL_ATTR_T* tPoolAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetChnPoolAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                             const TM_IVPS_POOL_ATTR_T* tPoolAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetGrpUserFRC(TM_IVPS_GRP IvpsGrp,
                                            const TM_IVPS_USER_FRAME_RATE_CTRL_T* tFrameRateAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetChnUserFRC(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                            const TM_IVPS_USER_FRAME_RATE_CTRL_T* tFrameRateAttr);
TIRM_EXPORT int32_t TIRM_IVPS_SetGrpCrop(TM_IVPS_GRP IvpsGrp, const TM_IVPS_CROP_INFO_T* tCropInfo);
TIRM_EXPORT int32_t TIRM_IVPS_GetGrpCrop(TM_IVPS_GRP IvpsGrp, TM_IVPS_CROP_INFO_T* tCropInfo);
TIRM_EXPORT int32_t TIRM_IVPS_SetChnAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                         TM_IVPS_FILTER IvpsFilter,
                                         const TM_IVPS_CHN_ATTR_T* tChnAttr);
TIRM_EXPORT int32_t TIRM_IVPS_GetChnAttr(TM_IVPS_GRP IvpsGrp, TM_IVPS_CHN IvpsChn,
                                         TM_IVPS_FILTER IvpsFilter, TM_IVPS_CHN_ATTR_T* tChnAttr);
/* Sends the caller's structure and replaces it with the card's. */
TIRM_EXPORT int32_t TIRM_IVPS_GetEngineDutyCycle(TM_IVPS_DUTY_CYCLE_ATTR_T* tDutyCycl);

/* ---- regions */

/* The new region's handle, or -1 when the call fails (the card may also give
 * a negative handle). */
TIRM_EXPORT TM_IVPS_RGN_HANDLE TIRM_IVPS_RGN_Create(void);
TIRM_EXPORT int32_t TIRM_IVPS_RGN_Destroy(TM_IVPS_RGN_HANDLE handle);
TIRM_EXPORT int32_t TIRM_IVPS_RGN_AttachToFilter(TM_IVPS_RGN_HANDLE handle, TM_IVPS_GRP IvpsGrp,
                                                 TM_IVPS_FILTER IvpsFilter);
TIRM_EXPORT int32_t TIRM_IVPS_RGN_DetachFromFilter(TM_IVPS_RGN_HANDLE handle, TM_IVPS_GRP IvpsGrp,
                                                   TM_IVPS_FILTER IvpsFilter);
TIRM_EXPORT int32_t TIRM_IVPS_RGN_Update(TM_IVPS_RGN_HANDLE handle,
                                         const TM_IVPS_RGN_UPDATE_T* data);

/* ---- one-shot operations
 * src and src2 are input frames; dst receives the card's destination frame.
 * The CmmCopy functions copy size bytes between two card addresses. The
 * CropResizeV2 and CropResizeV3 functions take count boxes (V2) and an array
 * of count destination frames, which they send and do not write back. */

TIRM_EXPORT int32_t TIRM_IVPS_CmmCopyTdp(uint64_t src_phy, uint64_t dst_phy, uint64_t size);
TIRM_EXPORT int32_t TIRM_IVPS_FlipAndRotationTdp(const TM_VIDEO_FRAME_T* src, int32_t flip,
                                                 int32_t rotation, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_CscTdp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeTdp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                            const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeV2Tdp(const TM_VIDEO_FRAME_T* src,
                                              const TM_IVPS_CROP_BOX_T* boxes, int32_t count,
                                              TM_VIDEO_FRAME_T* const* dst,
                                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_AlphaBlendingTdp(const TM_VIDEO_FRAME_T* src,
                                               const TM_VIDEO_FRAME_T* src2, int32_t offset,
                                               uint8_t alpha, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_AlphaBlendingV3Tdp(const TM_VIDEO_FRAME_T* src,
                                                 const TM_IVPS_ALPHA_BLENDING_V3_T* blend,
                                                 TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_DrawOsdTdp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_OSD_T* osd,
                                         int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_DrawMosaicTdp(const TM_VIDEO_FRAME_T* frame,
                                            const TM_IVPS_MOSAIC_T* mosaic, int32_t count);

TIRM_EXPORT int32_t TIRM_IVPS_CmmCopyVpp(uint64_t src_phy, uint64_t dst_phy, uint64_t size);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeVpp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                            const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeV2Vpp(const TM_VIDEO_FRAME_T* src,
                                              const TM_IVPS_CROP_BOX_T* boxes, int32_t count,
                                              TM_VIDEO_FRAME_T* const* dst,
                                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeV3Vpp(const TM_VIDEO_FRAME_T* src,
                                              TM_VIDEO_FRAME_T* const* dst, int32_t count,
                                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CscVpp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_DrawMosaicVpp(const TM_VIDEO_FRAME_T* frame,
                                            const TM_IVPS_MOSAIC_T* mosaic, int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_SetScaleCoefLevelVpp(const TM_IVPS_SCALE_INPUT_T* input,
                                                   const TM_IVPS_SCALE_COEF_LEVEL_T* level);
TIRM_EXPORT int32_t TIRM_IVPS_GetScaleCoefLevelVpp(const TM_IVPS_SCALE_INPUT_T* input,
                                                   TM_IVPS_SCALE_COEF_LEVEL_T* level);

TIRM_EXPORT int32_t TIRM_IVPS_CmmCopyVgp(uint64_t src_phy, uint64_t dst_phy, uint64_t size);
TIRM_EXPORT int32_t TIRM_IVPS_CscVgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeVgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                            const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeV2Vgp(const TM_VIDEO_FRAME_T* src,
                                              const TM_IVPS_CROP_BOX_T* boxes, int32_t count,
                                              TM_VIDEO_FRAME_T* const* dst,
                                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_CropResizeV4Vgp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                              const TM_IVPS_CROP_RESIZE_ATTR_T* attr,
                                              const TM_IVPS_CROP_RESIZE_EXTRA_T* extra);
TIRM_EXPORT int32_t TIRM_IVPS_AlphaBlendingVgp(const TM_VIDEO_FRAME_T* src,
                                               const TM_VIDEO_FRAME_T* src2, int32_t offset,
                                               uint8_t alpha, TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_AlphaBlendingV2Vgp(const TM_VIDEO_FRAME_T* src,
                                                 const TM_VIDEO_FRAME_T* src2, int32_t offset,
                                                 const TM_IVPS_ALPHA_BLENDING_V2_T* blend,
                                                 TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_AlphaBlendingV3Vgp(const TM_VIDEO_FRAME_T* src,
                                                 const TM_IVPS_ALPHA_BLENDING_V3_T* blend,
                                                 TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_DrawOsdVgp(const TM_VIDEO_FRAME_T* frame, const TM_IVPS_OSD_T* osd,
                                         int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_DrawMosaicVgp(const TM_VIDEO_FRAME_T* frame,
                                            const TM_IVPS_MOSAIC_T* mosaic, int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_SetScaleCoefLevelVgp(const TM_IVPS_SCALE_INPUT_T* input,
                                                   const TM_IVPS_SCALE_COEF_LEVEL_T* level);
TIRM_EXPORT int32_t TIRM_IVPS_GetScaleCoefLevelVgp(const TM_IVPS_SCALE_INPUT_T* input,
                                                   TM_IVPS_SCALE_COEF_LEVEL_T* level);

/* ---- drawing on a canvas; the attribute and the rectangle are values */

TIRM_EXPORT int32_t TIRM_IVPS_DrawLine(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                                       const TM_IVPS_POINT_T* points, int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_DrawPolygon(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                                          const TM_IVPS_POINT_T* points, int32_t count);
TIRM_EXPORT int32_t TIRM_IVPS_DrawRect(const TM_IVPS_CANVAS_T* canvas, TM_IVPS_DRAW_ATTR_T attr,
                                       TM_IVPS_RECT_T rect);

/* ---- dewarping, pyramids, GDC work and fisheye points */

TIRM_EXPORT int32_t TIRM_IVPS_Dewarp(const TM_VIDEO_FRAME_T* src, TM_VIDEO_FRAME_T* dst,
                                     const TM_IVPS_DEWARP_ATTR_T* attr);
/* second is sent and replaced with the card's. */
TIRM_EXPORT int32_t TIRM_PyraLite_Gen(const TM_PYRA_LITE_T* first, TM_PYRA_LITE_T* second,
                                      int32_t mode);
TIRM_EXPORT int32_t TIRM_PyraLite_Rcn(const TM_PYRA_LITE_T* first, TM_PYRA_LITE_T* second,
                                      int32_t mode);
TIRM_EXPORT int32_t TIRM_IVPS_GdcWorkCreate(TM_IVPS_GDC_WORK* id);
/* With the type TM_IVPS_GDC_TYPE_MESH the mesh table goes with the attribute. */
TIRM_EXPORT int32_t TIRM_IVPS_GdcWorkAttrSet(TM_IVPS_GDC_WORK id, const TM_IVPS_GDC_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_GdcWorkRun(TM_IVPS_GDC_WORK id, const TM_VIDEO_FRAME_T* src,
                                         TM_VIDEO_FRAME_T* dst);
TIRM_EXPORT int32_t TIRM_IVPS_GdcWorkDestroy(TM_IVPS_GDC_WORK id);
TIRM_EXPORT int32_t TIRM_IVPS_FisheyePointQueryDst2Src(TM_IVPS_FISHEYE_POINT_T* result,
                                                       const TM_IVPS_FISHEYE_POINT_T* query,
                                                       uint16_t width, uint16_t height,
                                                       uint8_t view,
                                                       const TM_IVPS_FISHEYE_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_IVPS_FisheyePointQuerySrc2Dst(TM_IVPS_FISHEYE_POINT_T* result,
                                                       const TM_IVPS_FISHEYE_POINT_T* query,
                                                       uint16_t width, uint16_t height,
                                                       uint8_t view,
                                                       const TM_IVPS_FISHEYE_ATTR_T* attr);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_IVPS_H */
