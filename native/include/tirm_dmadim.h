#ifndef TIRM_DMADIM_H
#define TIRM_DMADIM_H

/* The DMA engines of the card of the calling thread's current context: DMA
 * channels and one-call copies, fills and checksums of card memory. Every
 * function is one call to the card; all but TIRM_DMADIM_Waitdone wait for its
 * answer without a limit. Addresses and sizes are the card's, passed on
 * unchanged.
 *
 * Status: the card's return code, or 0x81300602 for a null pointer argument
 * (nothing is sent), 0x81300604 for a transfer with a completion callback,
 * 0x81300607 when the host runs out of memory, 0x81300608 when the request
 * cannot be packed, 0x81300609 when the answer lacks what the function reads,
 * or the status of the runtime's call path (0x80300405 when the answer does not
 * come in time). Outputs are written whatever the card's return code is. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_dmadim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the DMA channel numbered arg (0 to 7 on the simulated card; the number
 * goes to the card unchanged) and returns a status, not a handle: the other
 * functions name the channel by that number. The simulated card answers -22
 * for a number outside 0 to 7 and -16 for a channel that is open already; the
 * functions on a channel that is not open answer -9. */
TIRM_EXPORT int32_t TIRM_DMADIM_Open(int32_t arg);
/* Sends the transfer record and the descriptor it points to (which must not be
 * null); a record with a callback is refused. */
TIRM_EXPORT int32_t TIRM_DMADIM_Cfg(int32_t channel, const TM_DMADIM_TRANSFER_T* transfer);
TIRM_EXPORT int32_t TIRM_DMADIM_Start(int32_t channel, int32_t arg);
/* The card waits up to timeout_ms (negative: without limit); the host waits
 * 3000 ms longer for its answer. */
TIRM_EXPORT int32_t TIRM_DMADIM_Waitdone(int32_t channel, TM_DMADIM_STATE_T* state,
                                         int32_t timeout_ms);
TIRM_EXPORT int32_t TIRM_DMADIM_Close(int32_t channel);

TIRM_EXPORT int32_t TIRM_DMA_MemCopy(uint64_t dst, uint64_t src, uint64_t size);
/* Fills with the low 8 bits of value. */
TIRM_EXPORT int32_t TIRM_DMA_MemSet(uint64_t dst, int32_t value, uint64_t size);
TIRM_EXPORT int32_t TIRM_DMA_MemCopyXD(TM_DMADIM_DESC_XD_T desc, int32_t mode);
TIRM_EXPORT int32_t TIRM_DMA_CheckSum(uint32_t* sum, uint64_t src, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_DMADIM_H */
