#ifndef TIRM_DSP_H
#define TIRM_DSP_H

/* The DSP cores of the card of the calling thread's current context. Every
 * function is one call to the card and waits for its answer without a limit.
 * The 32-bit values are passed to the card unchanged.
 *
 * Status: the card's return code, or 0x81300702 for a null pointer argument
 * (nothing is sent), 0x81340701 when a DSP image cannot be read whole (missing,
 * not a plain file, empty or read short), 0x81300707 when host or card memory
 * for the image cannot be had, 0x81300708 when the request cannot be packed,
 * 0x81300709 when the answer lacks what the function reads, the status of a
 * failed copy of the image to the card, or the status of the runtime's call
 * path. Outputs are written whatever the card's return code is. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

TIRM_EXPORT int32_t TIRM_DSP_PowerOn(int32_t core);
TIRM_EXPORT int32_t TIRM_DSP_PowerOff(int32_t core);
/* Reads the image file at path whole, places it in card memory allocated for
 * the call and asks the card to load it into the core; the card memory is
 * freed again when the call returns. */
TIRM_EXPORT int32_t TIRM_DSP_LoadBin(int32_t core, const char* path, int32_t value);
TIRM_EXPORT int32_t TIRM_DSP_EnableCore(int32_t core);
TIRM_EXPORT int32_t TIRM_DSP_DisableCore(int32_t core);
TIRM_EXPORT int32_t TIRM_DSP_PRC(int32_t* result, const TM_DSP_MESSAGE_T* message, int32_t value1,
                                 int32_t value2);
TIRM_EXPORT int32_t TIRM_DSP_Query(int32_t value1, int32_t value2, TM_DSP_QUERY_RESULT_T* result,
                                   int32_t value3);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_DSP_H */
