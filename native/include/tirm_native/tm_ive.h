#ifndef TIRM_NATIVE_TM_IVE_H
#define TIRM_NATIVE_TM_IVE_H

/* The structures of the card's IVE engine (classic vision operators), as the
 * IVE functions take them. The host carries them whole as their bytes and
 * reads only the box count of the crop controls and the shape fields of the
 * matrix descriptors; what the other bytes hold is the card's media interface.
 * Sizes and the offsets the host reads are checked below. */

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An operation submitted to the engine, as the card numbers it. */
typedef int32_t TM_IVE_HANDLE;
/* The engine an operation runs on; 4 bytes on the wire. */
typedef int32_t TM_IVE_ENGINE_E;
/* A matrix multiplication set up on the NPU. */
typedef uint64_t TM_IVE_NPU_MATMUL_HANDLE;

/* ---- images and buffers */

/* A source image: its format, size and card planes. */
typedef struct TM_IVE_SRC_IMAGE_T {
    uint8_t bytes[72];
} TM_IVE_SRC_IMAGE_T;

/* A destination image: its format, size and card planes. */
typedef struct TM_IVE_DST_IMAGE_T {
    uint8_t bytes[72];
} TM_IVE_DST_IMAGE_T;

/* A source block of a memory move. */
typedef struct TM_IVE_SRC_DATA_T {
    uint8_t bytes[32];
} TM_IVE_SRC_DATA_T;

/* A destination block of a memory move. */
typedef struct TM_IVE_DST_DATA_T {
    uint8_t bytes[32];
} TM_IVE_DST_DATA_T;

/* A card buffer: a background model. */
typedef struct TM_IVE_MEM_INFO_T {
    uint8_t bytes[24];
} TM_IVE_MEM_INFO_T;

/* A card buffer an operator writes: a blob list or a histogram. */
typedef struct TM_IVE_DST_MEM_INFO_T {
    uint8_t bytes[24];
} TM_IVE_DST_MEM_INFO_T;

/* ---- controls of the operators */

/* 16-bit to 8-bit conversion. */
typedef struct TM_IVE_16BIT_TO_8BIT_CTRL_T {
    uint8_t bytes[8];
} TM_IVE_16BIT_TO_8BIT_CTRL_T;

/* Weighted addition. */
typedef struct TM_IVE_ADD_CTRL_T {
    uint8_t bytes[2];
} TM_IVE_ADD_CTRL_T;

/* Subtraction. */
typedef struct TM_IVE_SUB_CTRL_T {
    uint8_t bytes[4];
} TM_IVE_SUB_CTRL_T;

/* Mean squared error. */
typedef struct TM_IVE_MSE_CTRL_T {
    uint8_t bytes[2];
} TM_IVE_MSE_CTRL_T;

/* Hysteresis edges of a Canny detection. */
typedef struct TM_IVE_HYS_EDGE_CTRL_T {
    uint8_t bytes[4];
} TM_IVE_HYS_EDGE_CTRL_T;

/* Canny edges. */
typedef struct TM_IVE_CANNY_EDGE_CTRL_T {
    uint8_t bytes[1];
} TM_IVE_CANNY_EDGE_CTRL_T;

/* Connected-component labelling. */
typedef struct TM_IVE_CCL_CTRL_T {
    uint8_t bytes[4];
} TM_IVE_CCL_CTRL_T;

/* Erosion: its 5x5 mask. */
typedef struct TM_IVE_ERODE_CTRL_T {
    uint8_t bytes[25];
} TM_IVE_ERODE_CTRL_T;

/* Dilation: its 5x5 mask. */
typedef struct TM_IVE_DILATE_CTRL_T {
    uint8_t bytes[25];
} TM_IVE_DILATE_CTRL_T;

/* A filter: its mask and norm. */
typedef struct TM_IVE_FILTER_CTRL_T {
    uint8_t bytes[100];
} TM_IVE_FILTER_CTRL_T;

