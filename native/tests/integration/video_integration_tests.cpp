// The encoder and decoder libraries end to end against a simulated card:
// pictures in card memory become streams, streams sent in the message become
// pictures, user data and SVC-T configurations come back, and wrong sequences
// are refused. What the card's streams and pictures hold is fixed in
// tirm/sim/video.h.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/native.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/video.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_rt.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"

namespace {

using namespace tirm::sim::codes;

namespace video = tirm::sim::video;
namespace head = video::stream_head;
using tirm::sim::video::k_stream_head_size;
using tirm::sim::video::k_stream_magic;
using tirm::test::card_buffer;

// SetUp selects this device and TearDown resets it. The refusal lines looked for in the attribute
// test start with "card 1:", so a change here must be made in that text too.
constexpr std::int32_t k_card = 1;

constexpr std::uint32_t k_width = 64;
constexpr std::uint32_t k_height = 48;
// 16 bytes more than the width, so an encoder that ignored the stride would take padding into the
// stream and drift from the expected picture after the first row.
constexpr std::uint32_t k_stride = 80;  // rows of the host's pictures are padded
// Bytes of a 4:2:0 picture without padding: 64 * 48 = 3072 of luma and half as many of chroma,
// 4608 in all.
constexpr std::uint32_t k_picture = k_width * k_height * 3 / 2;

using bytes = std::vector<std::uint8_t>;

// Copies with memcpy because a field at an arbitrary offset may not be aligned for T. The range is
// not checked: the caller must have at least offset + sizeof(T) bytes in b.
template <typename T>
T read_at(const bytes& b, std::size_t offset) {
    T v{};
    std::memcpy(&v, b.data() + offset, sizeof(v));
    return v;
}

// The bytes at a card address.
bytes read_card(std::uint64_t address, std::size_t size) {
    bytes out(size);
    // EXPECT and not ASSERT, because ASSERT returns nothing and cannot stand in a function with a
    // result. After a failed copy the caller still gets a vector of the asked size, zero-filled
    // beforehand, and its own comparison then fails as well.
    EXPECT_EQ(
        tirmrtMemcpy(out.data(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)),
                     size, TIRM_MEMCPY_DEVICE_TO_HOST),
        TIRM_SUCC);
    return out;
}

// A semi-planar picture of the test's size in card memory, rows padded to the
// stride; `visible` holds its bytes as the card reads them (tirm/sim/video.h).
struct host_picture {
    // The buffer is sized with padding: 80 * 72 rows = 5760 bytes, against 4608 in `visible`. Rows
    // 0 to 47 are luma and rows 48 to 71 are chroma, written by the same loop because both planes
    // share one stride.
    explicit host_picture(std::uint8_t seed) : memory(k_stride * k_height * 3 / 2) {
        // Row ends keep 0xEE, so padding that slips into a stream shows up as a difference from
        // `visible`.
        bytes padded(k_stride * k_height * 3 / 2, 0xEE);
        for (std::uint32_t row = 0; row < k_height * 3 / 2; ++row) {
            for (std::uint32_t x = 0; x < k_width; ++x) {
                // Wraps modulo 256: with seed 1, row 71 and x 63 the sum is 277, stored as 21.
                // Different seeds give different pictures, so mixed-up frames are noticed.
                const auto v = static_cast<std::uint8_t>(seed + row * 3 + x);
                padded[row * k_stride + x] = v;
                visible.push_back(v);
            }
        }
        memory.write(padded);
        video::frame_info info{};
        video::frame& f = info.stVFrame;
        f.u32Width = k_width;
        f.u32Height = k_height;
        f.enImgFormat = video::k_yuv420sp;
        f.u32PicStride[0] = f.u32PicStride[1] = k_stride;
        f.u64PhyAddr[0] = memory.phy();
        // The chroma plane follows the padded luma plane, 80 * 48 = 3840 bytes in, not the 3072
        // that the width alone would give.
        f.u64PhyAddr[1] = memory.phy() + k_stride * k_height;
        // Ties the time stamp to the seed: seeds 1, 2 and 3 give 1001, 1002 and 1003, which the
        // three-stream test expects back in order.
        f.u64PTS = 1000 + seed;
        frame = video::chip_of(info);
    }
    // `frame` carries card addresses inside this buffer, so the host_picture has to stay alive
    // while a send uses its frame.
    card_buffer memory;
    TM_VIDEO_FRAME_INFO_T frame{};
    bytes visible;
};

