// The IVPS functions end to end against a simulated card: groups and channels
// that pass frames in card memory, attributes that read back, the one-shot
// operations whose results are read back from card memory through the
// runtime's copies, drawing, regions and GDC work, and the refusals of wrong
// states, bad ids and calls that do not decode.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/native.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/picture.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_ivps.h"
#include "tirm_rt.h"

namespace {

using namespace tirm::sim::codes;

namespace picture = tirm::sim::picture;
using tirm::test::card_buffer;
using bytes = std::vector<std::uint8_t>;

// The one card the whole document works on. The fixture selects it for the test's own thread and
// while_waiting opens its second context on it, so both threads reach the same groups and
// channels; two different numbers here would leave a waiting call with nobody to wake it.
constexpr std::int32_t k_card = 1;

// Values count up from first and wrap at 256, so ramp(64, 9) holds 9 to 72. While a ramp has at
// most 256 bytes, each value names its own position, and a misplaced byte shows in a comparison.
bytes ramp(std::size_t size, std::uint8_t first = 0) {
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(first + i);
    }
    return b;
}

// A picture in card memory, its planes back to back, and the frame that
// describes it.
struct card_picture {
    // A luma picture takes w * h bytes and the other formats half as much again: 4 x 2 gives 8 * 2
    // / 2 = 8 for luma and 8 * 3 / 2 = 12 for NV12. When no pixels are given the card memory is
    // zeroed, so what a test later reads there was put there by the call.
    card_picture(std::uint32_t w, std::uint32_t h, std::uint32_t format = picture::k_luma,
                 const bytes& pixels = {})
        : size(static_cast<std::size_t>(w) * h * (format == picture::k_luma ? 2 : 3) / 2),
          buffer(size) {
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and gtest
        // does not allow that in a constructor.
        EXPECT_EQ(buffer.status(), TIRM_SUCC);
        picture::fields f;
        f.width = w;
        f.height = h;
        f.format = format;
        f.address[0] = buffer.phy();
        if (format != picture::k_luma) {
            // The chroma plane starts right after the luma plane, at byte 8 for a 4 x 2 picture.
            // Luma pictures leave this second address unset.
            f.address[1] = buffer.phy() + std::uint64_t{w} * h;
        }
        picture::write(f, &frame);
        buffer.write(pixels.empty() ? bytes(size, 0) : pixels);
    }
    bytes pixels() const { return buffer.read(); }
    // Reads the fields, changes only the crop and writes them back, so size, format and plane
    // addresses stay as the constructor set them. The pixels in card memory are not touched.
    void crop(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
        picture::fields f = picture::read(&frame);
        f.crop_x = x;
        f.crop_y = y;
        f.crop_width = w;
        f.crop_height = h;
        picture::write(f, &frame);
    }

    // Must stay declared before buffer: members are initialised in declaration order, and buffer
    // takes its length from this one.
    const std::size_t size;
    card_buffer buffer;
    TM_VIDEO_FRAME_T frame{};
};

// Fills the whole object with seed, seed + 7, seed + 14 and so on, modulo 256. Neighbouring bytes
// always differ, so a copy that is cut short or shifted does not compare equal, and separate seeds
// keep one attribute from passing for another. T has to be a plain struct, since its bytes are
// written directly.
template <typename T>
T patterned(std::uint8_t seed) {
    T t{};
    auto* b = reinterpret_cast<std::uint8_t*>(&t);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return t;
}

// Compares every byte, not chosen fields, so bytes that the card does not interpret must come back
// intact too.
template <typename T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Selects the card and then initialises IVPS before each test, and undoes this in reverse order
// after it. Since Deinit drops the groups, tests can reuse the same group numbers. TearDown
// expects Deinit to succeed, so a test that calls Deinit itself has to call Init again before it
// ends.
class IvpsIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), TIRM_SUCC);
        ASSERT_EQ(TIRM_IVPS_Init(), 0);
    }
    void TearDown() override {
        // These are EXPECT checks so that a failure here does not keep the device reset and the
        // base class's teardown from running.
        EXPECT_EQ(TIRM_IVPS_Deinit(), 0);
        EXPECT_EQ(tirmrtResetDevice(k_card), TIRM_SUCC);
        tirm::rt::integration::one_card::TearDown();
    }

    // A started group with the given channels enabled.
    static void start_group(TM_IVPS_GRP group, std::initializer_list<TM_IVPS_CHN> channels) {
        // An ASSERT that fails in this helper ends only the helper, not the test that called it;
        // the test then goes on with a group that is not started, and its later checks fail as
        // well.
        const TM_IVPS_GRP_ATTR_T attr{};
        ASSERT_EQ(TIRM_IVPS_CreateGrp(group, &attr), 0);
        for (TM_IVPS_CHN c : channels) {
            ASSERT_EQ(TIRM_IVPS_EnableChn(group, c), 0);
        }
        ASSERT_EQ(TIRM_IVPS_StartGrp(group), 0);
    }
};

// One send has to reach both channels and the group's own queue, each with a share that is taken
// and released independently of the others.
TEST_F(IvpsIntegration, AGroupWithTwoChannelsPassesOneFrameToEach) {
    start_group(3, {0, 1});
    const card_picture in(8, 4, picture::k_luma, ramp(32));
    ASSERT_EQ(TIRM_IVPS_SendFrame(3, &in.frame, 0), 0);

    for (TM_IVPS_CHN c : {0, 1}) {
        TM_VIDEO_FRAME_T got{};
        ASSERT_EQ(TIRM_IVPS_GetChnFrame(3, c, &got, 100), 0) << c;
        EXPECT_TRUE(same(got, in.frame)) << c;
        EXPECT_EQ(picture::read(&got).address[0], in.buffer.phy());
        // A timeout of 0 does not wait, so a second get shows at once that the channel was given
        // exactly one frame.
        TM_VIDEO_FRAME_T none{};
        EXPECT_EQ(TIRM_IVPS_GetChnFrame(3, c, &none, 0), k_card_no_data) << c;
        EXPECT_EQ(TIRM_IVPS_ReleaseChnFrame(3, c, &got), 0) << c;
        // A release is matched against the frames taken and not yet returned, so giving the same
        // frame back twice finds no entry the second time.
        EXPECT_EQ(TIRM_IVPS_ReleaseChnFrame(3, c, &got), k_card_no_entry) << c;
    }
    TM_VIDEO_FRAME_T group_frame{};
    // The group still has the frame after both channels have taken and released theirs.
    ASSERT_EQ(TIRM_IVPS_GetGrpFrame(3, &group_frame, 0), 0);
    EXPECT_TRUE(same(group_frame, in.frame));
    EXPECT_EQ(TIRM_IVPS_ReleaseGrpFrame(3, &group_frame), 0);
    EXPECT_EQ(in.pixels(), ramp(32));

    // Stopping comes first, because destroying a started group is refused as busy.
    EXPECT_EQ(TIRM_IVPS_StopGrp(3), 0);
    EXPECT_EQ(TIRM_IVPS_DisableChn(3, 0), 0);
    EXPECT_EQ(TIRM_IVPS_DisableChn(3, 1), 0);
    EXPECT_EQ(TIRM_IVPS_DestoryGrp(3), 0);
}

