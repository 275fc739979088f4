// tirm_ut_rt_stream: one stream on the selected card, in the default context
// that the card's activation made current, synchronised without and with a
// time-out, then destroyed.

#include "tirm/validation/startup.h"
#include "tirm_rt.h"

class tirmrtStreamTest : public ::testing::Test {};

TEST_F(tirmrtStreamTest, Case01_tirmrtCreateAndDestoryStream) {
    tirmrtStream stream = nullptr;
    ASSERT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream));
    ASSERT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream));
    ASSERT_EQ(TIRM_SUCC, tirmrtSynchronizeStreamWithTimeout(stream, 999));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream));
}
