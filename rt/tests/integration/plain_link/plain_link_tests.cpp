// This program links the runtime alone, as a user's program does: it names no
// library of the driver stand-in or of the simulated cards. The cards must
// still be found, and answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tirm_rt.h"

namespace {

TEST(plain_link, the_runtime_alone_finds_the_simulated_cards_and_they_answer) {
    setenv("TIRM_SIM_CARDS", "2", 1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    std::uint32_t count = 0;
    ASSERT_EQ(tirmrtGetDeviceCount(&count), TIRM_SUCC);
    EXPECT_EQ(count, 2u);
    for (std::int32_t card = 1; card <= static_cast<std::int32_t>(count); ++card) {
        SCOPED_TRACE(card);
        ASSERT_EQ(tirmrtSetDevice(card), TIRM_SUCC);
        const std::vector<std::uint8_t> sent(4096, static_cast<std::uint8_t>(card));
        std::vector<std::uint8_t> back(sent.size());
        void* on_card = nullptr;
        ASSERT_EQ(tirmrtMalloc(&on_card, sent.size(), 0), TIRM_SUCC);
        EXPECT_EQ(tirmrtMemcpy(on_card, sent.data(), sent.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
                  TIRM_SUCC);
        EXPECT_EQ(tirmrtMemcpy(back.data(), on_card, back.size(), TIRM_MEMCPY_DEVICE_TO_HOST),
                  TIRM_SUCC);
        EXPECT_EQ(back, sent);
        EXPECT_EQ(tirmrtFree(on_card), TIRM_SUCC);
    }
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

}  // namespace
