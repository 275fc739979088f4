// The decoder functions against a stand-in card: the wire shape of every
// export, the module attribute's default and limit, the bit stream in the
// message and the user data store.

#include <gtest/gtest.h>

#include <cstring>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm_vdec.h"

namespace tirm::native_test {
namespace {

using API = ::tirm::native::module::vdec::VDEC_API;

// The codes have their top bit set, so the literals do not fit a signed 32-bit integer and need
// the cast before they can equal an export's return value. This one is expected for a null
// pointer, and also for a stream whose address is null while its length is above zero.
constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300102);
// Expected when the card's answer lacks a parameter the call has to read. The caller's structure
// then stays as it was.
constexpr std::int32_t k_decode = static_cast<std::int32_t>(0x81300109);
// Returned by Init for a group count above the limit. The host decides this itself: nothing is
// sent in that case.
constexpr std::int32_t k_group_count = static_cast<std::int32_t>(0x8008010a);
// A non-zero return code to put into the card's answer. It differs from the host's codes above, so
// a test that gets it back knows the card's own code came through unchanged.
constexpr std::int32_t k_rc = 0x0BAD;

class vdec : public library_test {
  protected:
    // The default answer is a single parameter, a return code of zero, which is enough for calls
    // that read nothing else back. Tests that need more set their own with answer_with.
    vdec() : library_test({param(std::int32_t{0})}) {}
};

TEST_F(vdec, every_export_has_its_wire_shape) {
    // A row holds the export's name, its command, the byte sizes of the parameters sent, the byte
    // sizes answered behind the return code, the number of pointers tested for null, the time-out
    // the message waits with, and the call. The pointer count has to agree with the number of
    // arguments the call wraps in ptrs.
    const std::vector<wire_row> rows = {
        {"Init",
         API::TM_VDEC_Init,
         {16},
         {},
         0,
         -1,
         [](pointers&) {
             // The address is passed directly and not through ptrs, which is why the row counts 0
             // pointers: null is a valid argument here and has its own test below.
             TM_VDEC_MOD_ATTR_T a{};
             return TIRM_VDEC_Init(&a);
         }},
        {"Deinit",
         API::TM_VDEC_Deinit,
         {},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_Deinit(); }},
        {"ExtractStreamHeaderInfo",
         API::TM_VDEC_ExtractStreamHeaderInfo,
         {56, 4},
         {20},
         2,
         -1,
         [](pointers& ptrs) {
             // Two wrapped pointers make the count 2. The stream structure and the payload type go
             // out as 56 and 4 bytes, and the header information comes back as 20.
             TM_VDEC_STREAM_T s{};
             TM_VDEC_STREAM_HEADER_INFO_T i{};
             return TIRM_VDEC_ExtractStreamHeaderInfo(ptrs(s), TM_PT_H264, ptrs(i));
         }},
        {"CreateGrp",
         API::TM_VDEC_CreateGrp,
         {4, 56},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_ATTR_T a{};
             return TIRM_VDEC_CreateGrp(1, ptrs(a));
         }},
        {"CreateGrpEx",
         API::TM_VDEC_CreateGrpEx,
         {56},
         {4},
         2,
         -1,
         [](pointers& ptrs) {
             // The group number is an answer here, not an argument, so the 4 stands in the second
             // size list and the attribute is the one parameter sent. Both pointers are still
             // tested for null.
             std::int32_t grp = 0;
             TM_VDEC_GRP_ATTR_T a{};
             return TIRM_VDEC_CreateGrpEx(ptrs(grp), ptrs(a));
         }},
        {"DestroyGrp",
         API::TM_VDEC_DestroyGrp,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_DestroyGrp(1); }},
        {"GetGrpAttr",
         API::TM_VDEC_GetGrpAttr,
         {4},
         {56},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_ATTR_T a{};
             return TIRM_VDEC_GetGrpAttr(1, ptrs(a));
         }},
        {"SetGrpAttr",
         API::TM_VDEC_SetGrpAttr,
         {4, 56},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_ATTR_T a{};
             return TIRM_VDEC_SetGrpAttr(1, ptrs(a));
         }},
        {"StartRecvStream",
         API::TM_VDEC_StartRecvStream,
         {4, 4},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_RECV_PIC_PARAM_T p{};
             return TIRM_VDEC_StartRecvStream(1, ptrs(p));
         }},
        {"StopRecvStream",
         API::TM_VDEC_StopRecvStream,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_StopRecvStream(1); }},
        {"QueryStatus",
         API::TM_VDEC_QueryStatus,
         {4},
         {80},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_STATUS_T s{};
             return TIRM_VDEC_QueryStatus(1, ptrs(s));
         }},
        {"ResetGrp",
         API::TM_VDEC_ResetGrp,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_ResetGrp(1); }},
        {"SetGrpParam",
         API::TM_VDEC_SetGrpParam,
         {4, 12},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_PARAM_T p{};
             return TIRM_VDEC_SetGrpParam(1, ptrs(p));
         }},
        {"GetGrpParam",
         API::TM_VDEC_GetGrpParam,
         {4},
         {12},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_GRP_PARAM_T p{};
             return TIRM_VDEC_GetGrpParam(1, ptrs(p));
         }},
        {"SelectGrp",
         API::TM_VDEC_SelectGrp,
         {4},
         {7880},
         1,
         3040,
         [](pointers& ptrs) {
             // The time-out of 40 is the one parameter sent, as 4 bytes. The message itself waits
             // 3040, which is 3000 more than the caller asked for.
             TM_VDEC_GRP_SET_INFO_T s{};
             return TIRM_VDEC_SelectGrp(ptrs(s), 40);
         }},
        {"SendStream",
         API::TM_VDEC_SendStream,
         {4, 56, 4, 3},
         {},
         1,
         3040,
         [](pointers& ptrs) {
             // These three bytes are the fourth parameter sent, behind the group, the structure
             // and the time-out. Its size follows u32StreamPackLen, so changing the array changes
             // the 3 in the row.
             const std::uint8_t bytes[3] = {1, 2, 3};
             TM_VDEC_STREAM_T s{};
             s.pu8Addr = bytes;
             s.u32StreamPackLen = sizeof(bytes);
             return TIRM_VDEC_SendStream(1, ptrs(s), 40);
         }},
        {"GetChnFrame",
         API::TM_VDEC_GetChnFrame,
         {4, 4, 4},
         {240},
         1,
         3040,
         [](pointers& ptrs) {
             TM_VIDEO_FRAME_INFO_T f{};
             return TIRM_VDEC_GetChnFrame(1, 0, ptrs(f), 40);
         }},
        {"ReleaseChnFrame",
         API::TM_VDEC_ReleaseChnFrame,
         {4, 4, 240},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VIDEO_FRAME_INFO_T f{};
             return TIRM_VDEC_ReleaseChnFrame(1, 0, ptrs(f));
         }},
        {"GetUserData",
         API::TM_VDEC_GetUserData,
         {4},
         {112, 7},
         1,
         -1,
         [](pointers& ptrs) {
             // The second answer parameter is the user data itself. Its 7 bytes are not part of
             // the 112-byte descriptor and may have another length in another answer.
             TM_VDEC_USERDATA_T u{};
             return TIRM_VDEC_GetUserData(1, ptrs(u));
         }},
        {"ReleaseUserData",
         API::TM_VDEC_ReleaseUserData,
         {4, 112},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_USERDATA_T u{};
             return TIRM_VDEC_ReleaseUserData(1, ptrs(u));
         }},
        {"SetUserPic",
         API::TM_VDEC_SetUserPic,
         {4, 736},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_USRPIC_T p{};
             return TIRM_VDEC_SetUserPic(1, ptrs(p));
         }},
        {"EnableUserPic",
         API::TM_VDEC_EnableUserPic,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_EnableUserPic(1); }},
        {"DisableUserPic",
         API::TM_VDEC_DisableUserPic,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_DisableUserPic(1); }},
        {"SetDisplayMode",
         API::TM_VDEC_SetDisplayMode,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_SetDisplayMode(1, TM_VDEC_DISPLAY_MODE_PREVIEW); }},
        {"GetDisplayMode",
         API::TM_VDEC_GetDisplayMode,
         {4},
         {4},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_DISPLAY_MODE_E m{};
             return TIRM_VDEC_GetDisplayMode(1, ptrs(m));
         }},
        {"AttachPool",
         API::TM_VDEC_AttachPool,
         {4, 4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_AttachPool(1, 0, 3); }},
        {"DetachPool",
         API::TM_VDEC_DetachPool,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_DetachPool(1, 0); }},
        {"EnableChn",
         API::TM_VDEC_EnableChn,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_EnableChn(1, 2); }},
        {"DisableChn",
         API::TM_VDEC_DisableChn,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VDEC_DisableChn(1, 2); }},
        {"SetChnAttr",
         API::TM_VDEC_SetChnAttr,
         {4, 4, 68},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_CHN_ATTR_T a{};
             return TIRM_VDEC_SetChnAttr(1, 0, ptrs(a));
         }},
        {"GetChnAttr",
         API::TM_VDEC_GetChnAttr,
         {4, 4},
         {68},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_CHN_ATTR_T a{};
             return TIRM_VDEC_GetChnAttr(1, 0, ptrs(a));
         }},
        {"JpegDecodeOneFrame",
         API::TM_VDEC_JpegDecodeOneFrame,
         {296},
         {296},
         1,
         -1,
         [](pointers& ptrs) {
             // One structure serves as input and output: 296 bytes go out and 296 come back
             // through the same pointer, so the pointer count stays 1.
             TM_VDEC_DEC_ONE_FRM_T p{};
             return TIRM_VDEC_JpegDecodeOneFrame(ptrs(p));
         }},
        {"GetStreamBufInfo",
         API::TM_VDEC_GetStreamBufInfo,
         {4},
         {40},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_STREAM_BUF_INFO_T i{};
             return TIRM_VDEC_GetStreamBufInfo(1, ptrs(i));
         }},
        {"GetVuiParam",
         API::TM_VDEC_GetVuiParam,
         {4},
         {36},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VDEC_VUI_PARAM_T v{};
             return TIRM_VDEC_GetVuiParam(1, ptrs(v));
         }},
    };
    // The module's export list is set against the commands of the rows, so a new export needs a
    // row here as well. The rows are then run, with k_nil as the code expected for null pointers.
    expect_exports_send(exports_in({TIRM_VDEC_EXPORT_LIST}), commands_of(pkg::native::VDEC, rows));
    check_rows(rows, k_nil);
}

