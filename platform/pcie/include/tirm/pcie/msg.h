#pragma once

// The message-port library: every port operation of the transport goes through
// these four calls. target > 0 is the host's end of a link, 0 the card's.

#include <cstdint>

#include "tirm/export.h"

extern "C" {

// A negative result is a failure.
TIRM_EXPORT int TM_PCIe_OpenMsgPort(std::int32_t target, std::uint32_t port);
TIRM_EXPORT int TM_PCIe_CloseMsgPort(std::int32_t target, std::uint32_t port);
// Writes one message; 0 or more when the whole message was accepted.
TIRM_EXPORT int TM_PCIe_WriteMsg(std::int32_t target, std::uint32_t port, const void* data,
                                 std::uint64_t len);
// Waits at most timeout_ms (negative: without limit) for one message and copies
// at most len bytes of it: the count copied (0 on a time-out), -4 after the
// other end hung up, -3 for a port that is not valid or not open.
TIRM_EXPORT std::int64_t TM_PCIe_ReadMsg(std::int32_t target, std::uint32_t port, void* buffer,
                                         std::uint64_t len, std::int32_t timeout_ms);
}
