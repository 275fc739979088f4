// The memory-block device tm_mmb_dev: each opened handle holds at most one
// allocation of host memory (contiguous or scatter-gather) whose blocks are
// mapped into the simulated physical space. Device id 0 (the card's side of
// the transport) allocates in the card side's DMA range, any other id in the
// host's range.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tirm/os/device.h"
#include "tirm/pcie/mmb_dev.h"
#include "tirm/process_static.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::fabric {
namespace {

namespace mmb = tirm::pcie::mmb;

// Scatter-gather blocks are 1 to 4 MiB, in steps of 64 KiB, at most
// mmb::k_max_sg_blocks of them: no buffer is larger than 256 MiB, whether
// scatter-gather or contiguous. A request for more fails with ENOMEM, as a
// driver refuses what its pool cannot give, and nothing is taken.
constexpr std::uint64_t k_min_sg_block = 1ULL << 20;
constexpr std::uint64_t k_max_sg_block = 4ULL << 20;
constexpr std::uint64_t k_block_unit = 0x10000;
constexpr std::uint64_t k_max_buffer = mmb::k_max_sg_blocks * k_max_sg_block;

// The memory of one allocation, in whole pages as a driver hands it out, and
// in huge pages where it holds whole ones: a session's DMA buffers are a few
// MiB each, and touching each of their small pages for the first time (the
// host's fill does) costs far more than the fill itself, on a virtual machine
// most of all. The pages are present from the start, the kernel filling them
// in one call. A page that faults on any access lies on either side, so that a
// transfer running off either end stops the program.
class allocation_pages {
  public:
    allocation_pages() = default;
    allocation_pages(const allocation_pages&) = delete;
    allocation_pages& operator=(const allocation_pages&) = delete;
    ~allocation_pages() { reset(); }

    bool allocate(std::uint64_t size) {
        reset();
        const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const std::uint64_t body = (size + page - 1) / page * page;
        const std::uint64_t align = body >= k_huge_page ? k_huge_page : page;
        // Room for the body on its alignment, with a guard page on either side.
        const std::uint64_t total = body + align + 2 * page;
        void* mapped =
            mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return false;
        }
        // A child of a fork cannot use its parent's devices and gets the
        // buffer empty, so the parent's pages stay writable across the fork,
        // as a driver's buffer mapped into the process does, instead of
        // faulting one by one at the next transfers.
        madvise(mapped, total, MADV_WIPEONFORK);  // a kernel without it copies them, as before
        auto* base = static_cast<std::uint8_t*>(mapped);
        const auto first = reinterpret_cast<std::uintptr_t>(base) + page;
        auto* start = reinterpret_cast<std::uint8_t*>((first + align - 1) / align * align);
        std::uint8_t* const end = start + body;
        // Everything of the mapping outside the body faults, the guard pages
        // and the room the alignment left over.
        if (mprotect(base, static_cast<std::size_t>(start - base), PROT_NONE) != 0 ||
            mprotect(end, static_cast<std::size_t>(base + total - end), PROT_NONE) != 0) {
            munmap(mapped, total);
            return false;
        }
        if (align == k_huge_page) {
            madvise(start, body, MADV_HUGEPAGE);  // a hint: small pages serve as well
        }
        if (madvise(start, body, MADV_POPULATE_WRITE) != 0) {
            std::memset(start, 0, body);  // a kernel without it: the first touch, once
        }
        base_ = base;
        total_ = total;
        start_ = start;
        return true;
    }

    void reset() {
        if (base_) {
            munmap(base_, total_);
        }
        base_ = start_ = nullptr;
        total_ = 0;
    }

    std::uint8_t* get() const { return start_; }
    explicit operator bool() const { return start_ != nullptr; }

  private:
    static constexpr std::uint64_t k_huge_page = 2ULL << 20;

    std::uint8_t* base_ = nullptr;
    std::uint8_t* start_ = nullptr;
    std::uint64_t total_ = 0;
};

// The test hook over scatter-gather answers. Left at exit, as the fabric's
// state is: a device still open at exit may answer after static destruction.
// A child of a fork has one of its own, with no hook.
struct sg_hook_slot {
    std::mutex lock;
    std::function<void(std::uint8_t*)> hook;
};

sg_hook_slot& sg_hook() {
    static process_static<sg_hook_slot> slot(left_at_exit);
    return *slot;
}

class mmb_file final : public os::device_file {
  public:
    ~mmb_file() override { release(); }

