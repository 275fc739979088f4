#ifndef TIRM_NATIVE_TM_DMADIM_H
#define TIRM_NATIVE_TM_DMADIM_H

/* The chip's DMA structures. They travel whole as raw bytes; the host reads
 * only the fields named in the transfer record; the card reads the rest. Every size and offset is
 * fixed (little-endian, 64-bit pointers) and checked below. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a channel's transfer does, and the descriptor it takes: the 1D
 * descriptor for modes 0, 4 and 5, the XD descriptor for the others. Copies
 * and fills write the destination; checksums read the source and give the sum
 * of its bytes (each unsigned, modulo 2^32) in the transfer state. */
typedef enum TM_DMADIM_MODE_E {
    TM_DMADIM_MODE_COPY_1D = 0,
    TM_DMADIM_MODE_COPY_2D = 1,
    TM_DMADIM_MODE_COPY_3D = 2,
    TM_DMADIM_MODE_FILL_2D = 3,
    TM_DMADIM_MODE_FILL_1D = 4,
    TM_DMADIM_MODE_CHECKSUM_1D = 5,
    TM_DMADIM_MODE_CHECKSUM_2D = 6,
} TM_DMADIM_MODE_E;

/* A run of size bytes of card memory at physical addresses; value's low 8
 * bits are a fill's byte. */
typedef struct TM_DMADIM_DESC_1D_T {
    uint64_t src;
    uint64_t dst;
    uint32_t size;
    uint32_t value;
} TM_DMADIM_DESC_1D_T;

/* height lines of width bytes, depth times over (2D modes: one plane), lines
 * and planes the strides apart in source and destination; value as in the 1D
 * descriptor. */
typedef struct TM_DMADIM_DESC_XD_T {
    uint64_t src;
    uint64_t dst;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t src_stride;
    uint32_t src_plane_stride;
    uint32_t dst_stride;
    uint32_t dst_plane_stride;
    uint32_t value;
    uint8_t reserved[8];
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

/* The state of a channel's transfer when it is done: done is 1, result the
 * transfer's return code, checksum the sum of a checksum mode (else 0). */
typedef struct TM_DMADIM_STATE_T {
    uint32_t done;
    int32_t result;
    uint32_t checksum;
} TM_DMADIM_STATE_T;

TM_LAYOUT(sizeof(TM_DMADIM_DESC_1D_T) == 24);
TM_LAYOUT(sizeof(TM_DMADIM_DESC_XD_T) == 56 && offsetof(TM_DMADIM_DESC_XD_T, value) == 44);
TM_LAYOUT(sizeof(TM_DMADIM_TRANSFER_T) == 40);
TM_LAYOUT(offsetof(TM_DMADIM_TRANSFER_T, desc) == 8 &&
          offsetof(TM_DMADIM_TRANSFER_T, callback) == 16 &&
          offsetof(TM_DMADIM_TRANSFER_T, mode) == 32);
TM_LAYOUT(sizeof(TM_DMADIM_STATE_T) == 12);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_DMADIM_H */
