#pragma once

// The status codes of the system, the tables to look up every code that a
// header comment names. 0 (TIRM_SUCC) is success.
//   - The runtime (tirm_rt.h, tirm_rt/*.h) reports 0x8030MMCC: MM the part of
//     the runtime (rt_part), CC the cause (status_cause).
//   - The module libraries (tirm_npu.h, tirm_sys.h, ...) report 0x8130MMCC: MM
//     the module (00 sys, 01 vdec, 02 venc, 03 ivps, 04 ive, 05 engine, 06
//     dmadim, 07 dsp), CC the cause (status_cause); the NPU library also
//     reports the runtime's engine codes 0x80300707 to 0x80300709.
//   - Causes from 0x80 up are each part's own; the function's comment says
//     what they mean.
//   - The card's own return codes pass through unchanged (for the simulated
//     card, negative errno values: tirm/sim/codes.h).
//   - One value is outside the scheme: k_status_sync_refused.
// A C++ header; C programs read the same tables here.

#include <cstdint>

namespace tirm {

// CC: the cause. Values from CAUSE_PART_SPECIFIC up are defined by each part.
enum status_cause : std::uint8_t {
    CAUSE_NULL_POINTER = 0x02,
    CAUSE_INVALID_VALUE = 0x03,
    CAUSE_NOT_SUPPORTED = 0x04,
    CAUSE_TIMEOUT = 0x05,
    CAUSE_ALLOC_FAILED = 0x07,
    CAUSE_ENCODE_FAILED = 0x08,
    CAUSE_DECODE_FAILED = 0x09,
    // The runtime: the answer is for another call. The module libraries: a
    // result from the card is shorter than its output structure says.
    CAUSE_OTHER_API = 0x0A,
    CAUSE_SHORT_RESULT = 0x0A,
    CAUSE_OPERATION_FAILED = 0x0B,
    CAUSE_CARD_FAILED = 0x0C,
    CAUSE_PART_SPECIFIC = 0x80,
    // Engine: an input, output or shape group that a model does not have.
    CAUSE_ENGINE_NO_ENTRY = CAUSE_PART_SPECIFIC + 1,
};

// MM of a runtime status: the part of the runtime that reports.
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

inline constexpr std::uint32_t k_rt_status_base = 0x80300000;
inline constexpr std::uint32_t k_module_status_base = 0x81300000;

constexpr std::uint32_t rt_status(rt_part part, std::uint8_t cause) {
    return k_rt_status_base | static_cast<std::uint32_t>(part) << 8 | cause;
}

// MM is the native module id (tirm::pkg::native::MODULE).
constexpr std::uint32_t module_status(std::uint8_t module, std::uint8_t cause) {
    return k_module_status_base | static_cast<std::uint32_t>(module) << 8 | cause;
}

// The value that the host-side stream synchronisation returns for a stream it
// refuses (a default stream, or a destroyed one); outside the scheme.
inline constexpr std::uint32_t k_status_sync_refused = 0xFFFFFFFF;

static_assert(rt_status(PART_TASK, CAUSE_TIMEOUT) == 0x80300405);
static_assert(rt_status(PART_USRWORK, CAUSE_PART_SPECIFIC + 7) == 0x80300c87);
static_assert(module_status(6, CAUSE_NOT_SUPPORTED) == 0x81300604);

}  // namespace tirm