TEST_F(vdec, init_sends_the_largest_count_for_no_attribute_and_refuses_one_above_164) {
    // The count sent for a null attribute is 165, one above the 164 a caller may ask for. The
    // default therefore does not go through the check that the last part of this test exercises,
    // and the two numbers must not be merged into one.
    TM_VDEC_MOD_ATTR_T largest{};
    largest.u32MaxGroupCount = 165;
    EXPECT_EQ(TIRM_VDEC_Init(nullptr), 0);
    EXPECT_EQ(sent().params, std::vector<std::string>{param(largest)});

    // Calling SetUp again empties the record of sent messages, so the next look at sent() concerns
    // the next call alone.
    SetUp();
    TM_VDEC_MOD_ATTR_T attr{};
    attr.u32MaxGroupCount = 164;
    // An arbitrary value in a second field shows that the caller's whole structure is sent, not
    // just the count.
    attr.enDecModule = 0x5A5A;
    EXPECT_EQ(TIRM_VDEC_Init(&attr), 0);
    EXPECT_EQ(sent().params, std::vector<std::string>{param(attr)});

    SetUp();
    // The capture has to exist before the call whose line it is to catch.
    log_capture log;
    attr.u32MaxGroupCount = 165;
    EXPECT_EQ(TIRM_VDEC_Init(&attr), k_group_count);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("vdec", "TIRM_VDEC_Init", "Illegal u32MaxGroupCount: 165 > 164"));
}

