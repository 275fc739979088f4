#pragma once

// The card's virtual addresses: mappings of card memory, each a run of pages
// of its own in the card's virtual window. A mapping keeps the offset of its
// physical address in the page, so that a physical address and its virtual
// one agree in their low 12 bits. Card n's window starts at
// k_card_virtual_base + n * k_card_virtual_span: above the 52 bits of address
// that a host process's memory lies in, so no card virtual address is ever a
// host address, and apart from the card's physical addresses.
//
// Not thread-safe: its owner guards it.

#include <cstdint>
#include <map>
#include <optional>

namespace tirm::sim::card_detail {

inline constexpr std::uint64_t k_card_virtual_base = 0x00F0'0000'0000'0000ULL;
inline constexpr std::uint64_t k_card_virtual_span = 0x0000'0010'0000'0000ULL;  // 64 GiB

class virtual_map {
  public:
    // What a mapping was made for: its own kind of release goes with it.
    enum class purpose : std::uint8_t { block, mapping, pool };

    struct mapping {
        std::uint64_t virt = 0;
        std::uint64_t phys = 0;
        std::uint64_t size = 0;
        bool cached = false;
        purpose use = purpose::mapping;
    };

    explicit virtual_map(std::uint32_t card);

    // The virtual address of a new mapping of [phys, phys + size); 0 when the
    // window has no room (or size is 0).
    std::uint64_t map(std::uint64_t phys, std::uint64_t size, bool cached, purpose use);
    // Removes the mapping that starts at virt; false when there is none.
    bool unmap(std::uint64_t virt);
    // Removes every mapping into [phys, phys + size).
    void unmap_into(std::uint64_t phys, std::uint64_t size);

    // The mapping that holds [virt, virt + len), if one does.
    std::optional<mapping> find(std::uint64_t virt, std::uint64_t len = 1) const;
    // The mapping that starts at virt, if one does.
    std::optional<mapping> starting_at(std::uint64_t virt) const;

  private:
    static constexpr std::uint64_t k_page = 0x1000;

    const std::uint64_t window_;
    std::map<std::uint64_t, mapping> mappings_;  // by the page their virtual address is in
};

}  // namespace tirm::sim::card_detail
