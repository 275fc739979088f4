#ifndef TIRM_IVE_H
#define TIRM_IVE_H

/* The IVE engine of the card of the calling thread's current context: image
 * arithmetic and logic, edges, labelling, morphology and filters, histograms,
 * background models, thresholds and conversions, memory moves, batched crops
 * and matrix multiplication. Each function is one call to the card and waits
 * for its answer without a limit; an operation writes the handle the card
 * gives it into *handle, whatever the card's return code.
 *
 * The crop functions take arrays of N pointers (N is the box count of their
 * control): each destination array N images, each box array N boxes.
 *
 * Status: the card's return code, or 0x81300402 for a null pointer argument
 * (also a null pointer in an array, a null shape array with dimensions, or a
 * handle of 0), 0x81300404 for a function this host does not offer,
 * 0x81300407 when the host runs out of memory, 0x81300408 when the call
 * cannot be packed, 0x81300409 when the answer lacks an output or holds one of
 * another size, 0x8130040A when a shape of a matrix multiplication does not
 * fit (below), or the status of the runtime's call path. Nothing is sent when
 * a function refuses its arguments. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_ive.h"

#ifdef __cplusplus
extern "C" {
#endif

TIRM_EXPORT int32_t TIRM_IVE_Init(void);
/* Reports nothing, not even a card that cannot be reached. */
TIRM_EXPORT void TIRM_IVE_Exit(void);
/* Whether the operation of handle has finished; block asks the card to wait
 * for it. */
TIRM_EXPORT int32_t TIRM_IVE_Query(TM_IVE_HANDLE handle, TM_BOOL* finish, TM_BOOL block);

/* ---- memory moves, arithmetic and logic */