// A constant bit rate channel whose other fields are zero. The limits are far above the 64 by 48
// test picture, so a refusal in a test comes from what that test changed and not from the size.
TM_VENC_CHN_ATTR_T channel_attr(TM_PAYLOAD_TYPE_E type) {
    TM_VENC_CHN_ATTR_T attr{};
    attr.stVencAttr.enType = type;
    attr.stVencAttr.u32MaxPicWidth = 1920;
    attr.stVencAttr.u32MaxPicHeight = 1080;
    attr.stVencAttr.u32BufSize = 1 << 20;
    attr.stRcAttr.enRcMode = TM_VENC_RC_CBR;
    attr.stRcAttr.u32Gop = 30;
    return attr;
}

// The group's maximum size equals the test picture. Raw bytes sent to such a group name no size of
// their own, yet the decoded frame is expected to be 64 by 48. Buffer counts and sizes stay zero
// unless a test sets them.
TM_VDEC_GRP_ATTR_T group_attr() {
    TM_VDEC_GRP_ATTR_T attr{};
    attr.enCodecType = TM_PT_H264;
    attr.u32MaxPicWidth = k_width;
    attr.u32MaxPicHeight = k_height;
    return attr;
}

// Gives each test a selected card with both libraries initialised, and helpers for the usual start
// and stop orders. An ASSERT that fails inside a helper leaves only that helper; the test body
// goes on.
class VideoIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        TM_VENC_MOD_ATTR_T venc{};
        ASSERT_EQ(TIRM_VENC_Init(&venc), 0);
        ASSERT_EQ(TIRM_VDEC_Init(nullptr), 0);
    }
    // Undoes SetUp with EXPECT, so a step that fails does not keep the later ones from running.
    // The libraries go down before the device is reset, and the base fixture comes last.
    void TearDown() override {
        EXPECT_EQ(TIRM_VENC_Deinit(), 0);
        EXPECT_EQ(TIRM_VDEC_Deinit(), 0);
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }

    static void start_channel(std::int32_t chn, const TM_VENC_CHN_ATTR_T& attr) {
        ASSERT_EQ(TIRM_VENC_CreateChn(chn, &attr), 0);
        // The count -1 sets no limit on pictures; the SVC-T test sends three on such a channel.
        // With a count of 1 the second picture is refused, as the wrong-sequence test shows.
        const TM_VENC_RECV_PIC_PARAM_T recv{-1};
        ASSERT_EQ(TIRM_VENC_StartRecvFrame(chn, &recv), 0);
    }
    // Stopping has to come first: a channel that is still receiving answers DestroyChn with
    // k_card_busy.
    static void end_channel(std::int32_t chn) {
        EXPECT_EQ(TIRM_VENC_StopRecvFrame(chn), 0);
        EXPECT_EQ(TIRM_VENC_DestroyChn(chn), 0);
    }
    static void start_group(std::int32_t grp, const TM_VDEC_GRP_ATTR_T& attr) {
        ASSERT_EQ(TIRM_VDEC_CreateGrp(grp, &attr), 0);
        const TM_VDEC_RECV_PIC_PARAM_T recv{-1};
        ASSERT_EQ(TIRM_VDEC_StartRecvStream(grp, &recv), 0);
    }
    // The same order as for channels, since a group that is still receiving refuses to be
    // destroyed.
    static void end_group(std::int32_t grp) {
        EXPECT_EQ(TIRM_VDEC_StopRecvStream(grp), 0);
        EXPECT_EQ(TIRM_VDEC_DestroyGrp(grp), 0);
    }
    // Sends the whole vector as one pack that ends a frame. The status is returned and not
    // asserted, so tests can use this for refusals too. The pack points into the caller's vector,
    // which must stay unchanged during the call.
    static std::int32_t send(std::int32_t grp, const bytes& stream, std::uint64_t pts,
                             std::int32_t timeout = 1000) {
        TM_VDEC_STREAM_T s{};
        s.u64PTS = pts;
        s.pu8Addr = stream.data();
        s.u32StreamPackLen = static_cast<std::uint32_t>(stream.size());
        s.bEndOfFrame = 1;
        return TIRM_VDEC_SendStream(grp, &s, timeout);
    }
};