// A channel keeps its four newest frames; a disabled channel, a reset and the
// backup queue each see their own share.
TEST_F(IvpsIntegration, FrameQueuesKeepTheirNewestFrames) {
    start_group(0, {0});
    // Switched on before the first send, so that the backup queue sees all six frames and has to
    // drop four of them.
    ASSERT_EQ(TIRM_IVPS_EnableBackupFrame(0, 2), 0);
    const card_picture in(4, 4);
    std::vector<TM_VIDEO_FRAME_T> sent;
    for (std::uint8_t i = 0; i < 6; ++i) {
        TM_VIDEO_FRAME_T f = in.frame;
        // All six frames describe the same picture in card memory, so this byte alone tells them
        // apart when they come back.
        f.bytes[220] = i;  // beyond the fields the card reads
        sent.push_back(f);
        ASSERT_EQ(TIRM_IVPS_SendFrame(0, &f, 0), 0);
    }
    // Six frames went into a queue of four, so frames 0 and 1 were pushed out and 2 to 5 come
    // back, oldest first. None of them is released here, which the check after the reset relies
    // on.
    for (std::size_t i = 2; i < 6; ++i) {
        TM_VIDEO_FRAME_T got{};
        ASSERT_EQ(TIRM_IVPS_GetChnFrame(0, 0, &got, 0), 0);
        EXPECT_TRUE(same(got, sent[i])) << i;
    }
    // With a depth of two, only frames 4 and 5 are left. That the channel has already handed out
    // these same frames makes no difference to the backup queue.
    for (std::size_t i = 4; i < 6; ++i) {
        TM_VIDEO_FRAME_T got{};
        ASSERT_EQ(TIRM_IVPS_GetDebugFifoFrame(0, &got), 0);
        EXPECT_TRUE(same(got, sent[i])) << i;
        EXPECT_EQ(TIRM_IVPS_ReleaseDebugFifoFrame(0, &got), 0);
    }
    TM_VIDEO_FRAME_T got{};
    EXPECT_EQ(TIRM_IVPS_GetDebugFifoFrame(0, &got), k_card_no_data);

    ASSERT_EQ(TIRM_IVPS_SendFrame(0, &sent[0], 0), 0);
    // The reset empties the channel's queue and also forgets the frames handed out: sent[5] was
    // taken above and never released, yet releasing it now finds no entry.
    ASSERT_EQ(TIRM_IVPS_ResetGrp(0), 0);
    EXPECT_EQ(TIRM_IVPS_GetChnFrame(0, 0, &got, 0), k_card_no_data);
    EXPECT_EQ(TIRM_IVPS_ReleaseChnFrame(0, 0, &sent[5]), k_card_no_entry);
    EXPECT_EQ(TIRM_IVPS_DisableBackupFrame(0), 0);
    // An empty backup queue answers no data, while one that is switched off answers not permitted,
    // so a caller can tell the two apart.
    EXPECT_EQ(TIRM_IVPS_GetDebugFifoFrame(0, &got), k_card_not_permitted);
}

// Runs the call on a thread of its own, in a context of its own (so on another
// card stream than the test's) while the test's own call waits; gives the
// call's status once both have ended.
std::int32_t while_waiting(const std::function<std::int32_t()>& call,
                           const std::function<void()>& wait) {
    // Both results are written by the other thread and read only after join, so they need no lock.
    // The -1 stays in place when the context could not be set up and the call never ran.
    tirmrtStatus context_status = TIRM_SUCC;
    std::int32_t rc = -1;
    // Captures by reference, which holds only because the thread is joined before this function
    // returns.
    std::thread other([&] {
        tirmrtContext context = nullptr;
        context_status = tirmrtCreateContext(&context, k_card);
        if (context_status == TIRM_SUCC) {
            context_status = tirmrtSetCurrentContext(context);
        }
        if (context_status == TIRM_SUCC) {
            rc = call();
        }
        // Also reached when the context was created but could not be made current, so it does not
        // leak in that case.
        if (context != nullptr) {
            tirmrtDestroyContext(context);
        }
    });
    // Nothing makes the wait begin before the call. If the call wins, a sent frame is already
    // queued and a disabled channel already refuses, so the caller gets the same answer in either
    // order.
    wait();
    other.join();
    EXPECT_EQ(context_status, TIRM_SUCC);
    return rc;
}

