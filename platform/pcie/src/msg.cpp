// The message-port library over the simulated fabric.

#include "tirm/pcie/msg.h"

#include "tirm/sim/fabric.h"

namespace {

// Targets 1 and 7 both give the host's end: the link is chosen by port alone.
tirm::sim::fabric::side end_of(std::int32_t target) {
    return target > 0 ? tirm::sim::fabric::side::host : tirm::sim::fabric::side::card;
}

}  // namespace

int TM_PCIe_OpenMsgPort(std::int32_t target, std::uint32_t port) {
    return tirm::sim::fabric::port_open(end_of(target), port);
}

int TM_PCIe_CloseMsgPort(std::int32_t target, std::uint32_t port) {
    return tirm::sim::fabric::port_close(end_of(target), port);
}

int TM_PCIe_WriteMsg(std::int32_t target, std::uint32_t port, const void* data, std::uint64_t len) {
    // target names the writer's own end; the message is queued in the opposite end's inbox.
    return tirm::sim::fabric::port_write(end_of(target), port, data, len);
}

std::int64_t TM_PCIe_ReadMsg(std::int32_t target, std::uint32_t port, void* buffer,
                             std::uint64_t len, std::int32_t timeout_ms) {
    // The message leaves the queue whole, so with len 16 a 40-byte message loses its last 24
    // bytes.
    return tirm::sim::fabric::port_read(end_of(target), port, buffer, len, timeout_ms);
}