TEST_F(VideoIntegration, SvctConfigurationReadsBackAndThreeFramesBecomeThreeStreams) {
    char line1[] =
        "Frame1:  P      1      0       0.4624        2        1           -1          1";
    char line2[] =
        "Frame2:  P      2      0       0.4624        1        1           -2          1";
    // The list carries no length of its own: a null pointer ends it, and u32GopSize below gives
    // the number of lines before that null. Both must change when a line is added.
    char* config[] = {line1, line2, nullptr};
    TM_VENC_CHN_ATTR_T attr = channel_attr(TM_PT_H265);
    attr.stGopAttr.enGopMode = TM_VENC_GOPMODE_SVC_T;
    attr.stGopAttr.stSvcT.pFrameCfg = config;
    attr.stGopAttr.stSvcT.u32GopSize = 2;
    start_channel(3, attr);

    TM_VENC_CHN_ATTR_T back{};
    ASSERT_EQ(TIRM_VENC_GetChnAttr(3, &back), 0);
    // Compares only the part in front of stGopAttr. The GOP part holds a pointer that must differ
    // between the two structures, so it is checked field by field below.
    EXPECT_EQ(std::memcmp(&back, &attr, offsetof(TM_VENC_CHN_ATTR_T, stGopAttr)), 0);
    EXPECT_EQ(back.stGopAttr.enGopMode, TM_VENC_GOPMODE_SVC_T);
    EXPECT_EQ(back.stGopAttr.stSvcT.u32GopSize, 2u);
    char** strings = back.stGopAttr.stSvcT.pFrameCfg;
    ASSERT_NE(strings, nullptr);
    EXPECT_NE(strings, config) << "the library's own copy";
    EXPECT_STREQ(strings[0], line1);
    EXPECT_STREQ(strings[1], line2);
    EXPECT_EQ(strings[2], nullptr);

    std::uint8_t user_data[] = {'s', 'e', 'i', '!'};
    TM_VENC_USR_DATA_T user{};
    user.pu8Data = user_data;
    user.u32DataSize = sizeof(user_data);
    const host_picture pictures[] = {host_picture(1), host_picture(2), host_picture(3)};
    for (int i = 0; i < 3; ++i) {
        // Set between the first and the second picture, so the four bytes belong to picture 1
        // alone. The loop over the streams expects 0, 4 and 0 bytes, which also shows that user
        // data is used once.
        if (i == 1) {
            ASSERT_EQ(TIRM_VENC_SetUsrData(3, &user), 0);
        }
        ASSERT_EQ(TIRM_VENC_SendFrame(3, &pictures[i].frame, 1000), 0);
    }
    TM_VENC_CHN_STATUS_T status{};
    ASSERT_EQ(TIRM_VENC_QueryStatus(3, &status), 0);
    EXPECT_EQ(status.u32LeftStreamFrames, 3u);
    EXPECT_EQ(status.u32EncodedFrames, 3u);

    // The first picture of the channel is expected as an IDR and the two after it as P.
    const std::uint32_t data_types[] = {TM_VENC_DATA_IDR, TM_VENC_DATA_P, TM_VENC_DATA_P};
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TM_VENC_STREAM_T stream{};
        ASSERT_EQ(TIRM_VENC_GetStream(3, &stream, 1000), 0);
        const std::uint32_t user_bytes = i == 1 ? sizeof(user_data) : 0;
        const TM_VENC_PACK_T& pack = stream.stPack;
        // The stream is head, user data and picture in that order. Stream 1 is therefore four
        // bytes longer than its neighbours.
        EXPECT_EQ(pack.u32Len, k_stream_head_size + user_bytes + k_picture);
        EXPECT_EQ(pack.u64SeqNum, i);
        EXPECT_EQ(pack.u64PTS, 1001 + i);
        EXPECT_EQ(pack.enDataType, data_types[i]);
        EXPECT_EQ(pack.u32UserDataLen, user_bytes);
        EXPECT_EQ(stream.VeChn, 3);
        // Copied to the host before ReleaseStream, because the pack's card memory belongs to the
        // caller only until then.
        const bytes s = read_card(pack.u64PhyAddr, pack.u32Len);
        EXPECT_EQ(read_at<std::uint32_t>(s, head::magic), k_stream_magic);
        EXPECT_EQ(read_at<std::uint32_t>(s, head::payload_type), std::uint32_t{TM_PT_H265});
        EXPECT_EQ(read_at<std::uint32_t>(s, head::width), k_width);
        EXPECT_EQ(read_at<std::uint32_t>(s, head::height), k_height);
        EXPECT_EQ(read_at<std::uint64_t>(s, head::seq), i);
        EXPECT_EQ(read_at<std::uint32_t>(s, head::user_data_size), user_bytes);
        // For streams 0 and 2 both ranges are empty and compare equal; only stream 1 compares real
        // bytes.
        EXPECT_EQ(
            bytes(s.begin() + k_stream_head_size, s.begin() + k_stream_head_size + user_bytes),
            bytes(user_data, user_data + user_bytes));
        // The picture is the tail of the stream with its rows packed: the last 4608 bytes, free of
        // the 0xEE padding.
        EXPECT_EQ(bytes(s.end() - k_picture, s.end()), pictures[i].visible);
        EXPECT_EQ(TIRM_VENC_ReleaseStream(3, &stream), 0);
        EXPECT_EQ(TIRM_VENC_ReleaseStream(3, &stream), k_card_invalid) << "released once";
    }

    // The user data read back, within the caller's capacity.
    std::uint8_t small[2] = {};
    TM_VENC_USR_DATA_T back_user{};
    back_user.pu8Data = small;
    // The size goes in as capacity and comes back as the number of bytes written: 2 of the 4 that
    // were set, so "se". The data can still be read after a stream has carried it.
    back_user.u32DataSize = sizeof(small);
    EXPECT_EQ(TIRM_VENC_GetUsrData(3, &back_user), 0);
    EXPECT_EQ(back_user.u32DataSize, 2u);
    EXPECT_EQ(small[0], 's');
    EXPECT_EQ(small[1], 'e');
    end_channel(3);
}