// A waiting call ends with a frame sent meanwhile, or with the end of its
// channel, whichever comes first of the two on the card.
TEST_F(IvpsIntegration, AWaitEndsWithAFrameOrWithItsChannel) {
    start_group(1, {2});
    const card_picture in(4, 2);
    TM_VIDEO_FRAME_T got{};
    std::int32_t rc = -1;
    // Only records the status, and the test checks it once both threads have ended. The second use
    // overwrites rc, so each result has to be checked before the next wait.
    const auto wait = [&] { rc = TIRM_IVPS_GetChnFrame(1, 2, &got, 1500); };
    ASSERT_EQ(while_waiting([&] { return TIRM_IVPS_SendFrame(1, &in.frame, 0); }, wait), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(same(got, in.frame));
    ASSERT_EQ(while_waiting([] { return TIRM_IVPS_DisableChn(1, 2); }, wait), 0);
    // A wait that merely ran out would answer no data, so this code shows that disabling the
    // channel is what ended it.
    EXPECT_EQ(rc, k_card_bad_channel);
}

TEST_F(IvpsIntegration, AttributesReadBack) {
    const TM_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CreateGrp(0, &attr), 0);
    TM_IVPS_GRP next = -1;
    // The card picks the number itself. Group 0 is taken, so the next free one is 1; starting from
    // -1 shows that the call really wrote it.
    ASSERT_EQ(TIRM_IVPS_CreateGrpEx(&next, &attr), 0);
    EXPECT_EQ(next, 1);

    const auto pipeline =
        std::make_unique<TM_IVPS_PIPELINE_ATTR_T>(patterned<TM_IVPS_PIPELINE_ATTR_T>(1));
    auto pipeline_back = std::make_unique<TM_IVPS_PIPELINE_ATTR_T>();
    ASSERT_EQ(TIRM_IVPS_SetPipelineAttr(1, pipeline.get()), 0);
    ASSERT_EQ(TIRM_IVPS_GetPipelineAttr(1, pipeline_back.get()), 0);
    EXPECT_TRUE(same(*pipeline, *pipeline_back));
    // The buffer still holds group 1's pattern, so reading zeros proves both that the call wrote
    // it and that group 0 kept its own, unset attributes.
    ASSERT_EQ(TIRM_IVPS_GetPipelineAttr(0, pipeline_back.get()), 0);
    EXPECT_TRUE(same(*pipeline_back, TM_IVPS_PIPELINE_ATTR_T{}));

    const auto ldc = patterned<TM_IVPS_LDC_ATTR_T>(2);
    TM_IVPS_LDC_ATTR_T ldc_back{};
    ASSERT_EQ(TIRM_IVPS_SetGrpLDCAttr(1, 1, &ldc), 0);
    ASSERT_EQ(TIRM_IVPS_GetGrpLDCAttr(1, 1, &ldc_back), 0);
    EXPECT_TRUE(same(ldc, ldc_back));
    // Read before the channel's attributes are set: the ones just given to the group must not show
    // through, and the pattern left in ldc_back must be replaced by zeros.
    ASSERT_EQ(TIRM_IVPS_GetChnLDCAttr(1, 2, 3, &ldc_back), 0);
    EXPECT_TRUE(same(ldc_back, TM_IVPS_LDC_ATTR_T{}));
    ASSERT_EQ(TIRM_IVPS_SetChnLDCAttr(1, 2, 3, &ldc), 0);
    ASSERT_EQ(TIRM_IVPS_GetChnLDCAttr(1, 2, 3, &ldc_back), 0);
    EXPECT_TRUE(same(ldc, ldc_back));

    const auto crop = patterned<TM_IVPS_CROP_INFO_T>(3);
    TM_IVPS_CROP_INFO_T crop_back{};
    ASSERT_EQ(TIRM_IVPS_SetGrpCrop(1, &crop), 0);
    ASSERT_EQ(TIRM_IVPS_GetGrpCrop(1, &crop_back), 0);
    EXPECT_TRUE(same(crop, crop_back));

    const auto chn = patterned<TM_IVPS_CHN_ATTR_T>(4);
    TM_IVPS_CHN_ATTR_T chn_back{};
    ASSERT_EQ(TIRM_IVPS_SetChnAttr(1, 4, 0x11, &chn), 0);
    ASSERT_EQ(TIRM_IVPS_GetChnAttr(1, 4, 0x11, &chn_back), 0);
    EXPECT_TRUE(same(chn, chn_back));
    // Same channel, different filter. Attributes are kept for each filter, so 0x10 still reads as
    // zeros after 0x11 was set.
    ASSERT_EQ(TIRM_IVPS_GetChnAttr(1, 4, 0x10, &chn_back), 0);
    EXPECT_TRUE(same(chn_back, TM_IVPS_CHN_ATTR_T{}));

    const auto pool = patterned<TM_IVPS_POOL_ATTR_T>(5);
    const auto rate = patterned<TM_IVPS_USER_FRAME_RATE_CTRL_T>(6);
    // These four are only checked for being accepted; nothing is read back.
    EXPECT_EQ(TIRM_IVPS_SetGrpPoolAttr(1, &pool), 0);
    EXPECT_EQ(TIRM_IVPS_SetChnPoolAttr(1, 0, &pool), 0);
    EXPECT_EQ(TIRM_IVPS_SetGrpUserFRC(1, &rate), 0);
    EXPECT_EQ(TIRM_IVPS_SetChnUserFRC(1, 0, &rate), 0);

    // Coefficient levels are kept per engine and per scale input.
    const auto input = patterned<TM_IVPS_SCALE_INPUT_T>(7);
    const auto level = patterned<TM_IVPS_SCALE_COEF_LEVEL_T>(8);
    TM_IVPS_SCALE_COEF_LEVEL_T level_back{};
    ASSERT_EQ(TIRM_IVPS_SetScaleCoefLevelVpp(&input, &level), 0);
    ASSERT_EQ(TIRM_IVPS_GetScaleCoefLevelVpp(&input, &level_back), 0);
    EXPECT_TRUE(same(level, level_back));
    // The level was set on Vpp only, so Vgp must answer zeros over the pattern that level_back
    // still holds.
    ASSERT_EQ(TIRM_IVPS_GetScaleCoefLevelVgp(&input, &level_back), 0);
    EXPECT_TRUE(same(level_back, TM_IVPS_SCALE_COEF_LEVEL_T{}));

    auto duty = patterned<TM_IVPS_DUTY_CYCLE_ATTR_T>(9);
    const TM_IVPS_DUTY_CYCLE_ATTR_T sent = duty;
    ASSERT_EQ(TIRM_IVPS_GetEngineDutyCycle(&duty), 0);
    // The simulated card hands the duty cycle attributes back as they were sent, so a struct that
    // was cleared or only partly copied on the way would show.
    EXPECT_TRUE(same(duty, sent));
}

// One row of the table below. The call is stored, not made, so it runs when the loop reaches it,
// and what is the text that names the row if its status is wrong.
struct refusal {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t expected;
};

