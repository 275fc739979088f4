#pragma once

// Requests and records of the host driver's memory-block device: DMA-capable
// host memory with physical addresses, mapped into the process.

#include <cstdint>

namespace tirm::pcie::mmb {

inline constexpr const char* k_device_path = "\\\\.\\tm_mmb_dev";
inline constexpr const char* k_device_name = "tm_mmb_dev";

inline constexpr std::uint32_t IOCTL_MMB_MMAP = 0x22C040;
inline constexpr std::uint32_t IOCTL_MMB_MUNMAP = 0x22C044;
inline constexpr std::uint32_t IOCTL_MMB_ALLOC_NONCACHED = 0x22C150;
inline constexpr std::uint32_t IOCTL_MMB_ALLOC_CACHED = 0x22C154;
inline constexpr std::uint32_t IOCTL_MMB_FLUSH = 0x22C158;
inline constexpr std::uint32_t IOCTL_MMB_INVALIDATE = 0x22C15C;
inline constexpr std::uint32_t IOCTL_MMB_ALLOC_SG = 0x22C160;

inline constexpr std::uint32_t k_max_sg_blocks = 64;
inline constexpr std::uint32_t k_unmap_answer_size = 32;

// Allocation, flush and invalidate record, 32 bytes.
struct mem_record {
    std::uint32_t device;
    std::uint32_t reserved0;
    std::uint32_t size;
    std::uint32_t reserved1;
    std::uint64_t phy;
    std::uint64_t vir;
};
static_assert(sizeof(mem_record) == 32);

struct sg_block {
    std::uint32_t size;
    std::uint32_t reserved0;
    std::uint64_t phy;
    std::uint64_t reserved1;
};
static_assert(sizeof(sg_block) == 24);

// Scatter-gather allocation record, 1552 bytes, zero-filled before use.
struct sg_record {
    std::uint32_t device;
    std::uint32_t size;
    std::uint32_t count;
    std::uint32_t reserved;
    sg_block blocks[k_max_sg_blocks];
};
static_assert(sizeof(sg_record) == 1552);

}  // namespace tirm::pcie::mmb