TEST_F(VideoIntegration, StreamLargerThanOneMessageBecomesAFrame) {
    start_group(2, group_attr());
    bytes stream(5000);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // The byte depends on its position, modulo 256: 5, 18, 31 and so on. Parts of the message
        // joined in the wrong order would show in the picture.
        stream[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    ASSERT_EQ(send(2, stream, 77), 0);

    TM_VIDEO_FRAME_INFO_T frame{};
    ASSERT_EQ(TIRM_VDEC_GetChnFrame(2, 0, &frame, 1000), 0);
    const video::frame f = video::frame_of(frame).stVFrame;
    EXPECT_EQ(f.u32Width, k_width);
    EXPECT_EQ(f.u32Height, k_height);
    EXPECT_EQ(f.enImgFormat, std::uint32_t{video::k_yuv420sp});
    EXPECT_EQ(f.u32FrameSize, k_picture);
    EXPECT_EQ(f.u64PTS, 77u);
    // Decoded planes are packed, unlike those of host_picture: chroma starts 64 * 48 = 3072 bytes
    // after luma, and the whole picture can be read in one copy.
    EXPECT_EQ(f.u64PhyAddr[1], f.u64PhyAddr[0] + k_width * k_height);
    const bytes picture = read_card(f.u64PhyAddr[0], k_picture);
    bytes expected(k_picture);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The expected picture is the stream's bytes from the start. With 5000 bytes for a picture
        // of 4608 the index does not wrap; the modulo matters only if the stream is made shorter
        // than the picture.
        expected[i] = stream[i % stream.size()];
    }
    EXPECT_EQ(picture, expected);

    TM_VDEC_GRP_STATUS_T status{};
    ASSERT_EQ(TIRM_VDEC_QueryStatus(2, &status), 0);
    EXPECT_EQ(status.u32RecvStreamFrames, 1u);
    EXPECT_EQ(status.u32DecodeStreamFrames, 1u);
    EXPECT_EQ(TIRM_VDEC_ReleaseChnFrame(2, 0, &frame), 0);
    EXPECT_EQ(TIRM_VDEC_ReleaseChnFrame(2, 0, &frame), k_card_invalid) << "released once";
    end_group(2);
}