// The rows share one setup: group 1 is stopped with channel 0 enabled, and group 2 is started
// without channels. Each row is refused and so changes nothing, which keeps later rows valid; a
// row that succeeded could alter the answers after it.
TEST_F(IvpsIntegration, WrongStatesAndBadIdsAreRefused) {
    const TM_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CreateGrp(1, &attr), 0);
    ASSERT_EQ(TIRM_IVPS_EnableChn(1, 0), 0);
    start_group(2, {});
    const card_picture in(4, 4);
    TM_VIDEO_FRAME_T outside = in.frame;
    picture::fields f = picture::read(&outside);
    // Only the address is wrong in this copy and only the width in the next, so each refusal has a
    // single cause.
    f.address[0] = 0x10;
    picture::write(f, &outside);
    TM_VIDEO_FRAME_T no_width = in.frame;
    f = picture::read(&no_width);
    f.width = 0;
    picture::write(f, &no_width);
    TM_VIDEO_FRAME_T frame{};
    TM_IVPS_LDC_ATTR_T ldc{};
    // Four bytes, against the sixteen of the source. The copy of 1 << 20 bytes runs past the end
    // of both blocks.
    card_picture dst(2, 2);

    // The numbers sit just outside what is accepted: groups 64 and -1, channels 5 and -1, filter
    // 256, backup depths 0 and 9. The lambdas capture locals by reference, so the table must not
    // outlive this test. The get from the empty channel does wait, but its group is stopped, so no
    // frame can arrive.
    const std::vector<refusal> rows = {
        {"create an existing group", [&] { return TIRM_IVPS_CreateGrp(1, &attr); }, k_card_exists},
        {"create group 64", [&] { return TIRM_IVPS_CreateGrp(64, &attr); }, k_card_invalid},
        {"create group -1", [&] { return TIRM_IVPS_CreateGrp(-1, &attr); }, k_card_invalid},
        {"destroy a group never made", [] { return TIRM_IVPS_DestoryGrp(9); }, k_card_no_entry},
        {"destroy a started group", [] { return TIRM_IVPS_DestoryGrp(2); }, k_card_busy},
        {"start a started group", [] { return TIRM_IVPS_StartGrp(2); }, k_card_not_permitted},
        {"stop a stopped group", [] { return TIRM_IVPS_StopGrp(1); }, k_card_not_permitted},
        {"send to a stopped group", [&] { return TIRM_IVPS_SendFrame(1, &in.frame, 0); },
         k_card_not_permitted},
        {"send to no group", [&] { return TIRM_IVPS_SendFrame(9, &in.frame, 0); }, k_card_no_entry},
        {"send a picture outside card memory", [&] { return TIRM_IVPS_SendFrame(2, &outside, 0); },
         k_card_bad_address},
        {"send a picture of width 0", [&] { return TIRM_IVPS_SendFrame(2, &no_width, 0); },
         k_card_invalid},
        {"enable channel 5", [] { return TIRM_IVPS_EnableChn(1, 5); }, k_card_invalid},
        {"enable an enabled channel", [] { return TIRM_IVPS_EnableChn(1, 0); },
         k_card_not_permitted},
        {"disable a disabled channel", [] { return TIRM_IVPS_DisableChn(1, 1); },
         k_card_not_permitted},
        {"get from a disabled channel", [&] { return TIRM_IVPS_GetChnFrame(1, 1, &frame, 0); },
         k_card_bad_channel},
        {"get from an empty channel", [&] { return TIRM_IVPS_GetChnFrame(1, 0, &frame, 20); },
         k_card_no_data},
        {"get from a group of no frames", [&] { return TIRM_IVPS_GetGrpFrame(1, &frame, 0); },
         k_card_no_data},
        {"release a frame never taken", [&] { return TIRM_IVPS_ReleaseChnFrame(1, 0, &in.frame); },
         k_card_no_entry},
        {"backup frames while off", [&] { return TIRM_IVPS_GetDebugFifoFrame(1, &frame); },
         k_card_not_permitted},
        {"backup depth 0", [] { return TIRM_IVPS_EnableBackupFrame(1, 0); }, k_card_invalid},
        {"backup depth 9", [] { return TIRM_IVPS_EnableBackupFrame(1, 9); }, k_card_invalid},
        {"LDC of filter 256", [&] { return TIRM_IVPS_SetGrpLDCAttr(1, 256, &ldc); },
         k_card_invalid},
        {"LDC of channel -1", [&] { return TIRM_IVPS_SetChnLDCAttr(1, -1, 0, &ldc); },
         k_card_invalid},
        {"initialise twice", [] { return TIRM_IVPS_Init(); }, k_card_exists},
        {"destroy no region", [] { return TIRM_IVPS_RGN_Destroy(77); }, k_card_no_entry},
        {"run no GDC work", [&] { return TIRM_IVPS_GdcWorkRun(99, &in.frame, &frame); },
         k_card_no_entry},
        {"copy from outside card memory",
         [&] { return TIRM_IVPS_CmmCopyTdp(0x10, in.buffer.phy(), 4); }, k_card_bad_address},
        {"copy beyond a block",
         [&] { return TIRM_IVPS_CmmCopyVgp(in.buffer.phy(), dst.buffer.phy(), 1 << 20); },
         k_card_bad_address},
        {"copy nothing", [&] { return TIRM_IVPS_CmmCopyVpp(in.buffer.phy(), dst.buffer.phy(), 0); },
         k_card_invalid},
        {"resize between formats",
         [&] {
             // Built when the row runs. Its 2 x 2 size is one that a resize could fill, which
             // leaves the format as the reason for the refusal.
             card_picture nv12(2, 2, picture::k_nv12);
             const TM_IVPS_CROP_RESIZE_ATTR_T resize{};
             return TIRM_IVPS_CropResizeVpp(&in.frame, &nv12.frame, &resize);
         },
         k_card_invalid},
    };
    for (const refusal& r : rows) {
        EXPECT_EQ(r.call(), r.expected) << r.what;
    }
}

// Before Init, and after Deinit, groups and regions do not exist.
TEST_F(IvpsIntegration, CallsBeforeInitAreNotPermitted) {
    const TM_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CreateGrp(4, &attr), 0);
    ASSERT_EQ(TIRM_IVPS_Deinit(), 0);
    EXPECT_EQ(TIRM_IVPS_Deinit(), k_card_not_permitted);
    EXPECT_EQ(TIRM_IVPS_StartGrp(4), k_card_not_permitted);
    TM_IVPS_GRP group = 7;
    EXPECT_EQ(TIRM_IVPS_CreateGrpEx(&group, &attr), k_card_not_permitted);
    // A refused create still writes its output: the 7 is replaced by -1, so a caller cannot
    // mistake an old number for a new group.
    EXPECT_EQ(group, -1);
    EXPECT_EQ(TIRM_IVPS_RGN_Create(), k_card_not_permitted);
    // Needed for the fixture's own Deinit to succeed. It also shows that group 4 is gone: starting
    // it now finds no entry, where before it was not permitted.
    ASSERT_EQ(TIRM_IVPS_Init(), 0);
    EXPECT_EQ(TIRM_IVPS_StartGrp(4), k_card_no_entry);
}