/* Histogram equalisation. */
typedef struct TM_IVE_EQUALIZE_HIST_CTRL_T {
    uint8_t bytes[4];
} TM_IVE_EQUALIZE_HIST_CTRL_T;

/* Integral image. */
typedef struct TM_IVE_INTEG_CTRL_T {
    uint8_t bytes[4];
} TM_IVE_INTEG_CTRL_T;

/* Sobel: its mask and output. */
typedef struct TM_IVE_SOBEL_CTRL_T {
    uint8_t bytes[100];
} TM_IVE_SOBEL_CTRL_T;

/* Background model. */
typedef struct TM_IVE_GMM_CTRL_T {
    uint8_t bytes[16];
} TM_IVE_GMM_CTRL_T;

/* Background model, second form. */
typedef struct TM_IVE_GMM2_CTRL_T {
    uint8_t bytes[20];
} TM_IVE_GMM2_CTRL_T;

/* Threshold. */
typedef struct TM_IVE_THRESH_CTRL_T {
    uint8_t bytes[12];
} TM_IVE_THRESH_CTRL_T;

/* Memory move. */
typedef struct TM_IVE_DMA_CTRL_T {
    uint8_t bytes[24];
} TM_IVE_DMA_CTRL_T;

/* ---- crops and resizes */

/* One crop box. */
typedef struct TM_IVE_CROP_BOX_T {
    uint8_t bytes[8];
} TM_IVE_CROP_BOX_T;

/* Crop control of CropImage, CropResize2 and CropResize2ForSplitYUV:
 * box_count boxes, and as many destination images. */
typedef struct TM_IVE_CROP_IMAGE_CTRL_T {
    uint16_t box_count;
} TM_IVE_CROP_IMAGE_CTRL_T;

/* Crop control of CropResize and CropResizeForSplitYUV: box_count boxes, and
 * as many destination images, with the resize settings. */
typedef struct TM_IVE_CROP_RESIZE_CTRL_T {
    uint16_t box_count;
    uint8_t reserved[14];
} TM_IVE_CROP_RESIZE_CTRL_T;

/* ---- matrix multiplication */

/* One matrix of a multiplication: where it lies on the card (in the leading
 * bytes) and its shape, dims dimensions of 4 bytes each in the caller's array
 * at shape. */
typedef struct TM_IVE_MAU_MATRIX_T {
    uint8_t bytes[16];
    uint32_t* shape;
    uint8_t dims;
    uint8_t reserved[7];
} TM_IVE_MAU_MATRIX_T;

/* The two operands. */
typedef struct TM_IVE_MAU_MATMUL_INPUT_T {
    TM_IVE_MAU_MATRIX_T first;
    TM_IVE_MAU_MATRIX_T second;
} TM_IVE_MAU_MATMUL_INPUT_T;

/* The product and its top-N result; the card writes their shapes into the
 * caller's arrays, which hold dims entries each as the caller set them. */
typedef struct TM_IVE_MAU_MATMUL_OUTPUT_T {
    TM_IVE_MAU_MATRIX_T mulres;
    TM_IVE_MAU_MATRIX_T topnres;
} TM_IVE_MAU_MATMUL_OUTPUT_T;

/* Matrix multiplication control. */
typedef struct TM_IVE_MAU_MATMUL_CTRL_T {
    uint8_t bytes[24];
} TM_IVE_MAU_MATMUL_CTRL_T;

/* Control of a matrix multiplication on the NPU (not available on this host). */
typedef struct TM_IVE_NPU_MATMUL_CTRL_T {
    uint8_t bytes[16];
} TM_IVE_NPU_MATMUL_CTRL_T;

#ifdef __cplusplus
}
#endif