TEST_F(VideoIntegration, EncodedStreamDecodesToItsPictureAndUserData) {
    start_channel(0, channel_attr(TM_PT_H264));
    start_group(0, group_attr());
    std::uint8_t sei[] = {1, 2, 3, 4, 5, 6};
    TM_VENC_USR_DATA_T user{};
    user.pu8Data = sei;
    user.u32DataSize = sizeof(sei);
    ASSERT_EQ(TIRM_VENC_SetUsrData(0, &user), 0);
    const host_picture picture(9);
    ASSERT_EQ(TIRM_VENC_SendFrame(0, &picture.frame, 1000), 0);
    TM_VENC_STREAM_T stream{};
    ASSERT_EQ(TIRM_VENC_GetStream(0, &stream, 1000), 0);
    // The stream is brought to host memory because the decoder takes its input from a host
    // pointer, and before the release because the card's copy is given up there.
    const bytes encoded = read_card(stream.stPack.u64PhyAddr, stream.stPack.u32Len);
    ASSERT_EQ(TIRM_VENC_ReleaseStream(0, &stream), 0);

    // The time stamp 55 differs from the picture's own 1009 (seed 9), so the check of the user
    // data below shows that it carries the stamp of the send.
    ASSERT_EQ(send(0, encoded, 55), 0);
    TM_VDEC_GRP_SET_INFO_T set{};
    ASSERT_EQ(TIRM_VDEC_SelectGrp(&set, 1000), 0);
    ASSERT_EQ(set.u32GrpCount, 1u);
    EXPECT_EQ(set.astGrp[0].VdGrp, 0);
    // One bit per channel: the value 1 is bit 0, channel 0 of the group.
    EXPECT_EQ(set.astGrp[0].u32ChnMask, 1u);
    TM_VIDEO_FRAME_INFO_T frame{};
    ASSERT_EQ(TIRM_VDEC_GetChnFrame(0, 0, &frame, 1000), 0);
    EXPECT_EQ(read_card(video::frame_of(frame).stVFrame.u64PhyAddr[0], k_picture), picture.visible);
    EXPECT_EQ(TIRM_VDEC_ReleaseChnFrame(0, 0, &frame), 0);

    TM_VDEC_USERDATA_T data{};
    ASSERT_EQ(TIRM_VDEC_GetUserData(0, &data), 0);
    // The user data arrives in host memory, so pu8Addr is set and the card address stays 0.
    EXPECT_EQ(data.u64PhyAddr, 0u);
    ASSERT_EQ(data.u32Len, sizeof(sei));
    ASSERT_NE(data.pu8Addr, nullptr);
    EXPECT_EQ(bytes(data.pu8Addr, data.pu8Addr + data.u32Len), bytes(sei, sei + sizeof(sei)));
    EXPECT_EQ(data.u64PTS, 55u);
    EXPECT_EQ(TIRM_VDEC_ReleaseUserData(0, &data), 0);
    EXPECT_EQ(TIRM_VDEC_ReleaseUserData(0, &data), k_card_invalid);
    // The single entry has been released, so a further read finds nothing and leaves the pointer
    // null.
    TM_VDEC_USERDATA_T none{};
    EXPECT_EQ(TIRM_VDEC_GetUserData(0, &none), k_card_no_data);
    EXPECT_EQ(none.pu8Addr, nullptr);

    end_group(0);
    end_channel(0);
}

TEST_F(VideoIntegration, SettingsReadBackAsSet) {
    start_channel(5, channel_attr(TM_PT_JPEG));
    TM_VENC_ROI_ATTR_T roi{};
    roi.u32Index = 2;
    roi.bEnable = 1;
    // A negative value, so a lost sign on the way to the card and back would show in the
    // comparison.
    roi.s32Qp = -3;
    roi.u32Width = 16;
    ASSERT_EQ(TIRM_VENC_SetRoiAttr(5, &roi), 0);
    TM_VENC_ROI_ATTR_T roi_back{};
    ASSERT_EQ(TIRM_VENC_GetRoiAttr(5, 2, &roi_back), 0);
    EXPECT_EQ(std::memcmp(&roi, &roi_back, sizeof(roi)), 0);
    TM_VENC_JPEG_PARAM_T jpeg{};
    jpeg.u32Qfactor = 90;
    jpeg.u8YQt[5] = 7;
    ASSERT_EQ(TIRM_VENC_SetJpegParam(5, &jpeg), 0);
    TM_VENC_JPEG_PARAM_T jpeg_back{};
    ASSERT_EQ(TIRM_VENC_GetJpegParam(5, &jpeg_back), 0);
    EXPECT_EQ(std::memcmp(&jpeg, &jpeg_back, sizeof(jpeg)), 0);
    end_channel(5);

    start_group(4, group_attr());
    TM_VDEC_CHN_ATTR_T chn{};
    chn.u32PicWidth = 32;
    chn.u32FrameBufCnt = 3;
    ASSERT_EQ(TIRM_VDEC_SetChnAttr(4, 1, &chn), 0);
    TM_VDEC_CHN_ATTR_T chn_back{};
    ASSERT_EQ(TIRM_VDEC_GetChnAttr(4, 1, &chn_back), 0);
    EXPECT_EQ(std::memcmp(&chn, &chn_back, sizeof(chn)), 0);
    TM_VDEC_GRP_ATTR_T attr_back{};
    ASSERT_EQ(TIRM_VDEC_GetGrpAttr(4, &attr_back), 0);
    const TM_VDEC_GRP_ATTR_T attr = group_attr();
    EXPECT_EQ(std::memcmp(&attr, &attr_back, sizeof(attr)), 0);
    ASSERT_EQ(TIRM_VDEC_SetDisplayMode(4, TM_VDEC_DISPLAY_MODE_PREVIEW), 0);
    // Starts as the other mode, so the check passes only if the call really writes its output.
    TM_VDEC_DISPLAY_MODE_E mode = TM_VDEC_DISPLAY_MODE_PLAYBACK;
    ASSERT_EQ(TIRM_VDEC_GetDisplayMode(4, &mode), 0);
    EXPECT_EQ(mode, TM_VDEC_DISPLAY_MODE_PREVIEW);
    end_group(4);
}

