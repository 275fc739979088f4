#pragma once

// The DMA library of the card's side: linked-list DMA tasks between the card's
// memory and the host's blocks.

#include <cstdint>

#include "tirm/export.h"

extern "C" {

// One record of a linked-list task, 24 bytes, little-endian.
struct TM_PCIe_DmaDesc {
    std::uint64_t src_phy;
    std::uint64_t dst_phy;
    std::uint32_t len;
    std::uint32_t reserved;
};
static_assert(sizeof(TM_PCIe_DmaDesc) == 24);

// Task directions.
enum : std::uint32_t {
    TM_PCIE_DMA_CARD_TO_HOST = 0,
    TM_PCIE_DMA_HOST_TO_CARD = 1,
};

// A negative result is a failure.
TIRM_EXPORT std::int64_t TM_PCIe_OpenDmaDev();
TIRM_EXPORT int TM_PCIe_CloseDmaDev(std::int64_t handle);
// Runs the task and returns when the DMA has finished; negative on failure
// (unknown handle, bad direction, an address range that is not mapped on the
// side the direction names). Records before a failing one have been copied.
TIRM_EXPORT int TM_PCIe_CreatDmaLlpTask(std::int64_t handle, const TM_PCIe_DmaDesc* desc,
                                        std::uint32_t count, std::uint32_t dir);
}