// The module object, for calls that the library would never send.
struct ivps_module
    : tirm::proxy::native<tirm::pkg::host::ivps_request, tirm::pkg::host::ivps_response> {
    ivps_module() : native(tirm::pkg::native::IVPS) {}
    // Packs whatever arguments it is given, in any number and of any type, which is what lets a
    // test send a malformed call. A frame pointer means that the answer is read as a status
    // followed by a frame, otherwise as a status alone. It gives 1 when packing or invoking fails
    // and 2 when the answer does not have that shape.
    template <typename... Ins>
    std::int32_t call(std::int32_t api, TM_VIDEO_FRAME_T* frame, const Ins&... ins) {
        if (!request.pack(api, ins...) || invoke(-1, nullptr) != 0) {
            return 1;
        }
        std::int32_t ret = 0;
        const bool read =
            frame != nullptr ? response.unpack(api, &ret, frame) : response.unpack(api, &ret);
        return read ? ret : 2;
    }
};

// A call whose parameters do not read is refused in its answer shape.
TEST_F(IvpsIntegration, UndecodableCallsAreRefusedInTheirAnswerShape) {
    using API = tirm::pkg::native::IVPS_API;
    TM_VIDEO_FRAME_T frame{};
    // A nonzero byte, so that the all-zero frame expected further down must have come from the
    // answer.
    frame.bytes[0] = 1;
    // Two bytes stand in for the group number, and the attributes are left out altogether.
    const std::uint8_t short_group[2] = {1, 0};
    EXPECT_EQ(ivps_module().call(API::TM_IVPS_CreateGrp, nullptr,
                                 tirm::pkg::array{short_group, sizeof(short_group)}),
              k_card_invalid);
    // One argument too many: starting a group takes only its number.
    EXPECT_EQ(ivps_module().call(API::TM_IVPS_StartGrp, nullptr, 1, 2), k_card_invalid);
    // The timeout is missing. The answer must still carry a frame, or unpacking it would fail and
    // give 2 instead of the card's status.
    EXPECT_EQ(ivps_module().call(API::TM_IVPS_GetChnFrame, &frame, 0, 0), k_card_invalid);
    EXPECT_TRUE(same(frame, TM_VIDEO_FRAME_T{}));
    EXPECT_EQ(ivps_module().call(50, nullptr), k_card_not_supported);
    // A count that does not match its entries.
    const std::uint8_t mosaic[12] = {};
    EXPECT_EQ(ivps_module().call(API::TM_IVPS_DrawMosaicTdp, nullptr, &frame,
                                 tirm::pkg::array{mosaic, sizeof(mosaic)}, 2),
              k_card_invalid);
}

TEST_F(IvpsIntegration, CmmCopyCopiesCardMemory) {
    const card_buffer from(64);
    const card_buffer to(64);
    from.write(ramp(64, 9));
    // Each engine gets the same copy, with the target cleared first so that bytes left by the
    // previous engine cannot pass for its work.
    for (const auto copy : {TIRM_IVPS_CmmCopyTdp, TIRM_IVPS_CmmCopyVpp, TIRM_IVPS_CmmCopyVgp}) {
        to.write(bytes(64, 0));
        ASSERT_EQ(copy(from.phy() + 8, to.phy(), 48), 0);
        const bytes source = ramp(64, 9);
        bytes expected(64, 0);
        // The 48 bytes from offset 8 are the values 17 to 64. They land at the start of the
        // target, and its last 16 bytes must stay zero, so a copy that ran too long would show.
        std::copy(source.begin() + 8, source.end() - 8, expected.begin());
        EXPECT_EQ(to.read(), expected);
    }
}

// The crop of a 4 x 4 ramp, (1, 1) 2 x 2, scaled to 4 x 4 by nearest neighbour.
TEST_F(IvpsIntegration, EveryCropResizeFormScalesTheCropByNearestNeighbour) {
    card_picture src(4, 4, picture::k_luma, ramp(16));
    // The crop covers the values 5, 6 over 9, 10, and its odd start is accepted because a luma
    // picture has no chroma pairs to split.
    src.crop(1, 1, 2, 2);
    bytes expected(16);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            // Halving x and y picks the source pixel, and the 1s add the crop's origin: (0, 0)
            // gives 1 * 4 + 1 = 5 and (3, 3) gives 2 * 4 + 1 + 1 = 10. The rows are 5 5 6 6 twice,
            // then 9 9 10 10 twice.
            expected[y * 4 + x] = static_cast<std::uint8_t>((1 + y / 2) * 4 + 1 + x / 2);
        }
    }
    const TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    const TM_IVPS_CROP_RESIZE_EXTRA_T extra{};
    const TM_IVPS_DEWARP_ATTR_T dewarp{};
    using form = std::function<std::int32_t(TM_VIDEO_FRAME_T*)>;
    // The forms share one source but each gets a new, zeroed destination. Dewarp is among them
    // because with zeroed attributes it gives the same result as a plain crop and resize.
    const std::vector<std::pair<const char*, form>> forms = {
        {"Tdp", [&](TM_VIDEO_FRAME_T* d) { return TIRM_IVPS_CropResizeTdp(&src.frame, d, &attr); }},
        {"Vpp", [&](TM_VIDEO_FRAME_T* d) { return TIRM_IVPS_CropResizeVpp(&src.frame, d, &attr); }},
        {"Vgp", [&](TM_VIDEO_FRAME_T* d) { return TIRM_IVPS_CropResizeVgp(&src.frame, d, &attr); }},
        {"V4Vgp",
         [&](TM_VIDEO_FRAME_T* d) {
             return TIRM_IVPS_CropResizeV4Vgp(&src.frame, d, &attr, &extra);
         }},
        {"Dewarp", [&](TM_VIDEO_FRAME_T* d) { return TIRM_IVPS_Dewarp(&src.frame, d, &dewarp); }},
    };
    for (const auto& [name, run] : forms) {
        card_picture dst(4, 4);
        // The call is given a copy of the frame, so the check can tell whether the description
        // came back unchanged while the pixels it points to were filled.
        TM_VIDEO_FRAME_T answered = dst.frame;
        ASSERT_EQ(run(&answered), 0) << name;
        EXPECT_TRUE(same(answered, dst.frame)) << name;
        EXPECT_EQ(dst.pixels(), expected) << name;
    }
}

