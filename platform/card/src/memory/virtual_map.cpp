/*
 * Hands out virtual addresses for physical ranges from a window that belongs to one card, and
 * finds the mapping behind such an address. Mappings are keyed by their first virtual page, while
 * the address returned keeps the physical offset within the page, so lookups round down to the
 * page first.
 */
#include "memory/virtual_map.h"

#include <iterator>

namespace tirm::sim::card_detail {

virtual_map::virtual_map(std::uint32_t card)
    : window_(k_card_virtual_base + static_cast<std::uint64_t>(card) * k_card_virtual_span) {}

std::uint64_t virtual_map::map(std::uint64_t phys, std::uint64_t size, bool cached, purpose use) {
    const std::uint64_t offset = phys % k_page;
    if (size == 0 || size > k_card_virtual_span - offset) {
        return 0;
    }
    // Whole pages are taken: with 0x1000-byte pages, phys 0x5ff0 and size 0x20 have offset 0xff0
    // and take two pages.
    const std::uint64_t span = (offset + size + k_page - 1) / k_page * k_page;
    // First fit over the gaps between the mappings.
    std::uint64_t start = window_;
    for (const auto& [page, m] : mappings_) {
        if (page - start >= span) {
            break;
        }
        // The next candidate is the page after this mapping's last one, its length recomputed from
        // offset and size.
        start = page + (m.virt % k_page + m.size + k_page - 1) / k_page * k_page;
    }
    if (window_ + k_card_virtual_span - start < span) {
        return 0;
    }
    const std::uint64_t virt = start + offset;
    mappings_.emplace(start, mapping{virt, phys, size, cached, use});
    return virt;
}

bool virtual_map::unmap(std::uint64_t virt) {
    const auto it = mappings_.find(virt - virt % k_page);
    if (it == mappings_.end() || it->second.virt != virt) {
        return false;
    }
    mappings_.erase(it);
    return true;
}

void virtual_map::unmap_into(std::uint64_t phys, std::uint64_t size) {
    for (auto it = mappings_.begin(); it != mappings_.end();) {
        const mapping& m = it->second;
        // Any overlap drops the whole mapping, even when only part of it lies in the range.
        const bool into = m.phys < phys + size && phys < m.phys + m.size;
        it = into ? mappings_.erase(it) : std::next(it);
    }
}

std::optional<virtual_map::mapping> virtual_map::find(std::uint64_t virt, std::uint64_t len) const {
    auto it = mappings_.upper_bound(virt);
    if (it == mappings_.begin()) {
        return std::nullopt;
    }
    const mapping& m = std::prev(it)->second;
    // Compares by subtraction so that a huge len cannot wrap past the end.
    if (virt < m.virt || virt - m.virt >= m.size || len > m.size - (virt - m.virt)) {
        return std::nullopt;
    }
    return m;
}

std::optional<virtual_map::mapping> virtual_map::starting_at(std::uint64_t virt) const {
    const auto it = mappings_.find(virt - virt % k_page);
    if (it == mappings_.end() || it->second.virt != virt) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace tirm::sim::card_detail
