#ifndef TIRM_NATIVE_TM_DSP_H
#define TIRM_NATIVE_TM_DSP_H

/* The chip's DSP structures. They travel whole as raw bytes; the host reads
 * and writes none of their fields. Every size is fixed and checked below. */

#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message to a DSP core. */
typedef struct TM_DSP_MESSAGE_T {
    uint8_t reserved[32];
} TM_DSP_MESSAGE_T;

/* What a DSP core answers a query with. */
typedef struct TM_DSP_QUERY_RESULT_T {
    uint8_t reserved[32];
} TM_DSP_QUERY_RESULT_T;

TM_LAYOUT(sizeof(TM_DSP_MESSAGE_T) == 32);
TM_LAYOUT(sizeof(TM_DSP_QUERY_RESULT_T) == 32);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_DSP_H */
