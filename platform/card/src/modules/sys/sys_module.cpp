// The system module (native module 0): the system calls and the block pool
// calls, one card module over one state.
//
// Card memory: blocks come from the card memory that the runtime's memory
// requests use (aligned to k_alignment; an alignment of 0 or a power of two
// up to it is taken, any other is k_call_invalid). A block is mapped when the
// host takes its virtual address (MemAllocCached always is), uncached or
// cached; Mmap and its kin map any range of one live allocation of card
// memory, the Fast forms as the others. Virtual addresses are the card's own
// (virtual_map.h), never host addresses. The card memory is one partition,
// k_cmm_partition, which is also every module's partition until one is
// configured.
//
// Return codes (params.h):
//   k_call_invalid        parameters that do not read (outputs 0, value
//                         functions their sentinel), a size of 0, a bad
//                         alignment, a module address that is not a channel
//                         of the link table, a partition name of no or
//                         TM_CMM_PARTITION_NAME_LEN and more characters, a log
//                         level or target outside its enumeration, a time
//                         stamp synchronisation that is refused (pts_clock.h);
//   k_call_no_memory      no card memory or virtual window for the block;
//   k_call_bad_address    MemFree of an address that is not a block of this
//                         module, a block query of an address outside every
//                         block of this module and every taken pool block, a
//                         virtual address outside every mapping, a cache
//                         operation whose physical address is not the one its
//                         virtual address maps to or whose memory is gone;
//   k_call_no_entry       Munmap of an address no mapping starts at, a
//                         partition the card does not have;
//   k_call_not_permitted  Munmap of the mapping of a block or a pool, which go
//                         with MemFree and MunmapPool;
// MemFree with a virtual address other than its block's (0 for a block that
// is not mapped) and Munmap with a size other than its mapping's are
// k_call_invalid. Links: links.h; pools: pools.h.
//
// Deterministic answers: the chip type is TM_CHIP_TYPE_TM310N; the partition
// information and the memory status list the one partition, from the card
// memory's base and size and what its allocations hold; the log settings are
// taken and logged, nothing more.

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "memory/memory.h"
#include "memory/virtual_map.h"
#include "modules/modules.h"
#include "modules/sys/links.h"
#include "modules/sys/pools.h"
#include "modules/sys/pts_clock.h"
#include "tirm/log.h"
#include "tirm/sim/fabric.h"
#include "tirm_native/tm_sys.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::SYS_API;

constexpr const char* k_tag = "card";

std::uint32_t clamp_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

std::string_view text_of(const pkg::array& a) {
    return {reinterpret_cast<const char*>(a.data), a.size};
}

// A module address as a key.
struct module_key {
    std::int32_t mod, grp, chn;
    bool operator<(const module_key& o) const {
        return mod != o.mod ? mod < o.mod : grp != o.grp ? grp < o.grp : chn < o.chn;
    }
};

class sys_module final : public module_frame<sys_module, pkg::native::SYS> {
  public:
    explicit sys_module(const module_resources& resources);

    bool answers_at_once() const override { return true; }

  private:
    // A block of card memory this module allocated.
    struct cmm_block {
        std::uint64_t size = 0;
        bool cached = false;
        std::uint64_t virt = 0;  // 0 when it is not mapped
    };
    // A block query's answer.
    struct block_facts {
        std::uint32_t type = 0;
        std::uint64_t virt = 0;
        std::uint32_t size = 0;
    };

    void mem_alloc(const params& in, answer& out);  // and MemAllocCached
    void mem_free(const params& in, answer& out);
    void mmap(const params& in, answer& out);  // the four forms
    void munmap(const params& in, answer& out);
    void cache_op(const params& in, answer& out);  // flush and invalidate
    void block_info_by_phy(const params& in, answer& out);
    void block_info_by_virt(const params& in, answer& out);
    void partition_info(const params& in, answer& out);
    void set_partition(const params& in, answer& out);
    void get_partition(const params& in, answer& out);
    void query_status(const params& in, answer& out);
    void link(const params& in, answer& out);  // and UnLink
    void link_by_dest(const params& in, answer& out);
    void link_by_src(const params& in, answer& out);
    void get_pts(const params& in, answer& out);
    void init_pts_base(const params& in, answer& out);
    void sync_pts(const params& in, answer& out);
    void chip_type(const params& in, answer& out);
    void log_setting(const params& in, answer& out);  // level and target

