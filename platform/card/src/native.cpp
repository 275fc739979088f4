#include "service.h"
#include "tirm/log.h"

namespace tirm::sim::card_detail {

void service::run_native(const job& j) {
    TIRM_LOG_WARN("card", "card {}: native module package (type {:#x}) is not served", card_,
                  static_cast<std::uint32_t>(j.hd.type));
}

}  // namespace tirm::sim::card_detail