TEST_F(VideoIntegration, FullQueuesWaitForTheirTimeOut) {
    TM_VENC_CHN_ATTR_T attr = channel_attr(TM_PT_H264);
    // Room for two streams: the two sends below fill the queue without waiting, and the third has
    // to wait out its 50 ms before it is refused.
    attr.stVencAttr.u32OutFifoDepth = 2;
    start_channel(1, attr);
    const host_picture picture(4);
    ASSERT_EQ(TIRM_VENC_SendFrame(1, &picture.frame, 0), 0);
    ASSERT_EQ(TIRM_VENC_SendFrame(1, &picture.frame, 0), 0);
    const auto start = tirm::rt::integration::clock_type::now();
    EXPECT_EQ(TIRM_VENC_SendFrame(1, &picture.frame, 50), k_card_full);
    EXPECT_GE(tirm::rt::integration::ms_since(start), 50);
    TM_VENC_STREAM_T stream{};
    // Fetching does not free a place. One stream fetched and one waiting still make two, so the
    // next send is refused; after the release one is left and a send succeeds.
    ASSERT_EQ(TIRM_VENC_GetStream(1, &stream, 0), 0);
    EXPECT_EQ(TIRM_VENC_SendFrame(1, &picture.frame, 0), k_card_full)
        << "a fetched stream still counts";
    ASSERT_EQ(TIRM_VENC_ReleaseStream(1, &stream), 0);
    EXPECT_EQ(TIRM_VENC_SendFrame(1, &picture.frame, 0), 0);
    end_channel(1);

    // A preview group drops its oldest picture instead.
    TM_VDEC_GRP_ATTR_T group = group_attr();
    // One picture buffer: picture 1 fills it, so stream 2 is refused in playback mode. In preview
    // mode stream 3 pushes picture 1 out and is the only one left to fetch.
    group.u32FrameBufCnt = 1;
    start_group(1, group);
    ASSERT_EQ(send(1, bytes(100, 1), 1, 0), 0);
    EXPECT_EQ(send(1, bytes(100, 2), 2, 0), k_card_full) << "playback waits";
    ASSERT_EQ(TIRM_VDEC_SetDisplayMode(1, TM_VDEC_DISPLAY_MODE_PREVIEW), 0);
    ASSERT_EQ(send(1, bytes(100, 3), 3, 0), 0);
    TM_VIDEO_FRAME_INFO_T frame{};
    ASSERT_EQ(TIRM_VDEC_GetChnFrame(1, 0, &frame, 0), 0);
    EXPECT_EQ(video::frame_of(frame).stVFrame.u64PTS, 3u);
    TM_VIDEO_FRAME_INFO_T none{};
    EXPECT_EQ(TIRM_VDEC_GetChnFrame(1, 0, &none, 0), k_card_no_data);
    TM_VDEC_GRP_STATUS_T status{};
    ASSERT_EQ(TIRM_VDEC_QueryStatus(1, &status), 0);
    // Counts picture 1, pushed out by stream 3. Stream 2 was refused at the send and never became
    // a picture, so it does not count.
    EXPECT_EQ(status.u32DroppedPics, 1u);
    EXPECT_EQ(TIRM_VDEC_ReleaseChnFrame(1, 0, &frame), 0);
    end_group(1);
}

TEST_F(VideoIntegration, SelectionGroupReportsChannelsWithStreams) {
    start_channel(6, channel_attr(TM_PT_H264));
    start_channel(7, channel_attr(TM_PT_H264));
    ASSERT_EQ(TIRM_VENC_SelectGrpAddChn(0, 6), 0);
    ASSERT_EQ(TIRM_VENC_SelectGrpAddChn(0, 7), 0);
    EXPECT_EQ(TIRM_VENC_SelectGrpAddChn(0, 7), k_card_exists);
    TM_VENC_SELECT_GRP_PARAM_T param{};
    ASSERT_EQ(TIRM_VENC_SelectGrpQuery(0, &param), 0);
    EXPECT_EQ(param.u16TotalChnNum, 2);
    TM_CHN_STREAM_STATUS_T state{};
    EXPECT_EQ(TIRM_VENC_SelectGrp(0, &state, 0), k_card_no_data);
    const host_picture picture(5);
    // Only channel 7 gets a picture, so the selection must report one channel although two are in
    // the group.
    ASSERT_EQ(TIRM_VENC_SendFrame(7, &picture.frame, 0), 0);
    ASSERT_EQ(TIRM_VENC_SelectGrp(0, &state, 1000), 0);
    ASSERT_EQ(state.u32TotalChnNum, 1u);
    EXPECT_EQ(state.astChnStream[0].VeChn, 7);
    EXPECT_EQ(state.astChnStream[0].u32StreamNum, 1u);
    ASSERT_EQ(TIRM_VENC_SelectClearGrp(0), 0);
    end_channel(6);
    end_channel(7);
}