    void pool_set_config(const params& in, answer& out);
    void pool_get_config(const params& in, answer& out);
    void pool_start(const params& in, answer& out);  // Init and Exit
    void pool_create(const params& in, answer& out);
    // The calls on a pool id or a block handle that return a code.
    template <std::int32_t (pool_set::*Call)(std::uint32_t)>
    void pool_op(const params& in, answer& out);
    void pool_get_block(const params& in, answer& out);
    void block_value(const params& in, answer& out);  // the calls on a handle that return a value
    void pool_handle_of(const params& in, answer& out);

    std::int32_t block_facts_at(std::uint64_t phys, block_facts* facts) const;
    std::uint64_t partition_base() const;

    card_memory& memory_;
    pts_clock pts_;

    mutable std::mutex lock_;  // over everything below
    virtual_map maps_;
    std::map<std::uint64_t, cmm_block> blocks_;  // by physical address
    link_table links_;
    std::map<module_key, std::string> partitions_;  // configured, by module
    pool_set pools_;
};

sys_module::sys_module(const module_resources& resources)
    : module_frame(resources.card,
                   {
                       {api::TM_SYS_MemAlloc, &sys_module::mem_alloc},
                       {api::TM_SYS_MemAllocCached, &sys_module::mem_alloc},
                       {api::TM_SYS_MemFree, &sys_module::mem_free},
                       {api::TM_SYS_Mmap, &sys_module::mmap},
                       {api::TM_SYS_MmapCache, &sys_module::mmap},
                       {api::TM_SYS_MmapFast, &sys_module::mmap},
                       {api::TM_SYS_MmapCacheFast, &sys_module::mmap},
                       {api::TM_SYS_Munmap, &sys_module::munmap},
                       {api::TM_SYS_MflushCache, &sys_module::cache_op},
                       {api::TM_SYS_MinvalidateCache, &sys_module::cache_op},
                       {api::TM_SYS_MemGetBlockInfoByPhy, &sys_module::block_info_by_phy},
                       {api::TM_SYS_MemGetBlockInfoByVirt, &sys_module::block_info_by_virt},
                       {api::TM_SYS_MemGetPartitionInfo, &sys_module::partition_info},
                       {api::TM_SYS_MemSetConfig, &sys_module::set_partition},
                       {api::TM_SYS_MemGetConfig, &sys_module::get_partition},
                       {api::TM_SYS_MemQueryStatus, &sys_module::query_status},
                       {api::TM_SYS_Link, &sys_module::link},
                       {api::TM_SYS_UnLink, &sys_module::link},
                       {api::TM_SYS_GetLinkByDest, &sys_module::link_by_dest},
                       {api::TM_SYS_GetLinkBySrc, &sys_module::link_by_src},
                       {api::TM_POOL_SetConfig, &sys_module::pool_set_config},
                       {api::TM_POOL_GetConfig, &sys_module::pool_get_config},
                       {api::TM_POOL_Init, &sys_module::pool_start},
                       {api::TM_POOL_Exit, &sys_module::pool_start},
                       {api::TM_POOL_CreatePool, &sys_module::pool_create},
                       {api::TM_POOL_DestroyPool, &sys_module::pool_op<&pool_set::destroy>},
                       {api::TM_POOL_GetBlock, &sys_module::pool_get_block},
                       {api::TM_POOL_ReleaseBlock, &sys_module::pool_op<&pool_set::release>},
                       {api::TM_POOL_PhysAddr2Handle, &sys_module::pool_handle_of},
                       {api::TM_POOL_Handle2PhysAddr, &sys_module::block_value},
                       {api::TM_POOL_Handle2MetaPhysAddr, &sys_module::block_value},
                       {api::TM_POOL_Handle2PoolId, &sys_module::block_value},
                       {api::TM_POOL_Handle2BlkSize, &sys_module::block_value},
                       {api::TM_POOL_MmapPool, &sys_module::pool_op<&pool_set::map>},
                       {api::TM_POOL_MunmapPool, &sys_module::pool_op<&pool_set::unmap>},
                       {api::TM_POOL_GetBlockVirAddr, &sys_module::block_value},
                       {api::TM_POOL_GetMetaVirAddr, &sys_module::block_value},
                       {api::TM_POOL_IncreaseRefCnt, &sys_module::pool_op<&pool_set::add_ref>},
                       {api::TM_POOL_DecreaseRefCnt, &sys_module::pool_op<&pool_set::drop_ref>},
                       {api::TM_SYS_GetCurPTS, &sys_module::get_pts},
                       {api::TM_SYS_InitPTSBase, &sys_module::init_pts_base},
                       {api::TM_SYS_SyncPTS, &sys_module::sync_pts},
                       {api::TM_SYS_GetChipType, &sys_module::chip_type},
                       {api::TM_SYS_SetLogLevel, &sys_module::log_setting},
                       {api::TM_SYS_SetLogTarget, &sys_module::log_setting},
                   }),
      memory_(resources.memory),
      maps_(resources.card),
      pools_(resources.memory, maps_, resources.pools, k_cmm_partition) {}

