// The C interface of the system module library: each function is its row,
// one call of native module 0 (sys.h); no exception leaves a function.

#include "sys.h"
#include "tirm_sys.h"

namespace {

using API = tirm::pkg::native::SYS_API;
using tirm::proxy::address_of;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;
using tirm::proxy::when_read;
using tirm::sys::sys;

}  // namespace

extern "C" {

// Nothing is sent to the card, so this succeeds without one; export_list.h names it among the
// exports answered on the host.
int32_t TIRM_SYS_Init(void) {
    return 0;
}
// Both names are one function at one address, so a change to the body of TIRM_SYS_Init changes
// this export too. The alias needs its target defined in this same file under its plain C name.
int32_t TIRM_SYS_Deinit(void) __attribute__((alias("TIRM_SYS_Init")));

// Only phy is required: a null vir is passed on rather than refused, which is why it is missing
// from nonnull. token has no null check here either.
int32_t TIRM_SYS_MemAlloc(uint64_t* phy, void** vir, uint32_t size, uint32_t align,
                          const char* token) {
    // The card learns whether the caller takes the virtual address.
    return sys::run(TIRM_SITE, API::TM_SYS_MemAlloc, in(address_of(vir), size, align, token),
                    out(phy, when_read(vir)), nonnull(phy));
}

// Unlike TIRM_SYS_MemAlloc, both results are required here, so there is no choice to tell the card
// and vir is not among the inputs. Adding it would shift the parameters after it by one.
int32_t TIRM_SYS_MemAllocCached(uint64_t* phy, void** vir, uint32_t size, uint32_t align,
                                const char* token) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemAllocCached, in(size, align, token),
                    out(phy, when_read(vir)),
                    nonnull({
                        phy,
                        vir,
                    }));
}

int32_t TIRM_SYS_MemFree(uint64_t phy, void* vir) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemFree, in(phy, address_of(vir)));
}

// There is no return code to hand back: a failed call gives nullptr, so the caller must test the
// pointer before using it. The three variants below differ from this one only in the command they
// send.
void* TIRM_SYS_Mmap(uint64_t phy, uint32_t size) {
    return sys::value<void*>(TIRM_SITE, API::TM_SYS_Mmap, nullptr, in(phy, size));
}

void* TIRM_SYS_MmapCache(uint64_t phy, uint32_t size) {
    return sys::value<void*>(TIRM_SITE, API::TM_SYS_MmapCache, nullptr, in(phy, size));
}

void* TIRM_SYS_MmapFast(uint64_t phy, uint32_t size) {
    return sys::value<void*>(TIRM_SITE, API::TM_SYS_MmapFast, nullptr, in(phy, size));
}

void* TIRM_SYS_MmapCacheFast(uint64_t phy, uint32_t size) {
    return sys::value<void*>(TIRM_SITE, API::TM_SYS_MmapCacheFast, nullptr, in(phy, size));
}

// The empty out() holds the place of the results, since the null check is the argument after it.
// size is sent as given, zero included.
int32_t TIRM_SYS_Munmap(void* vir, uint32_t size) {
    return sys::run(TIRM_SITE, API::TM_SYS_Munmap, in(address_of(vir), size), out(), nonnull(vir));
}

int32_t TIRM_SYS_MflushCache(uint64_t phy, void* vir, uint32_t size) {
    return sys::run(TIRM_SITE, API::TM_SYS_MflushCache, in(phy, address_of(vir), size), out(),
                    nonnull(vir));
}

int32_t TIRM_SYS_MinvalidateCache(uint64_t phy, void* vir, uint32_t size) {
    return sys::run(TIRM_SITE, API::TM_SYS_MinvalidateCache, in(phy, address_of(vir), size), out(),
                    nonnull(vir));
}

// A caller that needs only one of the three results must still pass room for all of them, because
// each pointer is in the null check.
int32_t TIRM_SYS_MemGetBlockInfoByPhy(uint64_t phy, uint32_t* mem_type, void** vir,
                                      uint32_t* blk_size) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemGetBlockInfoByPhy, in(phy),
                    out(mem_type, when_read(vir), blk_size),
                    nonnull({
                        mem_type,
                        vir,
                        blk_size,
                    }));
}

int32_t TIRM_SYS_MemGetBlockInfoByVirt(const void* vir, uint64_t* phy, uint32_t* mem_type) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemGetBlockInfoByVirt, in(address_of(vir)),
                    out(phy, mem_type),
                    nonnull({
                        vir,
                        phy,
                        mem_type,
                    }));
}

int32_t TIRM_SYS_MemGetPartitionInfo(TM_CMM_PARTITION_INFO_T* info) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemGetPartitionInfo, in(), out(info), nonnull(info));
}

