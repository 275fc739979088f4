#pragma once

#include <cstdint>

namespace tirm::rt {

// Runtime status codes have the form 0x8030MMCC: MM names the part of the
// runtime, CC the cause. 0 is success.
inline constexpr std::uint32_t k_status_base = 0x80300000;

// MM: the part of the runtime that reports.
enum rt_part : std::uint8_t {
    PART_DEVICE = 0x01,
    PART_CONTEXT = 0x02,
    PART_STREAM = 0x03,  // streams and events
    PART_TASK = 0x04,
    PART_MEMORY = 0x05,
    PART_CONFIG = 0x06,
    PART_ENGINE = 0x07,
    PART_LOG = 0x08,
    PART_CONTROL = 0x09,
    PART_P2P = 0x0B,
    PART_USRWORK = 0x0C,
};

// CC: the cause. Values from CAUSE_PART_SPECIFIC up are defined by each part.
enum rt_cause : std::uint8_t {
    CAUSE_NULL_POINTER = 0x02,
    CAUSE_INVALID_VALUE = 0x03,
    CAUSE_NOT_SUPPORTED = 0x04,
    CAUSE_TIMEOUT = 0x05,
    CAUSE_ALLOC_FAILED = 0x07,
    CAUSE_ENCODE_FAILED = 0x08,
    CAUSE_DECODE_FAILED = 0x09,
    CAUSE_OTHER_API = 0x0A,
    CAUSE_OPERATION_FAILED = 0x0B,
    CAUSE_CARD_FAILED = 0x0C,
    CAUSE_PART_SPECIFIC = 0x80,
    // Engine: an input, output or shape group that a model does not have.
    CAUSE_ENGINE_NO_ENTRY = CAUSE_PART_SPECIFIC + 1,
};

constexpr std::uint32_t rt_status(rt_part part, std::uint8_t cause) {
    return k_status_base | static_cast<std::uint32_t>(part) << 8 | cause;
}

// The value that the host-side stream synchronisation returns for a stream it
// refuses (the default stream, or one its context does not hold); outside the scheme.
inline constexpr std::uint32_t k_status_sync_refused = 0xFFFFFFFF;

static_assert(rt_status(PART_TASK, CAUSE_TIMEOUT) == 0x80300405);
static_assert(rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 7) == 0x80300c87);

}  // namespace tirm::rt
