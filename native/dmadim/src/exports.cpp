// The C interface of the DMA module library: each function is its row, one
// call of native module 6 (dmadim.h); no exception leaves a function.

#include "dmadim.h"
#include "tirm_dmadim.h"

namespace {

using API = tirm::pkg::native::DMADIM_API;
using tirm::dmadim::dmadim;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;

}  // namespace

extern "C" {

int32_t TIRM_DMADIM_Open(int32_t arg) {
    return dmadim::run(TIRM_SITE, API::TM_DMADIM_Open, in(arg));
}

// The record, then (after its callback) the descriptor it points to, each
// tested on a line of its own.
int32_t TIRM_DMADIM_Cfg(int32_t channel, const TM_DMADIM_TRANSFER_T* transfer) {
    const tirm::proxy::site at = TIRM_SITE;
    return dmadim::checked(at, nonnull(transfer), [&] {
        return tirm::dmadim::TM_DMADIM_Cfg(at, channel, *transfer, nonnull(transfer->desc));
    });
}

int32_t TIRM_DMADIM_Start(int32_t channel, int32_t arg) {
    return dmadim::run(TIRM_SITE, API::TM_DMADIM_Start, in(channel, arg));
}

int32_t TIRM_DMADIM_Waitdone(int32_t channel, TM_DMADIM_STATE_T* state, int32_t timeout_ms) {
    return dmadim::run(TIRM_SITE, API::TM_DMADIM_Waitdone, in(channel, timeout_ms), out(state),
                       nonnull(state), timeout_ms);
}

int32_t TIRM_DMADIM_Close(int32_t channel) {
    return dmadim::run(TIRM_SITE, API::TM_DMADIM_Close, in(channel));
}

int32_t TIRM_DMA_MemCopy(uint64_t dst, uint64_t src, uint64_t size) {
    return dmadim::run(TIRM_SITE, API::TM_DMA_MemCopy, in(dst, src, size));
}

int32_t TIRM_DMA_MemSet(uint64_t dst, int32_t value, uint64_t size) {
    // The fill is one byte on the wire.
    return dmadim::run(TIRM_SITE, API::TM_DMA_MemSet,
                       in(dst, static_cast<std::uint8_t>(value), size));
}

int32_t TIRM_DMA_MemCopyXD(TM_DMADIM_DESC_XD_T desc, int32_t mode) {
    return dmadim::run(TIRM_SITE, API::TM_DMA_MemCopyXD, in(&desc, mode));
}

int32_t TIRM_DMA_CheckSum(uint32_t* sum, uint64_t src, uint64_t size) {
    return dmadim::run(TIRM_SITE, API::TM_DMA_CheckSum, in(src, size), out(sum), nonnull(sum));
}

}  // extern "C"
