// The IVPS library against the stand-in card: the wire shape of every export
// in one table, then its special rules: arrays of destination frames sent as
// one parameter, arrays with counts, the GDC mesh table, the region handle,
// the functions answered on the host, and the refusals of arrays that cannot
// be sent.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm/pkg/modules.h"
#include "tirm/proxy/arrays.h"
#include "tirm_ivps.h"

namespace tirm::native_test {
namespace {

using API = pkg::native::IVPS_API;

// The four literals have their top bit set, so they exceed the largest std::int32_t. The cast
// turns them into the negative numbers that the exports hand back, and the tests can then compare
// the two directly as signed values.
constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300302);
constexpr std::int32_t k_invalid = static_cast<std::int32_t>(0x81300303);
constexpr std::int32_t k_unsupported = static_cast<std::int32_t>(0x81300304);
constexpr std::int32_t k_no_memory = static_cast<std::int32_t>(0x81300307);

// One of each argument of the library, each with bytes of its own; the
// destination array points at the three frames.
struct arguments {
    // The default member initialisers run before this body, so dst_array starts as three nulls and
    // then receives the addresses of this object's own frames, in index order. The flattening
    // checks rely on that order: entry 0 leads to the frame made with 6, entry 2 to the one made
    // with 8.
    arguments() {
        for (int i = 0; i < 3; ++i) {
            dst_array[i] = &frames[i];
        }
    }
    // A member-wise copy would keep dst_array pointing at the frames of the object it was copied
    // from, so writes through the copy would land in the wrong object. Copying is ruled out, and
    // the tests pass this struct by reference.
    arguments(const arguments&) = delete;
    arguments& operator=(const arguments&) = delete;