TEST_F(vdec, send_stream_carries_the_stream_bytes_in_the_message_from_the_callers_memory) {
    std::string bytes(3000, '\0');
    // The product is cut to one byte, so the pattern repeats after 256 bytes and index 37 gives
    // 259 - 256 = 3. Neighbouring bytes differ, which makes a shifted or repeated piece visible,
    // and zero bytes occur in the middle of the data.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    // The counts cover an empty stream, a single byte and the full buffer. With 0 and 1 the buffer
    // behind the address is longer than the stream, so the length in the structure has to decide
    // what is sent.
    for (const std::uint32_t count : {0u, 1u, 3000u}) {
        SCOPED_TRACE(count);
        SetUp();
        TM_VDEC_STREAM_T stream{};
        stream.u64PTS = 33;
        stream.pu8Addr = reinterpret_cast<const std::uint8_t*>(bytes.data());
        stream.u32StreamPackLen = count;
        EXPECT_EQ(TIRM_VDEC_SendStream(6, &stream, 40), 0);
        EXPECT_EQ(sent().params,
                  (std::vector<std::string>{param(std::int32_t{6}), param(stream),
                                            param(std::int32_t{40}), bytes.substr(0, count)}));
        // The last run of the message must begin at the caller's own buffer, which shows that the
        // bytes were not copied first. An empty stream has no such run to compare.
        if (count > 0) {
            EXPECT_EQ(fake().back_run, bytes.data());
        }
        EXPECT_EQ(fake().timeout, 3040);
    }
    SetUp();
    log_capture log;
    TM_VDEC_STREAM_T no_bytes{};
    // The address is still null from the initialisation, so a length of 16 describes bytes that do
    // not exist. The call is refused before anything is sent.
    no_bytes.u32StreamPackLen = 16;
    EXPECT_EQ(TIRM_VDEC_SendStream(6, &no_bytes, 40), k_nil);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("vdec", "TIRM_VDEC_SendStream", "nil pointer"));
    // With a length of zero the same null address is accepted. The fourth parameter is still part
    // of the message, but empty, and the negative time-out is passed on without the extra 3000.
    no_bytes.u32StreamPackLen = 0;
    EXPECT_EQ(TIRM_VDEC_SendStream(6, &no_bytes, -1), 0);
    EXPECT_EQ(sent().params.at(3), "");
    EXPECT_EQ(fake().timeout, -1);
}

