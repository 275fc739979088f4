// The card side's DMA library over the simulated fabric: a linked-list task is
// a series of copies inside the simulated physical space.

#include "tirm/pcie/dma.h"

#include <mutex>
#include <set>

#include "tirm/process_static.h"
#include "tirm/sim/fabric.h"

namespace {

constexpr int k_dma_failure = -1;

struct dma_devices {
    std::mutex lock;
    std::set<std::int64_t> open;
    std::int64_t next = 1;

    // Made at first use and left at exit, so that a card stopping while
    // the process exits can still close its device.
    static dma_devices& get() {
        // Destroyed only at the library's unload, by the process that made
        // it; a child of a fork has one of its own.
        static tirm::process_static<dma_devices> instance(tirm::left_at_exit);
        return *instance;
    }
    bool is_open(std::int64_t handle) {
        std::lock_guard<std::mutex> guard(lock);
        return open.count(handle) != 0;
    }
};

}  // namespace

std::int64_t TM_PCIe_OpenDmaDev() {
    dma_devices& devices = dma_devices::get();
    std::lock_guard<std::mutex> guard(devices.lock);
    const std::int64_t handle = devices.next++;
    devices.open.insert(handle);
    return handle;
}

int TM_PCIe_CloseDmaDev(std::int64_t handle) {
    dma_devices& devices = dma_devices::get();
    std::lock_guard<std::mutex> guard(devices.lock);
    return devices.open.erase(handle) != 0 ? 0 : k_dma_failure;
}

int TM_PCIe_CreatDmaLlpTask(std::int64_t handle, const TM_PCIe_DmaDesc* desc, std::uint32_t count,
                            std::uint32_t dir) {
    using tirm::sim::fabric::side;
    if (!dma_devices::get().is_open(handle) || !desc || count == 0 ||
        (dir != TM_PCIE_DMA_CARD_TO_HOST && dir != TM_PCIE_DMA_HOST_TO_CARD)) {
        return k_dma_failure;
    }
    const side from = dir == TM_PCIE_DMA_CARD_TO_HOST ? side::card : side::host;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (desc[i].len == 0 ||
            !tirm::sim::fabric::dma_copy(desc[i].dst_phy, desc[i].src_phy, desc[i].len, from)) {
            return k_dma_failure;
        }
    }
    return 0;
}
