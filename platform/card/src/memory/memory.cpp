#include "memory/memory.h"

#include <sys/mman.h>

#include "tirm/log.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";

}  // namespace

std::unique_ptr<card_memory> card_memory::create(std::uint32_t card, std::uint64_t size) {
    if (size == 0 || size % k_alignment != 0) {
        TIRM_LOG_ERROR(k_tag, "card {} memory size {:#x} is not a multiple of {:#x}", card, size,
                       k_alignment);
        return nullptr;
    }
    // Untouched pages of an anonymous mapping cost nothing, so a large card is cheap.
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
        TIRM_LOG_ERROR(k_tag, "card {} memory of {:#x} bytes cannot be mapped", card, size);
        return nullptr;
    }
    // A real card's memory lies outside the host's processes. A child of a fork
    // never reaches this one (its fabric is its own) and gets it empty, so the
    // parent's pages stay writable across the fork: without this, each page the
    // card writes next would fault and be copied or taken back, one by one.
    madvise(bytes, size, MADV_WIPEONFORK);  // a kernel without it copies them, as before
    const std::uint64_t base = fabric::attach_card_memory(card, bytes, size);
    if (base == 0) {
        TIRM_LOG_ERROR(k_tag, "card {} memory cannot be attached to the fabric", card);
        munmap(bytes, size);
        return nullptr;
    }
    return std::unique_ptr<card_memory>(
        new card_memory(card, static_cast<std::uint8_t*>(bytes), size, base));
}

card_memory::card_memory(std::uint32_t card, std::uint8_t* bytes, std::uint64_t size,
                         std::uint64_t base)
    : card_(card), bytes_(bytes), size_(size), base_(base) {}

card_memory::~card_memory() {
    fabric::detach_card_memory(card_);
    munmap(bytes_, size_);
}

std::uint64_t card_memory::allocate(std::uint64_t size) {
    if (size == 0 || size > size_) {
        return 0;
    }
    const std::uint64_t len = (size + k_alignment - 1) / k_alignment * k_alignment;
    std::lock_guard<std::mutex> guard(lock_);
    // First fit over the gaps between the allocations, which stay aligned.
    std::uint64_t start = 0;
    for (const auto& [offset, used] : used_) {
        if (offset - start >= len) {
            break;
        }
        start = offset + used;
    }
    if (size_ - start < len) {
        return 0;
    }
    used_.emplace(start, len);
    in_use_ += len;
    return base_ + start;
}

bool card_memory::release(std::uint64_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = address >= base_ ? used_.find(address - base_) : used_.end();
    if (it == used_.end()) {
        return false;
    }
    in_use_ -= it->second;
    used_.erase(it);
    return true;
}

std::uint8_t* card_memory::range(std::uint64_t address, std::uint64_t len) {
    if (address < base_ || address - base_ >= size_) {
        return nullptr;
    }
    const std::uint64_t offset = address - base_;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = used_.upper_bound(offset);
    if (it == used_.begin()) {
        return nullptr;
    }
    --it;
    const std::uint64_t inside = offset - it->first;
    if (inside >= it->second || len > it->second - inside) {
        return nullptr;
    }
    return bytes_ + offset;
}

std::uint64_t card_memory::in_use() const {
    std::lock_guard<std::mutex> guard(lock_);
    return in_use_;
}

std::uint32_t card_memory::allocations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::uint32_t>(used_.size());
}

}  // namespace tirm::sim::card_detail