// ---------------------------------------------------------------- user data

class vdec_user_data : public vdec {
  protected:
    // The card's descriptor, with addresses the host must not keep.
    static TM_VDEC_USERDATA_T card_descriptor() {
        // Length and sequence number should reach the caller unchanged, while both address fields
        // mean something on the card alone and must be replaced or cleared.
        TM_VDEC_USERDATA_T d{};
        d.u64PhyAddr = 0x80001000;
        d.u32Len = 5;
        d.u32Seq = 2;
        d.pu8Addr = reinterpret_cast<std::uint8_t*>(std::uintptr_t{0x80001000});
        return d;
    }
    static std::int32_t get(std::uint32_t device, std::int32_t grp, const std::string& data,
                            TM_VDEC_USERDATA_T* user, std::int32_t rc = 0) {
        // The device has to be set before the call, because the store is keyed by it together with
        // the group.
        fake().env.device = device;
        answer_with({param(rc), param(card_descriptor()), data});
        return TIRM_VDEC_GetUserData(grp, user);
    }
    static std::string stored(const TM_VDEC_USERDATA_T& user, std::size_t size) {
        // The size is given explicitly, since nothing here promises a NUL behind the stored bytes.
        return std::string(reinterpret_cast<const char*>(user.pu8Addr), size);
    }
};