// A semi-planar picture halved: every second luma byte, every second chroma pair.
TEST_F(IvpsIntegration, CropResizeScalesChromaPairsWithTheirLuma) {
    const card_picture src(4, 2, picture::k_nv12, bytes{0, 1, 2, 3, 4, 5, 6, 7, 50, 51, 60, 61});
    card_picture dst(2, 2, picture::k_nv12);
    const TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CropResizeTdp(&src.frame, &dst.frame, &attr), 0);
    EXPECT_EQ(dst.pixels(), (bytes{0, 2, 4, 6, 50, 51}));
    card_picture odd(4, 2, picture::k_nv12);
    // Starting at x 1 would split a U, V pair. The crop has the destination's size, so its odd
    // start is the only thing to refuse.
    odd.crop(1, 0, 2, 2);
    EXPECT_EQ(TIRM_IVPS_CropResizeTdp(&odd.frame, &dst.frame, &attr), k_card_invalid);
}

// Boxes of the source into each destination; without boxes, the whole source.
TEST_F(IvpsIntegration, CropResizeWithFrameArraysFillsEveryDestination) {
    const card_picture src(4, 4, picture::k_luma, ramp(16));
    card_picture first(2, 2);
    card_picture second(2, 2);
    TM_VIDEO_FRAME_T* dst[] = {&first.frame, &second.frame};
    TM_IVPS_CROP_BOX_T boxes[2] = {};
    const std::uint16_t box_values[2][4] = {{0, 0, 2, 2}, {2, 2, 2, 2}};
    // Each box is laid out as x, y, width and height in 16 bits each. The second one, at (2, 2),
    // covers the values 10, 11, 14 and 15 of the ramp.
    std::memcpy(boxes, box_values, sizeof(boxes));
    const TM_IVPS_CROP_RESIZE_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CropResizeV2Tdp(&src.frame, boxes, 2, dst, &attr), 0);
    EXPECT_EQ(first.pixels(), (bytes{0, 1, 4, 5}));
    EXPECT_EQ(second.pixels(), (bytes{10, 11, 14, 15}));
    // No boxes with a null pointer is accepted as nothing to do.
    EXPECT_EQ(TIRM_IVPS_CropResizeV2Vgp(&src.frame, nullptr, 0, dst, &attr), 0);

    // This form takes no boxes and scales the whole 4 x 4 source into each 2 x 2 destination, so
    // both hold every second pixel of every second row: 0, 2, 8, 10.
    ASSERT_EQ(TIRM_IVPS_CropResizeV3Vpp(&src.frame, dst, 2, &attr), 0);
    EXPECT_EQ(first.pixels(), (bytes{0, 2, 8, 10}));
    EXPECT_EQ(second.pixels(), (bytes{0, 2, 8, 10}));

    // The box would end at 3 + 2 = 5, past the 4 columns and rows of the source.
    const std::uint16_t beyond[4] = {3, 3, 2, 2};
    std::memcpy(&boxes[0], beyond, sizeof(beyond));
    EXPECT_EQ(TIRM_IVPS_CropResizeV2Vpp(&src.frame, boxes, 1, dst, &attr), k_card_invalid);
}

TEST_F(IvpsIntegration, ColourConversionSwapsOrAddsChroma) {
    // 2 x 2 NV12: four luma bytes, then one U, V pair.
    const card_picture nv12(2, 2, picture::k_nv12, bytes{1, 2, 3, 4, 50, 60});
    card_picture nv21(2, 2, picture::k_nv21);
    ASSERT_EQ(TIRM_IVPS_CscTdp(&nv12.frame, &nv21.frame), 0);
    EXPECT_EQ(nv21.pixels(), (bytes{1, 2, 3, 4, 60, 50}));

    const card_picture luma(2, 2, picture::k_luma, bytes{7, 8, 9, 10});
    card_picture from_luma(2, 2, picture::k_nv12);
    // Luma has no colour to carry over, so both chroma bytes become 128, the neutral value.
    ASSERT_EQ(TIRM_IVPS_CscVpp(&luma.frame, &from_luma.frame), 0);
    EXPECT_EQ(from_luma.pixels(), (bytes{7, 8, 9, 10, 128, 128}));

    card_picture to_luma(2, 2);
    ASSERT_EQ(TIRM_IVPS_CscVgp(&nv12.frame, &to_luma.frame), 0);
    EXPECT_EQ(to_luma.pixels(), (bytes{1, 2, 3, 4}));
    card_picture bigger(4, 2);
    // Conversion does not scale, so a 2 x 2 source cannot fill a 4 x 2 destination.
    EXPECT_EQ(TIRM_IVPS_CscTdp(&nv12.frame, &bigger.frame), k_card_invalid);
}

TEST_F(IvpsIntegration, FlipAndRotationMovesEveryPixel) {
    // 3 x 2:  0 1 2 / 3 4 5
    const card_picture src(3, 2, picture::k_luma, ramp(6));
    // Flip and rotation as the call takes them, the destination's width, and the six pixels
    // expected row by row. Each row sets just one of the two, so their combined order is not
    // tested.
    struct row {
        std::int32_t flip;
        std::int32_t rotation;
        std::uint32_t width;
        bytes expected;
    };
    const std::vector<row> rows = {
        {0, 1, 2, {3, 0, 4, 1, 5, 2}},  // a quarter turn clockwise
        {1, 0, 3, {2, 1, 0, 5, 4, 3}},  // mirrored
        {2, 0, 3, {3, 4, 5, 0, 1, 2}},  // upside down
        {0, 2, 3, {5, 4, 3, 2, 1, 0}},  // half a turn
        {0, 3, 2, {2, 5, 1, 4, 0, 3}},  // three quarter turns
    };
    for (const row& r : rows) {
        // The height follows from the six pixels: width 2 gives 3 rows, for the quarter turns that
        // swap the sides, and width 3 gives 2.
        card_picture dst(r.width, 6 / r.width);
        ASSERT_EQ(TIRM_IVPS_FlipAndRotationTdp(&src.frame, r.flip, r.rotation, &dst.frame), 0)
            << r.flip << " " << r.rotation;
        EXPECT_EQ(dst.pixels(), r.expected) << r.flip << " " << r.rotation;
    }
    // Chroma pairs move as one.
    const card_picture nv12(4, 2, picture::k_nv12, bytes{0, 1, 2, 3, 4, 5, 6, 7, 50, 51, 60, 61});
    card_picture mirrored(4, 2, picture::k_nv12);
    ASSERT_EQ(TIRM_IVPS_FlipAndRotationTdp(&nv12.frame, 1, 0, &mirrored.frame), 0);
    // Each luma row is reversed byte by byte, but the chroma pairs only change places: 50, 51
    // stays in that order, or U and V would be swapped.
    EXPECT_EQ(mirrored.pixels(), (bytes{3, 2, 1, 0, 7, 6, 5, 4, 60, 61, 50, 51}));
    card_picture wrong(3, 2);
    // A quarter turn of 3 x 2 needs a 2 x 3 destination, so 3 x 2 is refused. It does fit the next
    // call, where flip 4 is the reason instead.
    EXPECT_EQ(TIRM_IVPS_FlipAndRotationTdp(&src.frame, 0, 1, &wrong.frame), k_card_invalid);
    EXPECT_EQ(TIRM_IVPS_FlipAndRotationTdp(&src.frame, 4, 0, &wrong.frame), k_card_invalid);
}

