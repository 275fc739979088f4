// The card's decoder through the host library: its counts of the streams it
// takes and the pools its channels may take pictures from.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tirm/sim/codes.h"
#include "tirm/sim/video.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_rt.h"
#include "tirm_sys.h"
#include "tirm_vdec.h"

// A namespace of its own: a unity build compiles this file in one unit with
// the refusal tests.
namespace card_decoder_test {
namespace {

using namespace tirm::sim::codes;
namespace video = tirm::sim::video;
namespace head = video::stream_head;

constexpr std::int32_t k_card = 1;
constexpr std::int32_t k_group = 0;
constexpr std::uint32_t k_width = 64;
constexpr std::uint32_t k_height = 48;

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// A stream as the card's encoder makes it: a picture of the group's size, with
// user data.
std::vector<std::uint8_t> encoded_stream(std::uint8_t seed) {
    constexpr std::uint32_t k_user_data = 8;
    constexpr std::uint32_t k_picture = k_width * k_height * 3 / 2;
    std::vector<std::uint8_t> s(video::k_stream_head_size + k_user_data + k_picture, seed);
    put(s, head::magic, video::k_stream_magic);
    put(s, head::head_size, video::k_stream_head_size);
    put(s, head::channel, std::int32_t{0});
    put(s, head::payload_type, std::uint32_t{TM_PT_H264});
    put(s, head::data_type, std::uint32_t{0});
    put(s, head::width, k_width);
    put(s, head::height, k_height);
    put(s, head::format, std::uint32_t{video::k_yuv420sp});
    put(s, head::seq, std::uint64_t{seed});
    put(s, head::pts, std::uint64_t{seed});
    put(s, head::user_data_size, k_user_data);
    put(s, head::picture_size, k_picture);
    return s;
}

class CardDecoder : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        ASSERT_EQ(TIRM_VDEC_Init(nullptr), 0);
        TM_VDEC_GRP_ATTR_T attr{};
        attr.enCodecType = TM_PT_H264;
        attr.u32MaxPicWidth = k_width;
        attr.u32MaxPicHeight = k_height;
        ASSERT_EQ(TIRM_VDEC_CreateGrp(k_group, &attr), 0);
        const TM_VDEC_RECV_PIC_PARAM_T recv{-1};
        ASSERT_EQ(TIRM_VDEC_StartRecvStream(k_group, &recv), 0);
    }
    void TearDown() override {
        EXPECT_EQ(TIRM_VDEC_StopRecvStream(k_group), 0);
        EXPECT_EQ(TIRM_VDEC_DestroyGrp(k_group), 0);
        EXPECT_EQ(TIRM_VDEC_Deinit(), 0);
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }

    static std::int32_t send(std::uint8_t seed, std::int32_t timeout_ms = 0) {
        std::vector<std::uint8_t> bytes = encoded_stream(seed);
        TM_VDEC_STREAM_T s{};
        s.u64PTS = seed;
        s.pu8Addr = bytes.data();
        s.u32StreamPackLen = static_cast<std::uint32_t>(bytes.size());
        s.bEndOfFrame = 1;
        return TIRM_VDEC_SendStream(k_group, &s, timeout_ms);
    }
    static TM_VDEC_GRP_STATUS_T status() {
        TM_VDEC_GRP_STATUS_T s{};
        EXPECT_EQ(TIRM_VDEC_QueryStatus(k_group, &s), 0);
        return s;
    }
};

// A playback group with its default four picture buffers takes four streams;
// the two it has no room for are refused, counted nowhere, and their user
// data is not kept.
TEST_F(CardDecoder, CountsOnlyTheStreamsItTakes) {
    const std::int32_t expected[] = {0, 0, 0, 0, k_card_full, k_card_full};
    for (std::uint8_t i = 0; i < 6; ++i) {
        EXPECT_EQ(send(i), expected[i]) << "stream " << int{i};
    }
    TM_VDEC_GRP_STATUS_T s = status();
    EXPECT_EQ(s.u32RecvStreamFrames, 4u);
    EXPECT_EQ(s.u32DecodeStreamFrames, 4u);
    EXPECT_EQ(s.u32DroppedPics, 0u);
    EXPECT_EQ(s.u32LeftPics, 4u);
    EXPECT_EQ(s.u32UserDataCount, 4u);

    // A preview group takes every stream: the oldest picture makes room.
    ASSERT_EQ(TIRM_VDEC_SetDisplayMode(k_group, TM_VDEC_DISPLAY_MODE_PREVIEW), 0);
    EXPECT_EQ(send(6), 0);
    s = status();
    EXPECT_EQ(s.u32RecvStreamFrames, 5u);
    EXPECT_EQ(s.u32DecodeStreamFrames, 5u);
    EXPECT_EQ(s.u32DroppedPics, 1u);
    EXPECT_EQ(s.u32UserDataCount, 5u);
    EXPECT_EQ(TIRM_VDEC_ResetGrp(k_group), k_card_busy) << "while it takes streams";
}

TEST_F(CardDecoder, ChannelTakesOnlyAPoolTheCardHas) {
    TM_POOL_CONFIG_T config{};
    config.blk_size = 4096;
    config.blk_cnt = 2;
    ASSERT_EQ(TIRM_POOL_Init(), 0);
    const TM_POOL_ID_T pool = TIRM_POOL_CreatePool(&config);
    ASSERT_NE(pool, TIRM_POOL_INVALID_ID);

    EXPECT_EQ(TIRM_VDEC_AttachPool(k_group, 0, pool + 1), k_card_no_entry) << "never created";
    EXPECT_EQ(TIRM_VDEC_AttachPool(k_group, 0, TIRM_POOL_INVALID_ID), k_card_no_entry);
    EXPECT_EQ(TIRM_VDEC_DetachPool(k_group, 0), k_card_invalid) << "nothing was attached";
    ASSERT_EQ(TIRM_VDEC_AttachPool(k_group, 0, pool), 0);
    EXPECT_EQ(TIRM_VDEC_AttachPool(k_group, 0, pool), k_card_busy);
    ASSERT_EQ(send(1), 0);
    TM_VIDEO_FRAME_INFO_T frame{};
    ASSERT_EQ(TIRM_VDEC_GetChnFrame(k_group, 0, &frame, 0), 0);
    EXPECT_EQ(tirm::sim::video::frame_of(frame).u32PoolId, pool);
    EXPECT_EQ(TIRM_VDEC_ReleaseChnFrame(k_group, 0, &frame), 0);
    EXPECT_EQ(TIRM_VDEC_DetachPool(k_group, 0), 0);

    ASSERT_EQ(TIRM_POOL_DestroyPool(pool), 0);
    EXPECT_EQ(TIRM_VDEC_AttachPool(k_group, 0, pool), k_card_no_entry) << "destroyed";
    ASSERT_EQ(TIRM_POOL_Exit(), 0);
}

}  // namespace
}  // namespace card_decoder_test