TEST_F(VideoIntegration, WrongSequencesAreRefused) {
    const TM_VENC_CHN_ATTR_T attr = channel_attr(TM_PT_H264);
    const host_picture picture(6);
    TM_VENC_STREAM_T stream{};
    EXPECT_EQ(TIRM_VENC_SendFrame(8, &picture.frame, 0), -2) << "no such channel";
    ASSERT_EQ(TIRM_VENC_CreateChn(8, &attr), 0);
    EXPECT_EQ(TIRM_VENC_CreateChn(8, &attr), k_card_exists);
    EXPECT_EQ(TIRM_VENC_SendFrame(8, &picture.frame, 0), k_card_busy) << "not started";
    EXPECT_EQ(TIRM_VENC_GetStream(8, &stream, 0), k_card_no_data);
    EXPECT_EQ(TIRM_VENC_ReleaseStream(8, &stream), k_card_invalid);
    // Asks for one picture. The channel is busy until it has come, so DestroyChn and ResetChn are
    // refused; the picture after it is refused too.
    const TM_VENC_RECV_PIC_PARAM_T recv{1};
    ASSERT_EQ(TIRM_VENC_StartRecvFrame(8, &recv), 0);
    EXPECT_EQ(TIRM_VENC_DestroyChn(8), k_card_busy);
    EXPECT_EQ(TIRM_VENC_ResetChn(8), k_card_busy);
    ASSERT_EQ(TIRM_VENC_SendFrame(8, &picture.frame, 0), 0);
    EXPECT_EQ(TIRM_VENC_SendFrame(8, &picture.frame, 0), k_card_busy) << "one picture asked for";
    TM_VENC_CHN_ATTR_T other = attr;
    other.stVencAttr.enType = TM_PT_H265;
    EXPECT_EQ(TIRM_VENC_SetChnAttr(8, &other), k_card_invalid);
    video::frame_info moved = video::frame_of(picture.frame);
    // Moves only the luma address; everything else remains a valid picture, so the refusal is due
    // to this address.
    moved.stVFrame.u64PhyAddr[0] = 0x10;
    const TM_VIDEO_FRAME_INFO_T outside = video::chip_of(moved);
    // Accepted without StopRecvFrame, unlike the attempt above: the one picture asked for has
    // arrived, which ended the receiving.
    EXPECT_EQ(TIRM_VENC_ResetChn(8), 0);
    ASSERT_EQ(TIRM_VENC_StartRecvFrame(8, &recv), 0);
    EXPECT_EQ(TIRM_VENC_SendFrame(8, &outside, 0), -14) << "a picture outside card memory";
    ASSERT_EQ(TIRM_VENC_StopRecvFrame(8), 0);
    ASSERT_EQ(TIRM_VENC_DestroyChn(8), 0);

    const TM_VDEC_GRP_ATTR_T group = group_attr();
    ASSERT_EQ(TIRM_VDEC_CreateGrp(3, &group), 0);
    EXPECT_EQ(TIRM_VDEC_CreateGrp(3, &group), k_card_exists);
    EXPECT_EQ(send(3, bytes(10, 1), 1, 0), k_card_busy) << "not started";
    TM_VIDEO_FRAME_INFO_T frame{};
    EXPECT_EQ(TIRM_VDEC_GetChnFrame(3, 0, &frame, 0), k_card_no_data);
    // Three channels, three answers: channel 0 is usable but empty, channel 1 has not been
    // enabled, and 3 is not a valid channel number.
    EXPECT_EQ(TIRM_VDEC_GetChnFrame(3, 1, &frame, 0), k_card_busy) << "a channel not enabled";
    EXPECT_EQ(TIRM_VDEC_GetChnFrame(3, 3, &frame, 0), k_card_invalid);
    const TM_VDEC_RECV_PIC_PARAM_T recv_stream{-1};
    ASSERT_EQ(TIRM_VDEC_StartRecvStream(3, &recv_stream), 0);
    EXPECT_EQ(TIRM_VDEC_DestroyGrp(3), k_card_busy);
    // 1048577 bytes, one more than 1 MiB. group_attr sets no stream buffer size, so this is the
    // limit that holds without one.
    EXPECT_EQ(send(3, bytes((1 << 20) + 1, 1), 1, 0), k_card_full) << "beyond the stream buffer";
    end_group(3);
    EXPECT_EQ(TIRM_VDEC_DestroyGrp(3), -2);
}