std::uint64_t sys_module::partition_base() const {
    return fabric::k_card_memory_base +
           static_cast<std::uint64_t>(card()) * fabric::k_card_memory_span;
}

// ---------------------------------------------------------------- card memory

// MemAlloc carries first whether the host takes the virtual address.
void sys_module::mem_alloc(const params& in, answer& out) {
    const bool cached = in.api() == api::TM_SYS_MemAllocCached;
    std::uint64_t wants_virt = 1;
    std::uint32_t size = 0;
    std::uint32_t align = 0;
    pkg::array token;
    const bool read =
        cached ? in.read(&size, &align, &token) : in.read(&wants_virt, &size, &align, &token);
    std::uint64_t phys = 0;
    std::uint64_t virt = 0;
    std::int32_t rc = k_call_invalid;
    const bool aligned = align <= k_alignment && (align & (align - 1)) == 0;
    if (read && size != 0 && aligned) {
        std::lock_guard<std::mutex> guard(lock_);
        phys = memory_.allocate(size);
        if (phys != 0 && wants_virt != 0) {
            virt = maps_.map(phys, size, cached, virtual_map::purpose::block);
            if (virt == 0) {
                memory_.release(phys);
                phys = 0;
            }
        }
        rc = phys != 0 ? k_call_ok : k_call_no_memory;
        if (rc == k_call_ok) {
            blocks_[phys] = cmm_block{size, cached, virt};
            TIRM_LOG_DEBUG(k_tag, "card {}: block {:#x} of {} bytes for \"{}\"", card(), phys, size,
                           text_of(token));
        }
    }
    finish(in, out, rc, phys, virt);
}

// The block goes with every mapping into it.
void sys_module::mem_free(const params& in, answer& out) {
    std::uint64_t phys = 0;
    std::uint64_t virt = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&phys, &virt)) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = blocks_.find(phys);
        if (it == blocks_.end()) {
            rc = k_call_bad_address;
        } else if (virt != it->second.virt) {
            rc = k_call_invalid;
        } else {
            maps_.unmap_into(phys, it->second.size);
            blocks_.erase(it);
            // Memory freed by the runtime's requests meanwhile is gone already.
            rc = memory_.release(phys) ? k_call_ok : k_call_bad_address;
        }
    }
    finish(in, out, rc);
}

