#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tirm {

// Large copies go in pieces that stay below the C library's path for very
// large copies, which writes around the cache: a buffer filled that way must
// be read back from memory, and refilling a buffer that was just read is
// several times slower. In pieces, the bytes the next step reads are still
// in the cache.
inline constexpr std::uint64_t k_bulk_copy_piece = 256 * 1024;

inline void copy_in_pieces(void* to, const void* from, std::uint64_t len) {
    auto* dst = static_cast<std::uint8_t*>(to);
    const auto* src = static_cast<const std::uint8_t*>(from);
    for (std::uint64_t done = 0; done < len; done += k_bulk_copy_piece) {
        std::memcpy(dst + done, src + done, std::min(k_bulk_copy_piece, len - done));
    }
}

}  // namespace tirm
