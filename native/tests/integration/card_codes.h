#pragma once

// The return codes of the simulated card's modules, as the integration tests
// expect them from the module libraries.

#include <cstdint>

namespace tirm::native::test {

inline constexpr std::int32_t k_card_not_permitted = -1;   // not in the object's present state
inline constexpr std::int32_t k_card_no_entry = -2;        // no such object
inline constexpr std::int32_t k_card_bad_channel = -9;     // a channel that is not open
inline constexpr std::int32_t k_card_no_data = -11;        // nothing came within the time-out
inline constexpr std::int32_t k_card_no_memory = -12;      // the card memory has no room
inline constexpr std::int32_t k_card_bad_address = -14;    // not inside live card memory
inline constexpr std::int32_t k_card_busy = -16;           // in use by something else
inline constexpr std::int32_t k_card_exists = -17;         // there already
inline constexpr std::int32_t k_card_invalid = -22;        // the call or its parameters do not read
inline constexpr std::int32_t k_card_full = -28;           // a table of the module is full
inline constexpr std::int32_t k_card_not_supported = -95;  // the module has no handler for it

}  // namespace tirm::native::test
