#pragma once

// The DMA module library: DMA channels and one-call operations of the card's
// DMA engines, one call of native module 6 each.

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_dmadim.h"

namespace tirm::dmadim {

struct dmadim_library {
    using request = pkg::host::dmadim_request;
    using response = pkg::host::dmadim_response;
    static constexpr std::uint8_t id = pkg::native::DMADIM;
    static constexpr const char* tag = "dmadim";
};
using dmadim = proxy::module<dmadim_library>;

// Configures a channel's transfer: the record as the caller holds it, then the
// descriptor it points to (24 bytes for modes 0, 4 and 5, else 56). A record
// with a callback is refused (0x81300604), then one without a descriptor
// (0x81300602, the line under the exported function `at` and the line of the
// export's test of the descriptor, `descriptor_test`); nothing is sent.
std::int32_t TM_DMADIM_Cfg(const proxy::site& at, std::int32_t channel,
                           const TM_DMADIM_TRANSFER_T& transfer,
                           const proxy::required<1>& descriptor_test);

}  // namespace tirm::dmadim