// A 2 x 2 overlay of 200 over a 4 x 2 picture of 100, at x 1.
TEST_F(IvpsIntegration, AlphaBlendingBlendsTheOverlayAtItsPosition) {
    const card_picture base(4, 2, picture::k_luma, bytes(8, 100));
    const card_picture overlay(2, 2, picture::k_luma, bytes(4, 200));
    card_picture dst(4, 2);
    // The position is one number with x in the low 16 bits and y in the high ones, so 1 means x 1,
    // y 0. Alpha 255 replaces the picture completely.
    ASSERT_EQ(TIRM_IVPS_AlphaBlendingTdp(&base.frame, &overlay.frame, 1, 255, &dst.frame), 0);
    EXPECT_EQ(dst.pixels(), (bytes{100, 200, 200, 100, 100, 200, 200, 100}));
    // Alpha 128 of 255 gives 100 + 100 * 128 / 255, about 150.2, stored as 150.
    ASSERT_EQ(TIRM_IVPS_AlphaBlendingVgp(&base.frame, &overlay.frame, 2, 128, &dst.frame), 0);
    EXPECT_EQ(dst.pixels(), (bytes{100, 100, 150, 150, 100, 100, 150, 150}));
    TM_IVPS_ALPHA_BLENDING_V2_T v2{};
    // This first byte acts as the alpha. At 0 the overlay disappears, and the 150s left in the
    // destination by the previous call must turn back into 100.
    v2.bytes[0] = 0;
    ASSERT_EQ(TIRM_IVPS_AlphaBlendingV2Vgp(&base.frame, &overlay.frame, 0, &v2, &dst.frame), 0);
    EXPECT_EQ(dst.pixels(), bytes(8, 100));
    // An overlay that does not fit, at y 1.
    EXPECT_EQ(TIRM_IVPS_AlphaBlendingTdp(&base.frame, &overlay.frame, 1 << 16, 255, &dst.frame),
              k_card_invalid);
}

TEST_F(IvpsIntegration, DrawingChangesTheCanvasAndTheFrame) {
    // Mosaic: each 2 x 2 block of a 4 x 4 ramp takes its top-left value.
    const card_picture ramped(4, 4, picture::k_luma, ramp(16));
    TM_IVPS_MOSAIC_T mosaic{};
    const std::uint16_t area[4] = {0, 0, 4, 4};
    const std::uint32_t block = 2;
    // The area goes first, as x, y, width and height in 16 bits each, and the 32-bit block size
    // follows at byte 8.
    std::memcpy(mosaic.bytes, area, sizeof(area));
    std::memcpy(mosaic.bytes + 8, &block, sizeof(block));
    ASSERT_EQ(TIRM_IVPS_DrawMosaicTdp(&ramped.frame, &mosaic, 1), 0);
    // The picture is drawn on in place: the block at (2, 2) held 10, 11, 14, 15 and now holds its
    // top-left 10 four times.
    EXPECT_EQ(ramped.pixels(), (bytes{0, 0, 2, 2, 0, 0, 2, 2, 8, 8, 10, 10, 8, 8, 10, 10}));
    EXPECT_EQ(TIRM_IVPS_DrawMosaicVpp(&ramped.frame, nullptr, 0), 0);

    // A 1-pixel border of 255 around (1, 1) 3 x 3 of a 5 x 5 canvas.
    const card_buffer pixels(25);
    pixels.write(bytes(25, 0));
    TM_IVPS_CANVAS_T canvas{};
    picture::canvas c;
    c.address = pixels.phy();
    c.width = 5;
    c.height = 5;
    picture::write_canvas(c, &canvas);
    TM_IVPS_DRAW_ATTR_T attr{};
    const std::uint32_t colour = 0xFF;
    const std::uint32_t thickness = 1;
    std::memcpy(attr.bytes + picture::draw_offset::colour, &colour, 4);
    std::memcpy(attr.bytes + picture::draw_offset::thickness, &thickness, 4);
    TM_IVPS_RECT_T rect{};
    const std::uint16_t r[4] = {1, 1, 3, 3};
    std::memcpy(rect.bytes, r, sizeof(r));
    ASSERT_EQ(TIRM_IVPS_DrawRect(&canvas, attr, rect), 0);
    const std::uint8_t X = 0xFF;
    EXPECT_EQ(pixels.read(), (bytes{0, 0, 0, 0, 0,  //
                                    0, X, X, X, 0,  //
                                    0, X, 0, X, 0,  //
                                    0, X, X, X, 0,  //
                                    0, 0, 0, 0, 0}));

    // A diagonal, then a closed triangle.
    pixels.write(bytes(25, 0));
    TM_IVPS_POINT_T points[3] = {};
    const std::uint16_t p[3][2] = {{0, 0}, {4, 4}, {0, 4}};
    std::memcpy(points, p, sizeof(points));
    // Only the first two of the three points are used, which gives the diagonal from (0, 0) to (4,
    // 4).
    ASSERT_EQ(TIRM_IVPS_DrawLine(&canvas, attr, points, 2), 0);
    EXPECT_EQ(pixels.read(), (bytes{X, 0, 0, 0, 0,  //
                                    0, X, 0, 0, 0,  //
                                    0, 0, X, 0, 0,  //
                                    0, 0, 0, X, 0,  //
                                    0, 0, 0, 0, X}));
    // The canvas is not cleared first, since the diagonal already there is also the triangle's
    // first edge. The bottom row is the second edge, and the left column is the closing one, drawn
    // without repeating the first point.
    ASSERT_EQ(TIRM_IVPS_DrawPolygon(&canvas, attr, points, 3), 0);
    EXPECT_EQ(pixels.read(), (bytes{X, 0, 0, 0, 0,  //
                                    X, X, 0, 0, 0,  //
                                    X, 0, X, 0, 0,  //
                                    X, 0, 0, X, 0,  //
                                    X, X, X, X, X}));
    // One point does not make a line, so this is refused.
    EXPECT_EQ(TIRM_IVPS_DrawLine(&canvas, attr, points, 1), k_card_invalid);
    c.address = 0x10;  // outside card memory
    picture::write_canvas(c, &canvas);
    EXPECT_EQ(TIRM_IVPS_DrawRect(&canvas, attr, rect), k_card_bad_address);
    const TM_IVPS_OSD_T osd[2] = {};
    EXPECT_EQ(TIRM_IVPS_DrawOsdTdp(&ramped.frame, osd, 2), 0);
}

