#ifndef TIRM_NATIVE_TM_CODEC_H
#define TIRM_NATIVE_TM_CODEC_H

/* What the video encoder and decoder share beyond the frames: the kinds of bit
 * stream they write and read, and the video usability information of a stream. */

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TM_PAYLOAD_TYPE_E TM_ENUM_BASE {
    TM_PT_H264 = 0,
    TM_PT_H265 = 1,
    TM_PT_JPEG = 2,
    TM_PT_MJPEG = 3,
} TM_PAYLOAD_TYPE_E;

typedef struct TM_VUI_PARAM_T {
    uint32_t bTimingInfoPresent;
    uint32_t u32NumUnitsInTick;
    uint32_t u32TimeScale;
    uint32_t bVideoSignalTypePresent;
    uint32_t u32VideoFormat;
    uint32_t bFullRange;
    uint32_t u32ColourPrimaries;
    uint32_t u32TransferCharacteristics;
    uint32_t u32MatrixCoefficients;
} TM_VUI_PARAM_T;

TM_LAYOUT(sizeof(TM_PAYLOAD_TYPE_E) == 4);
TM_LAYOUT(sizeof(TM_VUI_PARAM_T) == 36);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_CODEC_H */
