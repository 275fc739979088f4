#ifndef TIRM_NATIVE_TM_COMMON_H
#define TIRM_NATIVE_TM_COMMON_H

/* What the chip structure headers share: the 4-byte boolean of the chip's
 * interface and the check of a structure's layout. The structures travel to
 * the card as their bytes, so their sizes and the offsets of the fields that
 * the host reads are part of the wire format and are checked where they are
 * declared. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TM_LAYOUT(cond) static_assert(cond, #cond)
#else
#define TM_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The type under an enumeration of the chip's interface, a 4-byte field on
 * the wire: in C++ the field's unsigned 32 bits, so that every value a peer
 * sends is a value of the enumeration (C's enumerations are their integers
 * already). */
#ifdef __cplusplus
#define TM_ENUM_BASE : uint32_t
#else
#define TM_ENUM_BASE
#endif

/* A flag of the chip's interface: 0 false, anything else true; 4 bytes on the
 * wire. */
typedef int32_t TM_BOOL;

#ifdef __cplusplus
}
#endif

TM_LAYOUT(sizeof(TM_BOOL) == 4);

#endif /* TIRM_NATIVE_TM_COMMON_H */
