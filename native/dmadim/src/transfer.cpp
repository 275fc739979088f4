/*
 * Checks a channel's transfer record, then sends it with the descriptor it points to, whose length
 * follows from the record's mode.
 */
#include "dmadim.h"

namespace tirm::dmadim {

namespace {

using API = pkg::native::DMADIM_API;

std::uint32_t descriptor_size(std::uint32_t mode) {
    switch (mode) {
        case 0:
        case 4:
        case 5:
            return sizeof(TM_DMADIM_DESC_1D_T);
        default:
            return sizeof(TM_DMADIM_DESC_XD_T);
    }
}

}  // namespace

std::int32_t TM_DMADIM_Cfg(const proxy::site& at, std::int32_t channel,
                           const TM_DMADIM_TRANSFER_T& transfer,
                           const proxy::required<1>& descriptor_test) {
    if (transfer.callback != nullptr) {
        proxy::error_at(TIRM_SITE, dmadim_library::tag, "callback is not supported yet");
        return dmadim::status(CAUSE_NOT_SUPPORTED);
    }
    // This test must precede the packing below, which needs the bytes behind the pointer.
    if (dmadim::refuses(at, descriptor_test)) {
        return dmadim::status(CAUSE_NULL_POINTER);
    }
    // The descriptor travels as a third parameter of its own, after the channel and the record: 24
    // bytes for mode 4, 56 for mode 1.
    const pkg::array descriptor{static_cast<const std::uint8_t*>(transfer.desc),
                                descriptor_size(transfer.mode)};
    return dmadim::run(at, API::TM_DMADIM_Cfg, proxy::in(channel, &transfer, descriptor));
}

}  // namespace tirm::dmadim
