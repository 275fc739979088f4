/*
 * Carves card memory into pools of equal blocks and counts the references to each block. A pool
 * comes in through add and goes out through remove, which keep pools_, by_handle_, by_base_ and
 * the shared ids_ in step. Look-ups by handle or physical address search the ordered index for the
 * run that starts at or below the value, then check that the value lies inside it. The reference
 * counts and the free list describe one state: a block is on the free list exactly while its count
 * is 0.
 */
#include "modules/sys/pools.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "memory/memory.h"
#include "memory/virtual_map.h"
#include "modules/params.h"

namespace tirm::sim::card_detail {
namespace {

// Rounds up to the next multiple of the alignment: 100 gives 128, and 0 stays 0, so a pool without
// meta data spends no memory on it.
std::uint64_t padded(std::uint64_t size) {
    return (size + pool_set::k_block_alignment - 1) / pool_set::k_block_alignment *
           pool_set::k_block_alignment;
}

}  // namespace

pool_set::pool_set(card_memory& memory, virtual_map& maps, pool_ids& ids,
                   std::string_view partition)
    : memory_(memory), maps_(maps), ids_(ids), partition_(partition) {}

// A name that is empty or the card's partition, within its field.
bool pool_set::in_partition(const char* name) const {
    // An unterminated name yields the full field length, which the comparison below refuses
    // without reading past the field.
    const std::size_t length = strnlen(name, TM_CMM_PARTITION_NAME_LEN);
    return length == 0 ||
           (length < TM_CMM_PARTITION_NAME_LEN && std::string_view(name, length) == partition_);
}

std::int32_t pool_set::check(const TM_POOL_CONFIG_T& config) const {
    const bool sound = config.blk_cnt != 0 && config.blk_cnt <= k_max_blocks &&
                       config.blk_size != 0 && config.blk_size <= memory_.size() &&
                       config.meta_size <= memory_.size() &&
                       (config.cache_mode == TM_POOL_CACHE_MODE_NONCACHE ||
                        config.cache_mode == TM_POOL_CACHE_MODE_CACHED) &&
                       in_partition(config.partition_name);
    return sound ? k_call_ok : k_call_invalid;
}

std::int32_t pool_set::set_config(const TM_POOL_FLOORPLAN_T& plan) {
    if (started_) {
        return k_call_not_permitted;
    }
    // Entries without blocks are unused slots. The whole plan is checked before it is stored, so a
    // refused plan leaves the former one in place.
    for (const TM_POOL_CONFIG_T& c : plan.common_pool) {
        if (c.blk_cnt != 0 && check(c) != k_call_ok) {
            return k_call_invalid;
        }
    }
    plan_ = plan;
    return k_call_ok;
}

std::int32_t pool_set::init() {
    if (started_) {
        return k_call_not_permitted;
    }
    // Set before the pools are added, because the clean-up through exit() below refuses to run
    // while this is false.
    started_ = true;
    for (const TM_POOL_CONFIG_T& c : plan_.common_pool) {
        TM_POOL_ID_T id = k_no_pool;
        if (const std::int32_t rc = c.blk_cnt == 0 ? k_call_ok : add(c, true, &id);
            rc != k_call_ok) {
            exit();
            return rc;
        }
    }
    return k_call_ok;
}

std::int32_t pool_set::exit() {
    if (!started_) {
        return k_call_not_permitted;
    }
    // Unlike destroy, this does not ask whether blocks are still taken. The plan stays, so a later
    // init builds the same pools under new ids and handles.
    while (!pools_.empty()) {
        remove(pools_.begin());
    }
    started_ = false;
    return k_call_ok;
}

TM_POOL_ID_T pool_set::create(const TM_POOL_CONFIG_T& config) {
    TM_POOL_ID_T id = k_no_pool;
    if (!started_ || add(config, false, &id) != k_call_ok) {
        return k_no_pool;
    }
    return id;
}

std::int32_t pool_set::add(const TM_POOL_CONFIG_T& config, bool common, TM_POOL_ID_T* id) {
    if (const std::int32_t rc = check(config); rc != k_call_ok) {
        return rc;
    }
    // These tests keep the id counter off its sentinel and the handle counter from wrapping. Both
    // counters move only after the last refusal, so a failed add uses up no id or handle.
    if (pools_.size() >= k_max_pools || next_id_ == k_no_pool ||
        next_handle_ > UINT32_MAX - config.blk_cnt) {
        return k_call_no_space;
    }
    pool p;
    p.config = config;
    p.common = common;
    p.stride = padded(config.blk_size);
    p.meta_stride = padded(config.meta_size);
    p.refs.assign(config.blk_cnt, 0);
    // Sizes are bounded by the card memory and the count by k_max_blocks, so
    // the product does not overflow.
    if (p.bytes() > memory_.size()) {
        return k_call_no_memory;
    }
    p.base = memory_.allocate(p.bytes());
    if (p.base == 0) {
        return k_call_no_memory;
    }
    p.free.resize(config.blk_cnt);
    // Filled in descending order because take pops from the back: 3 blocks give 2, 1, 0, and block
    // 0 goes out first.
    for (std::uint32_t i = 0; i < config.blk_cnt; ++i) {
        p.free[i] = config.blk_cnt - 1 - i;
    }
    p.first_handle = next_handle_;
    next_handle_ += config.blk_cnt;
    *id = next_id_++;
    by_handle_.emplace(p.first_handle, *id);
    by_base_.emplace(p.base, *id);
    pools_.emplace(*id, std::move(p));
    ids_.add(*id);
    return k_call_ok;
}

// The pool goes with every mapping into its memory.
void pool_set::remove(std::map<TM_POOL_ID_T, pool>::iterator it) {
    // A reference into the map's element, so the erase from pools_ must stay last. The mappings go
    // before the memory they point into is released.
    const pool& p = it->second;
    maps_.unmap_into(p.base, p.bytes());
    memory_.release(p.base);
    by_handle_.erase(p.first_handle);
    by_base_.erase(p.base);
    ids_.remove(it->first);
    pools_.erase(it);
}

std::int32_t pool_set::destroy(TM_POOL_ID_T id) {
    const auto it = pools_.find(id);
    if (it == pools_.end()) {
        return k_call_no_entry;
    }
    if (it->second.common) {
        return k_call_not_permitted;
    }
    // The free list is as long as refs only when no block is taken.
    if (it->second.free.size() != it->second.refs.size()) {
        return k_call_busy;
    }
    remove(it);
    return k_call_ok;
}

std::int32_t pool_set::map(TM_POOL_ID_T id) {
    const auto it = pools_.find(id);
    if (it == pools_.end()) {
        return k_call_no_entry;
    }
    pool& p = it->second;
    if (p.virt != 0) {
        return k_call_exists;
    }
    p.virt = maps_.map(p.base, p.bytes(), p.config.cache_mode == TM_POOL_CACHE_MODE_CACHED,
                       virtual_map::purpose::pool);
    return p.virt != 0 ? k_call_ok : k_call_no_memory;
}

std::int32_t pool_set::unmap(TM_POOL_ID_T id) {
    const auto it = pools_.find(id);
    if (it == pools_.end()) {
        return k_call_no_entry;
    }
    pool& p = it->second;
    if (p.virt == 0) {
        return k_call_not_permitted;
    }
    maps_.unmap(p.virt);
    p.virt = 0;
    return k_call_ok;
}

// The caller must have checked that the free list is not empty.
TM_BLOCK_ID_T pool_set::take(pool& p) {
    const std::uint32_t index = p.free.back();
    p.free.pop_back();
    p.refs[index] = 1;
    return p.first_handle + index;
}

TM_BLOCK_ID_T pool_set::get_block(TM_POOL_ID_T id, std::uint64_t size, std::string_view partition) {
    // With a pool named, the partition is not looked at and no other pool is tried when this one
    // is exhausted.
    if (id != k_no_pool) {
        const auto it = pools_.find(id);
        if (it == pools_.end() || size > it->second.config.blk_size || it->second.free.empty()) {
            return k_no_block;
        }
        return take(it->second);
    }
    if (!partition.empty() && partition != partition_) {
        return k_no_block;
    }
    auto best = pools_.end();
    for (auto it = pools_.begin(); it != pools_.end(); ++it) {
        const pool& p = it->second;
        // The strict comparison lets the lowest id win a tie: for 1000 bytes and pools of 4096,
        // 1024 and 1024, the second is chosen. Once that has no free block, the third serves.
        if (p.common && !p.free.empty() && size <= p.config.blk_size &&
            (best == pools_.end() || p.config.blk_size < best->second.config.blk_size)) {
            best = it;
        }
    }
    return best == pools_.end() ? k_no_block : take(best->second);
}

std::optional<pool_set::block_at> pool_set::find(TM_BLOCK_ID_T handle) const {
    // With runs starting at 1 and 5, handle 6 steps back to the run at 5 and becomes index 1.
    auto it = by_handle_.upper_bound(handle);
    if (it == by_handle_.begin()) {
        return std::nullopt;
    }
    --it;
    const pool& p = pools_.at(it->second);
    // Catches handles past the end of the run, such as those of a destroyed pool that lay between
    // two live ones.
    if (handle - p.first_handle >= p.refs.size()) {
        return std::nullopt;
    }
    return block_at{it->second, handle - p.first_handle};
}

std::int32_t pool_set::taken(TM_BLOCK_ID_T handle, block_at* at) const {
    const std::optional<block_at> found = find(handle);
    if (!found) {
        return k_call_no_entry;
    }
    *at = *found;
    return pools_.at(found->id).refs[found->index] != 0 ? k_call_ok : k_call_not_permitted;
}

std::int32_t pool_set::change_refs(TM_BLOCK_ID_T handle, change how) {
    block_at at{};
    if (const std::int32_t rc = taken(handle, &at); rc != k_call_ok) {
        return rc;
    }
    pool& p = pools_.at(at.id);
    std::uint32_t& refs = p.refs[at.index];
    switch (how) {
        case change::add:
            if (refs == UINT32_MAX) {
                return k_call_no_space;
            }
            ++refs;
            break;
        case change::drop:
            // The last reference must go through release, since a count of 0 reached here would
            // leave the block off the free list.
            if (refs == 1) {
                return k_call_not_permitted;
            }
            --refs;
            break;
        case change::release:
            // Cannot wrap, as taken has already established a count of at least 1.
            if (--refs == 0) {
                p.free.push_back(at.index);
            }
            break;
    }
    return k_call_ok;
}

std::optional<pool_set::block_info> pool_set::block(TM_BLOCK_ID_T handle) const {
    block_at at{};
    if (taken(handle, &at) != k_call_ok) {
        return std::nullopt;
    }
    const pool& p = pools_.at(at.id);
    const std::uint64_t data = at.index * p.stride;
    // Meta data starts after all the blocks: with 4 blocks, a stride of 128 and a meta stride of
    // 64, block 2 has its data at 256 and its meta data at 640.
    const std::uint64_t meta = p.refs.size() * p.stride + at.index * p.meta_stride;
    block_info b;
    b.pool = at.id;
    b.phys = p.base + data;
    b.size = p.config.blk_size;
    b.cached = p.config.cache_mode == TM_POOL_CACHE_MODE_CACHED;
    if (p.config.meta_size != 0) {
        b.meta_phys = p.base + meta;
    }
    // The mapping starts at the pool's base, so the physical offsets serve for virtual addresses
    // too.
    if (p.virt != 0) {
        b.virt = p.virt + data;
        b.meta_virt = p.config.meta_size != 0 ? p.virt + meta : 0;
    }
    return b;
}

TM_BLOCK_ID_T pool_set::handle_at(std::uint64_t phys) const {
    auto it = by_base_.upper_bound(phys);
    if (it == by_base_.begin()) {
        return k_no_block;
    }
    --it;
    const pool& p = pools_.at(it->second);
    const std::uint64_t offset = phys - p.base;
    const std::uint64_t index = offset / p.stride;
    // The index test refuses the meta data and anything beyond the pool, the remainder test the
    // padding: with blocks of 100 bytes and a stride of 128, offset 130 is in block 1 but offset
    // 110 is in none.
    if (index >= p.refs.size() || offset % p.stride >= p.config.blk_size || p.refs[index] == 0) {
        return k_no_block;
    }
    return p.first_handle + static_cast<TM_BLOCK_ID_T>(index);
}

}  // namespace tirm::sim::card_detail
