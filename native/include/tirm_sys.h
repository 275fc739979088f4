#ifndef TIRM_SYS_H
#define TIRM_SYS_H

/* The system module of the card of the calling thread's current context: card
 * memory, links between media modules, time stamps, the chip type, the card's
 * log settings and block pools. Every function that needs the card is one call
 * to it and waits for its answer without a limit.
 *
 * Virtual addresses are addresses in the card's address space, carried in
 * pointers: the host never reads through them and hands the card's values back
 * unchanged.
 *
 * Status: the card's return code, or 0x81300002 for a null pointer argument
 * (nothing is sent), 0x81300004 for a function this host does not support,
 * 0x81300007 when the host runs out of memory, 0x81300008 when the request
 * cannot be packed, 0x81300009 when the answer lacks what the function reads,
 * or the status of the runtime's call path. Outputs are written whatever the
 * card's return code is; the virtual-address outputs only when the whole answer
 * was read. Functions that return a value give their sentinel on any failure. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sentinels of the pool functions that return an id or a handle. */
#define TIRM_POOL_INVALID_ID ((TM_POOL_ID_T)0xFFFFFFFFu)
#define TIRM_POOL_INVALID_BLOCK ((TM_BLOCK_ID_T)0)

/* 0 at once; nothing is sent. One function under two names. */
TIRM_EXPORT int32_t TIRM_SYS_Init(void);
TIRM_EXPORT int32_t TIRM_SYS_Deinit(void);

/* Card memory. vir may be null in TIRM_SYS_MemAlloc (the card is told so by
 * the value 0); token names the allocation and may be null. */
TIRM_EXPORT int32_t TIRM_SYS_MemAlloc(uint64_t* phy, void** vir, uint32_t size, uint32_t align,
                                      const char* token);
TIRM_EXPORT int32_t TIRM_SYS_MemAllocCached(uint64_t* phy, void** vir, uint32_t size,
                                            uint32_t align, const char* token);
TIRM_EXPORT int32_t TIRM_SYS_MemFree(uint64_t phy, void* vir);

/* The card's virtual address of a mapping; null on failure. */
TIRM_EXPORT void* TIRM_SYS_Mmap(uint64_t phy, uint32_t size);
TIRM_EXPORT void* TIRM_SYS_MmapCache(uint64_t phy, uint32_t size);
TIRM_EXPORT void* TIRM_SYS_MmapFast(uint64_t phy, uint32_t size);
TIRM_EXPORT void* TIRM_SYS_MmapCacheFast(uint64_t phy, uint32_t size);
TIRM_EXPORT int32_t TIRM_SYS_Munmap(void* vir, uint32_t size);
TIRM_EXPORT int32_t TIRM_SYS_MflushCache(uint64_t phy, void* vir, uint32_t size);
TIRM_EXPORT int32_t TIRM_SYS_MinvalidateCache(uint64_t phy, void* vir, uint32_t size);

TIRM_EXPORT int32_t TIRM_SYS_MemGetBlockInfoByPhy(uint64_t phy, uint32_t* mem_type, void** vir,
                                                  uint32_t* blk_size);
TIRM_EXPORT int32_t TIRM_SYS_MemGetBlockInfoByVirt(const void* vir, uint64_t* phy,
                                                   uint32_t* mem_type);
TIRM_EXPORT int32_t TIRM_SYS_MemGetPartitionInfo(TM_CMM_PARTITION_INFO_T* info);
/* The partition a module allocates from. name: in MemGetConfig a buffer of
 * TM_CMM_PARTITION_NAME_LEN bytes, which receives the name zero-terminated
 * (cut to fit). */
TIRM_EXPORT int32_t TIRM_SYS_MemSetConfig(const TM_MOD_INFO_T* mod, const char* name);
TIRM_EXPORT int32_t TIRM_SYS_MemGetConfig(const TM_MOD_INFO_T* mod, char* name);
TIRM_EXPORT int32_t TIRM_SYS_MemQueryStatus(TM_CMM_STATUS_T* status);

/* Links between media modules. */
TIRM_EXPORT int32_t TIRM_SYS_Link(const TM_MOD_INFO_T* src, const TM_MOD_INFO_T* dst);
TIRM_EXPORT int32_t TIRM_SYS_UnLink(const TM_MOD_INFO_T* src, const TM_MOD_INFO_T* dst);
TIRM_EXPORT int32_t TIRM_SYS_GetLinkByDest(const TM_MOD_INFO_T* dst, TM_MOD_INFO_T* src);
TIRM_EXPORT int32_t TIRM_SYS_GetLinkBySrc(const TM_MOD_INFO_T* src, TM_LINK_DEST_T* dests);

