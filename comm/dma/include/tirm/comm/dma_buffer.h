#pragma once

// DMA-capable host memory from the memory-block device, mapped into the
// process: one contiguous block or a scatter-gather set of 1 to 64 blocks that
// the mapping shows as one virtual range.

#include <cstdint>
#include <functional>

#include "tirm/os/device.h"

namespace tirm::pcie::mmb {
struct sg_record;
}

namespace tirm::comm {

inline constexpr std::uint32_t k_max_dma_blocks = 64;

struct dma_block {
    std::uint64_t phy = 0;  // physical address
    void* vir = nullptr;    // address in the process
    std::uint32_t size = 0;
};

// Cache maintenance of a range: (physical address, virtual address, length).
using dma_range_function = std::function<bool(std::uint64_t, void*, std::uint32_t)>;

// The descriptor of a piece of DMA memory: a plain copyable value. A
// scatter-gather set's blocks follow each other in virtual memory: blks[0].vir
// is the start of the whole range. flush and invalidate are bound only for
// cached memory.
struct dma_memory {
    std::uint8_t sg = 0;
    std::uint8_t cached = 0;
    std::uint32_t size = 0;   // usable bytes
    std::uint32_t count = 0;  // blocks in use
    dma_block blks[k_max_dma_blocks] = {};
    dma_range_function flush;
    dma_range_function invalidate;
};

// The block list that DMA transfers work on.
using dma_sglist = dma_memory;

// Owns one allocation on its own handle of the memory-block device. Not
// copyable; the descriptor it derives from may be copied out.
class dma_buffer : public dma_memory {
  public:
    explicit dma_buffer(std::int32_t device);
    ~dma_buffer();
    dma_buffer(const dma_buffer&) = delete;
    dma_buffer& operator=(const dma_buffer&) = delete;

    // Allocates size bytes (at most 4 GiB - 1) for this buffer's card: with sg a
    // scatter-gather set (always cached), else one contiguous block, cached or
    // not. Cached memory is filled with 0xCC and flushed. False, with an error
    // line and nothing held, on every failure.
    bool alloc(std::uint64_t size, bool cached = false, bool sg = false);
    bool flush(std::uint64_t phy, void* vir, std::uint32_t len);
    bool invalidate(std::uint64_t phy, void* vir, std::uint32_t len);
    // Releases the memory; the buffer can be allocated again.
    void free();

  private:
    void print_scatterlist(const pcie::mmb::sg_record& record) const;
    bool alloc_sg(std::uint32_t size);
    bool alloc_contiguous(std::uint32_t size, bool cached);
    void* map(std::uint64_t length);
    void close_handle();

    os::handle handle = os::k_invalid_handle;
    const std::int32_t device;
};

}  // namespace tirm::comm