    int io_control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                   std::size_t out_size, std::size_t* returned) override {
        std::lock_guard<std::mutex> guard(lock_);
        switch (code) {
            case mmb::IOCTL_MMB_ALLOC_NONCACHED:
            case mmb::IOCTL_MMB_ALLOC_CACHED:
                return with_record<mmb::mem_record>(
                    in, in_size, out, out_size, returned,
                    [this](mmb::mem_record& r) { return alloc_contiguous(r); });
            case mmb::IOCTL_MMB_ALLOC_SG:
                return with_record<mmb::sg_record>(
                    in, in_size, out, out_size, returned,
                    [this](mmb::sg_record& r) { return alloc_sg(r); });
            case mmb::IOCTL_MMB_FLUSH:
            case mmb::IOCTL_MMB_INVALIDATE:
                return with_record<mmb::mem_record>(
                    in, in_size, out, out_size, returned,
                    [this](mmb::mem_record& r) { return check_range(r); });
            case mmb::IOCTL_MMB_MMAP:
                return map(in, in_size, out, out_size, returned);
            case mmb::IOCTL_MMB_MUNMAP:
                return unmap(in, in_size, out, out_size, returned);
            default:
                return EINVAL;
        }
    }

  private:
    struct block {
        std::uint64_t phy;
        std::uint64_t offset;
        std::uint64_t size;
    };

    template <typename Record, typename Work>
    static int with_record(const void* in, std::size_t in_size, void* out, std::size_t out_size,
                           std::size_t* returned, Work work) {
        if (!in || in_size < sizeof(Record) || !out || out_size < sizeof(Record)) {
            return EINVAL;
        }
        Record record;
        std::memcpy(&record, in, sizeof(record));
        const int error = work(record);
        if (error == 0) {
            std::memcpy(out, &record, sizeof(record));
            *returned = sizeof(record);
        }
        return error;
    }

    // Takes memory of size bytes, in whole blocks of block_size bytes, and maps
    // each block.
    int take(std::uint32_t device, std::uint64_t size, std::uint64_t block_size) {
        if (memory_) {
            return EBUSY;
        }
        if (size > k_max_buffer) {
            return ENOMEM;
        }
        const std::uint64_t count = (size + block_size - 1) / block_size;
        if (!memory_.allocate(count * block_size)) {
            return ENOMEM;
        }
        size_ = count * block_size;
        const side owner = device == 0 ? side::card : side::host;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t phy = map_memory(owner, memory_.get() + i * block_size, block_size);
            if (phy == 0) {
                release();
                return ENOMEM;
            }
            blocks_.push_back(block{phy, i * block_size, block_size});
        }
        return 0;
    }

    int alloc_contiguous(mmb::mem_record& r) {
        if (r.size == 0) {
            return EINVAL;
        }
        const int error = take(r.device, r.size, r.size);
        if (error == 0) {
            r.phy = blocks_[0].phy;
        }
        return error;
    }

    int alloc_sg(mmb::sg_record& r) {
        if (r.size == 0) {
            return EINVAL;
        }
        // In 64 bits: a size near 4 GiB must not wrap to a small block size.
        const std::uint64_t size = r.size;
        std::uint64_t block_size = (size + mmb::k_max_sg_blocks - 1) / mmb::k_max_sg_blocks;
        block_size =
            std::max(k_min_sg_block, (block_size + k_block_unit - 1) / k_block_unit * k_block_unit);
        const int error = take(r.device, size, block_size);
        if (error != 0) {
            return error;
        }
        r.count = static_cast<std::uint32_t>(blocks_.size());
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            r.blocks[i].phy = blocks_[i].phy;
            r.blocks[i].size = static_cast<std::uint32_t>(blocks_[i].size);
        }
        sg_hook_slot& slot = sg_hook();
        std::lock_guard<std::mutex> guard(slot.lock);
        if (slot.hook) {
            slot.hook(reinterpret_cast<std::uint8_t*>(&r));
        }
        return 0;
    }

    // Flush and invalidate: the range must lie in this handle's mapped memory.
    int check_range(const mmb::mem_record& r) const {
        if (!mapped_ || r.size == 0) {
            return EINVAL;
        }
        const auto start = reinterpret_cast<std::uint64_t>(memory_.get());
        const bool known_phy = std::any_of(blocks_.begin(), blocks_.end(), [&r](const block& b) {
            return r.phy >= b.phy && r.phy < b.phy + b.size;
        });
        const bool inside =
            r.vir >= start && r.vir - start < size_ && r.size <= size_ - (r.vir - start);
        return known_phy && inside ? 0 : EFAULT;
    }

    int map(const void* in, std::size_t in_size, void* out, std::size_t out_size,
            std::size_t* returned) {
        std::uint64_t length = 0;
        if (!in || in_size < sizeof(length) || !out || out_size < sizeof(std::uint64_t)) {
            return EINVAL;
        }
        std::memcpy(&length, in, sizeof(length));
        if (!memory_ || length == 0 || length > size_) {
            return EINVAL;
        }
        mapped_ = true;
        const auto address = reinterpret_cast<std::uint64_t>(memory_.get());
        std::memcpy(out, &address, sizeof(address));
        *returned = sizeof(address);
        return 0;
    }

    int unmap(const void* in, std::size_t in_size, void* out, std::size_t out_size,
              std::size_t* returned) {
        std::uint64_t address = 0;
        if (!in || in_size < sizeof(address)) {
            return EINVAL;
        }
        std::memcpy(&address, in, sizeof(address));
        if (!mapped_ || address != reinterpret_cast<std::uint64_t>(memory_.get())) {
            return EINVAL;
        }
        mapped_ = false;
        if (out && out_size >= mmb::k_unmap_answer_size) {
            std::memset(out, 0, mmb::k_unmap_answer_size);
            *returned = mmb::k_unmap_answer_size;
        }
        return 0;
    }

    void release() {
        for (const block& b : blocks_) {
            unmap_memory(b.phy);
        }
        blocks_.clear();
        memory_.reset();
        size_ = 0;
        mapped_ = false;
    }

    std::mutex lock_;
    allocation_pages memory_;
    std::uint64_t size_ = 0;
    std::vector<block> blocks_;
    bool mapped_ = false;
};

// Registers the device name while this library is loaded.
struct registration {
    registration() {
        os::register_device(mmb::k_device_name, [](int*) { return std::make_unique<mmb_file>(); });
    }
    ~registration() { os::unregister_device(mmb::k_device_name); }
} const g_registration;

}  // namespace

void set_sg_answer_hook(std::function<void(std::uint8_t* record)> hook) {
    sg_hook_slot& slot = sg_hook();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.hook = std::move(hook);
}

}  // namespace tirm::sim::fabric
