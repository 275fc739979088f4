#pragma once

// The card's block pools: a floor plan of common pools, which the pool
// module's start creates and its end destroys, and the pools the host creates
// between the two. A pool is one allocation of card memory: its blocks, each
// padded to k_block_alignment, then the blocks' meta data, each padded the
// same way. Every block of a pool has a handle of its own, which is good only
// while the block is taken.
//
// What the card hands out:
//   - pool ids count up from 0 over the card's life and are never reused;
//   - block handles count up from 1, a run of them for each new pool, and are
//     never reused;
//   - a pool hands out its lowest free block, and a released block is the next
//     one it hands out;
//   - a block of any pool (the id TIRM_POOL_INVALID_ID) comes from the common
//     pool with the smallest blocks that fit, in the partition named (an empty
//     name is the card's partition), the lowest id first;
//   - the pool mapping covers its blocks and meta data, cached or not as its
//     configuration says.
//
// Refusals of the calls that return a code:
//   k_call_invalid        a configuration that has no blocks, blocks of 0
//                         bytes or more than k_max_blocks of them, an unknown
//                         cache mode, a partition name without its terminating
//                         zero or of another partition than the card's;
//   k_call_not_permitted  a floor plan set, or the module started, while it is
//                         started; its end while it is not; the destruction of
//                         a common pool; a block that is not taken; the last
//                         reference of a block dropped other than by its
//                         release; a pool unmapped that is not mapped;
//   k_call_no_entry       a pool id or block handle the card does not have;
//   k_call_busy           a pool destroyed while one of its blocks is taken;
//   k_call_exists         a pool mapped that is mapped already;
//   k_call_no_memory      no card memory (or virtual window) for it;
//   k_call_no_space       k_max_pools pools, or a block referenced 2^32 - 1 times.
// The calls that return a value give TIRM_POOL_INVALID_ID, 0 or a null address
// for every refusal; a pool is created only while the module is started.
//
// Not thread-safe: its owner guards it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tirm_native/tm_sys.h"

namespace tirm::sim::card_detail {

class card_memory;
class virtual_map;

// The ids of the card's live pools, as the pool set keeps them, for the
// modules that take a pool id from the host (a decoder channel's pool). Safe
// to use from any thread.
class pool_ids {
  public:
    bool contains(TM_POOL_ID_T id) const {
        std::lock_guard<std::mutex> guard(lock_);
        return ids_.count(id) != 0;
    }
    void add(TM_POOL_ID_T id) {
        std::lock_guard<std::mutex> guard(lock_);
        ids_.insert(id);
    }
    void remove(TM_POOL_ID_T id) {
        std::lock_guard<std::mutex> guard(lock_);
        ids_.erase(id);
    }

  private:
    mutable std::mutex lock_;
    std::set<TM_POOL_ID_T> ids_;
};

class pool_set {
  public:
    static constexpr TM_POOL_ID_T k_no_pool = 0xFFFFFFFF;
    static constexpr TM_BLOCK_ID_T k_no_block = 0;
    static constexpr std::uint32_t k_max_blocks = 65536;  // blocks of one pool
    static constexpr std::size_t k_max_pools = 256;
    static constexpr std::uint64_t k_block_alignment = 64;

    // A taken block.
    struct block_info {
        TM_POOL_ID_T pool = k_no_pool;
        std::uint64_t phys = 0;
        std::uint64_t size = 0;       // the pool's block size
        std::uint64_t meta_phys = 0;  // 0 when the pool keeps no meta data
        std::uint64_t virt = 0;       // 0 while the pool is not mapped
        std::uint64_t meta_virt = 0;
        bool cached = false;
    };

    // The ids of the pools it holds are kept in ids as well.
    pool_set(card_memory& memory, virtual_map& maps, pool_ids& ids, std::string_view partition);
    pool_set(const pool_set&) = delete;
    pool_set& operator=(const pool_set&) = delete;

    std::int32_t set_config(const TM_POOL_FLOORPLAN_T& plan);
    const TM_POOL_FLOORPLAN_T& config() const { return plan_; }
    std::int32_t init();
    std::int32_t exit();

    TM_POOL_ID_T create(const TM_POOL_CONFIG_T& config);
    std::int32_t destroy(TM_POOL_ID_T id);
    std::int32_t map(TM_POOL_ID_T id);
    std::int32_t unmap(TM_POOL_ID_T id);

    TM_BLOCK_ID_T get_block(TM_POOL_ID_T id, std::uint64_t size, std::string_view partition);
    std::int32_t release(TM_BLOCK_ID_T handle) { return change_refs(handle, change::release); }
    std::int32_t add_ref(TM_BLOCK_ID_T handle) { return change_refs(handle, change::add); }
    std::int32_t drop_ref(TM_BLOCK_ID_T handle) { return change_refs(handle, change::drop); }

    std::optional<block_info> block(TM_BLOCK_ID_T handle) const;
    // The taken block whose bytes hold phys; k_no_block when none does.
    TM_BLOCK_ID_T handle_at(std::uint64_t phys) const;

  private:
    struct pool {
        TM_POOL_CONFIG_T config{};
        bool common = false;
        std::uint64_t base = 0;  // physical address of the allocation
        std::uint64_t stride = 0;
        std::uint64_t meta_stride = 0;
        std::uint64_t virt = 0;  // of the pool mapping, 0 when unmapped
        TM_BLOCK_ID_T first_handle = k_no_block;
        std::vector<std::uint32_t> refs;  // per block; 0 when free
        std::vector<std::uint32_t> free;  // free blocks, the next one to hand out last
        std::uint64_t bytes() const { return refs.size() * (stride + meta_stride); }
    };
    struct block_at {
        TM_POOL_ID_T id;
        std::uint32_t index;
    };

    std::int32_t check(const TM_POOL_CONFIG_T& config) const;
    bool in_partition(const char* name) const;
    std::int32_t add(const TM_POOL_CONFIG_T& config, bool common, TM_POOL_ID_T* id);
    void remove(std::map<TM_POOL_ID_T, pool>::iterator it);
    // The pool and block of a handle, whether taken or not.
    std::optional<block_at> find(TM_BLOCK_ID_T handle) const;
    // The refusal of a call on the handle's block unless it is taken.
    std::int32_t taken(TM_BLOCK_ID_T handle, block_at* at) const;
    // A taken block's references: one more, one less but not the last, or
    // one less with the block free again after the last.
    enum class change : std::uint8_t { add, drop, release };
    std::int32_t change_refs(TM_BLOCK_ID_T handle, change how);
    static TM_BLOCK_ID_T take(pool& p);

    card_memory& memory_;
    virtual_map& maps_;
    pool_ids& ids_;
    const std::string_view partition_;
    TM_POOL_FLOORPLAN_T plan_{};
    bool started_ = false;
    std::map<TM_POOL_ID_T, pool> pools_;
    std::map<TM_BLOCK_ID_T, TM_POOL_ID_T> by_handle_;  // by the pool's first handle
    std::map<std::uint64_t, TM_POOL_ID_T> by_base_;
    TM_POOL_ID_T next_id_ = 0;
    TM_BLOCK_ID_T next_handle_ = 1;
};

}  // namespace tirm::sim::card_detail
