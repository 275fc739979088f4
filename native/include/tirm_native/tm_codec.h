#ifndef TIRM_NATIVE_TM_CODEC_H
#define TIRM_NATIVE_TM_CODEC_H

/* What the video encoder and decoder share beyond the frames: the kinds of bit
 * stream they write and read. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TM_PAYLOAD_TYPE_E {
    TM_PT_H264 = 0,
    TM_PT_H265 = 1,
    TM_PT_JPEG = 2,
    TM_PT_MJPEG = 3,
} TM_PAYLOAD_TYPE_E;

#ifdef __cplusplus
static_assert(sizeof(TM_PAYLOAD_TYPE_E) == 4, "a payload type travels as 4 bytes");
#else
_Static_assert(sizeof(TM_PAYLOAD_TYPE_E) == 4, "a payload type travels as 4 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_CODEC_H */
