/*
 * Asks the card which partition a module allocates from and copies the answer, whose length the
 * card decides, into a caller's buffer of fixed size as a terminated string.
 */
#include <cstring>

#include "sys.h"

namespace tirm::sys {

namespace {

using API = pkg::native::SYS_API;

// Copies the card's name up to its first zero byte, at most capacity - 1
// characters, and terminates it.
void keep_name(const pkg::array& card_name, char* name) {
    std::size_t length = card_name.size;
    // memchr may not be given a null pointer, even for zero bytes.
    if (length != 0) {
        const auto* zero =
            static_cast<const std::uint8_t*>(std::memchr(card_name.data, '\0', length));
        if (zero != nullptr) {
            length = static_cast<std::size_t>(zero - card_name.data);
        }
    }
    std::size_t kept = length;
    // A name of exactly TM_CMM_PARTITION_NAME_LEN bytes is cut as well, since the last byte
    // belongs to the terminator.
    if (kept >= TM_CMM_PARTITION_NAME_LEN) {
        kept = TM_CMM_PARTITION_NAME_LEN - 1;
        proxy::line_at(spdlog::level::warn, TIRM_SITE, sys_library::tag,
                       "partition name of {} bytes cut to {}", length, kept);
    }
    if (kept != 0) {
        std::memcpy(name, card_name.data, kept);
    }
    name[kept] = '\0';
}

}  // namespace

std::int32_t TM_SYS_MemGetConfig(const TM_MOD_INFO_T* mod, char* name) {
    sys m;
    std::int32_t ret = 0;
    pkg::array card_name;
    const proxy::outcome o =
        m.call(API::TM_SYS_MemGetConfig, -1, nullptr, proxy::in(mod), &ret, &card_name);
    if (o.ok()) {
        keep_name(card_name, name);
    }
    return proxy::module_result(sys_library::id, o, ret);
}

}  // namespace tirm::sys
