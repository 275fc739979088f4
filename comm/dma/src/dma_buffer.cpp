/*
 * Allocates DMA memory through a handle of the memory-block device, maps it into the process and
 * describes it as a block list. alloc opens the handle, lets one of two helpers request, check and
 * map the memory, and fills in the descriptor's flags only when the helper succeeded. The helpers
 * undo nothing themselves: alloc answers their failure with close_handle, which free and the
 * destructor also go through. The handle marks an allocation as held, and blks[0].vir marks that a
 * mapping exists.
 */
#include "tirm/comm/dma_buffer.h"

#include <algorithm>
#include <cstring>

#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/pcie/mmb_dev.h"

namespace tirm::comm {
namespace {

namespace mmb = tirm::pcie::mmb;
constexpr const char* k_tag = "pcie";
constexpr std::uint8_t k_fill = 0xCC;

}  // namespace

// The steps of an allocation log under the name of the operation they serve.
#define TIRM_ALLOC_ERROR(...) \
    ::tirm::log::line(spdlog::level::err, k_tag, "alloc", __LINE__, __VA_ARGS__)

dma_buffer::dma_buffer(std::int32_t device) : device(device) {}

// A buffer that was never allocated, or was already freed, passes through here without a device
// call, because close_handle returns on an invalid handle.
dma_buffer::~dma_buffer() {
    free();
    dma_memory::flush = nullptr;
    dma_memory::invalidate = nullptr;
}

bool dma_buffer::alloc(std::uint64_t size, bool cached, bool sg) {
    // A second alloc would overwrite the handle and lose the first allocation, so the caller has
    // to call free first.
    if (handle != os::k_invalid_handle) {
        TIRM_LOG_ERROR(k_tag, "{} is already opened", mmb::k_device_name);
        return false;
    }
    // This check must come before the narrowing to 32 bits below: 4 GiB + 4096 would otherwise
    // turn into a request for 4096 bytes and succeed.
    if (size == 0 || size > UINT32_MAX) {
        TIRM_LOG_ERROR(k_tag, "invalid size {} of device {}", size, device);
        return false;
    }
    handle = os::open_device(mmb::k_device_path);
    if (handle == os::k_invalid_handle) {
        TIRM_LOG_ERROR(k_tag, "open {} fail, error: {}", mmb::k_device_name, os::last_error());
        return false;
    }
    const auto bytes = static_cast<std::uint32_t>(size);
    if (!(sg ? alloc_sg(bytes) : alloc_contiguous(bytes, cached))) {
        // The helper may have failed before or after mapping. close_handle unmaps only if
        // blks[0].vir is set, so it suits both cases and leaves the buffer ready for another
        // alloc.
        close_handle();
        return false;
    }
    this->sg = sg ? 1 : 0;
    this->cached = sg || cached ? 1 : 0;
    this->size = bytes;
    if (this->cached) {
        // The method and the base's function member share a name, hence the qualification. Inside
        // the lambda the plain name finds the method, so the call does not recurse. The lambda
        // holds this, so a copied descriptor may call it only while this buffer lives.
        dma_memory::flush = [this](std::uint64_t phy, void* vir, std::uint32_t len) {
            return flush(phy, vir, len);
        };
        dma_memory::invalidate = [this](std::uint64_t phy, void* vir, std::uint32_t len) {
            return invalidate(phy, vir, len);
        };
    }
    return true;
}

bool dma_buffer::alloc_sg(std::uint32_t size) {
    mmb::sg_record record{};
    record.device = static_cast<std::uint32_t>(device);
    record.size = size;
    std::size_t returned = 0;
    if (!os::io_control(handle, mmb::IOCTL_MMB_ALLOC_SG, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        TIRM_ALLOC_ERROR("allocate sg (device: {}, size: {}) fail, error: {}", device, size,
                         os::last_error());
        return false;
    }
    // The count comes from the driver and bounds the indexing of record.blocks below, so it is
    // checked before any block is read.
    if (record.count < 1 || record.count > mmb::k_max_sg_blocks) {
        TIRM_ALLOC_ERROR("invalid allocated sg num: {} of device {}", record.count, device);
        return false;
    }
    // The sum is 64 bits wide because several 32-bit block sizes can add up to more than 32 bits
    // hold.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < record.count; ++i) {
        const mmb::sg_block& b = record.blocks[i];
        if (b.phy == 0 || b.size == 0) {
            TIRM_ALLOC_ERROR("invalid allocated memory[{}]: phy {:#x} size: {:#x} of device {}", i,
                             b.phy, b.size, device);
            print_scatterlist(record);
            return false;
        }
        total += b.size;
    }
    // The loop that builds the list relies on this: with at least size bytes in the blocks, it
    // reaches zero before it runs past record.count.
    if (total < size) {
        TIRM_ALLOC_ERROR("invalid allocated size: expected {}, but {} of device {}", size, total,
                         device);
        print_scatterlist(record);
        return false;
    }
    auto* start = static_cast<std::uint8_t*>(map(size));
    if (!start) {
        TIRM_ALLOC_ERROR("mmap sg size {} of device {} fail, error: {}", size, device,
                         os::last_error());
        print_scatterlist(record);
        return false;
    }
    std::memset(start, k_fill, size);
    if (!flush(record.blocks[0].phy, start, size)) {
        print_scatterlist(record);
        return false;
    }
    // The driver hands out whole blocks, so they may add up to more than was
    // asked for. The list covers the requested size alone: that is what is
    // mapped, and what a transfer offers its peer and accepts from it.
    count = 0;
    std::uint8_t* vir = start;
    // count is both the index and the descriptor's final block count. For a request of 10 MiB
    // answered with three blocks of 4 MiB, left goes 10, 6, 2, 0 and the entries get 4, 4 and 2
    // MiB at offsets 0, 4 and 8 MiB.
    for (std::uint32_t left = size; left > 0; ++count) {
        const std::uint32_t block = std::min(record.blocks[count].size, left);
        blks[count] = dma_block{record.blocks[count].phy, vir, block};
        vir += block;
        left -= block;
    }
    return true;
}

bool dma_buffer::alloc_contiguous(std::uint32_t size, bool cached) {
    mmb::mem_record record{};
    record.device = static_cast<std::uint32_t>(device);
    record.size = size;
    std::size_t returned = 0;
    // The same record carries the request in and the answer out, so record.phy is the driver's
    // once the call succeeds.
    if (!os::io_control(handle,
                        cached ? mmb::IOCTL_MMB_ALLOC_CACHED : mmb::IOCTL_MMB_ALLOC_NONCACHED,
                        &record, sizeof(record), &record, sizeof(record), &returned)) {
        if (cached) {
            TIRM_ALLOC_ERROR("allocate size {} cached memory of device {} fail, error: {}", size,
                             device, os::last_error());
        } else {
            TIRM_ALLOC_ERROR("allocate size {} non-cached memory of device {} fail, error: {}",
                             size, device, os::last_error());
        }
        return false;
    }
    if (record.phy == 0) {
        TIRM_ALLOC_ERROR("phy addr of allocated size {} from device {} is 0", size, device);
        return false;
    }
    void* start = map(size);
    if (!start) {
        TIRM_ALLOC_ERROR("mmap size {} of device {} fail, error: {}", size, device,
                         os::last_error());
        return false;
    }
    if (cached) {
        std::memset(start, k_fill, size);
        if (!flush(record.phy, start, size)) {
            return false;
        }
    }
    count = 1;
    // This entry rewrites the address that map stored, now together with its physical address and
    // size.
    blks[0] = dma_block{record.phy, start, size};
    return true;
}

void* dma_buffer::map(std::uint64_t length) {
    std::uint64_t address = 0;
    std::size_t returned = 0;
    if (!os::io_control(handle, mmb::IOCTL_MMB_MMAP, &length, sizeof(length), &address,
                        sizeof(address), &returned)) {
        return nullptr;
    }
    // Stored at once, so that a later failure, such as the flush of the fill pattern, still gets
    // the range unmapped by close_handle.
    blks[0].vir = reinterpret_cast<void*>(address);
    return blks[0].vir;
}

// Works through the buffer's own handle, so it needs a held allocation; alloc_sg and
// alloc_contiguous already call it before alloc has bound the function members.
bool dma_buffer::flush(std::uint64_t phy, void* vir, std::uint32_t len) {
    mmb::mem_record record{static_cast<std::uint32_t>(device),  0, len, 0, phy,
                           reinterpret_cast<std::uint64_t>(vir)};
    std::size_t returned = 0;
    if (!os::io_control(handle, mmb::IOCTL_MMB_FLUSH, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        TIRM_LOG_ERROR(k_tag, "flush memory phy {} vir {} size {} of device {} fail, error: {}",
                       phy, vir, len, device, os::last_error());
        return false;
    }
    return true;
}

bool dma_buffer::invalidate(std::uint64_t phy, void* vir, std::uint32_t len) {
    mmb::mem_record record{static_cast<std::uint32_t>(device),  0, len, 0, phy,
                           reinterpret_cast<std::uint64_t>(vir)};
    std::size_t returned = 0;
    if (!os::io_control(handle, mmb::IOCTL_MMB_INVALIDATE, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        TIRM_LOG_ERROR(k_tag,
                       "invalidate memory phy {} vir {} size {} of device {} fail, error: {}", phy,
                       vir, len, device, os::last_error());
        return false;
    }
    return true;
}

void dma_buffer::free() {
    // Must run before the fields are cleared only in the sense that it reads blks[0].vir, not size
    // or count; calling free twice is harmless.
    close_handle();
    size = 0;
    count = 0;
}

// Unmaps what was mapped and gives the allocation back with the handle.
void dma_buffer::close_handle() {
    if (handle == os::k_invalid_handle) {
        return;
    }
    // The unmap request goes through the handle, so it has to precede closing it. Clearing the
    // address afterwards keeps the next allocation from unmapping a stale range if it fails before
    // its own map.
    if (blks[0].vir) {
        auto address = reinterpret_cast<std::uint64_t>(blks[0].vir);
        std::uint8_t answer[mmb::k_unmap_answer_size];
        std::size_t returned = 0;
        os::io_control(handle, mmb::IOCTL_MMB_MUNMAP, &address, sizeof(address), answer,
                       sizeof(answer), &returned);
        blks[0].vir = nullptr;
    }
    os::close_device(handle);
    handle = os::k_invalid_handle;
}

void dma_buffer::print_scatterlist(const pcie::mmb::sg_record& record) const {
    TIRM_LOG_CRITICAL(k_tag, "pid: {} device: {}: size {:#x} num {}", os::process_id(),
                      record.device, record.size, record.count);
    // Clamped so that the loop stays inside record.blocks whatever count the record holds.
    const std::uint32_t n = std::min(record.count, mmb::k_max_sg_blocks);
    for (std::uint32_t i = 0; i < n; ++i) {
        TIRM_LOG_CRITICAL(k_tag, "  [{}]: phy {:#x}, size {:#x}", i, record.blocks[i].phy,
                          record.blocks[i].size);
    }
}

}  // namespace tirm::comm