    // These two handles serve purely as outputs: CreateGrpEx fills group and GdcWorkCreate fills
    // work. The other rows pass literal group and work numbers, which keeps them independent of
    // whatever a create call wrote.
    TM_IVPS_GRP group = 0;
    TM_IVPS_GDC_WORK work = 0;
    // The number given to filled is different for each member and each array element. A new member
    // needs an unused number too, or two swapped arguments of the same type could carry equal
    // bytes and a wrong order would go unnoticed.
    TM_IVPS_GRP_ATTR_T grp_attr = filled<TM_IVPS_GRP_ATTR_T>(1);
    TM_IVPS_PIPELINE_ATTR_T pipeline = filled<TM_IVPS_PIPELINE_ATTR_T>(2);
    TM_VIDEO_FRAME_T src = filled<TM_VIDEO_FRAME_T>(3);
    TM_VIDEO_FRAME_T src2 = filled<TM_VIDEO_FRAME_T>(4);
    TM_VIDEO_FRAME_T dst = filled<TM_VIDEO_FRAME_T>(5);
    // The three frames differ from one another and from dst, which uses 5. A test can therefore
    // tell the frames sent in array order from the same frames shuffled, repeated or overwritten
    // with dst.
    TM_VIDEO_FRAME_T frames[3] = {filled<TM_VIDEO_FRAME_T>(6), filled<TM_VIDEO_FRAME_T>(7),
                                  filled<TM_VIDEO_FRAME_T>(8)};
    // This is the shape the CropResizeV2 and CropResizeV3 exports take: an array of pointers
    // rather than an array of frames. A test may null one entry to make a bad argument, which is
    // why the refusal cases build a new object every time.
    TM_VIDEO_FRAME_T* dst_array[3] = {};
    TM_IVPS_LDC_ATTR_T ldc = filled<TM_IVPS_LDC_ATTR_T>(9);
    TM_IVPS_POOL_ATTR_T pool = filled<TM_IVPS_POOL_ATTR_T>(10);
    TM_IVPS_USER_FRAME_RATE_CTRL_T frc = filled<TM_IVPS_USER_FRAME_RATE_CTRL_T>(11);
    TM_IVPS_CROP_INFO_T crop_info = filled<TM_IVPS_CROP_INFO_T>(12);
    TM_IVPS_CHN_ATTR_T chn_attr = filled<TM_IVPS_CHN_ATTR_T>(13);
    TM_IVPS_DUTY_CYCLE_ATTR_T duty = filled<TM_IVPS_DUTY_CYCLE_ATTR_T>(14);
    TM_IVPS_RGN_UPDATE_T update = filled<TM_IVPS_RGN_UPDATE_T>(15);
    TM_IVPS_CROP_BOX_T boxes[3] = {filled<TM_IVPS_CROP_BOX_T>(16), filled<TM_IVPS_CROP_BOX_T>(17),
                                   filled<TM_IVPS_CROP_BOX_T>(18)};
    TM_IVPS_CROP_RESIZE_ATTR_T crop_attr = filled<TM_IVPS_CROP_RESIZE_ATTR_T>(19);
    TM_IVPS_CROP_RESIZE_EXTRA_T extra = filled<TM_IVPS_CROP_RESIZE_EXTRA_T>(20);
    TM_IVPS_ALPHA_BLENDING_V2_T blend2 = filled<TM_IVPS_ALPHA_BLENDING_V2_T>(21);
    TM_IVPS_ALPHA_BLENDING_V3_T blend3 = filled<TM_IVPS_ALPHA_BLENDING_V3_T>(22);
    TM_IVPS_OSD_T osd[3] = {filled<TM_IVPS_OSD_T>(23), filled<TM_IVPS_OSD_T>(24),
                            filled<TM_IVPS_OSD_T>(25)};
    TM_IVPS_MOSAIC_T mosaic[3] = {filled<TM_IVPS_MOSAIC_T>(26), filled<TM_IVPS_MOSAIC_T>(27),
                                  filled<TM_IVPS_MOSAIC_T>(28)};
    TM_IVPS_SCALE_INPUT_T scale_input = filled<TM_IVPS_SCALE_INPUT_T>(29);
    TM_IVPS_SCALE_COEF_LEVEL_T scale_level = filled<TM_IVPS_SCALE_COEF_LEVEL_T>(30);
    TM_IVPS_CANVAS_T canvas = filled<TM_IVPS_CANVAS_T>(31);
    TM_IVPS_DRAW_ATTR_T draw = filled<TM_IVPS_DRAW_ATTR_T>(32);
    TM_IVPS_POINT_T points[3] = {filled<TM_IVPS_POINT_T>(33), filled<TM_IVPS_POINT_T>(34),
                                 filled<TM_IVPS_POINT_T>(35)};
    TM_IVPS_RECT_T rect = filled<TM_IVPS_RECT_T>(36);
    TM_IVPS_DEWARP_ATTR_T dewarp = filled<TM_IVPS_DEWARP_ATTR_T>(37);
    TM_PYRA_LITE_T pyra_first = filled<TM_PYRA_LITE_T>(38);
    TM_PYRA_LITE_T pyra_second = filled<TM_PYRA_LITE_T>(39);
    // Type 0 makes GdcWorkAttrSet send an empty mesh parameter, as its row expects. Left to
    // filled, the type and the mesh pointer beside it would both be arbitrary, and a type that
    // happened to mean a mesh would send the export to an address that holds no table.
    TM_IVPS_GDC_ATTR_T gdc = [] {
        auto attr = filled<TM_IVPS_GDC_ATTR_T>(40);
        attr.type = 0;
        return attr;
    }();
    TM_IVPS_FISHEYE_POINT_T query = filled<TM_IVPS_FISHEYE_POINT_T>(41);
    TM_IVPS_FISHEYE_POINT_T result = filled<TM_IVPS_FISHEYE_POINT_T>(42);
    TM_IVPS_FISHEYE_ATTR_T fisheye = filled<TM_IVPS_FISHEYE_ATTR_T>(43);
};

using row = export_row<arguments>;

// param takes its width from the type of its argument, so this helper pins a value to the four
// bytes of a std::int32_t. Rows whose argument is narrower call param with std::uint8_t or
// std::uint16_t instead.
std::string i32(std::int32_t v) {
    return param(v);
}
// A plain literal such as 1 is an int and would be encoded in four bytes. Passing it through
// std::uint64_t gives the eight bytes that the CmmCopy rows expect for their addresses and size.
std::string u64(std::uint64_t v) {
    return param(v);
}

// The wire shape of every export that reaches the card, in command order.
std::vector<row> rows() {
    // Expected bytes come from this instance, while a row's call works on the arguments object
    // handed to it. Both are built from the same numbers, so inputs match byte for byte, and an
    // export that writes an output into its own object cannot alter the expectation.
    static const arguments k;
    // The three frames are laid end to end, without the pointers that led to them. The
    // CropResizeV2 rows share this string because they pass a count of 3; the CropResizeV3Vpp row
    // passes 2 and builds a shorter one.
    const std::string frames = params_of(k.frames);
    // A row holds a name, the call, the command, the expected parameters in wire order, the
    // members filled from the reply, and sometimes a number. That number follows the call's last
    // argument: 100 in SendFrame gives 3100, 0 in GetChnFrame gives 3000, and -1 in GetGrpFrame
    // stays -1. Being an output does not settle whether a member is also sent: GetEngineDutyCycle
    // sends duty and reads it back, while GetPipelineAttr sends just the group number.
    return {
        {"Init", [](arguments&, pointers&) { return TIRM_IVPS_Init(); }, API::TM_IVPS_Init, {}},
        {"Deinit",
         [](arguments&, pointers&) { return TIRM_IVPS_Deinit(); },
         API::TM_IVPS_Deinit,
         {}},
        {"CreateGrp",
         [](arguments& a, pointers& p) { return TIRM_IVPS_CreateGrp(5, p(a.grp_attr)); },
         API::TM_IVPS_CreateGrp,
         {i32(5), param(k.grp_attr)}},
        {"CreateGrpEx",
         [](arguments& a, pointers& p) { return TIRM_IVPS_CreateGrpEx(p(a.group), p(a.grp_attr)); },
         API::TM_IVPS_CreateGrpEx,
         {param(k.grp_attr)},
         {&arguments::group}},
        {"DestoryGrp",
         [](arguments&, pointers&) { return TIRM_IVPS_DestoryGrp(6); },
         API::TM_IVPS_DestoryGrp,
         {i32(6)}},
        {"SetPipelineAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetPipelineAttr(7, p(a.pipeline)); },
         API::TM_IVPS_SetPipelineAttr,
         {i32(7), param(k.pipeline)}},
        {"GetPipelineAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetPipelineAttr(7, p(a.pipeline)); },
         API::TM_IVPS_GetPipelineAttr,
         {i32(7)},
         {&arguments::pipeline}},
        {"StartGrp",
         [](arguments&, pointers&) { return TIRM_IVPS_StartGrp(8); },
         API::TM_IVPS_StartGrp,
         {i32(8)}},
        {"StopGrp",
         [](arguments&, pointers&) { return TIRM_IVPS_StopGrp(9); },
         API::TM_IVPS_StopGrp,
         {i32(9)}},
        {"EnableChn",
         [](arguments&, pointers&) { return TIRM_IVPS_EnableChn(1, 2); },
         API::TM_IVPS_EnableChn,
         {i32(1), i32(2)}},
        {"DisableChn",
         [](arguments&, pointers&) { return TIRM_IVPS_DisableChn(3, 4); },
         API::TM_IVPS_DisableChn,
         {i32(3), i32(4)}},
        {"SendFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SendFrame(1, p(a.src), 100); },
         API::TM_IVPS_SendFrame,
         {i32(1), param(k.src), i32(100)},
         {},
         3100},
        {"GetChnFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetChnFrame(1, 2, p(a.dst), 0); },
         API::TM_IVPS_GetChnFrame,
         {i32(1), i32(2), i32(0)},
         {&arguments::dst},
         3000},
        {"ReleaseChnFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_ReleaseChnFrame(1, 2, p(a.src)); },
         API::TM_IVPS_ReleaseChnFrame,
         {i32(1), i32(2), param(k.src)}},
        {"GetGrpFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetGrpFrame(3, p(a.dst), -1); },
         API::TM_IVPS_GetGrpFrame,
         {i32(3), i32(-1)},
         {&arguments::dst},
         -1},
        {"ReleaseGrpFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_ReleaseGrpFrame(3, p(a.src)); },
         API::TM_IVPS_ReleaseGrpFrame,
         {i32(3), param(k.src)}},
        {"GetDebugFifoFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetDebugFifoFrame(4, p(a.dst)); },
         API::TM_IVPS_GetDebugFifoFrame,
         {i32(4)},
         {&arguments::dst}},
        {"ReleaseDebugFifoFrame",
         [](arguments& a, pointers& p) { return TIRM_IVPS_ReleaseDebugFifoFrame(4, p(a.src)); },
         API::TM_IVPS_ReleaseDebugFifoFrame,
         {i32(4), param(k.src)}},
        {"SetGrpLDCAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetGrpLDCAttr(1, 2, p(a.ldc)); },
         API::TM_IVPS_SetGrpLDCAttr,
         {i32(1), i32(2), param(k.ldc)}},
        {"GetGrpLDCAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetGrpLDCAttr(1, 2, p(a.ldc)); },
         API::TM_IVPS_GetGrpLDCAttr,
         {i32(1), i32(2)},
         {&arguments::ldc}},
        {"SetChnLDCAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetChnLDCAttr(1, 2, 3, p(a.ldc)); },
         API::TM_IVPS_SetChnLDCAttr,
         {i32(1), i32(2), i32(3), param(k.ldc)}},
        {"GetChnLDCAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetChnLDCAttr(1, 2, 3, p(a.ldc)); },
         API::TM_IVPS_GetChnLDCAttr,
         {i32(1), i32(2), i32(3)},
         {&arguments::ldc}},
        {"SetGrpPoolAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetGrpPoolAttr(1, p(a.pool)); },
         API::TM_IVPS_SetGrpPoolAttr,
         {i32(1), param(k.pool)}},
        {"SetChnPoolAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetChnPoolAttr(1, 2, p(a.pool)); },
         API::TM_IVPS_SetChnPoolAttr,
         {i32(1), i32(2), param(k.pool)}},
        {"SetGrpUserFRC",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetGrpUserFRC(1, p(a.frc)); },
         API::TM_IVPS_SetGrpUserFRC,
         {i32(1), param(k.frc)}},
        {"SetChnUserFRC",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetChnUserFRC(1, 2, p(a.frc)); },
         API::TM_IVPS_SetChnUserFRC,
         {i32(1), i32(2), param(k.frc)}},
        {"SetGrpCrop",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetGrpCrop(1, p(a.crop_info)); },
         API::TM_IVPS_SetGrpCrop,
         {i32(1), param(k.crop_info)}},
        {"GetGrpCrop",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetGrpCrop(1, p(a.crop_info)); },
         API::TM_IVPS_GetGrpCrop,
         {i32(1)},
         {&arguments::crop_info}},
        {"SetChnAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_SetChnAttr(1, 2, 3, p(a.chn_attr)); },
         API::TM_IVPS_SetChnAttr,
         {i32(1), i32(2), i32(3), param(k.chn_attr)}},
        {"GetChnAttr",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetChnAttr(1, 2, 3, p(a.chn_attr)); },
         API::TM_IVPS_GetChnAttr,
         {i32(1), i32(2), i32(3)},
         {&arguments::chn_attr}},
        {"EnableBackupFrame",
         [](arguments&, pointers&) { return TIRM_IVPS_EnableBackupFrame(1, 0xA7); },
         API::TM_IVPS_EnableBackupFrame,
         {i32(1), param(std::uint8_t{0xA7})}},
        {"DisableBackupFrame",
         [](arguments&, pointers&) { return TIRM_IVPS_DisableBackupFrame(2); },
         API::TM_IVPS_DisableBackupFrame,
         {i32(2)}},
        {"ResetGrp",
         [](arguments&, pointers&) { return TIRM_IVPS_ResetGrp(3); },
         API::TM_IVPS_ResetGrp,
         {i32(3)}},
        {"GetEngineDutyCycle",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GetEngineDutyCycle(p(a.duty)); },
         API::TM_IVPS_GetEngineDutyCycle,
         {param(k.duty)},
         {&arguments::duty}},

        {"RGN_Destroy",
         [](arguments&, pointers&) { return TIRM_IVPS_RGN_Destroy(11); },
         API::TM_IVPS_RGN_Destroy,
         {i32(11)}},
        {"RGN_AttachToFilter",
         [](arguments&, pointers&) { return TIRM_IVPS_RGN_AttachToFilter(11, 12, 13); },
         API::TM_IVPS_RGN_AttachToFilter,
         {i32(11), i32(12), i32(13)}},
        {"RGN_DetachFromFilter",
         [](arguments&, pointers&) { return TIRM_IVPS_RGN_DetachFromFilter(11, 12, 13); },
         API::TM_IVPS_RGN_DetachFromFilter,
         {i32(11), i32(12), i32(13)}},
        {"RGN_Update",
         [](arguments& a, pointers& p) { return TIRM_IVPS_RGN_Update(11, p(a.update)); },
         API::TM_IVPS_RGN_Update,
         {i32(11), param(k.update)}},

        {"CmmCopyTdp",
         [](arguments&, pointers&) {
             // Two of the values use the upper half of 64 bits, so cutting an argument to 32 bits
             // anywhere on the way would change the expected bytes. 0x1234 shows the opposite
             // case, a small value that must still take eight bytes.
             return TIRM_IVPS_CmmCopyTdp(0xFFFF000011112222, 0x1234, 0xFFFFFFFFFFFFFFFF);
         },
         API::TM_IVPS_CmmCopyTdp,
         {u64(0xFFFF000011112222), u64(0x1234), u64(0xFFFFFFFFFFFFFFFF)}},
        {"FlipAndRotationTdp",
         [](arguments& a, pointers& p) {
             // The negative argument checks that the sign survives. The destination frame appears
             // twice in the row because its contents go out with the request and are then replaced
             // from the reply.
             return TIRM_IVPS_FlipAndRotationTdp(p(a.src), 1, -2, p(a.dst));
         },
         API::TM_IVPS_FlipAndRotationTdp,
         {param(k.src), i32(1), i32(-2), param(k.dst)},
         {&arguments::dst}},
        {"CscTdp",
         [](arguments& a, pointers& p) { return TIRM_IVPS_CscTdp(p(a.src), p(a.dst)); },
         API::TM_IVPS_CscTdp,
         {param(k.src), param(k.dst)},
         {&arguments::dst}},
        {"CropResizeTdp",
         [](arguments& a, pointers& p) {
             // The wire order follows the argument order here, with the destination between the
             // source and the crop attribute even though it is also an output.
             return TIRM_IVPS_CropResizeTdp(p(a.src), p(a.dst), p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeTdp,
         {param(k.src), param(k.dst), param(k.crop_attr)},
         {&arguments::dst}},
        {"CropResizeV2Tdp",
         [](arguments& a, pointers& p) {
             // The destination array becomes the fourth parameter, after the count. The row lists
             // no outputs, since frames reached through an array are sent but not filled from the
             // reply.
             return TIRM_IVPS_CropResizeV2Tdp(p(a.src), p(a.boxes), 3, p(a.dst_array),
                                              p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeV2Tdp,
         {param(k.src), params_of(k.boxes), i32(3), frames, param(k.crop_attr)}},
        {"AlphaBlendingTdp",
         [](arguments& a, pointers& p) {
             // The key is a single byte on the wire, and 0x81 has its top bit set, so widening it
             // to an int or treating it as signed would show. The -5 before it covers a negative
             // offset in the same call.
             return TIRM_IVPS_AlphaBlendingTdp(p(a.src), p(a.src2), -5, 0x81, p(a.dst));
         },
         API::TM_IVPS_AlphaBlendingTdp,
         {param(k.src), param(k.src2), i32(-5), param(std::uint8_t{0x81}), param(k.dst)},
         {&arguments::dst}},
        {"AlphaBlendingV3Tdp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_AlphaBlendingV3Tdp(p(a.src), p(a.blend3), p(a.dst));
         },
         API::TM_IVPS_AlphaBlendingV3Tdp,
         {param(k.src), param(k.blend3), param(k.dst)},
         {&arguments::dst}},
        {"DrawOsdTdp",
         [](arguments& a, pointers& p) {
             // The count follows the entries on the wire, as it does in the argument list. With 3
             // the whole array goes out; the Vgp row further down passes 1 and expects just the
             // first entry.
             return TIRM_IVPS_DrawOsdTdp(p(a.src), p.array(a.osd), 3);
         },
         API::TM_IVPS_DrawOsdTdp,
         {param(k.src), params_of(k.osd), i32(3)}},
        {"DrawMosaicTdp",
         [](arguments& a, pointers& p) {
             // The array has three entries and the count is 2, so the expected parameter stops
             // after the second. An export that sent the whole array, or one fixed entry, would
             // not match.
             return TIRM_IVPS_DrawMosaicTdp(p(a.src), p.array(a.mosaic), 2);
         },
         API::TM_IVPS_DrawMosaicTdp,
         {param(k.src), params_of(k.mosaic, 2), i32(2)}},

        {"CmmCopyVpp",
         [](arguments&, pointers&) { return TIRM_IVPS_CmmCopyVpp(1, 2, 3); },
         API::TM_IVPS_CmmCopyVpp,
         {u64(1), u64(2), u64(3)}},
        {"CropResizeVpp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_CropResizeVpp(p(a.src), p(a.dst), p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeVpp,
         {param(k.src), param(k.dst), param(k.crop_attr)},
         {&arguments::dst}},
        {"CropResizeV2Vpp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_CropResizeV2Vpp(p(a.src), p.array(a.boxes), 3, p(a.dst_array),
                                              p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeV2Vpp,
         {param(k.src), params_of(k.boxes), i32(3), frames, param(k.crop_attr)}},
        {"CropResizeV3Vpp",
         [](arguments& a, pointers& p) {
             // This variant has no boxes, so the flattened frames come second and the count third.
             // A count of 2 means two pointers are followed: 2 frames of 232 bytes make 464, and
             // the third frame must stay out.
             return TIRM_IVPS_CropResizeV3Vpp(p(a.src), p(a.dst_array), 2, p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeV3Vpp,
         {param(k.src), params_of(k.frames, 2), i32(2), param(k.crop_attr)}},
        {"CscVpp",
         [](arguments& a, pointers& p) { return TIRM_IVPS_CscVpp(p(a.src), p(a.dst)); },
         API::TM_IVPS_CscVpp,
         {param(k.src), param(k.dst)},
         {&arguments::dst}},
        {"DrawMosaicVpp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_DrawMosaicVpp(p(a.src), p.array(a.mosaic), 3);
         },
         API::TM_IVPS_DrawMosaicVpp,
         {param(k.src), params_of(k.mosaic), i32(3)}},
        {"SetScaleCoefLevelVpp",
         [](arguments& a, pointers& p) {
             // The set call sends both structures and has no outputs. Its get counterpart below
             // sends the input description alone and takes the level from the reply, so the two
             // must not share one parameter list.
             return TIRM_IVPS_SetScaleCoefLevelVpp(p(a.scale_input), p(a.scale_level));
         },
         API::TM_IVPS_SetScaleCoefLevelVpp,
         {param(k.scale_input), param(k.scale_level)}},
        {"GetScaleCoefLevelVpp",
         [](arguments& a, pointers& p) {
             // The level is an output and nothing more: its old contents are not sent, unlike the
             // destination frames of the crop and blend calls. The request therefore has a single
             // parameter.
             return TIRM_IVPS_GetScaleCoefLevelVpp(p(a.scale_input), p(a.scale_level));
         },
         API::TM_IVPS_GetScaleCoefLevelVpp,
         {param(k.scale_input)},
         {&arguments::scale_level}},

        {"CmmCopyVgp",
         [](arguments&, pointers&) { return TIRM_IVPS_CmmCopyVgp(4, 5, 6); },
         API::TM_IVPS_CmmCopyVgp,
         {u64(4), u64(5), u64(6)}},
        {"CscVgp",
         [](arguments& a, pointers& p) { return TIRM_IVPS_CscVgp(p(a.src), p(a.dst)); },
         API::TM_IVPS_CscVgp,
         {param(k.src), param(k.dst)},
         {&arguments::dst}},
        {"CropResizeVgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_CropResizeVgp(p(a.src), p(a.dst), p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeVgp,
         {param(k.src), param(k.dst), param(k.crop_attr)},
         {&arguments::dst}},
        {"CropResizeV2Vgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_CropResizeV2Vgp(p(a.src), p.array(a.boxes), 3, p(a.dst_array),
                                              p(a.crop_attr));
         },
         API::TM_IVPS_CropResizeV2Vgp,
         {param(k.src), params_of(k.boxes), i32(3), frames, param(k.crop_attr)}},
        {"CropResizeV4Vgp",
         [](arguments& a, pointers& p) {
             // The extra structure is the last parameter, after the crop attribute. The
             // destination keeps second place, as in the plain CropResize calls, and is read back.
             return TIRM_IVPS_CropResizeV4Vgp(p(a.src), p(a.dst), p(a.crop_attr), p(a.extra));
         },
         API::TM_IVPS_CropResizeV4Vgp,
         {param(k.src), param(k.dst), param(k.crop_attr), param(k.extra)},
         {&arguments::dst}},
        {"AlphaBlendingVgp",
         [](arguments& a, pointers& p) {
             // 0x7F is the largest byte value with a clear top bit and the offset is positive,
             // which complements the 0x81 and -5 of the Tdp row.
             return TIRM_IVPS_AlphaBlendingVgp(p(a.src), p(a.src2), 6, 0x7F, p(a.dst));
         },
         API::TM_IVPS_AlphaBlendingVgp,
         {param(k.src), param(k.src2), i32(6), param(std::uint8_t{0x7F}), param(k.dst)},
         {&arguments::dst}},
        {"AlphaBlendingV2Vgp",
         [](arguments& a, pointers& p) {
             // The single key byte of the first version is replaced by a whole structure in the
             // same position, so the request still has five parameters and the destination is
             // still the last.
             return TIRM_IVPS_AlphaBlendingV2Vgp(p(a.src), p(a.src2), 7, p(a.blend2), p(a.dst));
         },
         API::TM_IVPS_AlphaBlendingV2Vgp,
         {param(k.src), param(k.src2), i32(7), param(k.blend2), param(k.dst)},
         {&arguments::dst}},
        {"AlphaBlendingV3Vgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_AlphaBlendingV3Vgp(p(a.src), p(a.blend3), p(a.dst));
         },
         API::TM_IVPS_AlphaBlendingV3Vgp,
         {param(k.src), param(k.blend3), param(k.dst)},
         {&arguments::dst}},
        {"DrawOsdVgp",
         [](arguments& a, pointers& p) {
             // The smallest count that still carries data: one entry of the three is expected,
             // followed by the count itself as four bytes.
             return TIRM_IVPS_DrawOsdVgp(p(a.src), p.array(a.osd), 1);
         },
         API::TM_IVPS_DrawOsdVgp,
         {param(k.src), params_of(k.osd, 1), i32(1)}},
        {"DrawMosaicVgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_DrawMosaicVgp(p(a.src), p.array(a.mosaic), 3);
         },
         API::TM_IVPS_DrawMosaicVgp,
         {param(k.src), params_of(k.mosaic), i32(3)}},
        {"SetScaleCoefLevelVgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_SetScaleCoefLevelVgp(p(a.scale_input), p(a.scale_level));
         },
         API::TM_IVPS_SetScaleCoefLevelVgp,
         {param(k.scale_input), param(k.scale_level)}},
        {"GetScaleCoefLevelVgp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_GetScaleCoefLevelVgp(p(a.scale_input), p(a.scale_level));
         },
         API::TM_IVPS_GetScaleCoefLevelVgp,
         {param(k.scale_input)},
         {&arguments::scale_level}},

        {"DrawLine",
         [](arguments& a, pointers& p) {
             // The draw attribute is passed by value, so it is not wrapped in p as the pointer
             // arguments are. On the wire the difference vanishes: it is one parameter with the
             // bytes of the structure, just like the canvas.
             return TIRM_IVPS_DrawLine(p(a.canvas), a.draw, p.array(a.points), 3);
         },
         API::TM_IVPS_DrawLine,
         {param(k.canvas), param(k.draw), params_of(k.points), i32(3)}},
        {"DrawPolygon",
         [](arguments& a, pointers& p) {
             // Two of the three points are sent, so the count and not the size of the caller's
             // array decides how much is read.
             return TIRM_IVPS_DrawPolygon(p(a.canvas), a.draw, p.array(a.points), 2);
         },
         API::TM_IVPS_DrawPolygon,
         {param(k.canvas), param(k.draw), params_of(k.points, 2), i32(2)}},
        {"DrawRect",
         [](arguments& a, pointers& p) { return TIRM_IVPS_DrawRect(p(a.canvas), a.draw, a.rect); },
         API::TM_IVPS_DrawRect,
         {param(k.canvas), param(k.draw), param(k.rect)}},

        {"Dewarp",
         [](arguments& a, pointers& p) {
             return TIRM_IVPS_Dewarp(p(a.src), p(a.dst), p(a.dewarp));
         },
         API::TM_IVPS_Dewarp,
         {param(k.src), param(k.dst), param(k.dewarp)},
         {&arguments::dst}},
        {"PyraLite_Gen",
         [](arguments& a, pointers& p) {
             // Both structures are sent but just the second is filled from the reply. The first
             // must come back from the call as it was.
             return TIRM_PyraLite_Gen(p(a.pyra_first), p(a.pyra_second), 8);
         },
         API::TM_PyraLite_Gen,
         {param(k.pyra_first), param(k.pyra_second), i32(8)},
         {&arguments::pyra_second}},
        {"PyraLite_Rcn",
         [](arguments& a, pointers& p) {
             return TIRM_PyraLite_Rcn(p(a.pyra_first), p(a.pyra_second), 9);
         },
         API::TM_PyraLite_Rcn,
         {param(k.pyra_first), param(k.pyra_second), i32(9)},
         {&arguments::pyra_second}},
        {"GdcWorkCreate",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GdcWorkCreate(p(a.work)); },
         API::TM_IVPS_GdcWorkCreate,
         {},
         {&arguments::work}},
        {"GdcWorkAttrSet",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GdcWorkAttrSet(21, p(a.gdc)); },
         API::TM_IVPS_GdcWorkAttrSet,
         {i32(21), param(k.gdc), ""}},
        {"GdcWorkRun",
         [](arguments& a, pointers& p) { return TIRM_IVPS_GdcWorkRun(21, p(a.src), p(a.dst)); },
         API::TM_IVPS_GdcWorkRun,
         {i32(21), param(k.src), param(k.dst)},
         {&arguments::dst}},
        {"GdcWorkDestroy",
         [](arguments&, pointers&) { return TIRM_IVPS_GdcWorkDestroy(21); },
         API::TM_IVPS_GdcWorkDestroy,
         {i32(21)}},
        {"FisheyePointQueryDst2Src",
         [](arguments& a, pointers& p) {
             // The result is the first argument of the call yet has no place in the request, which
             // starts with the query point. The two sizes take two bytes each and the following
             // number one, so encoding them as ints would break the row.
             return TIRM_IVPS_FisheyePointQueryDst2Src(p(a.result), p(a.query), 1920, 1080, 3,
                                                       p(a.fisheye));
         },
         API::TM_IVPS_FisheyePointQueryDst2Src,
         {param(k.query), param(std::uint16_t{1920}), param(std::uint16_t{1080}),
          param(std::uint8_t{3}), param(k.fisheye)},
         {&arguments::result}},
        {"FisheyePointQuerySrc2Dst",
         [](arguments& a, pointers& p) {
             // The same layout as the opposite query above, with other numbers, so that a constant
             // left in place of an argument in either export would be seen.
             return TIRM_IVPS_FisheyePointQuerySrc2Dst(p(a.result), p(a.query), 640, 480, 1,
                                                       p(a.fisheye));
         },
         API::TM_IVPS_FisheyePointQuerySrc2Dst,
         {param(k.query), param(std::uint16_t{640}), param(std::uint16_t{480}),
          param(std::uint8_t{1}), param(k.fisheye)},
         {&arguments::result}},
    };
}

