// Reads arbitrary bytes as an SVC-T blob; an accepted blob is walked string by
// string and written back, which must give the same bytes up to the last NUL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tirm/log.h"
#include "tirm/pkg/svct.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every malformed blob writes an error line; the files are not what is tested.
    tirm::log::site()->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    // A copy, so that the reader cannot depend on bytes past the input.
    std::vector<std::uint8_t> blob(data, data + size);
    tirm::pkg::svct::gop_svc_t svc{};
    std::vector<std::uint8_t> mem;
    const auto len = static_cast<std::uint32_t>(size);
    if (!tirm::pkg::svct::deserialize_gop_svc_t(blob.empty() ? nullptr : blob.data(), len, svc,
                                                mem)) {
        return 0;
    }
    std::uint8_t* out = nullptr;
    std::uint32_t out_size = 0;
    if (!tirm::pkg::svct::serialize_gop_svc_t(svc, out, out_size) || out_size > len ||
        std::memcmp(out, blob.data(), out_size) != 0) {
        std::abort();
    }
    std::free(out);
    return 0;
}
