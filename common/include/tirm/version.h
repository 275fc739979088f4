#pragma once

namespace tirm {

// The version text of the system's libraries and programs.
inline constexpr const char* k_sdk_version = "V3.10.2";

}  // namespace tirm