// name is an input here and is checked for null, unlike the token of the allocations, which is
// passed on unchecked.
int32_t TIRM_SYS_MemSetConfig(const TM_MOD_INFO_T* mod, const char* name) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemSetConfig, in(mod, name), out(),
                    nonnull({
                        mod,
                        name,
                    }));
}

// The name comes back with a length that the card decides and must be cut to the caller's buffer,
// so this goes through a function of its own instead of run. keep_name writes to name without a
// test, so both pointers have to be in the check that goes before the lambda.
int32_t TIRM_SYS_MemGetConfig(const TM_MOD_INFO_T* mod, char* name) {
    return sys::checked(TIRM_SITE,
                        nonnull({
                            mod,
                            name,
                        }),
                        [&] { return tirm::sys::TM_SYS_MemGetConfig(mod, name); });
}

int32_t TIRM_SYS_MemQueryStatus(TM_CMM_STATUS_T* status) {
    return sys::run(TIRM_SITE, API::TM_SYS_MemQueryStatus, in(), out(status), nonnull(status));
}

int32_t TIRM_SYS_Link(const TM_MOD_INFO_T* src, const TM_MOD_INFO_T* dst) {
    return sys::run(TIRM_SITE, API::TM_SYS_Link, in(src, dst), out(),
                    nonnull({
                        src,
                        dst,
                    }));
}

int32_t TIRM_SYS_UnLink(const TM_MOD_INFO_T* src, const TM_MOD_INFO_T* dst) {
    return sys::run(TIRM_SITE, API::TM_SYS_UnLink, in(src, dst), out(),
                    nonnull({
                        src,
                        dst,
                    }));
}

// One destination yields one source, a single TM_MOD_INFO_T, while the opposite lookup below fills
// a TM_LINK_DEST_T. In both, the key comes first and the result second.
int32_t TIRM_SYS_GetLinkByDest(const TM_MOD_INFO_T* dst, TM_MOD_INFO_T* src) {
    return sys::run(TIRM_SITE, API::TM_SYS_GetLinkByDest, in(dst), out(src),
                    nonnull({
                        dst,
                        src,
                    }));
}

int32_t TIRM_SYS_GetLinkBySrc(const TM_MOD_INFO_T* src, TM_LINK_DEST_T* dests) {
    return sys::run(TIRM_SITE, API::TM_SYS_GetLinkBySrc, in(src), out(dests),
                    nonnull({
                        src,
                        dests,
                    }));
}

int32_t TIRM_SYS_GetCurPTS(uint64_t* u64CurPTS) {
    return sys::run(TIRM_SITE, API::TM_SYS_GetCurPTS, in(), out(u64CurPTS), nonnull(u64CurPTS));
}

int32_t TIRM_SYS_InitPTSBase(uint64_t u64PTSBase) {
    return sys::run(TIRM_SITE, API::TM_SYS_InitPTSBase, in(u64PTSBase));
}

int32_t TIRM_SYS_SyncPTS(uint64_t u64PTSBase) {
    return sys::run(TIRM_SITE, API::TM_SYS_SyncPTS, in(u64PTSBase));
}

// 0 stands for a failed call, so a caller cannot tell a failure from a card that answers 0.
int32_t TIRM_SYS_GetChipType(void) {
    return sys::value<int32_t>(TIRM_SITE, API::TM_SYS_GetChipType, 0, in());
}

int32_t TIRM_SYS_SetLogLevel(int32_t level) {
    return sys::run(TIRM_SITE, API::TM_SYS_SetLogLevel, in(level));
}

int32_t TIRM_SYS_SetLogTarget(int32_t target) {
    return sys::run(TIRM_SITE, API::TM_SYS_SetLogTarget, in(target));
}

// The parameter has no name because the refusal does not depend on it. An export like this that
// starts to send a command needs a row in the tests and must leave k_answered_on_the_host, or
// expect_exports_send fails.
int32_t TIRM_SYS_EnableTimestamp(int32_t) {
    return sys::unsupported(TIRM_SITE);
}

int32_t TIRM_SYS_Sleep(void) {
    return sys::unsupported(TIRM_SITE);
}

int32_t TIRM_SYS_WakeLock(int32_t) {
    return sys::unsupported(TIRM_SITE);
}

int32_t TIRM_SYS_WakeUnlock(int32_t) {
    return sys::unsupported(TIRM_SITE);
}

// The callback and the pointer passed with it are dropped, not stored, so nothing registered here
// is ever called.
int32_t TIRM_SYS_RegisterEventCb(int32_t, TM_SYS_EVENT_CB_T, void*) {
    return sys::unsupported(TIRM_SITE);
}

int32_t TIRM_SYS_UnregisterEventCb(int32_t) {
    return sys::unsupported(TIRM_SITE);
}

// ---------------------------------------------------------------- block pools

int32_t TIRM_POOL_SetConfig(const TM_POOL_FLOORPLAN_T* plan) {
    return sys::run(TIRM_SITE, API::TM_POOL_SetConfig, in(plan), out(), nonnull(plan));
}

