#ifndef TIRM_NATIVE_TM_VIDEO_H
#define TIRM_NATIVE_TM_VIDEO_H

/* The video frame structures that the image and video modules share. The host
 * carries them whole between the caller and the card and reads none of their
 * fields; what their bytes hold is the card's media interface. */

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One video frame: its geometry, format and card buffers. */
typedef struct TM_VIDEO_FRAME_T {
    uint8_t bytes[232];
} TM_VIDEO_FRAME_T;

/* A video frame with the card's bookkeeping around it. */
typedef struct TM_VIDEO_FRAME_INFO_T {
    uint8_t bytes[240];
} TM_VIDEO_FRAME_INFO_T;

#ifdef __cplusplus
}
#endif

TM_LAYOUT(sizeof(TM_VIDEO_FRAME_T) == 232);
TM_LAYOUT(sizeof(TM_VIDEO_FRAME_INFO_T) == 240);

#endif /* TIRM_NATIVE_TM_VIDEO_H */