TM_LAYOUT(sizeof(TM_IVE_HANDLE) == 4 && sizeof(TM_IVE_ENGINE_E) == 4);
TM_LAYOUT(sizeof(TM_IVE_NPU_MATMUL_HANDLE) == 8);
TM_LAYOUT(sizeof(TM_IVE_SRC_IMAGE_T) == 72);
TM_LAYOUT(sizeof(TM_IVE_DST_IMAGE_T) == 72);
TM_LAYOUT(sizeof(TM_IVE_SRC_DATA_T) == 32);
TM_LAYOUT(sizeof(TM_IVE_DST_DATA_T) == 32);
TM_LAYOUT(sizeof(TM_IVE_MEM_INFO_T) == 24);
TM_LAYOUT(sizeof(TM_IVE_DST_MEM_INFO_T) == 24);
TM_LAYOUT(sizeof(TM_IVE_16BIT_TO_8BIT_CTRL_T) == 8);
TM_LAYOUT(sizeof(TM_IVE_ADD_CTRL_T) == 2);
TM_LAYOUT(sizeof(TM_IVE_SUB_CTRL_T) == 4);
TM_LAYOUT(sizeof(TM_IVE_MSE_CTRL_T) == 2);
TM_LAYOUT(sizeof(TM_IVE_HYS_EDGE_CTRL_T) == 4);
TM_LAYOUT(sizeof(TM_IVE_CANNY_EDGE_CTRL_T) == 1);
TM_LAYOUT(sizeof(TM_IVE_CCL_CTRL_T) == 4);
TM_LAYOUT(sizeof(TM_IVE_ERODE_CTRL_T) == 25);
TM_LAYOUT(sizeof(TM_IVE_DILATE_CTRL_T) == 25);
TM_LAYOUT(sizeof(TM_IVE_FILTER_CTRL_T) == 100);
TM_LAYOUT(sizeof(TM_IVE_EQUALIZE_HIST_CTRL_T) == 4);
TM_LAYOUT(sizeof(TM_IVE_INTEG_CTRL_T) == 4);
TM_LAYOUT(sizeof(TM_IVE_SOBEL_CTRL_T) == 100);
TM_LAYOUT(sizeof(TM_IVE_GMM_CTRL_T) == 16);
TM_LAYOUT(sizeof(TM_IVE_GMM2_CTRL_T) == 20);
TM_LAYOUT(sizeof(TM_IVE_THRESH_CTRL_T) == 12);
TM_LAYOUT(sizeof(TM_IVE_DMA_CTRL_T) == 24);
TM_LAYOUT(sizeof(TM_IVE_CROP_BOX_T) == 8);
TM_LAYOUT(sizeof(TM_IVE_CROP_IMAGE_CTRL_T) == 2 &&
          offsetof(TM_IVE_CROP_IMAGE_CTRL_T, box_count) == 0);
TM_LAYOUT(sizeof(TM_IVE_CROP_RESIZE_CTRL_T) == 16 &&
          offsetof(TM_IVE_CROP_RESIZE_CTRL_T, box_count) == 0);
TM_LAYOUT(sizeof(TM_IVE_MAU_MATRIX_T) == 32 && offsetof(TM_IVE_MAU_MATRIX_T, shape) == 16 &&
          offsetof(TM_IVE_MAU_MATRIX_T, dims) == 24);
TM_LAYOUT(sizeof(TM_IVE_MAU_MATMUL_INPUT_T) == 64 &&
          offsetof(TM_IVE_MAU_MATMUL_INPUT_T, second) == 32);
TM_LAYOUT(sizeof(TM_IVE_MAU_MATMUL_OUTPUT_T) == 64 &&
          offsetof(TM_IVE_MAU_MATMUL_OUTPUT_T, topnres) == 32);
TM_LAYOUT(sizeof(TM_IVE_MAU_MATMUL_CTRL_T) == 24);
TM_LAYOUT(sizeof(TM_IVE_NPU_MATMUL_CTRL_T) == 16);

#endif /* TIRM_NATIVE_TM_IVE_H */
