/*
 * Checks the size generator with fixed seeds: the range and reach of the extra bytes, and the
 * seeds that must give equal sequences.
 */
#include "random_sizes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t k_mib = 1048576;

// Every extra is 1 to 1024 bytes and both ends are reached, whatever the seed
// (0 and 2^31 - 1 are reduced to 1).
TEST(random_sizes, AddOneTo1024BytesToTheWholeMiB) {
    // 0xFFFFFFFF is 2 * (2^31 - 1) + 1, so it too reduces to 1.
    const std::uint32_t seeds[] = {0, 1, 2, 0x7FFFFFFE, 0x7FFFFFFF, 0xFFFFFFFF};
    for (std::uint32_t seed : seeds) {
        random_sizes sizes(seed);
        // The two bounds start at the opposite ends of the range, so the checks after the loop
        // pass only if both 1 and 1024 were really drawn.
        std::uint64_t lowest = 1024;
        std::uint64_t highest = 1;
        for (int i = 0; i < 20000; ++i) {
            const std::uint64_t mib = 1 + i % 8;
            const std::uint64_t size = sizes.next(mib);
            ASSERT_GT(size, mib * k_mib) << "seed " << seed;
            ASSERT_LE(size, mib * k_mib + 1024) << "seed " << seed;
            lowest = std::min(lowest, size - mib * k_mib);
            highest = std::max(highest, size - mib * k_mib);
        }
        EXPECT_EQ(lowest, 1u) << "seed " << seed;
        EXPECT_EQ(highest, 1024u) << "seed " << seed;
    }
}

TEST(random_sizes, SeedsEqualModulo2To31Minus1DrawAlike) {
    random_sizes zero(0);
    random_sizes one(1);
    // 0x7FFFFFFF is 2^31 - 1 itself; it reduces to 0, which the generator replaces by 1.
    random_sizes modulus(0x7FFFFFFF);
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t expected = one.next(1);
        EXPECT_EQ(zero.next(1), expected);
        EXPECT_EQ(modulus.next(1), expected);
    }
}

}  // namespace
