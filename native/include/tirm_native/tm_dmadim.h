#ifndef TIRM_NATIVE_TM_DMADIM_H
#define TIRM_NATIVE_TM_DMADIM_H

/* The chip's DMA structures. They travel whole as raw bytes; the host reads
 * only the fields named in the transfer record and leaves every other byte to
 * the card (reserved bytes). Every size and offset is fixed (little-endian,
 * 64-bit pointers) and checked below. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor of a transfer of modes 0, 4 and 5. */
typedef struct TM_DMADIM_DESC_1D_T {
    uint8_t reserved[24];
} TM_DMADIM_DESC_1D_T;

/* The descriptor of a transfer of every other mode, and of TIRM_DMA_MemCopyXD. */
typedef struct TM_DMADIM_DESC_XD_T {
    uint8_t reserved[56];
} TM_DMADIM_DESC_XD_T;

/* A completion handler; the host cannot carry one to the card. */
typedef void (*TM_DMADIM_CALLBACK_T)(void* arg);

/* One transfer of a DMA channel. It travels as the caller holds it, and the
 * descriptor that desc points to travels behind it: a TM_DMADIM_DESC_1D_T
 * when mode is 0, 4 or 5, else a TM_DMADIM_DESC_XD_T. callback must be null. */
typedef struct TM_DMADIM_TRANSFER_T {
    uint8_t reserved0[8];
    const void* desc;
    TM_DMADIM_CALLBACK_T callback;
    uint8_t reserved1[8];
    uint32_t mode;
    uint8_t reserved2[4];
} TM_DMADIM_TRANSFER_T;

/* The state of a channel's transfer when it is done. */
typedef struct TM_DMADIM_STATE_T {
    uint8_t reserved[12];
} TM_DMADIM_STATE_T;

TM_LAYOUT(sizeof(TM_DMADIM_DESC_1D_T) == 24);
TM_LAYOUT(sizeof(TM_DMADIM_DESC_XD_T) == 56);
TM_LAYOUT(sizeof(TM_DMADIM_TRANSFER_T) == 40);
TM_LAYOUT(offsetof(TM_DMADIM_TRANSFER_T, desc) == 8 &&
          offsetof(TM_DMADIM_TRANSFER_T, callback) == 16 &&
          offsetof(TM_DMADIM_TRANSFER_T, mode) == 32);
TM_LAYOUT(sizeof(TM_DMADIM_STATE_T) == 12);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_DMADIM_H */