TEST_F(vdec_user_data, is_kept_per_card_and_group_and_handed_out_by_address) {
    TM_VDEC_USERDATA_T first{};
    ASSERT_EQ(get(1, 0, "alpha", &first), 0);
    // The card's physical address is cleared, and pu8Addr now points at the host's copy of the
    // five bytes.
    EXPECT_EQ(first.u64PhyAddr, 0u);
    EXPECT_EQ(first.u32Seq, 2u) << "the card's descriptor otherwise";
    ASSERT_NE(first.pu8Addr, nullptr);
    EXPECT_EQ(stored(first, 5), "alpha");

    // One read differs from the first in the group alone and one in the card alone. A store that
    // ignored either part of the key would overwrite "alpha".
    TM_VDEC_USERDATA_T other_group{};
    TM_VDEC_USERDATA_T other_card{};
    ASSERT_EQ(get(1, 1, "bravo", &other_group), 0);
    ASSERT_EQ(get(2, 0, "delta", &other_card), 0);
    EXPECT_EQ(stored(first, 5), "alpha");
    EXPECT_EQ(stored(other_group, 5), "bravo");
    EXPECT_EQ(stored(other_card, 5), "delta");

    TM_VDEC_USERDATA_T again{};
    ASSERT_EQ(get(1, 0, "gamma", &again), 0);
    EXPECT_EQ(again.pu8Addr, first.pu8Addr) << "one entry for the card and group, reused";
    // The older descriptor now shows the new data, because both point into the same entry. A
    // caller who needs the earlier bytes has to copy them before the next read for that card and
    // group.
    EXPECT_EQ(stored(first, 5), "gamma");

    // Release sends the descriptor as the caller holds it.
    SetUp();
    // The descriptor goes out with the host's address in it; the call does not put the card's
    // addresses back.
    EXPECT_EQ(TIRM_VDEC_ReleaseUserData(0, &again), 0);
    EXPECT_EQ(sent().params, (std::vector<std::string>{param(std::int32_t{0}), param(again)}));
}

TEST_F(vdec_user_data, never_leaves_a_card_address_in_the_descriptor) {
    // This entry belongs to the card and group the cases below use, so a write to the store by
    // either of them would show in its bytes.
    TM_VDEC_USERDATA_T kept{};
    ASSERT_EQ(get(3, 4, "kept!", &kept), 0);
    const struct {
        const char* what;
        std::int32_t rc;
        std::string data;
    } cases[] = {
        {"card failure", k_rc, "other"},
        {"no data", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TM_VDEC_USERDATA_T user{};
        EXPECT_EQ(get(3, 4, c.data, &user, c.rc), c.rc);
        EXPECT_EQ(user.u64PhyAddr, 0u);
        EXPECT_EQ(user.pu8Addr, nullptr);
        // The length stays 5 although there are no bytes to read. Callers have to look at pu8Addr,
        // not at u32Len, to know whether data came back.
        EXPECT_EQ(user.u32Len, 5u) << "the card's descriptor otherwise";
        EXPECT_EQ(stored(kept, 5), "kept!") << "the store is not touched";
    }
    // An answer without the data parameter leaves the caller's descriptor as it was.
    answer_with({param(std::int32_t{0}), param(card_descriptor())});
    TM_VDEC_USERDATA_T untouched{};
    // A value the card's descriptor does not hold, its length being 5, so any copy into the
    // caller's structure would be noticed. A missing data parameter is a failed decode, unlike the
    // empty one above, which succeeds.
    untouched.u32Len = 77;
    EXPECT_EQ(TIRM_VDEC_GetUserData(4, &untouched), k_decode);
    EXPECT_EQ(untouched.u32Len, 77u);
    EXPECT_EQ(untouched.pu8Addr, nullptr);
}

}  // namespace
}  // namespace tirm::native_test