TIRM_EXPORT int32_t TIRM_IVE_DMA(TM_IVE_HANDLE* handle, const TM_IVE_SRC_DATA_T* src,
                                 const TM_IVE_DST_DATA_T* dst, const TM_IVE_DMA_CTRL_T* ctrl,
                                 TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Add(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                 const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                 const TM_IVE_ADD_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Sub(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                 const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                 const TM_IVE_SUB_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_And(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                 const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                 TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Or(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Xor(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                 const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                 TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Mse(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                 const TM_IVE_SRC_IMAGE_T* src2, const TM_IVE_DST_IMAGE_T* dst,
                                 const TM_IVE_MSE_CTRL_T* ctrl, TM_BOOL bInstant);

/* ---- edges, labelling, morphology and filters */

TIRM_EXPORT int32_t TIRM_IVE_CannyHysEdge(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                          const TM_IVE_SRC_IMAGE_T* src2,
                                          const TM_IVE_DST_IMAGE_T* dst,
                                          const TM_IVE_HYS_EDGE_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CannyEdge(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                       const TM_IVE_DST_IMAGE_T* dst,
                                       const TM_IVE_CANNY_EDGE_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CCL(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                 const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_DST_MEM_INFO_T* blob,
                                 const TM_IVE_CCL_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Erode(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                   const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_ERODE_CTRL_T* ctrl,
                                   TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Dilate(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                    const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_DILATE_CTRL_T* ctrl,
                                    TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Filter(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                    const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_FILTER_CTRL_T* ctrl,
                                    TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_MagAndAng(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1,
                                       const TM_IVE_SRC_IMAGE_T* src2,
                                       const TM_IVE_DST_IMAGE_T* mag, const TM_IVE_DST_IMAGE_T* ang,
                                       TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Sobel(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                   const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_SOBEL_CTRL_T* ctrl,
                                   TM_BOOL bInstant);

/* ---- histograms, integral images, background models, thresholds, conversions */

TIRM_EXPORT int32_t TIRM_IVE_Hist(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                  const TM_IVE_DST_MEM_INFO_T* dst, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_EqualizeHist(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                          const TM_IVE_DST_MEM_INFO_T* dst,
                                          const TM_IVE_EQUALIZE_HIST_CTRL_T* ctrl,
                                          TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Integ(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                   const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_INTEG_CTRL_T* ctrl,
                                   TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_GMM(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                 const TM_IVE_DST_IMAGE_T* fg, const TM_IVE_DST_IMAGE_T* bg,
                                 const TM_IVE_MEM_INFO_T* model, const TM_IVE_GMM_CTRL_T* ctrl,
                                 TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_GMM2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                  const TM_IVE_DST_IMAGE_T* fg, const TM_IVE_DST_IMAGE_T* bg,
                                  const TM_IVE_MEM_INFO_T* model, const TM_IVE_GMM2_CTRL_T* ctrl,
                                  TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_Thresh(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                    const TM_IVE_DST_IMAGE_T* dst, const TM_IVE_THRESH_CTRL_T* ctrl,
                                    TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_16BitTo8Bit(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                         const TM_IVE_DST_IMAGE_T* dst,
                                         const TM_IVE_16BIT_TO_8BIT_CTRL_T* ctrl, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CSC(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                 const TM_IVE_DST_IMAGE_T* dst, TM_IVE_ENGINE_E enEngine,
                                 TM_BOOL bInstant);

/* ---- batched crops and resizes */

TIRM_EXPORT int32_t TIRM_IVE_CropImage(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                       TM_IVE_DST_IMAGE_T* const dst[],
                                       TM_IVE_CROP_BOX_T* const boxes[],
                                       const TM_IVE_CROP_IMAGE_CTRL_T* ctrl,
                                       TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CropResize(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                        TM_IVE_DST_IMAGE_T* const dst[],
                                        TM_IVE_CROP_BOX_T* const boxes[],
                                        const TM_IVE_CROP_RESIZE_CTRL_T* ctrl,
                                        TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CropResizeForSplitYUV(
    TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
    TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
    TM_IVE_CROP_BOX_T* const boxes[], const TM_IVE_CROP_RESIZE_CTRL_T* ctrl,
    TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CropResize2(TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src,
                                         TM_IVE_DST_IMAGE_T* const dst[],
                                         TM_IVE_CROP_BOX_T* const boxes1[],
                                         TM_IVE_CROP_BOX_T* const boxes2[],
                                         const TM_IVE_CROP_IMAGE_CTRL_T* ctrl,
                                         TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
TIRM_EXPORT int32_t TIRM_IVE_CropResize2ForSplitYUV(
    TM_IVE_HANDLE* handle, const TM_IVE_SRC_IMAGE_T* src1, const TM_IVE_SRC_IMAGE_T* src2,
    TM_IVE_DST_IMAGE_T* const dst1[], TM_IVE_DST_IMAGE_T* const dst2[],
    TM_IVE_CROP_BOX_T* const boxes1[], TM_IVE_CROP_BOX_T* const boxes2[],
    const TM_IVE_CROP_IMAGE_CTRL_T* ctrl, TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);

/* ---- matrix multiplication
 * The card's output replaces *output, except the two shape pointers, which
 * stay the caller's: the card's shapes are copied into those arrays. A shape
 * that the answer holds fewer entries of than its dimensions say, or more
 * dimensions than the caller's array has room for (its dims as the caller set
 * them), gives 0x8130040A; the product's shape is copied before the top-N
 * shape is looked at. */

TIRM_EXPORT int32_t TIRM_IVE_MAU_MatMul(TM_IVE_HANDLE* handle,
                                        const TM_IVE_MAU_MATMUL_INPUT_T* input,
                                        TM_IVE_MAU_MATMUL_OUTPUT_T* output,
                                        const TM_IVE_MAU_MATMUL_CTRL_T* ctrl,
                                        TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);
/* Not offered on this host: 0x81300404 once the arguments pass their checks. */
TIRM_EXPORT int32_t TIRM_IVE_NPU_CreateMatMulHandle(TM_IVE_NPU_MATMUL_HANDLE* handle,
                                                    const TM_IVE_NPU_MATMUL_CTRL_T* ctrl);
TIRM_EXPORT int32_t TIRM_IVE_NPU_DestroyMatMulHandle(TM_IVE_NPU_MATMUL_HANDLE handle);
TIRM_EXPORT int32_t TIRM_IVE_NPU_MatMul(TM_IVE_NPU_MATMUL_HANDLE handle,
                                        const TM_IVE_MAU_MATMUL_INPUT_T* input,
                                        TM_IVE_MAU_MATMUL_OUTPUT_T* output,
                                        TM_IVE_ENGINE_E enEngine, TM_BOOL bInstant);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_IVE_H */
