#ifndef TIRM_NATIVE_TM_VIDEO_H
#define TIRM_NATIVE_TM_VIDEO_H

/* The chip's video frame structures, shared by the modules that take or give
 * pictures (the encoder, the decoder, the image processors). Every layout is
 * fixed (little-endian, 64-bit pointers); the sizes and offsets that the
 * libraries and the card rely on are checked below. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of a picture. Semi-planar 4:2:0 pictures have a luma plane of
 * height rows and a chroma plane of height / 2 rows, each row width bytes. */
typedef enum TM_IMG_FORMAT_E {
    TM_IMG_FORMAT_YUV400 = 0,   /* luma only */
    TM_IMG_FORMAT_YUV420SP = 1, /* NV12: luma, then interleaved U and V */
    TM_IMG_FORMAT_YVU420SP = 2, /* NV21: luma, then interleaved V and U */
} TM_IMG_FORMAT_E;

/* One picture in card memory: up to three planes, each at a card address with
 * its own stride (0: the width). */
typedef struct TM_VIDEO_FRAME_T {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enImgFormat; /* TM_IMG_FORMAT_E */
    uint32_t enCompressMode;
    uint32_t u32PicStride[3];
    uint32_t u32ExtStride[3];
    uint64_t u64PhyAddr[3];
    uint64_t u64VirAddr[3];
    uint64_t u64ExtPhyAddr[3];
    uint64_t u64ExtVirAddr[3];
    uint32_t u32BlkId[3];
    int16_t s16CropX;
    int16_t s16CropY;
    int16_t s16CropWidth;
    int16_t s16CropHeight;
    uint32_t u32TimeRef;
    uint64_t u64PTS;
    uint64_t u64SeqNum;
    uint64_t u64UserData[2];
    uint32_t u32FrameFlag;
    uint32_t u32FrameSize; /* bytes of all planes */
    uint8_t reserved[32];
} TM_VIDEO_FRAME_T;

/* A picture with the pool and module it comes from. */
typedef struct TM_VIDEO_FRAME_INFO_T {
    TM_VIDEO_FRAME_T stVFrame;
    uint32_t u32PoolId;
    uint32_t enModId;
} TM_VIDEO_FRAME_INFO_T;

#ifdef __cplusplus
#define TIRM_VIDEO_LAYOUT(cond) static_assert(cond, #cond)
#else
#define TIRM_VIDEO_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

TIRM_VIDEO_LAYOUT(sizeof(TM_IMG_FORMAT_E) == 4);
TIRM_VIDEO_LAYOUT(sizeof(TM_VIDEO_FRAME_T) == 232);
TIRM_VIDEO_LAYOUT(offsetof(TM_VIDEO_FRAME_T, u32Height) == 4 &&
                  offsetof(TM_VIDEO_FRAME_T, enImgFormat) == 8 &&
                  offsetof(TM_VIDEO_FRAME_T, u32PicStride) == 16 &&
                  offsetof(TM_VIDEO_FRAME_T, u64PhyAddr) == 40 &&
                  offsetof(TM_VIDEO_FRAME_T, u64VirAddr) == 64 &&
                  offsetof(TM_VIDEO_FRAME_T, u32BlkId) == 136 &&
                  offsetof(TM_VIDEO_FRAME_T, u64PTS) == 160 &&
                  offsetof(TM_VIDEO_FRAME_T, u64SeqNum) == 168 &&
                  offsetof(TM_VIDEO_FRAME_T, u32FrameFlag) == 192 &&
                  offsetof(TM_VIDEO_FRAME_T, u32FrameSize) == 196);
TIRM_VIDEO_LAYOUT(sizeof(TM_VIDEO_FRAME_INFO_T) == 240);
TIRM_VIDEO_LAYOUT(offsetof(TM_VIDEO_FRAME_INFO_T, u32PoolId) == 232 &&
                  offsetof(TM_VIDEO_FRAME_INFO_T, enModId) == 236);

#undef TIRM_VIDEO_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_VIDEO_H */