TEST_F(IvpsIntegration, RegionsFollowTheirFilters) {
    const TM_IVPS_GRP_ATTR_T attr{};
    ASSERT_EQ(TIRM_IVPS_CreateGrp(0, &attr), 0);
    const TM_IVPS_RGN_HANDLE first = TIRM_IVPS_RGN_Create();
    const TM_IVPS_RGN_HANDLE second = TIRM_IVPS_RGN_Create();
    // A handle and an error share the return value, so a valid handle is one that is not negative.
    ASSERT_GE(first, 0);
    ASSERT_NE(second, first);
    ASSERT_EQ(TIRM_IVPS_RGN_AttachToFilter(first, 0, 1), 0);
    EXPECT_EQ(TIRM_IVPS_RGN_AttachToFilter(first, 0, 1), k_card_exists);
    // Group 5 was never created, so the region has nothing to attach to.
    EXPECT_EQ(TIRM_IVPS_RGN_AttachToFilter(first, 5, 1), k_card_no_entry);
    // A region cannot be destroyed while it is attached; after the detach below, the same call
    // succeeds.
    EXPECT_EQ(TIRM_IVPS_RGN_Destroy(first), k_card_busy);
    const auto update = std::make_unique<TM_IVPS_RGN_UPDATE_T>();
    EXPECT_EQ(TIRM_IVPS_RGN_Update(first, update.get()), 0);
    EXPECT_EQ(TIRM_IVPS_RGN_DetachFromFilter(first, 0, 1), 0);
    EXPECT_EQ(TIRM_IVPS_RGN_DetachFromFilter(first, 0, 1), k_card_no_entry);
    EXPECT_EQ(TIRM_IVPS_RGN_Destroy(first), 0);
    EXPECT_EQ(TIRM_IVPS_RGN_Update(first, update.get()), k_card_no_entry);
    // A group's end detaches its regions.
    ASSERT_EQ(TIRM_IVPS_RGN_AttachToFilter(second, 0, 2), 0);
    ASSERT_EQ(TIRM_IVPS_DestoryGrp(0), 0);
    // An attached region would answer busy, so success here proves that destroying the group
    // released it.
    EXPECT_EQ(TIRM_IVPS_RGN_Destroy(second), 0);
}

TEST_F(IvpsIntegration, GdcWorkRunsOnceConfigured) {
    TM_IVPS_GDC_WORK work = -1;
    ASSERT_EQ(TIRM_IVPS_GdcWorkCreate(&work), 0);
    const card_picture src(2, 2, picture::k_luma, bytes{1, 2, 3, 4});
    card_picture dst(4, 2);
    TM_VIDEO_FRAME_T answered = dst.frame;
    // The work exists but has no attributes yet, which is not permitted, unlike an unknown number,
    // which finds no entry.
    EXPECT_EQ(TIRM_IVPS_GdcWorkRun(work, &src.frame, &answered), k_card_not_permitted);

    TM_IVPS_GDC_ATTR_T attr{};
    attr.type = TM_IVPS_GDC_TYPE_MESH;
    attr.mesh_columns = 2;
    attr.mesh_rows = 3;
    // Two columns by three rows need six mesh points. The attributes only point to them, so this
    // vector has to live until the call that sets them returns.
    const std::vector<TM_IVPS_GDC_MESH_T> mesh(6);
    attr.mesh = mesh.data();
    ASSERT_EQ(TIRM_IVPS_GdcWorkAttrSet(work, &attr), 0);
    attr.mesh_rows = 0;
    EXPECT_EQ(TIRM_IVPS_GdcWorkAttrSet(work, &attr), k_card_invalid);
    // The mesh still has 0 rows, which was just refused for the mesh type, so its dimensions count
    // for that type only.
    attr.type = 1;
    ASSERT_EQ(TIRM_IVPS_GdcWorkAttrSet(work, &attr), 0);
    ASSERT_EQ(TIRM_IVPS_GdcWorkRun(work, &src.frame, &answered), 0);
    // The 2 x 2 source is stretched to 4 x 2, so each pixel appears twice in its row.
    EXPECT_EQ(dst.pixels(), (bytes{1, 1, 2, 2, 3, 3, 4, 4}));
    ASSERT_EQ(TIRM_IVPS_GdcWorkDestroy(work), 0);
    EXPECT_EQ(TIRM_IVPS_GdcWorkDestroy(work), k_card_no_entry);
    EXPECT_EQ(TIRM_IVPS_GdcWorkAttrSet(work, &attr), k_card_no_entry);

    // Pyramids and fisheye queries answer what they were given.
    const auto first = patterned<TM_PYRA_LITE_T>(1);
    auto second = patterned<TM_PYRA_LITE_T>(2);
    const TM_PYRA_LITE_T sent = second;
    // The second pyramid is passed as changeable, so the comparison after the call checks that it
    // kept its bytes.
    EXPECT_EQ(TIRM_PyraLite_Gen(&first, &second, 1), 0);
    EXPECT_TRUE(same(second, sent));
    const auto query = patterned<TM_IVPS_FISHEYE_POINT_T>(3);
    const TM_IVPS_FISHEYE_ATTR_T fisheye{};
    TM_IVPS_FISHEYE_POINT_T result{};
    EXPECT_EQ(TIRM_IVPS_FisheyePointQueryDst2Src(&result, &query, 640, 480, 0, &fisheye), 0);
    // The result started as zeros, so equality with the query shows that the answer was written
    // back.
    EXPECT_TRUE(same(result, query));
}

}  // namespace