// The value alone: the virtual address, 0 for a refusal.
void sys_module::mmap(const params& in, answer& out) {
    const bool cached = in.api() == api::TM_SYS_MmapCache || in.api() == api::TM_SYS_MmapCacheFast;
    std::uint64_t phys = 0;
    std::uint32_t size = 0;
    std::uint64_t virt = 0;
    if (in.read(&phys, &size) && size != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        if (memory_.range(phys, size) != nullptr) {
            virt = maps_.map(phys, size, cached, virtual_map::purpose::mapping);
        }
    }
    if (virt == 0) {
        TIRM_LOG_WARN(k_tag, "card {}: no mapping of {} bytes at {:#x}", card(), size, phys);
    }
    out.pack(virt);
}

void sys_module::munmap(const params& in, answer& out) {
    std::uint64_t virt = 0;
    std::uint32_t size = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&virt, &size)) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto m = maps_.starting_at(virt);
        if (!m) {
            rc = k_call_no_entry;
        } else if (m->use != virtual_map::purpose::mapping) {
            rc = k_call_not_permitted;
        } else if (m->size == size) {
            maps_.unmap(virt);
            rc = k_call_ok;
        }
    }
    finish(in, out, rc);
}

// Card memory is coherent here: the operation only checks its range.
void sys_module::cache_op(const params& in, answer& out) {
    std::uint64_t phys = 0;
    std::uint64_t virt = 0;
    std::uint32_t size = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&phys, &virt, &size) && size != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto m = maps_.find(virt, size);
        const bool mapped = m && m->phys + (virt - m->virt) == phys;
        rc = mapped && memory_.range(phys, size) != nullptr ? k_call_ok : k_call_bad_address;
    }
    finish(in, out, rc);
}

// The block of this module, or the taken pool block, that holds phys.
std::int32_t sys_module::block_facts_at(std::uint64_t phys, block_facts* facts) const {
    auto it = blocks_.upper_bound(phys);
    if (it != blocks_.begin() && phys - std::prev(it)->first < std::prev(it)->second.size) {
        const auto& [start, b] = *std::prev(it);
        facts->type = b.cached ? TM_SYS_MEM_CACHED : TM_SYS_MEM_UNCACHED;
        facts->virt = b.virt != 0 ? b.virt + (phys - start) : 0;
        facts->size = clamp_u32(b.size);
        return k_call_ok;
    }
    const auto block = pools_.block(pools_.handle_at(phys));
    if (!block) {
        return k_call_bad_address;
    }
    facts->type = block->cached ? TM_SYS_MEM_CACHED : TM_SYS_MEM_UNCACHED;
    facts->virt = block->virt != 0 ? block->virt + (phys - block->phys) : 0;
    facts->size = clamp_u32(block->size);
    return k_call_ok;
}

// The memory type, the virtual address that phys is mapped at (0 when the
// block is not mapped) and the block's size.
void sys_module::block_info_by_phy(const params& in, answer& out) {
    std::uint64_t phys = 0;
    block_facts facts;
    std::int32_t rc = k_call_invalid;
    if (in.read(&phys)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = block_facts_at(phys, &facts);
    }
    finish(in, out, rc, facts.type, facts.virt, facts.size);
}

void sys_module::block_info_by_virt(const params& in, answer& out) {
    std::uint64_t virt = 0;
    std::uint64_t phys = 0;
    std::uint32_t type = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&virt)) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto m = maps_.find(virt);
        rc = m ? k_call_ok : k_call_bad_address;
        if (m) {
            phys = m->phys + (virt - m->virt);
            type = m->cached ? TM_SYS_MEM_CACHED : TM_SYS_MEM_UNCACHED;
        }
    }
    finish(in, out, rc, phys, type);
}

void sys_module::partition_info(const params& in, answer& out) {
    TM_CMM_PARTITION_INFO_T info{};
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        info.count = 1;
        info.partitions[0].phys_addr = partition_base();
        info.partitions[0].size = memory_.size();
        k_cmm_partition.copy(info.partitions[0].name, TM_CMM_PARTITION_NAME_LEN - 1);
        rc = k_call_ok;
    }
    finish(in, out, rc, &info);
}