int32_t TIRM_POOL_GetConfig(TM_POOL_FLOORPLAN_T* plan) {
    return sys::run(TIRM_SITE, API::TM_POOL_GetConfig, in(), out(plan), nonnull(plan));
}

int32_t TIRM_POOL_Init(void) {
    return sys::run(TIRM_SITE, API::TM_POOL_Init, in());
}

int32_t TIRM_POOL_Exit(void) {
    return sys::run(TIRM_SITE, API::TM_POOL_Exit, in());
}

TM_POOL_ID_T TIRM_POOL_CreatePool(const TM_POOL_CONFIG_T* config) {
    // A null configuration is a failure like any other of a value function:
    // the sentinel, without a line.
    return sys::value<TM_POOL_ID_T>(TIRM_SITE, API::TM_POOL_CreatePool, TIRM_POOL_INVALID_ID,
                                    in(config), nonnull(config));
}

int32_t TIRM_POOL_DestroyPool(TM_POOL_ID_T pool) {
    return sys::run(TIRM_SITE, API::TM_POOL_DestroyPool, in(pool));
}

// A failure gives TIRM_POOL_INVALID_BLOCK, and that value is the only sign the caller gets.
// partition is not checked for null here.
TM_BLOCK_ID_T TIRM_POOL_GetBlock(TM_POOL_ID_T pool, uint64_t blk_size, const char* partition) {
    return sys::value<TM_BLOCK_ID_T>(TIRM_SITE, API::TM_POOL_GetBlock, TIRM_POOL_INVALID_BLOCK,
                                     in(pool, blk_size, partition));
}

int32_t TIRM_POOL_ReleaseBlock(TM_BLOCK_ID_T block) {
    return sys::run(TIRM_SITE, API::TM_POOL_ReleaseBlock, in(block));
}

// The way back from TIRM_POOL_Handle2PhysAddr, with another mark of failure: an invalid block
// here, address 0 there.
TM_BLOCK_ID_T TIRM_POOL_PhysAddr2Handle(uint64_t phy) {
    return sys::value<TM_BLOCK_ID_T>(TIRM_SITE, API::TM_POOL_PhysAddr2Handle,
                                     TIRM_POOL_INVALID_BLOCK, in(phy));
}

uint64_t TIRM_POOL_Handle2PhysAddr(TM_BLOCK_ID_T block) {
    return sys::value<uint64_t>(TIRM_SITE, API::TM_POOL_Handle2PhysAddr, 0, in(block));
}

uint64_t TIRM_POOL_Handle2MetaPhysAddr(TM_BLOCK_ID_T block) {
    return sys::value<uint64_t>(TIRM_SITE, API::TM_POOL_Handle2MetaPhysAddr, 0, in(block));
}

// The argument is a block but the result is a pool, so the failure value is TIRM_POOL_INVALID_ID
// and not TIRM_POOL_INVALID_BLOCK.
TM_POOL_ID_T TIRM_POOL_Handle2PoolId(TM_BLOCK_ID_T block) {
    return sys::value<TM_POOL_ID_T>(TIRM_SITE, API::TM_POOL_Handle2PoolId, TIRM_POOL_INVALID_ID,
                                    in(block));
}

uint64_t TIRM_POOL_Handle2BlkSize(TM_BLOCK_ID_T block) {
    return sys::value<uint64_t>(TIRM_SITE, API::TM_POOL_Handle2BlkSize, 0, in(block));
}

int32_t TIRM_POOL_MmapPool(TM_POOL_ID_T pool) {
    return sys::run(TIRM_SITE, API::TM_POOL_MmapPool, in(pool));
}

int32_t TIRM_POOL_MunmapPool(TM_POOL_ID_T pool) {
    return sys::run(TIRM_SITE, API::TM_POOL_MunmapPool, in(pool));
}

void* TIRM_POOL_GetBlockVirAddr(TM_BLOCK_ID_T block) {
    return sys::value<void*>(TIRM_SITE, API::TM_POOL_GetBlockVirAddr, nullptr, in(block));
}

void* TIRM_POOL_GetMetaVirAddr(TM_BLOCK_ID_T block) {
    return sys::value<void*>(TIRM_SITE, API::TM_POOL_GetMetaVirAddr, nullptr, in(block));
}

// Just a status comes back, not the new count, so a caller cannot learn from this call how many
// references there are.
int32_t TIRM_POOL_IncreaseRefCnt(TM_BLOCK_ID_T block) {
    return sys::run(TIRM_SITE, API::TM_POOL_IncreaseRefCnt, in(block));
}

int32_t TIRM_POOL_DecreaseRefCnt(TM_BLOCK_ID_T block) {
    return sys::run(TIRM_SITE, API::TM_POOL_DecreaseRefCnt, in(block));
}

}  // extern "C"
