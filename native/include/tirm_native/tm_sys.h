#ifndef TIRM_NATIVE_TM_SYS_H
#define TIRM_NATIVE_TM_SYS_H

/* The chip's system module structures: module addresses and links, card
 * memory information and block pools. They travel whole as raw bytes; the
 * host reads and writes none of their fields except where a comment says so,
 * and leaves the rest to the card (reserved bytes). Every size is fixed
 * (little-endian, 64-bit pointers) and checked below. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The address of a media module on the card. */
typedef struct TM_MOD_INFO_T {
    int32_t mod_id;
    int32_t grp_id;
    int32_t chn_id;
} TM_MOD_INFO_T;

/* The modules a source is linked to: count entries of dests are valid. */
#define TM_LINK_DEST_MAX 6
typedef struct TM_LINK_DEST_T {
    uint32_t count;
    TM_MOD_INFO_T dests[TM_LINK_DEST_MAX];
} TM_LINK_DEST_T;

/* The length of a partition name of card memory, its terminating zero
 * included: the name field of a partition record, and the capacity of the name
 * buffer that TIRM_SYS_MemGetConfig writes (a longer name is cut to
 * TM_CMM_PARTITION_NAME_LEN - 1 characters and terminated). */
#define TM_CMM_PARTITION_NAME_LEN 32
#define TM_CMM_PARTITION_MAX 16

/* One partition of card memory. */
typedef struct TM_CMM_PARTITION_T {
    uint8_t reserved[16];
    char name[TM_CMM_PARTITION_NAME_LEN];
} TM_CMM_PARTITION_T;

/* The partitions of card memory. */
typedef struct TM_CMM_PARTITION_INFO_T {
    uint8_t reserved[8];
    TM_CMM_PARTITION_T partitions[TM_CMM_PARTITION_MAX];
} TM_CMM_PARTITION_INFO_T;

/* The use of card memory. */
typedef struct TM_CMM_STATUS_T {
    uint8_t reserved[792];
} TM_CMM_STATUS_T;

/* Block pools: a pool id, and a block handle of a pool. */
typedef uint32_t TM_POOL_ID_T;
typedef uint32_t TM_BLOCK_ID_T;

/* The floor plan of the card's common pools. */
typedef struct TM_POOL_FLOORPLAN_T {
    uint8_t reserved[6144];
} TM_POOL_FLOORPLAN_T;

/* The configuration of one pool. */
typedef struct TM_POOL_CONFIG_T {
    uint8_t reserved[96];
} TM_POOL_CONFIG_T;

/* An event handler of a module (the host does not carry one to the card). */
typedef int32_t (*TM_SYS_EVENT_CB_T)(int32_t mod_id, int32_t event, void* user_data);

TM_LAYOUT(sizeof(TM_MOD_INFO_T) == 12);
TM_LAYOUT(offsetof(TM_MOD_INFO_T, grp_id) == 4 && offsetof(TM_MOD_INFO_T, chn_id) == 8);
TM_LAYOUT(sizeof(TM_LINK_DEST_T) == 76 && offsetof(TM_LINK_DEST_T, dests) == 4);
TM_LAYOUT(sizeof(TM_CMM_PARTITION_T) == 48);
TM_LAYOUT(sizeof(TM_CMM_PARTITION_INFO_T) == 776);
TM_LAYOUT(sizeof(TM_CMM_STATUS_T) == 792);
TM_LAYOUT(sizeof(TM_POOL_ID_T) == 4 && sizeof(TM_BLOCK_ID_T) == 4);
TM_LAYOUT(sizeof(TM_POOL_FLOORPLAN_T) == 6144);
TM_LAYOUT(sizeof(TM_POOL_CONFIG_T) == 96);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_SYS_H */
