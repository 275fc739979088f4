#pragma once

// The system module library: card memory, links, time stamps, the chip type,
// the card's log settings and block pools, one call of native module 0 each.

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_sys.h"

namespace tirm::sys {

struct sys_library {
    using request = pkg::host::sys_request;
    using response = pkg::host::sys_response;
    static constexpr std::uint8_t id = pkg::native::SYS;
    static constexpr const char* tag = "sys";
};
using sys = proxy::module<sys_library>;

// The partition name a module allocates from: the card's name, as long as it
// is, is kept in `name` (TM_CMM_PARTITION_NAME_LEN bytes) up to its first zero
// byte, cut to fit, and always terminated. The card's return code, or the
// status of the stage that failed (the name is then left as it was).
std::int32_t TM_SYS_MemGetConfig(const TM_MOD_INFO_T* mod, char* name);

}  // namespace tirm::sys