// Unless a test calls answer_with, the reply is one std::int32_t of 0, which the exports return as
// their status. Output values, where a reply has them, come after this first parameter.
class ivps_library : public library_test {
  protected:
    ivps_library() : library_test({param(std::int32_t{0})}) {}
};

// RGN_Create is exempt from the table because its first reply value is a handle and its failure is
// -1, not one of the status codes. The table is built once and serves both the comparison with the
// export list and the row checks.
TEST_F(ivps_library, every_export_sends_its_row_and_reads_its_outputs) {
    const std::vector<row> table = rows();
    // The region handle has a test of its own, below.
    expect_exports_send(exports_in({TIRM_IVPS_EXPORT_LIST}),
                        commands_of(pkg::native::IVPS, table, {API::TM_IVPS_RGN_Create}));
    check_rows(table, k_nil);
}

// ---------------------------------------------------------------- flattening

TEST_F(ivps_library, destination_frames_travel_as_one_parameter_and_are_not_written_back) {
    arguments a;
    // The reply carries three frames beyond the status, with the bytes of dst. They differ from
    // the bytes of the three destination frames, so an export that copied them back would visibly
    // change a.frames.
    answer_with({param(std::int32_t{0}), param(a.dst), param(a.dst), param(a.dst)});
    // The copy has to be taken before the call. It is then compared with two things: what was
    // sent, and what the frames hold afterwards.
    const std::string before = params_of(a.frames);
    EXPECT_EQ(TIRM_IVPS_CropResizeV2Tdp(&a.src, a.boxes, 3, a.dst_array, &a.crop_attr), 0);
    const auto params = sent().params;
    // The five are source, boxes, count, frames and crop attribute. This stops the test on a
    // mismatch, because the next lines index entry 3.
    ASSERT_EQ(params.size(), 5u);
    // Three frames of 232 bytes make 696. Sending the array of pointers itself would have given 24
    // bytes with 8-byte pointers.
    EXPECT_EQ(params[3].size(), 696u);
    // The comparison sits inside EXPECT_TRUE so that a failure prints the message and not two
    // dumps of 696 raw bytes.
    EXPECT_TRUE(params[3] == before) << "the frames in array order";
    EXPECT_TRUE(params_of(a.frames) == before) << "the card's extra parameters are not read";
}