// A channel attribute with a value past the end of one of its enumerations is
// refused, in the card's line for a refused call, and changes nothing: no
// channel is made, and a channel keeps the attribute it had.
TEST_F(VideoIntegration, AttributeOutsideItsEnumerationsIsRefusedAndChangesNothing) {
    struct row {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture. Each is given a
        // fresh copy of the good attribute and damages one field of it.
        void (*spoil)(TM_VENC_CHN_ATTR_T&);
    };
    const row rows[] = {
        {"codec past its end",
         [](TM_VENC_CHN_ATTR_T& a) {
             a.stVencAttr.enType = static_cast<TM_PAYLOAD_TYPE_E>(TM_PT_MJPEG + 1);
         }},
        {"rate control past its end",
         [](TM_VENC_CHN_ATTR_T& a) {
             a.stRcAttr.enRcMode = static_cast<TM_VENC_RC_MODE_E>(TM_VENC_RC_FIXQP + 1);
         }},
        {"rate control 7",
         [](TM_VENC_CHN_ATTR_T& a) { a.stRcAttr.enRcMode = static_cast<TM_VENC_RC_MODE_E>(7); }},
        {"GOP mode past its end",
         [](TM_VENC_CHN_ATTR_T& a) {
             a.stGopAttr.enGopMode = static_cast<TM_VENC_GOP_MODE_E>(TM_VENC_GOPMODE_SVC_T + 1);
         }},
    };
    const TM_VENC_CHN_ATTR_T good = channel_attr(TM_PT_H264);
    TM_VENC_CHN_ATTR_T back{};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TM_VENC_CHN_ATTR_T bad = good;
        r.spoil(bad);
        // Made anew for each row, so the counts at the end cover this row's calls only.
        tirm::test::log_capture log;
        EXPECT_EQ(TIRM_VENC_CreateChn(9, &bad), k_card_invalid);
        EXPECT_EQ(TIRM_VENC_GetChnAttr(9, &back), -2) << "no channel made";
        std::int32_t any = -1;
        // This call chooses the channel number itself, so there is no number to ask about; channel
        // 0 is looked up to see that none was made.
        EXPECT_EQ(TIRM_VENC_CreateChnEx(&any, &bad), k_card_invalid);
        EXPECT_EQ(TIRM_VENC_GetChnAttr(0, &back), -2) << "no channel made";

        ASSERT_EQ(TIRM_VENC_CreateChn(9, &good), 0);
        EXPECT_EQ(TIRM_VENC_SetChnAttr(9, &bad), k_card_invalid);
        ASSERT_EQ(TIRM_VENC_GetChnAttr(9, &back), 0);
        EXPECT_EQ(std::memcmp(&back, &good, sizeof(good)), 0) << "the attribute it had";
        ASSERT_EQ(TIRM_VENC_DestroyChn(9), 0);

        // CreateChn, CreateChnEx and SetChnAttr (commands 2, 3 and 27) refused.
        for (const int command : {2, 3, 27}) {
            EXPECT_EQ(log.count("card 1: native module 2 command " + std::to_string(command) +
                                " answered -22"),
                      1)
                << "command " << command;
        }
    }
}

// A call whose parameters the card cannot read (here one too many) is refused
// in its answer's shape, the outputs zero, through the call path every library
// takes.
TEST_F(VideoIntegration, CallThatDoesNotReadIsRefusedWithItsOutputs) {
    // Calls the module directly through the proxy, because the exported TIRM_VENC_GetChnAttr gives
    // no way to send a wrong number of parameters.
    struct venc_module
        : tirm::proxy::native<tirm::pkg::host::venc_request, tirm::pkg::host::venc_response> {
        venc_module() : native(tirm::pkg::native::VENC) {}
    } m;
    std::int32_t rc = 0;
    TM_VENC_CHN_ATTR_T attr;
    // Filled with a nonzero pattern, and the blob below given size 1, so zeros found afterwards
    // must have been written by the call.
    std::memset(&attr, 0x5A, sizeof(attr));
    tirm::pkg::array blob{nullptr, 1};
    // The call itself succeeds, because an answer came back and could be read; the card's refusal
    // is in rc.
    ASSERT_TRUE(m.call(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, -1, nullptr,
                       tirm::proxy::in(std::int32_t{0}, std::int32_t{0}), &rc, &attr, &blob)
                    .ok());
    EXPECT_EQ(rc, k_card_invalid);
    EXPECT_EQ(attr.stVencAttr.enType, 0u);
    EXPECT_EQ(attr.stGopAttr.enGopMode, 0u);
    EXPECT_EQ(blob.size, 0u);
}

}  // namespace
