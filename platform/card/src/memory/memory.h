#pragma once

// The card's own memory: one anonymous mapping attached to the fabric, so that
// DMA reaches it at physical addresses, and an allocator over it. Every address
// the card works on is checked against the live allocations.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace tirm::sim::card_detail {

inline constexpr std::uint64_t k_alignment = 0x1000;
// The card memory is one partition, by this name.
inline constexpr std::string_view k_cmm_partition = "cmm";

class card_memory {
  public:
    // Maps and attaches size bytes for the card; null when it cannot.
    static std::unique_ptr<card_memory> create(std::uint32_t card, std::uint64_t size);
    ~card_memory();
    card_memory(const card_memory&) = delete;
    card_memory& operator=(const card_memory&) = delete;

    std::uint64_t size() const { return size_; }
    // A new allocation's physical address (aligned to k_alignment), or 0.
    std::uint64_t allocate(std::uint64_t size);
    // False when address is not the start of a live allocation.
    bool release(std::uint64_t address);
    // The bytes of [address, address + len) when the range lies inside one live
    // allocation; null otherwise.
    std::uint8_t* range(std::uint64_t address, std::uint64_t len);

    std::uint64_t in_use() const;
    std::uint32_t allocations() const;

  private:
    card_memory(std::uint32_t card, std::uint8_t* bytes, std::uint64_t size, std::uint64_t base);

    const std::uint32_t card_;
    std::uint8_t* const bytes_;
    const std::uint64_t size_;
    const std::uint64_t base_;  // physical address of bytes_[0]
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::uint64_t> used_;  // offset -> rounded length
    std::uint64_t in_use_ = 0;
};

}  // namespace tirm::sim::card_detail