// An empty array must still occupy its position as a parameter of size 0. Dropping it would shift
// the count and the attribute after it. With a count of 0 a null array pointer is also accepted,
// whereas the next test shows it refused for a larger count.
TEST_F(ivps_library, a_count_of_zero_sends_empty_arrays) {
    const struct {
        const char* what;
        std::int32_t (*call)(arguments&);
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"V2Tdp",
         [](arguments& a) {
             // Read the sizes as source frame 232, no boxes, count 4, no frames, crop attribute
             // 24. Both array pointers are valid in this case, so the count alone makes the
             // parameters empty.
             return TIRM_IVPS_CropResizeV2Tdp(&a.src, a.boxes, 0, a.dst_array, &a.crop_attr);
         },
         {232, 0, 4, 0, 24}},
        {"V2Vpp, boxes null",
         [](arguments& a) {
             return TIRM_IVPS_CropResizeV2Vpp(&a.src, nullptr, 0, a.dst_array, &a.crop_attr);
         },
         {232, 0, 4, 0, 24}},
        {"V2Vgp, boxes null",
         [](arguments& a) {
             return TIRM_IVPS_CropResizeV2Vgp(&a.src, nullptr, 0, a.dst_array, &a.crop_attr);
         },
         {232, 0, 4, 0, 24}},
        {"V3Vpp",
         [](arguments& a) {
             // Without boxes there is one empty parameter instead of two, and the request has four
             // in total.
             return TIRM_IVPS_CropResizeV3Vpp(&a.src, a.dst_array, 0, &a.crop_attr);
         },
         {232, 0, 4, 24}},
        {"DrawLine, points null",
         [](arguments& a) { return TIRM_IVPS_DrawLine(&a.canvas, a.draw, nullptr, 0); },
         {32, 28, 0, 4}},
        {"DrawOsdVgp, entries null",
         [](arguments& a) { return TIRM_IVPS_DrawOsdVgp(&a.src, nullptr, 0); },
         {232, 0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, not once per case. Calling it here clears the
        // requests recorded so far, so that the request examined below belongs to this case.
        SetUp();
        arguments a;
        EXPECT_EQ(c.call(a), 0);
        const auto params = sent().params;
        std::vector<std::size_t> sizes;
        for (const auto& p : params) {
            sizes.push_back(p.size());
        }
        // Comparing the whole list checks the number of parameters as well as their sizes, and a
        // mismatch prints both lists, which shows where an extra or missing one sits.
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(ivps_library, arrays_that_cannot_be_read_are_refused_before_anything_is_sent) {
    int allocations = 0;
    // The lambda below captures nothing, and a static local can be used without a capture, so it
    // reaches the count through this pointer. The pointer is set on each run because allocations
    // is a new variable every time.
    static int* counter = nullptr;
    counter = &allocations;
    proxy::set_buffer_source([](std::size_t size) {
        ++*counter;
        return std::malloc(size);
    });
    // Besides the status, a case names the log text it expects. Nulls give k_nil, while impossible
    // counts give k_invalid with the count in decimal. The counts are chosen around 32-bit
    // arithmetic: 0x40000001 points of 4 bytes need 0x100000004 bytes, which would be cut to 4 and
    // look like a tiny valid array.
    const struct {
        const char* what;
        std::int32_t (*call)(arguments&);
        std::int32_t status;
        const char* line;
    } cases[] = {
        {"a null destination frame",
         [](arguments& a) {
             // The null is in the middle, between two valid entries. Looking at the array pointer
             // or at its first entry is not enough; the entries up to the count have to be
             // examined before the request is built.
             a.dst_array[1] = nullptr;
             return TIRM_IVPS_CropResizeV2Tdp(&a.src, a.boxes, 3, a.dst_array, &a.crop_attr);
         },
         k_nil, "nil pointer"},
        {"null boxes with a count",
         [](arguments& a) {
             return TIRM_IVPS_CropResizeV2Vgp(&a.src, nullptr, 3, a.dst_array, &a.crop_attr);
         },
         k_nil, "nil pointer"},
        {"null points with a count",
         [](arguments& a) { return TIRM_IVPS_DrawPolygon(&a.canvas, a.draw, nullptr, 2); }, k_nil,
         "nil pointer"},
        {"a negative count", [](arguments& a) { return TIRM_IVPS_DrawOsdTdp(&a.src, a.osd, -1); },
         k_invalid, "invalid array count -1"},
        {"frames whose bytes wrap to 0 in 32 bits",
         [](arguments& a) {
             // 0x20000000 frames of 232 bytes need 0x1D00000000 bytes, whose low 32 bits are 0.
             // Computed in 32 bits, the size would pass for an empty array. The array has three
             // entries, so the refusal must also come before the pointers are walked.
             return TIRM_IVPS_CropResizeV3Vpp(&a.src, a.dst_array, 0x20000000, &a.crop_attr);
         },
         k_invalid, "invalid array count 536870912"},
        {"points whose bytes wrap to 4 in 32 bits",
         [](arguments& a) { return TIRM_IVPS_DrawLine(&a.canvas, a.draw, a.points, 0x40000001); },
         k_invalid, "invalid array count 1073741825"},
        {"the largest count",
         [](arguments& a) { return TIRM_IVPS_DrawMosaicVgp(&a.src, a.mosaic, INT32_MAX); },
         k_invalid, "invalid array count 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from an empty record, so that the checks for nothing sent and no tokens speak
        // about this case alone.
        SetUp();
        // The capture lives for one pass of the loop. Several cases expect the same text, and a
        // shared capture would make the count of exactly one wrong from the second such case on.
        log_capture log;
        arguments a;
        EXPECT_EQ(c.call(a), c.status);
        EXPECT_TRUE(fake().sent.empty());
        EXPECT_EQ(fake().tokens, 0);
        EXPECT_EQ(log.count(c.line), 1);
    }
    // The total covers all the cases together, so it is checked after the loop. A buffer obtained
    // before the count or the pointers were checked would make it nonzero.
    EXPECT_EQ(allocations, 0) << "nothing is allocated for an array that is refused";
}

TEST_F(ivps_library, a_flattening_buffer_that_cannot_be_had_sends_nothing) {
    // The return type is spelled out because a lambda that returns nullptr would otherwise have
    // the type std::nullptr_t, not the void* of a buffer source.
    proxy::set_buffer_source([](std::size_t) -> void* { return nullptr; });
    arguments a;
    log_capture log;
    // The arguments are valid and the count is 3, so the call passes the array checks and reaches
    // the point where it needs memory for the frames. The failure is reported with its own status,
    // distinct from the nil and invalid ones.
    EXPECT_EQ(TIRM_IVPS_CropResizeV2Vpp(&a.src, a.boxes, 3, a.dst_array, &a.crop_attr),
              k_no_memory);
    EXPECT_EQ(TIRM_IVPS_CropResizeV3Vpp(&a.src, a.dst_array, 3, &a.crop_attr), k_no_memory);
    EXPECT_TRUE(fake().sent.empty());
    // The log names the function without the Vpp suffix of the export that was called. A search of
    // the log for the full export name would miss these two lines.
    EXPECT_TRUE(log.has("ivps", "CropResizeV2", "malloc dst image memory fail"));
    EXPECT_TRUE(log.has("ivps", "CropResizeV3", "malloc dst image memory fail"));
}

// ---------------------------------------------------------------- GDC mesh

TEST_F(ivps_library, a_gdc_attribute_carries_its_mesh_table_only_when_its_type_says_so) {
    // The table has 9 times 17, or 153, entries. It is the product of columns and rows that fixes
    // how much is sent, since the attribute itself carries just a pointer.
    static TM_IVPS_GDC_MESH_T mesh[9 * 17];
    for (int i = 0; i < 9 * 17; ++i) {
        // The index runs to 152 and so fits in a std::uint8_t without wrapping. No two entries get
        // the same number, and a shortened or reordered table would differ from the expected
        // bytes.
        mesh[i] = filled<TM_IVPS_GDC_MESH_T>(static_cast<std::uint8_t>(i));
    }
    // An address that must never be read.
    const auto* unreadable = reinterpret_cast<const TM_IVPS_GDC_MESH_T*>(std::uintptr_t{8});
    // The cases without a table to send use address 8 on purpose. One has full dimensions but
    // another type, and two have the mesh type with one dimension of 0, so type, columns and rows
    // each have to be consulted before the pointer is followed.
    const struct {
        const char* what;
        std::uint32_t type;
        std::uint8_t columns, rows;
        const TM_IVPS_GDC_MESH_T* table;
        std::string sent;
    } cases[] = {
        {"mesh of 9 x 17", TM_IVPS_GDC_TYPE_MESH, 9, 17, mesh, params_of(mesh)},
        {"another type", 1, 9, 17, unreadable, ""},
        {"mesh of no columns", TM_IVPS_GDC_TYPE_MESH, 0, 17, unreadable, ""},
        {"mesh of no rows", TM_IVPS_GDC_TYPE_MESH, 9, 0, unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto attr = filled<TM_IVPS_GDC_ATTR_T>(50);
        // These four fields decide what happens to the mesh; the rest keep the bytes from filled.
        // They must be set before the call and left alone after it, because the attribute is
        // compared with what was sent.
        attr.type = c.type;
        attr.mesh_columns = c.columns;
        attr.mesh_rows = c.rows;
        attr.mesh = c.table;
        EXPECT_EQ(TIRM_IVPS_GdcWorkAttrSet(3, &attr), 0);
        const auto params = sent().params;
        // The parameters are work handle, attribute and mesh. Stopping here on a mismatch protects
        // the indexing that follows.
        ASSERT_EQ(params.size(), 3u) << "the mesh parameter is always there";
        // The pointer field travels as the host's address, unchanged. The table's contents go
        // separately in the third parameter, so the sent attribute must not be patched or cleared.
        EXPECT_EQ(params[1], param(attr)) << "the attribute whole, its pointer included";
        // The size is checked apart from the bytes so that a failure gives two readable numbers;
        // the comparison after it reports just true or false.
        EXPECT_EQ(params[2].size(), c.sent.size());
        EXPECT_TRUE(params[2] == c.sent);
    }
    // 153 entries of 16 bytes make 2448. This pins the size of a mesh entry, which the comparisons
    // above cannot do because both sides would change together.
    EXPECT_EQ(params_of(mesh).size(), 2448u);
}

TEST_F(ivps_library, a_mesh_attribute_without_its_table_is_refused) {
    auto attr = filled<TM_IVPS_GDC_ATTR_T>(51);
    attr.type = TM_IVPS_GDC_TYPE_MESH;
    // Both dimensions have to be nonzero here. With either at 0 the mesh would count as empty, as
    // in the test above, and the null pointer would not matter.
    attr.mesh_columns = 2;
    attr.mesh_rows = 2;
    attr.mesh = nullptr;
    log_capture log;
    EXPECT_EQ(TIRM_IVPS_GdcWorkAttrSet(3, &attr), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    // Here the log carries the full export name with its prefix, unlike the shortened names logged
    // when a flattening buffer cannot be had.
    EXPECT_TRUE(log.has("ivps", "TIRM_IVPS_GdcWorkAttrSet", "nil pointer"));
}

// ---------------------------------------------------------------- host answers and values

TEST_F(ivps_library, the_region_handle_is_the_cards_value_or_minus_one) {
    // A reply of -7 would look like an error to code that treats negative values as failures. The
    // export must pass on the first reply value without judging its sign.
    answer_with({param(std::int32_t{-7})});
    EXPECT_EQ(TIRM_IVPS_RGN_Create(), -7) << "a negative handle of the card comes back as it is";
    const auto request = sent();
    EXPECT_EQ(request.api, API::TM_IVPS_RGN_Create);
    EXPECT_TRUE(request.params.empty());

    // This clears the earlier request; otherwise the last check of this test would find the one
    // sent by the first half.
    SetUp();
    // A usable handle is prepared although it must not be reached. If the export went to the card
    // in spite of the failed context, it would return 12 and not -1.
    answer_with({param(std::int32_t{12})});
    fake().context_status = 0x80300284;
    EXPECT_EQ(TIRM_IVPS_RGN_Create(), -1);
    EXPECT_TRUE(fake().sent.empty());
}

TEST_F(ivps_library, file_descriptors_are_not_offered_on_this_host) {
    // With a context that fails, an export that first tried to reach the card would have a
    // different error to report. Getting k_unsupported from both calls shows that the answer does
    // not depend on the card.
    fake().context_status = 0x80300284;
    log_capture log;
    EXPECT_EQ(TIRM_IVPS_GetChnFd(1, 2), k_unsupported);
    EXPECT_EQ(TIRM_IVPS_CloseAllFd(), k_unsupported);
    EXPECT_TRUE(fake().sent.empty());
    // These lines are logged under the TM_ names, not the TIRM_ names of the exports that were
    // called, and the expected strings have to keep that difference.
    EXPECT_TRUE(log.has("ivps", "TM_IVPS_GetChnFd", "unsupported"));
    EXPECT_TRUE(log.has("ivps", "TM_IVPS_CloseAllFd", "unsupported"));
}

}  // namespace
}  // namespace tirm::native_test
