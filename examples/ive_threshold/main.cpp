// Thresholds an image on the IVE engine of card 1: the source image lies in
// card memory of the system module, the result in a block of a pool of its
// own; the result is read back and checked. The IVE structures are filled as
// the simulated card reads them (tirm/sim/ive_layout.h).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tirm/sim/ive_layout.h"
#include "tirm_ive.h"
#include "tirm_rt.h"
#include "tirm_sys.h"

namespace ive = tirm::sim::ive;

// Stops the runtime and leaves main: when a call returns a status other than
// 0, or when a check does not hold.
#define FAIL(...)                          \
    do {                                   \
        std::fprintf(stderr, __VA_ARGS__); \
        tirmFinalize();                    \
        return 1;                          \
    } while (0)
#define CHECK(call)                                                                     \
    do {                                                                                \
        const long long status = (call);                                                \
        if (status != 0) {                                                              \
            FAIL("%s failed: %lld (0x%08llx)\n", #call, status, status & 0xFFFFFFFFLL); \
        }                                                                               \
    } while (0)
#define CHECK_THAT(condition)                       \
    do {                                            \
        if (!(condition)) {                         \
            FAIL("check failed: %s\n", #condition); \
        }                                           \
    } while (0)

constexpr std::uint32_t k_width = 8;
constexpr std::uint32_t k_height = 4;
constexpr std::uint32_t k_size = k_width * k_height;
constexpr std::uint8_t k_low = 100;  // pixels above it become 255, the others 0

// The card address phy as the runtime's copies take it.
void* card_pointer(std::uint64_t phy) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(phy));
}

// An image of k_width x k_height 8-bit pixels at phy, its rows packed.
ive::image gray_image(std::uint64_t phy) {
    ive::image d{};
    d.phy[0] = phy;
    d.stride[0] = k_width;
    d.width = k_width;
    d.height = k_height;
    d.type = ive::k_u8c1;
    return d;
}

int main() {
    std::uint8_t pixels[k_size];
    std::uint8_t expected[k_size];
    for (std::uint32_t i = 0; i < k_size; ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 8);
        expected[i] = pixels[i] > k_low ? 255 : 0;
    }

    CHECK(tirmInit(nullptr));
    CHECK(tirmrtSetDevice(1));

    // The source: card memory of the system module, filled from the host.
    std::uint64_t src_phy = 0;
    CHECK(TIRM_SYS_MemAlloc(&src_phy, nullptr, k_size, 4096, "ive_threshold"));
    CHECK(tirmrtMemcpy(card_pointer(src_phy), pixels, k_size, TIRM_MEMCPY_HOST_TO_DEVICE));

    // The destination: a block of a pool of two. The pool functions need TIRM_POOL_Init first.
    CHECK(TIRM_POOL_Init());
    TM_POOL_CONFIG_T config{};
    config.blk_size = k_size;
    config.blk_cnt = 2;
    config.cache_mode = TM_POOL_CACHE_MODE_NONCACHE;
    const TM_POOL_ID_T pool = TIRM_POOL_CreatePool(&config);
    CHECK_THAT(pool != TIRM_POOL_INVALID_ID);
    const TM_BLOCK_ID_T block = TIRM_POOL_GetBlock(pool, k_size, nullptr);
    CHECK_THAT(block != TIRM_POOL_INVALID_BLOCK);
    const std::uint64_t dst_phy = TIRM_POOL_Handle2PhysAddr(block);
    CHECK_THAT(dst_phy != 0);

    // A binary threshold: 0 up to k_low, 255 above.
    std::uint8_t ctrl_bytes[sizeof(TM_IVE_THRESH_CTRL_T)] = {};
    const std::uint32_t mode = ive::ctrl::k_thresh_binary;
    std::memcpy(&ctrl_bytes[ive::ctrl::thresh_mode], &mode, sizeof mode);
    ctrl_bytes[ive::ctrl::thresh_low] = k_low;
    ctrl_bytes[ive::ctrl::thresh_high] = k_low;  // unused by the binary mode, but not below low
    ctrl_bytes[ive::ctrl::thresh_min] = 0;
    ctrl_bytes[ive::ctrl::thresh_max] = 255;
    TM_IVE_THRESH_CTRL_T ctrl;
    std::memcpy(&ctrl, ctrl_bytes, sizeof ctrl);
    const auto src = ive::make<TM_IVE_SRC_IMAGE_T>(gray_image(src_phy));
    const auto dst = ive::make<TM_IVE_DST_IMAGE_T>(gray_image(dst_phy));

    CHECK(TIRM_IVE_Init());
    TM_IVE_HANDLE handle = 0;
    TM_BOOL finished = 0;
    CHECK(TIRM_IVE_Thresh(&handle, &src, &dst, &ctrl, 1));
    CHECK(TIRM_IVE_Query(handle, &finished, 1));
    CHECK_THAT(finished);
    TIRM_IVE_Exit();

    std::uint8_t out[k_size] = {};
    CHECK(tirmrtMemcpy(out, card_pointer(dst_phy), k_size, TIRM_MEMCPY_DEVICE_TO_HOST));
    CHECK_THAT(std::memcmp(out, expected, k_size) == 0);
    std::printf("card 1 thresholded %ux%u pixels at %u: as expected\n", k_width, k_height, k_low);

    CHECK(TIRM_POOL_ReleaseBlock(block));
    CHECK(TIRM_POOL_DestroyPool(pool));
    CHECK(TIRM_POOL_Exit());
    CHECK(TIRM_SYS_MemFree(src_phy, nullptr));
    CHECK(tirmrtResetDevice(1));
    return tirmFinalize() == TIRM_SUCC ? 0 : 1;
}
