#ifndef TIRM_NATIVE_TM_SYS_H
#define TIRM_NATIVE_TM_SYS_H

/* The chip's system module structures: module addresses and links, card
 * memory information and block pools. They travel whole as raw bytes; the
 * host reads and writes none of their fields except where a comment says so;
 * the card reads and fills them, and reserved bytes are 0. Every size is fixed
 * (little-endian, 64-bit pointers) and checked below. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The media modules that links join, by their module id. A decoder's
 * channels are only sources, an encoder's only destinations, and image
 * processing groups are both. */
typedef enum TM_MOD_ID_E {
    TM_ID_VENC = 7,
    TM_ID_IVPS = 13,
    TM_ID_VDEC = 17,
} TM_MOD_ID_E;

/* The address of a media module on the card. */
typedef struct TM_MOD_INFO_T {
    int32_t mod_id; /* TM_MOD_ID_E */
    int32_t grp_id;
    int32_t chn_id;
} TM_MOD_INFO_T;

/* The modules a source is linked to: count entries of dests are valid, in the
 * order they were linked. */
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

/* How a block of card memory is mapped: the memory type of the block queries. */
typedef enum TM_SYS_MEM_TYPE_E {
    TM_SYS_MEM_UNCACHED = 0,
    TM_SYS_MEM_CACHED = 1,
} TM_SYS_MEM_TYPE_E;

/* One partition of card memory. */
typedef struct TM_CMM_PARTITION_T {
    uint64_t phys_addr; /* its first physical address */
    uint64_t size;      /* bytes */
    char name[TM_CMM_PARTITION_NAME_LEN];
} TM_CMM_PARTITION_T;

/* The partitions of card memory: count entries of partitions are valid. */
typedef struct TM_CMM_PARTITION_INFO_T {
    uint32_t count;
    uint8_t reserved[4];
    TM_CMM_PARTITION_T partitions[TM_CMM_PARTITION_MAX];
} TM_CMM_PARTITION_INFO_T;

/* The use of one partition. */
typedef struct TM_CMM_PARTITION_USAGE_T {
    uint64_t size; /* bytes */
    uint64_t used; /* bytes held by blocks */
    char name[TM_CMM_PARTITION_NAME_LEN];
} TM_CMM_PARTITION_USAGE_T;

/* The use of card memory: the whole, then partition_count partitions. */
typedef struct TM_CMM_STATUS_T {
    uint64_t total_size;  /* bytes */
    uint64_t used_size;   /* bytes held by blocks */
    uint32_t block_count; /* blocks allocated */
    uint32_t partition_count;
    TM_CMM_PARTITION_USAGE_T partitions[TM_CMM_PARTITION_MAX];
} TM_CMM_STATUS_T;

/* The chip types of TIRM_SYS_GetChipType; 0 is its failure. */
typedef enum TM_CHIP_TYPE_E {
    TM_CHIP_TYPE_NONE = 0,
    TM_CHIP_TYPE_TM310A = 1,
    TM_CHIP_TYPE_TM310C = 2,
    TM_CHIP_TYPE_TM310N = 3,
} TM_CHIP_TYPE_E;

/* The card's log: levels (from the fewest lines to the most) and targets (a
 * set of bits; none turns the log off). */
typedef enum TM_LOG_LEVEL_E {
    TM_LOG_LEVEL_NONE = 0,
    TM_LOG_LEVEL_ERROR = 1,
    TM_LOG_LEVEL_WARN = 2,
    TM_LOG_LEVEL_INFO = 3,
    TM_LOG_LEVEL_DEBUG = 4,
} TM_LOG_LEVEL_E;
typedef enum TM_LOG_TARGET_E {
    TM_LOG_TARGET_BUFFER = 1,
    TM_LOG_TARGET_CONSOLE = 2,
    TM_LOG_TARGET_FILE = 4,
} TM_LOG_TARGET_E;

/* Block pools: a pool id, and a block handle of a pool. */
typedef uint32_t TM_POOL_ID_T;
typedef uint32_t TM_BLOCK_ID_T;

/* How TIRM_POOL_MmapPool maps a pool. */
typedef enum TM_POOL_CACHE_MODE_E {
    TM_POOL_CACHE_MODE_NONCACHE = 0,
    TM_POOL_CACHE_MODE_CACHED = 1,
} TM_POOL_CACHE_MODE_E;

/* The configuration of one pool: blk_cnt blocks of blk_size bytes, each with
 * meta_size bytes of meta data (0: none), in the named partition (empty: the
 * card's default partition). */
typedef struct TM_POOL_CONFIG_T {
    uint64_t meta_size;
    uint64_t blk_size;
    uint32_t blk_cnt;
    uint32_t cache_mode; /* TM_POOL_CACHE_MODE_E */
    uint8_t reserved0[8];
    char partition_name[TM_CMM_PARTITION_NAME_LEN];
    uint8_t reserved1[32];
} TM_POOL_CONFIG_T;

/* The floor plan of the card's common pools, which TIRM_POOL_Init creates: the
 * entries whose blk_cnt is not 0. */
#define TM_POOL_MAX_COMMON 64
typedef struct TM_POOL_FLOORPLAN_T {
    TM_POOL_CONFIG_T common_pool[TM_POOL_MAX_COMMON];
} TM_POOL_FLOORPLAN_T;

/* An event handler of a module (the host does not carry one to the card). */
typedef int32_t (*TM_SYS_EVENT_CB_T)(int32_t mod_id, int32_t event, void* user_data);

TM_LAYOUT(sizeof(TM_MOD_INFO_T) == 12);
TM_LAYOUT(offsetof(TM_MOD_INFO_T, grp_id) == 4 && offsetof(TM_MOD_INFO_T, chn_id) == 8);
TM_LAYOUT(sizeof(TM_LINK_DEST_T) == 76 && offsetof(TM_LINK_DEST_T, dests) == 4);
TM_LAYOUT(sizeof(TM_CMM_PARTITION_T) == 48 && offsetof(TM_CMM_PARTITION_T, name) == 16);
TM_LAYOUT(sizeof(TM_CMM_PARTITION_INFO_T) == 776 &&
          offsetof(TM_CMM_PARTITION_INFO_T, partitions) == 8);
TM_LAYOUT(sizeof(TM_CMM_PARTITION_USAGE_T) == 48);
TM_LAYOUT(sizeof(TM_CMM_STATUS_T) == 792 && offsetof(TM_CMM_STATUS_T, partitions) == 24);
TM_LAYOUT(sizeof(TM_POOL_ID_T) == 4 && sizeof(TM_BLOCK_ID_T) == 4);
TM_LAYOUT(sizeof(TM_POOL_FLOORPLAN_T) == 6144);
TM_LAYOUT(sizeof(TM_POOL_CONFIG_T) == 96 && offsetof(TM_POOL_CONFIG_T, partition_name) == 32);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_SYS_H */
