#pragma once

#include <cstdint>
#include <string>

#include "tirm/version.h"

namespace tirm::rt {

inline constexpr const char* k_runtime_version = k_sdk_version;

// Reads "V3.10.2"-like text into its three numbers (missing parts 0). False
// when the text is not a version or a number does not fit: all three are then 0.
bool parse_version(const std::string& text, std::int32_t& major, std::int32_t& minor,
                   std::int32_t& patch);

// The product name for the card's chip-type text; "UNKNOWN" when no chip is named.
const char* soc_name_of(const std::string& chip_type);

}  // namespace tirm::rt