void sys_module::set_partition(const params& in, answer& out) {
    TM_MOD_INFO_T mod{};
    pkg::array name;
    std::int32_t rc = k_call_invalid;
    if (in.read(&mod, &name) && link_table::known(mod) && name.size != 0 &&
        name.size < TM_CMM_PARTITION_NAME_LEN) {
        rc = text_of(name) == k_cmm_partition ? k_call_ok : k_call_no_entry;
        if (rc == k_call_ok) {
            std::lock_guard<std::mutex> guard(lock_);
            partitions_[{mod.mod_id, mod.grp_id, mod.chn_id}] = std::string(text_of(name));
        }
    }
    finish(in, out, rc);
}

// The name without its terminating zero; empty for a refusal.
void sys_module::get_partition(const params& in, answer& out) {
    TM_MOD_INFO_T mod{};
    std::string name;
    std::int32_t rc = k_call_invalid;
    if (in.read(&mod) && link_table::known(mod)) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = partitions_.find({mod.mod_id, mod.grp_id, mod.chn_id});
        name = it != partitions_.end() ? it->second : std::string(k_cmm_partition);
        rc = k_call_ok;
    }
    finish(in, out, rc, bytes_of(name));
}

void sys_module::query_status(const params& in, answer& out) {
    TM_CMM_STATUS_T status{};
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        status.total_size = memory_.size();
        status.used_size = memory_.in_use();
        status.block_count = memory_.allocations();
        status.partition_count = 1;
        status.partitions[0].size = status.total_size;
        status.partitions[0].used = status.used_size;
        k_cmm_partition.copy(status.partitions[0].name, TM_CMM_PARTITION_NAME_LEN - 1);
        rc = k_call_ok;
    }
    finish(in, out, rc, &status);
}

// ---------------------------------------------------------------- links

void sys_module::link(const params& in, answer& out) {
    TM_MOD_INFO_T src{};
    TM_MOD_INFO_T dst{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&src, &dst)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = in.api() == api::TM_SYS_Link ? links_.link(src, dst) : links_.unlink(src, dst);
    }
    finish(in, out, rc);
}

void sys_module::link_by_dest(const params& in, answer& out) {
    TM_MOD_INFO_T dst{};
    TM_MOD_INFO_T src{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&dst)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = links_.source_of(dst, &src);
    }
    finish(in, out, rc, &src);
}

void sys_module::link_by_src(const params& in, answer& out) {
    TM_MOD_INFO_T src{};
    TM_LINK_DEST_T dests{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&src)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = links_.destinations_of(src, &dests);
    }
    finish(in, out, rc, &dests);
}

// ---------------------------------------------------------------- time stamps and the rest

void sys_module::get_pts(const params& in, answer& out) {
    const bool read = in.read();
    finish(in, out, read ? k_call_ok : k_call_invalid, read ? pts_.read() : std::uint64_t{0});
}

void sys_module::init_pts_base(const params& in, answer& out) {
    std::uint64_t base = 0;
    const bool read = in.read(&base);
    if (read) {
        pts_.init_base(base);
    }
    finish(in, out, read ? k_call_ok : k_call_invalid);
}

void sys_module::sync_pts(const params& in, answer& out) {
    std::uint64_t value = 0;
    finish(in, out, in.read(&value) && pts_.sync(value) ? k_call_ok : k_call_invalid);
}

// The value alone.
void sys_module::chip_type(const params& in, answer& out) {
    out.pack(static_cast<std::int32_t>(in.read() ? TM_CHIP_TYPE_TM310N : TM_CHIP_TYPE_NONE));
}

void sys_module::log_setting(const params& in, answer& out) {
    const bool level = in.api() == api::TM_SYS_SetLogLevel;
    std::int32_t value = 0;
    const bool sound =
        in.read(&value) && value >= 0 &&
        value <= (level ? TM_LOG_LEVEL_DEBUG
                        : TM_LOG_TARGET_BUFFER | TM_LOG_TARGET_CONSOLE | TM_LOG_TARGET_FILE);
    if (sound) {
        TIRM_LOG_INFO(k_tag, "card {}: log {} set to {}", card(), level ? "level" : "target",
                      value);
    }
    finish(in, out, sound ? k_call_ok : k_call_invalid);
}

