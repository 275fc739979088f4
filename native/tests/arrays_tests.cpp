// The byte size of an array argument: computed in 64 bits, refused for a
// negative count and for more bytes than one parameter carries.

#include <gtest/gtest.h>

#include <cstdint>

#include "tirm/proxy/arrays.h"

namespace tirm::proxy {
namespace {

TEST(array_bytes, counts_that_one_parameter_cannot_carry_are_refused) {
    const struct {
        std::int64_t count;
        std::uint64_t entry_size;
        std::optional<std::uint32_t> bytes;
    } cases[] = {
        {0, 232, 0u},
        {3, 232, 696u},
        {-1, 4, std::nullopt},
        {INT64_MIN, 1, std::nullopt},
        {INT32_MAX / 4, 4, static_cast<std::uint32_t>(INT32_MAX / 4 * 4)},
        {INT32_MAX / 4 + 1, 4, std::nullopt},
        {0x20000000, 232, std::nullopt},  // 29 x 2^32: 0 in 32 bits
        {0x40000001, 4, std::nullopt},    // 4 in 32 bits
        {INT64_MAX, 16, std::nullopt},    // wraps in 64 bits too
        {5, 0, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(array_bytes(c.count, c.entry_size), c.bytes);
    }
}

}  // namespace
}  // namespace tirm::proxy
