#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "tirm/bulk_copy.h"
#include "tirm/process_static.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::fabric {
namespace {

constexpr std::uint64_t k_guard_gap = 0x10000;  // unmapped space between ranges

struct range {
    std::uint64_t size;
    std::uint8_t* memory;
    side owner;
};

struct physical_space {
    std::shared_mutex lock;
    std::map<std::uint64_t, range> ranges;  // by physical base
    std::uint64_t next[2] = {k_host_base, k_card_dma_base};

    // Made at first use and left at exit, so that memory can still be
    // unmapped and copied while the process exits.
    static physical_space& get() {
        // Destroyed only at the library's unload, by the process that made
        // it; a child of a fork has one of its own.
        static process_static<physical_space> instance(left_at_exit);
        return *instance;
    }

    // The memory of [phy, phy + len) when it lies inside one range of the owner.
    std::uint8_t* find(std::uint64_t phy, std::uint64_t len, const side* owner, side* found) {
        auto it = ranges.upper_bound(phy);
        if (it == ranges.begin()) {
            return nullptr;
        }
        --it;
        const std::uint64_t offset = phy - it->first;
        const range& r = it->second;
        if (offset >= r.size || len > r.size - offset || (owner && r.owner != *owner)) {
            return nullptr;
        }
        if (found) {
            *found = r.owner;
        }
        return r.memory + offset;
    }
};

std::uint64_t round_up(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

std::uint64_t map_memory(side owner, void* memory, std::uint64_t size) {
    if (!memory || size == 0) {
        return 0;
    }
    physical_space& space = physical_space::get();
    std::unique_lock<std::shared_mutex> guard(space.lock);
    std::uint64_t& next = space.next[static_cast<int>(owner)];
    const std::uint64_t limit = owner == side::host ? k_card_dma_base : k_card_memory_base;
    const std::uint64_t span = round_up(size, k_guard_gap) + k_guard_gap;
    if (span > limit - next) {
        return 0;
    }
    const std::uint64_t phy = next;
    next += span;
    space.ranges[phy] = range{size, static_cast<std::uint8_t*>(memory), owner};
    return phy;
}

void unmap_memory(std::uint64_t phy) {
    physical_space& space = physical_space::get();
    std::unique_lock<std::shared_mutex> guard(space.lock);
    space.ranges.erase(phy);
}

std::uint64_t attach_card_memory(std::uint32_t card, void* memory, std::uint64_t size) {
    const std::uint64_t base = k_card_memory_base + card * k_card_memory_span;
    if (!memory || size == 0 || size > k_card_memory_span ||
        card >= (~0ULL - k_card_memory_base) / k_card_memory_span) {
        return 0;
    }
    physical_space& space = physical_space::get();
    std::unique_lock<std::shared_mutex> guard(space.lock);
    return space.ranges.emplace(base, range{size, static_cast<std::uint8_t*>(memory), side::card})
                   .second
               ? base
               : 0;
}

void detach_card_memory(std::uint32_t card) {
    unmap_memory(k_card_memory_base + card * k_card_memory_span);
}

bool owner_of(std::uint64_t phy, std::uint64_t len, side* owner) {
    physical_space& space = physical_space::get();
    std::shared_lock<std::shared_mutex> guard(space.lock);
    return space.find(phy, len, nullptr, owner) != nullptr;
}

bool dma_copy(std::uint64_t dst, std::uint64_t src, std::uint64_t len, side from) {
    const side to = from == side::host ? side::card : side::host;
    physical_space& space = physical_space::get();
    std::shared_lock<std::shared_mutex> guard(space.lock);
    std::uint8_t* source = space.find(src, len, &from, nullptr);
    std::uint8_t* target = space.find(dst, len, &to, nullptr);
    if (!source || !target) {
        return false;
    }
    // A DMA moves between distinct ranges, which do not overlap. Its target is
    // what the receiver reads next: copied in pieces, it is still in the cache.
    copy_in_pieces(target, source, len);
    return true;
}

}  // namespace tirm::sim::fabric
