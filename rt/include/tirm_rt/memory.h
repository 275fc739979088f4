#ifndef TIRM_RT_MEMORY_H
#define TIRM_RT_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Card memory and copies. Card addresses are 64-bit values carried in pointers.
 * A waiting call runs on the default stream of the calling thread's current
 * context; a queued call (…Async) on the stream given, and is done on the card
 * once that stream is synchronised. One call covers less than 4 GiB: larger
 * sizes are refused with 0x80300503 (the host-to-host copy and
 * tirmrtMallocHost excepted). */

/* Copy kinds. Every other value is taken as a copy from card to card. */
typedef uint32_t tirmrtMemcpyKind;
enum {
    TIRM_MEMCPY_HOST_TO_HOST = 0,
    TIRM_MEMCPY_HOST_TO_DEVICE = 1,
    TIRM_MEMCPY_DEVICE_TO_HOST = 2,
    TIRM_MEMCPY_DEVICE_TO_DEVICE = 3,
    TIRM_MEMCPY_HOST_PHY_TO_DEVICE = 4,
    TIRM_MEMCPY_DEVICE_TO_HOST_PHY = 5,
};

/* Allocation policies of tirmrtMalloc and tirmrtMallocCached, as the card's
 * allocator names them. */
enum { TIRM_MEM_MALLOC_NORMAL_ONLY = 2 };

/* Allocates size bytes of card memory (cached: of cached card memory) with the
 * card's allocation policy; the card address in *address. 0x80300502 for a
 * null out pointer; the card's refusal is 0x8030050c and writes nothing. */
TIRM_EXPORT tirmrtStatus tirmrtMalloc(void** address, size_t size, uint32_t policy);
TIRM_EXPORT tirmrtStatus tirmrtMallocCached(void** address, size_t size, uint32_t policy);
/* Releases card memory allocated on the current context's card; 0x80300581 for
 * an address that card does not hold allocated (the card is not asked). */
TIRM_EXPORT tirmrtStatus tirmrtFree(void* address);
/* Host memory from the C library; 0x80300502 for a null out pointer,
 * 0x80300507 when no memory can be had. */
TIRM_EXPORT tirmrtStatus tirmrtMallocHost(void** address, size_t size);
TIRM_EXPORT tirmrtStatus tirmrtFreeHost(void* address);
/* Write back or drop the cache of a range of an allocation (0x80300581 for an
 * address not allocated on that card). */
TIRM_EXPORT tirmrtStatus tirmrtMemFlush(void* address, size_t size);
TIRM_EXPORT tirmrtStatus tirmrtMemInvalidate(void* address, size_t size);
/* Fills count bytes of card memory with value. */
TIRM_EXPORT tirmrtStatus tirmrtMemset(void* address, uint8_t value, size_t count);
TIRM_EXPORT tirmrtStatus tirmrtMemsetAsync(void* address, uint8_t value, size_t count,
                                           tirmrtStream stream);
/* Compares count bytes of two card ranges: the card's own result, 0 when equal.
 * The queued form returns 0 once the request is sent. */
TIRM_EXPORT tirmrtStatus tirmrtMemcmp(const void* first, const void* second, size_t count);
TIRM_EXPORT tirmrtStatus tirmrtMemcmpAsync(const void* first, const void* second, size_t count,
                                           tirmrtStream stream);
/* Copies count bytes. A waiting copy between host and card is done when the call
 * returns; a queued one reads or writes the host buffer until its stream is
 * synchronised, so the buffer must stay valid until then. The queued form
 * refuses TIRM_MEMCPY_HOST_TO_HOST with the plain value 4. */
TIRM_EXPORT tirmrtStatus tirmrtMemcpy(void* destination, const void* source, size_t count,
                                      tirmrtMemcpyKind kind);
TIRM_EXPORT tirmrtStatus tirmrtMemcpyAsync(void* destination, const void* source, size_t count,
                                           tirmrtMemcpyKind kind, tirmrtStream stream);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_MEMORY_H */
