#pragma once

#include <array>
#include <cstdint>

#include "core/named_thread.h"
#include "tirm/pkg/host/p2p.h"
#include "tirm_rt/p2p.h"

namespace tirm::driver {
struct TIRM_P2P_CONFIG_RECORD;
}

namespace tirm::rt {

// What a unit holds between its create and its destroy; allocated with the C
// library's allocator, its address is the unit's handle.
struct p2p_unit {
    std::uint32_t count;
    std::uint32_t devices[TIRM_P2P_MAX_DEVICES];
    std::uint32_t cmm_sizes[TIRM_P2P_MAX_DEVICES];
    std::uint8_t activated[TIRM_P2P_MAX_DEVICES];
    std::uint8_t allocated[TIRM_P2P_MAX_DEVICES];
    std::uint64_t cmm_addrs[TIRM_P2P_MAX_DEVICES];
};

// Peer-to-peer units and their bandwidth tests. One service per call.
class p2p {
  public:
    p2p() = default;
    p2p(const p2p&) = delete;
    p2p& operator=(const p2p&) = delete;

    std::uint32_t create(const tirmrtP2PUnitAttr* attr, tirmrtP2PUnit* handle);
    std::uint32_t destory(tirmrtP2PUnit handle);
    std::uint32_t trigger_test(tirmrtP2PTestConfig* config);

    // Reads the cards' PCI addresses from the driver's peer-to-peer device: 0 or -1.
    static int get_p2p_config(driver::TIRM_P2P_CONFIG_RECORD& record);

  private:
    std::uint32_t malloc_device_cmm(p2p_unit& unit);
    std::uint32_t free_device_cmm(std::uint32_t device, std::uint64_t address);
    std::uint32_t setup_device_p2pcfg(std::uint32_t device, std::int32_t timeout);
    std::uint32_t remove_device_p2pcfg(std::uint32_t device, std::int32_t timeout);
    // Sends the request member to the card on its default context and checks the answer.
    std::uint32_t send_request(std::uint32_t device, std::int32_t timeout, const char* function);
    // Releases what a failed create obtained; always 0x80300b0b.
    std::uint32_t clean_up(p2p_unit* unit, tirmrtP2PUnit* handle);
    void test_thread(const tirmrtP2PTest* test, tirmrtP2PTestResult* result, std::uint32_t* status);

    std::array<named_thread, TIRM_P2P_MAX_TESTS> threads_;
    pkg::host::p2p_request request_;
    pkg::host::p2p_response response_;
};

}  // namespace tirm::rt
