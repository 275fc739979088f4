#include "cma.h"

#include "tirm/log.h"

namespace {

constexpr const char* k_tag = "pcie";

}  // namespace

std::int32_t get_cma_free_size() {
    TIRM_LOG_WARN(k_tag, "CMA free size query is not supported on Windows platform");
    return 0;
}

// In 64 bits: 4 GiB or more free would not fit 32.
std::uint64_t cma_free_bytes() {
    const std::int32_t kib = get_cma_free_size();
    return kib > 0 ? static_cast<std::uint64_t>(kib) * 1024 : 0;
}
