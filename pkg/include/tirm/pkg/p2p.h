#pragma once

// The plain records of the peer-to-peer packages, filled from and into the
// schema's messages on both ends of the link.

#include <cstdint>

namespace tirm::pkg::runtime::p2p {

// One card of a peer-to-peer group, field for field the schema's Config.
struct config {
    std::uint32_t target_id;
    std::uint64_t dma_pci_addr;
    std::uint64_t mbox_pci_addr;
    std::uint64_t cmm_phy_addr;
    std::uint32_t cmm_size;
};

// One peer of a bandwidth test, field for field BandWidthTestConfig.
struct bandwidth_test_config {
    std::uint32_t target_id;
    std::uint32_t loop_count;
    std::uint32_t loop_interval;
    std::uint32_t chunk_size;
};

// The figures of a bandwidth test in microseconds, field for field BandWidthTestResult.
struct bandwidth_test_result {
    std::uint32_t target_id;
    std::uint64_t avg;
    std::uint64_t min;
    std::uint64_t max;
};

}  // namespace tirm::pkg::runtime::p2p
