#pragma once

// The return codes the simulated card answers, negative errno values as the
// card's C library reports them. The module libraries hand them to their
// callers unchanged; the runtime's calls report a refusal of the card as their
// own code of cause 0x0C (tirm/status.h), with the card's code in the log line.

#include <cstdint>

namespace tirm::sim::codes {

inline constexpr std::int32_t k_card_ok = 0;
// An object not in the state the call needs: an encoder or decoder call before
// its module's Init (or after its Deinit), a pool module ended that was not
// started, a DMA transfer started without its
// configuration, a DSP core not powered or not running, an NPU call before the
// engine is initialised.
inline constexpr std::int32_t k_card_not_permitted = -1;
// No such object: link, pool, block, mapping, channel, group, model, context or
// operation handle.
inline constexpr std::int32_t k_card_no_entry = -2;
// A copy between card and host memory that the card started failed on the way;
// the user-worker calls also answer the negative errno of a file or process
// call of theirs that failed (-3, -13, ...).
inline constexpr std::int32_t k_card_io_error = -5;
// A model image that is not in the card's model format.
inline constexpr std::int32_t k_card_not_a_model = -8;
// A channel that is not open.
inline constexpr std::int32_t k_card_bad_channel = -9;
// Nothing came within the time-out of a call that waits (a stream, a frame).
inline constexpr std::int32_t k_card_no_data = -11;
// The card memory (or a pool) has no room for the request.
inline constexpr std::int32_t k_card_no_memory = -12;
// An address or range not inside live card memory (one block or mapping).
inline constexpr std::int32_t k_card_bad_address = -14;
// In use by something else: a link's destination, a pool destroyed with blocks
// taken, a DMA channel opened twice, an image loaded into a running DSP core; a
// video channel or group that does not take pictures or streams, or is
// destroyed or reset while it takes them.
inline constexpr std::int32_t k_card_busy = -16;
// There already: a video channel or group created twice, a pool mapped twice.
inline constexpr std::int32_t k_card_exists = -17;
// The call or its parameters do not read, or a value the card refuses (a size,
// a format, a mode, a box outside its image).
inline constexpr std::int32_t k_card_invalid = -22;
// No P2P group: a P2P bandwidth test or all-gather on a card that is in none
// (an engine P2P test with one card).
inline constexpr std::int32_t k_card_no_device = -19;
// A table of the module is full: channels, models, contexts, pools.
inline constexpr std::int32_t k_card_full = -28;
// The module has no handler for the call.
inline constexpr std::int32_t k_card_not_supported = -95;
// A P2P bandwidth test that passed its time-out.
inline constexpr std::int32_t k_card_timed_out = -110;
// A P2P bandwidth test stopped by its card stopping.
inline constexpr std::int32_t k_card_canceled = -125;

}  // namespace tirm::sim::codes