/* The card's time stamps, in microseconds. */
TIRM_EXPORT int32_t TIRM_SYS_GetCurPTS(uint64_t* u64CurPTS);
TIRM_EXPORT int32_t TIRM_SYS_InitPTSBase(uint64_t u64PTSBase);
TIRM_EXPORT int32_t TIRM_SYS_SyncPTS(uint64_t u64PTSBase);

/* The card's chip type; 0 on failure. */
TIRM_EXPORT int32_t TIRM_SYS_GetChipType(void);
TIRM_EXPORT int32_t TIRM_SYS_SetLogLevel(int32_t level);
TIRM_EXPORT int32_t TIRM_SYS_SetLogTarget(int32_t target);

/* Not supported on this host: 0x81300004, nothing is sent. */
TIRM_EXPORT int32_t TIRM_SYS_EnableTimestamp(int32_t enable);
TIRM_EXPORT int32_t TIRM_SYS_Sleep(void);
TIRM_EXPORT int32_t TIRM_SYS_WakeLock(int32_t mod_id);
TIRM_EXPORT int32_t TIRM_SYS_WakeUnlock(int32_t mod_id);
TIRM_EXPORT int32_t TIRM_SYS_RegisterEventCb(int32_t mod_id, TM_SYS_EVENT_CB_T callback,
                                             void* user_data);
TIRM_EXPORT int32_t TIRM_SYS_UnregisterEventCb(int32_t mod_id);

/* Block pools. TIRM_POOL_Init starts them, creating the common pools of the
 * floor plan that TIRM_POOL_SetConfig set (none without one); every other pool
 * function needs it first. Before TIRM_POOL_Init, and after TIRM_POOL_Exit,
 * which destroys every pool, there is no pool: TIRM_POOL_CreatePool gives
 * TIRM_POOL_INVALID_ID, the others find no pool or block (the card's -2, or
 * their sentinel) and TIRM_POOL_Exit is refused (-1). The floor plan is set
 * only while the pools are not started. */
TIRM_EXPORT int32_t TIRM_POOL_SetConfig(const TM_POOL_FLOORPLAN_T* plan);
TIRM_EXPORT int32_t TIRM_POOL_GetConfig(TM_POOL_FLOORPLAN_T* plan);
TIRM_EXPORT int32_t TIRM_POOL_Init(void);
TIRM_EXPORT int32_t TIRM_POOL_Exit(void);
/* TIRM_POOL_INVALID_ID on failure (a null config included, which is not logged). */
TIRM_EXPORT TM_POOL_ID_T TIRM_POOL_CreatePool(const TM_POOL_CONFIG_T* config);
TIRM_EXPORT int32_t TIRM_POOL_DestroyPool(TM_POOL_ID_T pool);
/* A block of blk_size bytes of the pool (partition may be null);
 * TIRM_POOL_INVALID_BLOCK on failure. */
TIRM_EXPORT TM_BLOCK_ID_T TIRM_POOL_GetBlock(TM_POOL_ID_T pool, uint64_t blk_size,
                                             const char* partition);
TIRM_EXPORT int32_t TIRM_POOL_ReleaseBlock(TM_BLOCK_ID_T block);
/* The conversions give TIRM_POOL_INVALID_BLOCK, TIRM_POOL_INVALID_ID, 0 or
 * null on failure. */
TIRM_EXPORT TM_BLOCK_ID_T TIRM_POOL_PhysAddr2Handle(uint64_t phy);
TIRM_EXPORT uint64_t TIRM_POOL_Handle2PhysAddr(TM_BLOCK_ID_T block);
TIRM_EXPORT uint64_t TIRM_POOL_Handle2MetaPhysAddr(TM_BLOCK_ID_T block);
TIRM_EXPORT TM_POOL_ID_T TIRM_POOL_Handle2PoolId(TM_BLOCK_ID_T block);
TIRM_EXPORT uint64_t TIRM_POOL_Handle2BlkSize(TM_BLOCK_ID_T block);
TIRM_EXPORT int32_t TIRM_POOL_MmapPool(TM_POOL_ID_T pool);
TIRM_EXPORT int32_t TIRM_POOL_MunmapPool(TM_POOL_ID_T pool);
TIRM_EXPORT void* TIRM_POOL_GetBlockVirAddr(TM_BLOCK_ID_T block);
TIRM_EXPORT void* TIRM_POOL_GetMetaVirAddr(TM_BLOCK_ID_T block);
TIRM_EXPORT int32_t TIRM_POOL_IncreaseRefCnt(TM_BLOCK_ID_T block);
TIRM_EXPORT int32_t TIRM_POOL_DecreaseRefCnt(TM_BLOCK_ID_T block);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_SYS_H */
