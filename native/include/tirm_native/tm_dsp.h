#ifndef TIRM_NATIVE_TM_DSP_H
#define TIRM_NATIVE_TM_DSP_H

/* The chip's DSP structures. They travel whole as raw bytes; the host reads
 * and writes none of their fields; the card reads and fills them. Every size
 * is fixed and checked below.
 *
 * The 32-bit values of the DSP functions, as the card reads them: the first
 * value of TIRM_DSP_PRC and of TIRM_DSP_Query is the core; the second of
 * TIRM_DSP_PRC is a time-out in milliseconds, which the card does not need as
 * it runs a message at once; the value of TIRM_DSP_LoadBin stays with the
 * image and is reported by TIRM_DSP_Query. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a core does for TIRM_DSP_PRC, on card memory at physical addresses. */
typedef enum TM_DSP_CMD_E {
    TM_DSP_CMD_SUM = 1,  /* result: the sum of the size bytes at src (each unsigned, mod 2^32) */
    TM_DSP_CMD_COPY = 2, /* copies size bytes from src to dst; result: 0 */
} TM_DSP_CMD_E;

/* A message to a DSP core. */
typedef struct TM_DSP_MESSAGE_T {
    uint32_t cmd; /* TM_DSP_CMD_E */
    uint32_t size;
    uint64_t src;
    uint64_t dst;
    uint8_t reserved[8];
} TM_DSP_MESSAGE_T;

/* The states of a core. */
typedef enum TM_DSP_CORE_STATE_E {
    TM_DSP_CORE_OFF = 0,
    TM_DSP_CORE_ON = 1,      /* powered, no image */
    TM_DSP_CORE_LOADED = 2,  /* an image loaded, not running */
    TM_DSP_CORE_RUNNING = 3, /* enabled: takes messages */
} TM_DSP_CORE_STATE_E;

/* What a DSP core answers a query with: its state, its image (the length, the
 * sum of its bytes as the card holds them, and the value it was loaded with),
 * the messages it has run since it was enabled, and the query's two further
 * values as the card received them. */
typedef struct TM_DSP_QUERY_RESULT_T {
    uint32_t state; /* TM_DSP_CORE_STATE_E */
    uint32_t image_size;
    uint32_t image_sum;
    int32_t image_value;
    uint32_t messages;
    int32_t values[2];
    uint8_t reserved[4];
} TM_DSP_QUERY_RESULT_T;

TM_LAYOUT(sizeof(TM_DSP_MESSAGE_T) == 32);
TM_LAYOUT(sizeof(TM_DSP_QUERY_RESULT_T) == 32 && offsetof(TM_DSP_QUERY_RESULT_T, values) == 20);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_DSP_H */
