#pragma once

// The card's log dump: the logs the host selects, packed into one
// gzip-compressed tar archive.

#include <cstdint>
#include <string>

#include "tirm/sim/card.h"

namespace tirm::sim::card_detail {

// Log selection bits of a dump request.
inline constexpr std::uint32_t k_log_daemon = 0x01;
inline constexpr std::uint32_t k_log_worker = 0x02;
inline constexpr std::uint32_t k_log_system = 0x10;
inline constexpr std::uint32_t k_log_kernel = 0x20;

inline constexpr const char* k_log_archive_name = "tirm.log.tgz";

struct log_archive {
    std::string name;  // empty when there is no archive
    std::string content;
};

// The card's logs that type selects, with lines built from the card's state;
// no archive when the type selects no log or the archive cannot be compressed.
log_archive pack_logs(std::uint32_t card, std::uint32_t type, const card::state& state);

}  // namespace tirm::sim::card_detail