// ---------------------------------------------------------------- block pools

void sys_module::pool_set_config(const params& in, answer& out) {
    // Too large for a worker's stack frame of its own.
    auto plan = std::make_unique<TM_POOL_FLOORPLAN_T>();
    std::int32_t rc = k_call_invalid;
    if (in.read(plan.get())) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = pools_.set_config(*plan);
    }
    finish(in, out, rc);
}

void sys_module::pool_get_config(const params& in, answer& out) {
    auto plan = std::make_unique<TM_POOL_FLOORPLAN_T>();
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        *plan = pools_.config();
        rc = k_call_ok;
    }
    finish(in, out, rc, plan.get());
}

void sys_module::pool_start(const params& in, answer& out) {
    std::int32_t rc = k_call_invalid;
    if (in.read()) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = in.api() == api::TM_POOL_Init ? pools_.init() : pools_.exit();
    }
    finish(in, out, rc);
}

// The value alone: the pool id, or the invalid id.
void sys_module::pool_create(const params& in, answer& out) {
    TM_POOL_CONFIG_T config{};
    TM_POOL_ID_T id = pool_set::k_no_pool;
    if (in.read(&config)) {
        std::lock_guard<std::mutex> guard(lock_);
        id = pools_.create(config);
    }
    if (id == pool_set::k_no_pool) {
        TIRM_LOG_WARN(k_tag, "card {}: no pool of {} blocks of {} bytes", card(), config.blk_cnt,
                      config.blk_size);
    }
    out.pack(id);
}

template <std::int32_t (pool_set::*Call)(std::uint32_t)>
void sys_module::pool_op(const params& in, answer& out) {
    std::uint32_t id = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&id)) {
        std::lock_guard<std::mutex> guard(lock_);
        rc = (pools_.*Call)(id);
    }
    finish(in, out, rc);
}

// The value alone: the handle, or 0.
void sys_module::pool_get_block(const params& in, answer& out) {
    TM_POOL_ID_T id = pool_set::k_no_pool;
    std::uint64_t size = 0;
    pkg::array partition;
    TM_BLOCK_ID_T handle = pool_set::k_no_block;
    if (in.read(&id, &size, &partition)) {
        std::lock_guard<std::mutex> guard(lock_);
        handle = pools_.get_block(id, size, text_of(partition));
    }
    out.pack(handle);
}

// The value alone, of its width; the sentinel for a handle that is not a
// taken block.
void sys_module::block_value(const params& in, answer& out) {
    TM_BLOCK_ID_T handle = pool_set::k_no_block;
    std::optional<pool_set::block_info> b;
    if (in.read(&handle)) {
        std::lock_guard<std::mutex> guard(lock_);
        b = pools_.block(handle);
    }
    const pool_set::block_info none;
    const pool_set::block_info& v = b ? *b : none;
    switch (in.api()) {
        case api::TM_POOL_Handle2PhysAddr:
            out.pack(v.phys);
            break;
        case api::TM_POOL_Handle2MetaPhysAddr:
            out.pack(v.meta_phys);
            break;
        case api::TM_POOL_Handle2PoolId:
            out.pack(v.pool);
            break;
        case api::TM_POOL_Handle2BlkSize:
            out.pack(v.size);
            break;
        case api::TM_POOL_GetBlockVirAddr:
            out.pack(v.virt);
            break;
        default:
            out.pack(v.meta_virt);
            break;
    }
}

// The value alone: the handle of the taken block that holds the address, or 0.
void sys_module::pool_handle_of(const params& in, answer& out) {
    std::uint64_t phys = 0;
    TM_BLOCK_ID_T handle = pool_set::k_no_block;
    if (in.read(&phys)) {
        std::lock_guard<std::mutex> guard(lock_);
        handle = pools_.handle_at(phys);
    }
    out.pack(handle);
}

}  // namespace

std::unique_ptr<card_module> make_sys_module(const module_resources& resources) {
    return std::make_unique<sys_module>(resources);
}

}  // namespace tirm::sim::card_detail
