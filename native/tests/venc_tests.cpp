// The encoder functions against a stand-in card: the wire shape of every
// export, the SVC-T blob and its store, the user data, and the functions
// answered on the host.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm_venc.h"

namespace tirm::native_test {
namespace {

using API = ::tirm::native::module::venc::VENC_API;

// Expected for a null pointer, and for user data whose address is null. The cast is needed because
// the literal is too large for a signed 32-bit integer.
constexpr std::int32_t k_nil = static_cast<std::int32_t>(0x81300202);
// Expected when GetUsrData is given a buffer with a size of zero.
constexpr std::int32_t k_invalid = static_cast<std::int32_t>(0x81300203);
// Expected from the functions the host answers itself, once their arguments have passed the null
// tests.
constexpr std::int32_t k_unsupported = static_cast<std::int32_t>(0x81300204);
// Expected when the answer lacks a parameter, or when the SVC-T blob contradicts its own header.
constexpr std::int32_t k_decode = static_cast<std::int32_t>(0x81300209);
// A card return code that matches none of the host's codes, so it can be followed through a call.
constexpr std::int32_t k_rc = 0x0BAD;

// An SVC-T attribute over the strings.
TM_VENC_CHN_ATTR_T svct_attr(char** strings, std::uint32_t gop_size) {
    // The attribute holds the table's address and no copy of the strings, so the table has to
    // outlive it when the attribute is sent. Where it serves as the card's answer, the address is
    // a mere value that is not followed.
    TM_VENC_CHN_ATTR_T attr{};
    attr.stVencAttr.enType = TM_PT_H265;
    attr.stGopAttr.enGopMode = TM_VENC_GOPMODE_SVC_T;
    attr.stGopAttr.stSvcT.pFrameCfg = strings;
    attr.stGopAttr.stSvcT.u32GopSize = gop_size;
    return attr;
}

// The blob of a configuration: GOP size, count, the strings with their NULs.
std::string blob_of(std::uint32_t gop_size, const std::vector<std::string>& strings) {
    // Both header fields are 32 bits wide, so the strings begin at byte 8. For a GOP size of 4
    // with "A" and "BC" the result has 4 + 4 + 2 + 3 = 13 bytes.
    std::string blob = param(gop_size) + param(static_cast<std::uint32_t>(strings.size()));
    for (const std::string& s : strings) {
        blob += s;
        // The NUL is added separately, because appending a std::string does not bring its
        // terminator along. The blob stores no string lengths, so these NULs are what divides the
        // strings.
        blob += '\0';
    }
    return blob;
}

std::vector<std::string> strings_of(char** table) {
    std::vector<std::string> out;
    // The table ends with a null pointer and carries no count. A null table gives an empty list,
    // so a test can compare without checking the pointer first.
    for (; table != nullptr && *table != nullptr; ++table) {
        out.emplace_back(*table);
    }
    return out;
}

class venc : public library_test {
  protected:
    // The card answers GetChnAttr with the attribute and the blob.
    static void answer_attr(const TM_VENC_CHN_ATTR_T& attr, const std::string& blob) {
        // The order is the one GetChnAttr reads: return code, attribute, blob. The blob is a
        // parameter of its own even when it is empty, which differs from leaving it out.
        answer_with({param(std::int32_t{0}), param(attr), blob});
    }
};

TEST_F(venc, every_export_has_its_wire_shape) {
    // The fields are the name, the command, the sizes sent, the sizes answered behind the return
    // code, the number of pointers tested for null, the time-out of the message and the call. A
    // size of 0 stands for a parameter that is present but empty.
    const std::vector<wire_row> rows = {
        {"Init",
         API::TM_VENC_Init,
         {20},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             // Null is refused here: the pointer goes through ptrs and is counted.
             TM_VENC_MOD_ATTR_T a{};
             return TIRM_VENC_Init(ptrs(a));
         }},
        {"Deinit",
         API::TM_VENC_Deinit,
         {},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_Deinit(); }},
        {"CreateChn",
         API::TM_VENC_CreateChn,
         {4, 224, 0},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             // A zeroed attribute does not select SVC-T, so the blob behind the 224 bytes is
             // empty. The parameter is sent all the same, which is the 0 at the end of the sizes.
             TM_VENC_CHN_ATTR_T a{};
             return TIRM_VENC_CreateChn(1, ptrs(a));
         }},
        {"CreateChnEx",
         API::TM_VENC_CreateChnEx,
         {224, 0},
         {4},
         2,
         -1,
         [](pointers& ptrs) {
             // The channel number comes back in the answer, so the attribute and its blob are all
             // that is sent, and two pointers are tested.
             std::int32_t chn = 0;
             TM_VENC_CHN_ATTR_T a{};
             return TIRM_VENC_CreateChnEx(ptrs(chn), ptrs(a));
         }},
        {"DestroyChn",
         API::TM_VENC_DestroyChn,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_DestroyChn(1); }},
        {"SendFrame",
         API::TM_VENC_SendFrame,
         {4, 240, 4},
         {},
         1,
         3040,
         [](pointers& ptrs) {
             // The 40 travels as the last 4-byte parameter, while the message waits 3040.
             TM_VIDEO_FRAME_INFO_T f{};
             return TIRM_VENC_SendFrame(1, ptrs(f), 40);
         }},
        {"SendFrameEx",
         API::TM_VENC_SendFrameEx,
         {4, 1176, 4},
         {},
         1,
         3040,
         [](pointers& ptrs) {
             TM_USER_FRAME_INFO_T f{};
             return TIRM_VENC_SendFrameEx(1, ptrs(f), 40);
         }},
        {"SelectGrp",
         API::TM_VENC_SelectGrp,
         {4, 4},
         {516},
         1,
         3040,
         [](pointers& ptrs) {
             TM_CHN_STREAM_STATUS_T s{};
             return TIRM_VENC_SelectGrp(1, ptrs(s), 40);
         }},
        {"SelectClearGrp",
         API::TM_VENC_SelectClearGrp,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_SelectClearGrp(1); }},
        {"SelectGrpAddChn",
         API::TM_VENC_SelectGrpAddChn,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_SelectGrpAddChn(1, 2); }},
        {"SelectGrpDeleteChn",
         API::TM_VENC_SelectGrpDeleteChn,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_SelectGrpDeleteChn(1, 2); }},
        {"SelectGrpQuery",
         API::TM_VENC_SelectGrpQuery,
         {4},
         {130},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_SELECT_GRP_PARAM_T p{};
             return TIRM_VENC_SelectGrpQuery(1, ptrs(p));
         }},
        {"GetStream",
         API::TM_VENC_GetStream,
         {4, 4},
         {1200},
         1,
         3040,
         [](pointers& ptrs) {
             // The 1200 is the size of the whole stream structure. The time-out test below builds
             // its answer with the same number, so the two have to change together.
             TM_VENC_STREAM_T s{};
             return TIRM_VENC_GetStream(1, ptrs(s), 40);
         }},
        {"ReleaseStream",
         API::TM_VENC_ReleaseStream,
         {4, 1200},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             // The structure that GetStream filled goes back to the card whole, again as 1200
             // bytes.
             TM_VENC_STREAM_T s{};
             return TIRM_VENC_ReleaseStream(1, ptrs(s));
         }},
        {"GetStreamBufInfo",
         API::TM_VENC_GetStreamBufInfo,
         {4},
         {24},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_STREAM_BUF_INFO_T i{};
             return TIRM_VENC_GetStreamBufInfo(1, ptrs(i));
         }},
        {"StartRecvFrame",
         API::TM_VENC_StartRecvFrame,
         {4, 4},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_RECV_PIC_PARAM_T p{};
             return TIRM_VENC_StartRecvFrame(1, ptrs(p));
         }},
        {"StopRecvFrame",
         API::TM_VENC_StopRecvFrame,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_StopRecvFrame(1); }},
        {"ResetChn",
         API::TM_VENC_ResetChn,
         {4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_ResetChn(1); }},
        {"SetRoiAttr",
         API::TM_VENC_SetRoiAttr,
         {4, 32},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_ROI_ATTR_T r{};
             return TIRM_VENC_SetRoiAttr(1, ptrs(r));
         }},
        {"GetRoiAttr",
         API::TM_VENC_GetRoiAttr,
         {4, 4},
         {32},
         1,
         -1,
         [](pointers& ptrs) {
             // The second argument is a plain value and is sent as 4 bytes, so the pointer count
             // stays 1.
             TM_VENC_ROI_ATTR_T r{};
             return TIRM_VENC_GetRoiAttr(1, 2, ptrs(r));
         }},
        {"SetRcParam",
         API::TM_VENC_SetRcParam,
         {4, 120},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_RC_PARAM_T p{};
             return TIRM_VENC_SetRcParam(1, ptrs(p));
         }},
        {"GetRcParam",
         API::TM_VENC_GetRcParam,
         {4},
         {120},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_RC_PARAM_T p{};
             return TIRM_VENC_GetRcParam(1, ptrs(p));
         }},
        {"SetModParam",
         API::TM_VENC_SetModParam,
         {4, 4},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             // The module type takes the first place, where most of the other rows send a channel,
             // and is 4 bytes wide like it.
             TM_VENC_MOD_PARAM_T p{};
             return TIRM_VENC_SetModParam(TM_VENC_TYPE_JPEG, ptrs(p));
         }},
        {"GetModParam",
         API::TM_VENC_GetModParam,
         {4},
         {4},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_MOD_PARAM_T p{};
             return TIRM_VENC_GetModParam(TM_VENC_TYPE_JPEG, ptrs(p));
         }},
        {"SetVuiParam",
         API::TM_VENC_SetVuiParam,
         {4, 36},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_VUI_PARAM_T p{};
             return TIRM_VENC_SetVuiParam(1, ptrs(p));
         }},
        {"GetVuiParam",
         API::TM_VENC_GetVuiParam,
         {4},
         {36},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_VUI_PARAM_T p{};
             return TIRM_VENC_GetVuiParam(1, ptrs(p));
         }},
        {"SetChnAttr",
         API::TM_VENC_SetChnAttr,
         {4, 224, 0},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_CHN_ATTR_T a{};
             return TIRM_VENC_SetChnAttr(1, ptrs(a));
         }},
        {"GetChnAttr",
         API::TM_VENC_GetChnAttr,
         {4},
         {224, 0},
         1,
         -1,
         [](pointers& ptrs) {
             // The answer is the attribute followed by the blob, empty here as on the sending
             // side. Rebuilding a blob with content has its own tests below.
             TM_VENC_CHN_ATTR_T a{};
             return TIRM_VENC_GetChnAttr(1, ptrs(a));
         }},
        {"SetRateJamStrategy",
         API::TM_VENC_SetRateJamStrategy,
         {4, 16},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_RATE_JAM_CFG_T c{};
             return TIRM_VENC_SetRateJamStrategy(1, ptrs(c));
         }},
        {"GetRateJamStrategy",
         API::TM_VENC_GetRateJamStrategy,
         {4},
         {16},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_RATE_JAM_CFG_T c{};
             return TIRM_VENC_GetRateJamStrategy(1, ptrs(c));
         }},
        {"SetSuperFrameStrategy",
         API::TM_VENC_SetSuperFrameStrategy,
         {4, 20},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_SUPERFRAME_CFG_T c{};
             return TIRM_VENC_SetSuperFrameStrategy(1, ptrs(c));
         }},
        {"GetSuperFrameStrategy",
         API::TM_VENC_GetSuperFrameStrategy,
         {4},
         {20},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_SUPERFRAME_CFG_T c{};
             return TIRM_VENC_GetSuperFrameStrategy(1, ptrs(c));
         }},
        {"SetIntraRefresh",
         API::TM_VENC_SetIntraRefresh,
         {4, 16},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_INTRA_REFRESH_T r{};
             return TIRM_VENC_SetIntraRefresh(1, ptrs(r));
         }},
        {"GetIntraRefresh",
         API::TM_VENC_GetIntraRefresh,
         {4},
         {16},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_INTRA_REFRESH_T r{};
             return TIRM_VENC_GetIntraRefresh(1, ptrs(r));
         }},
        {"SetUsrData",
         API::TM_VENC_SetUsrData,
         {4, 24, 3},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             // The third size in the row is the length of this array, taken from u32DataSize and
             // not from the 24-byte structure.
             std::uint8_t data[3] = {1, 2, 3};
             TM_VENC_USR_DATA_T u{};
             u.pu8Data = data;
             u.u32DataSize = sizeof(data);
             return TIRM_VENC_SetUsrData(1, ptrs(u));
         }},
        {"GetUsrData",
         API::TM_VENC_GetUsrData,
         {4, 24},
         {24, 5},
         1,
         -1,
         [](pointers& ptrs) {
             // The buffer has to be set up even for the shape test, because a null address or a
             // zero size is refused before anything is sent. Its 8 bytes leave room for the 5 in
             // the answer. The structure goes out as well as back, which tells the card the
             // capacity.
             std::uint8_t data[8] = {};
             TM_VENC_USR_DATA_T u{};
             u.pu8Data = data;
             u.u32DataSize = sizeof(data);
             return TIRM_VENC_GetUsrData(1, ptrs(u));
         }},
        {"SetSliceSplit",
         API::TM_VENC_SetSliceSplit,
         {4, 8},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_SLICE_SPLIT_T s{};
             return TIRM_VENC_SetSliceSplit(1, ptrs(s));
         }},
        {"GetSliceSplit",
         API::TM_VENC_GetSliceSplit,
         {4},
         {8},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_SLICE_SPLIT_T s{};
             return TIRM_VENC_GetSliceSplit(1, ptrs(s));
         }},
        {"RequestIDR",
         API::TM_VENC_RequestIDR,
         {4, 4},
         {},
         0,
         -1,
         [](pointers&) { return TIRM_VENC_RequestIDR(1, 1); }},
        {"QueryStatus",
         API::TM_VENC_QueryStatus,
         {4},
         {28},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_CHN_STATUS_T s{};
             return TIRM_VENC_QueryStatus(1, ptrs(s));
         }},
        {"SetJpegParam",
         API::TM_VENC_SetJpegParam,
         {4, 440},
         {},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_JPEG_PARAM_T p{};
             return TIRM_VENC_SetJpegParam(1, ptrs(p));
         }},
        {"GetJpegParam",
         API::TM_VENC_GetJpegParam,
         {4},
         {440},
         1,
         -1,
         [](pointers& ptrs) {
             TM_VENC_JPEG_PARAM_T p{};
             return TIRM_VENC_GetJpegParam(1, ptrs(p));
         }},
        {"JpegEncodeOneFrame",
         API::TM_VENC_JpegEncodeOneFrame,
         {584},
         {584},
         1,
         -1,
         [](pointers& ptrs) {
             // The same structure is sent and filled again by the answer, so 584 stands in both
             // lists while one pointer is counted.
             TM_JPEG_ENCODE_ONCE_PARAMS_T p{};
             return TIRM_VENC_JpegEncodeOneFrame(ptrs(p));
         }},
    };
    // The export list and the commands of the rows are compared first, so a new encoder export
    // needs a row here. The calls are then run, with k_nil expected for null pointers.
    expect_exports_send(exports_in({TIRM_VENC_EXPORT_LIST}), commands_of(pkg::native::VENC, rows));
    check_rows(rows, k_nil);
}

TEST_F(venc, time_outs_travel_as_given) {
    answer_with({param(std::int32_t{0}), std::string(1200, '\0')});
    TM_VENC_STREAM_T stream{};
    // The card receives the value as given, but the host's own wait is longer: 0 becomes 3000 and
    // 40 becomes 3040. A negative value stays as it is, since adding 3000 to -1 would turn it into
    // a wait of 2999.
    for (const std::int32_t timeout : {-1, 0, 40}) {
        SCOPED_TRACE(timeout);
        // The answer is set once and serves all three rounds, so the record of messages is cleared
        // by itself here, without a full SetUp.
        fake().sent.clear();
        EXPECT_EQ(TIRM_VENC_GetStream(3, &stream, timeout), 0);
        EXPECT_EQ(sent().params.at(1), param(timeout));
        EXPECT_EQ(fake().timeout, timeout < 0 ? timeout : timeout + 3000);
    }
}

// ---------------------------------------------------------------- SVC-T blob

TEST_F(venc, channel_attribute_calls_send_the_svct_blob_behind_the_attribute) {
    char first[] = "A";
    char second[] = "BC";
    // The array ends with a null pointer, because the attribute has no field set here that says
    // how many strings there are. The count of 2 in the blob has to come from walking it.
    char* strings[] = {first, second, nullptr};
    const TM_VENC_CHN_ATTR_T svct = svct_attr(strings, 4);
    // Written out by hand and not built with blob_of, so the helper and the library cannot agree
    // on the same mistake. The length is given because the text contains NULs, and the two numbers
    // stand with their low byte first.
    const std::string blob("\x04\0\0\0\x02\0\0\0A\0BC\0", 13);
    // Only the GOP mode differs: the table and the GOP size stay set. An empty blob for this
    // attribute therefore shows that the mode decides, not the presence of strings.
    TM_VENC_CHN_ATTR_T plain = svct;
    plain.stGopAttr.enGopMode = TM_VENC_GOPMODE_NORMALP;
    // A start value the answer does not contain, so the 9 at the end must have been written by
    // CreateChnEx.
    std::int32_t chn = -1;
    const struct {
        const char* what;
        std::function<std::int32_t(const TM_VENC_CHN_ATTR_T&)> call;
        // The parameters expected in front of the attribute: the channel for two of the calls, and
        // none for CreateChnEx, which has no channel yet.
        std::vector<std::string> lead;
    } calls[] = {
        {"CreateChn",
         [](const TM_VENC_CHN_ATTR_T& a) { return TIRM_VENC_CreateChn(5, &a); },
         {param(std::int32_t{5})}},
        {"CreateChnEx",
         [&chn](const TM_VENC_CHN_ATTR_T& a) { return TIRM_VENC_CreateChnEx(&chn, &a); },
         {}},
        {"SetChnAttr",
         [](const TM_VENC_CHN_ATTR_T& a) { return TIRM_VENC_SetChnAttr(5, &a); },
         {param(std::int32_t{5})}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        for (const bool with_svct : {true, false}) {
            SetUp();
            // The return code reports a failure and a channel number follows it. CreateChnEx reads
            // that second parameter; the other two calls still return the card's code with it
            // present.
            answer_with({param(k_rc), param(std::int32_t{9})});
            const TM_VENC_CHN_ATTR_T& attr = with_svct ? svct : plain;
            EXPECT_EQ(c.call(attr), k_rc) << "the card's return code";
            std::vector<std::string> expected = c.lead;
            // The attribute is sent as it stands, with the caller's table address still in it. The
            // strings reach the card through the blob behind it.
            expected.push_back(param(attr));
            expected.push_back(with_svct ? blob : std::string());
            EXPECT_EQ(sent().params, expected);
        }
    }
    // The check stands after the loop, as CreateChnEx is just one of the calls. A caller gets the
    // channel number even when the return code is not zero.
    EXPECT_EQ(chn, 9) << "the card's channel, whatever its return code";
}

TEST_F(venc, get_chn_attr_rebuilds_the_configuration_per_card_and_channel) {
    char card_table[8];  // a card address the host must not keep
    // The attribute claims a GOP size of 9 while the blobs below say 4, so the check can tell
    // which of the two the caller is given.
    TM_VENC_CHN_ATTR_T answer = svct_attr(reinterpret_cast<char**>(card_table), 9);
    struct read {
        std::uint32_t device;
        std::int32_t chn;
        std::vector<std::string> strings;
        // Filled in by the first loop and read again in the second, after the later calls have had
        // their chance to overwrite it.
        char** table = nullptr;
    };
    // The first two share the channel and differ in the card; the first and the last share the
    // card and differ in the channel. Leaving either out of the store's key would mix two of them
    // up.
    std::vector<read> reads = {
        {7, 0, {"Frame1: P 1"}},
        {8, 0, {"Frame1: P 2", "Frame2: P 3"}},
        {7, 1, {"x"}},
    };
    for (read& r : reads) {
        // Card and channel are packed into one number for the failure message: 70, 80 and 71.
        SCOPED_TRACE(r.device * 10 + r.chn);
        fake().env.device = r.device;
        answer_attr(answer, blob_of(4, r.strings));
        TM_VENC_CHN_ATTR_T attr{};
        ASSERT_EQ(TIRM_VENC_GetChnAttr(r.chn, &attr), 0);
        // The pointer leads into memory the library keeps. The caller gets no copy of the strings.
        r.table = attr.stGopAttr.stSvcT.pFrameCfg;
        // This comes before the strings are read, since following the card's address would read
        // memory that holds no table.
        EXPECT_NE(r.table, reinterpret_cast<char**>(card_table));
        EXPECT_EQ(strings_of(r.table), r.strings);
        EXPECT_EQ(attr.stGopAttr.stSvcT.u32GopSize, 4u) << "the blob's GOP size";
    }
    for (const read& r : reads) {
        EXPECT_EQ(strings_of(r.table), r.strings) << "each card and channel has its own entry";
    }

    // A longer configuration for card 7, channel 0 replaces its strings alone.
    fake().env.device = 7;
    // Three strings where the entry held one, so the entry has to grow. The old table in reads[0]
    // is not looked at again, because this call has replaced what it pointed to.
    const std::vector<std::string> longer = {"Frame1: P 1", "Frame2: P 1", "Frame3: P 1"};
    answer_attr(answer, blob_of(3, longer));
    TM_VENC_CHN_ATTR_T again{};
    ASSERT_EQ(TIRM_VENC_GetChnAttr(0, &again), 0);
    EXPECT_EQ(strings_of(again.stGopAttr.stSvcT.pFrameCfg), longer);
    EXPECT_EQ(strings_of(reads[1].table), reads[1].strings);
    EXPECT_EQ(strings_of(reads[2].table), reads[2].strings);

    // Another GOP mode leaves the store alone.
    TM_VENC_CHN_ATTR_T plain = answer;
    plain.stGopAttr.enGopMode = TM_VENC_GOPMODE_DUALP;
    answer_attr(plain, "");
    TM_VENC_CHN_ATTR_T dual{};
    EXPECT_EQ(TIRM_VENC_GetChnAttr(0, &dual), 0);
    EXPECT_EQ(strings_of(again.stGopAttr.stSvcT.pFrameCfg), longer);
}

TEST_F(venc, get_chn_attr_without_a_sound_blob_leaves_no_table) {
    char card_table[8];
    // The address in the answer is not null. A null table in the caller's attribute afterwards
    // therefore means that the card's address was not passed on.
    const TM_VENC_CHN_ATTR_T answer = svct_attr(reinterpret_cast<char**>(card_table), 2);
    const struct {
        const char* what;
        std::string blob;
        std::int32_t status;
        const char* line;
    } cases[] = {
        {"empty", "", 0, "svc size is 0"},
        {"count beyond its size", param(std::uint32_t{1}) + param(std::uint32_t{5}) + "a", k_decode,
         nullptr},
        {"last string without its NUL", blob_of(1, {"ab"}).substr(0, 10), k_decode, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A card number that no other test here sets, so none of their stored entries can be
        // mistaken for a result of these cases.
        fake().env.device = 30;
        answer_attr(answer, c.blob);
        log_capture log;
        TM_VENC_CHN_ATTR_T attr{};
        EXPECT_EQ(TIRM_VENC_GetChnAttr(2, &attr), c.status);
        EXPECT_EQ(attr.stGopAttr.stSvcT.pFrameCfg, nullptr);
        if (c.line != nullptr) {
            // This line is logged under the name without the leading TIRM prefix, unlike the null
            // pointer lines.
            EXPECT_TRUE(log.has("venc", "TM_VENC_GetChnAttr", c.line));
        }
    }
    // An answer without the blob: the caller's attribute is not touched.
    answer_with({param(std::int32_t{0}), param(answer)});
    TM_VENC_CHN_ATTR_T untouched{};
    // A missing blob parameter is a decode error, whereas an empty one succeeds with a log line.
    EXPECT_EQ(TIRM_VENC_GetChnAttr(2, &untouched), k_decode);
    EXPECT_EQ(untouched.stGopAttr.stSvcT.pFrameCfg, nullptr);
}

TEST_F(venc, rebuilds_of_one_channel_from_several_threads_take_turns) {
    char* unused = nullptr;
    const std::vector<std::string> strings = {"Frame1: P 1 0", "Frame2: P 2 0"};
    answer_attr(svct_attr(&unused, 2), blob_of(2, strings));
    // Card and answer are set before the first thread starts and stay the same until the last has
    // ended, so the threads share them without changing them.
    fake().env.device = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // Four threads with 50 rounds make 200 rebuilds of the same entry, for card 40 and
            // channel 0.
            for (int i = 0; i < 50; ++i) {
                TM_VENC_CHN_ATTR_T attr{};
                // A failed ASSERT leaves just this lambda, so the other threads go on and the
                // joins below are still reached.
                ASSERT_EQ(TIRM_VENC_GetChnAttr(0, &attr), 0);
                // The GOP size lies in the thread's own attribute and can be read at any time. The
                // strings are left alone here, because another thread may be replacing the shared
                // table at that moment.
                EXPECT_EQ(attr.stGopAttr.stSvcT.u32GopSize, 2u);
            }
        });
    }
    for (std::thread& t : threads) {
        // Joining comes before the last read. Once no rebuild is running, the table can be
        // followed and its strings compared.
        t.join();
    }
    TM_VENC_CHN_ATTR_T attr{};
    ASSERT_EQ(TIRM_VENC_GetChnAttr(0, &attr), 0);
    EXPECT_EQ(strings_of(attr.stGopAttr.stSvcT.pFrameCfg), strings);
}

// ---------------------------------------------------------------- user data

TEST_F(venc, set_usr_data_sends_the_bytes_it_describes) {
    std::uint8_t data[] = {9, 8, 7, 6};
    TM_VENC_USR_DATA_T user{};
    user.pu8Data = data;
    user.u32DataSize = sizeof(data);
    // The card reports a failure, so this part checks the bytes sent and the passing on of the
    // return code at once.
    answer_with({param(k_rc)});
    EXPECT_EQ(TIRM_VENC_SetUsrData(2, &user), k_rc);
    EXPECT_EQ(sent().params, (std::vector<std::string>{param(std::int32_t{2}), param(user),
                                                       std::string("\x09\x08\x07\x06", 4)}));

    SetUp();
    log_capture log;
    // The size is still 4, so the structure describes bytes it does not have. The call ends on the
    // host with a log line.
    user.pu8Data = nullptr;
    EXPECT_EQ(TIRM_VENC_SetUsrData(2, &user), k_nil) << "a size without its bytes";
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_TRUE(log.has("venc", "TIRM_VENC_SetUsrData", "nil pointer"));
    // Without a size the null address is acceptable. The third parameter is still sent and is
    // empty.
    user.u32DataSize = 0;
    answer_with({param(std::int32_t{0})});
    EXPECT_EQ(TIRM_VENC_SetUsrData(2, &user), 0);
    EXPECT_EQ(sent().params.at(2), "");
}

TEST_F(venc, get_usr_data_copies_at_most_the_capacity_and_reports_what_it_copied) {
    TM_VENC_USR_DATA_T card{};
    card.u32Seq = 3;
    // The card's descriptor says 6 in every case, whatever the length of the data behind it. The
    // size the caller sees must follow the bytes copied: 8 for the 8-byte and 12-byte data, and 0
    // for none.
    card.u32DataSize = 6;
    const struct {
        const char* what;
        std::int32_t rc;
        std::string data;
        std::int32_t status;
        std::uint32_t size;  // u32DataSize afterwards
        std::string buffer;  // the caller's 8 bytes afterwards
        std::uint32_t seq;
    } cases[] = {
        {"fits", 0, "abcdef", 0, 6, "abcdef..", 3},
        {"as long as the buffer", 0, "abcdefgh", 0, 8, "abcdefgh", 3},
        {"longer than the buffer", 0, "abcdefghijkl", 0, 8, "abcdefgh", 3},
        {"none", 0, "", 0, 0, "........", 3},
        {"card failure", k_rc, "abcdef", k_rc, 8, "........", 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        answer_with({param(c.rc), param(card), c.data});
        // The array is four bytes longer than the capacity announced to the call. Those last bytes
        // are a guard zone, and the dots make a write into it visible.
        char buffer[12];
        std::memset(buffer, '.', sizeof(buffer));
        TM_VENC_USR_DATA_T user{};
        user.u32Seq = 77;
        user.pu8Data = reinterpret_cast<std::uint8_t*>(buffer);
        // On the way in this field is the capacity, on the way out the number of bytes copied. A
        // caller who reuses the structure has to set it again before the next call.
        user.u32DataSize = 8;
        // Kept because the call overwrites the structure, while the message has to carry it as it
        // was before.
        const TM_VENC_USR_DATA_T before = user;
        EXPECT_EQ(TIRM_VENC_GetUsrData(4, &user), c.status);
        EXPECT_EQ(std::string(buffer, 8), c.buffer);
        EXPECT_EQ(std::string(buffer + 8, 4), "....") << "nothing past the capacity";
        EXPECT_EQ(user.u32DataSize, c.size);
        EXPECT_EQ(user.u32Seq, c.seq);
        // The card's descriptor has a null address here. The caller's pointer must survive when
        // the other fields are taken over.
        EXPECT_EQ(user.pu8Data, reinterpret_cast<std::uint8_t*>(buffer));
        EXPECT_EQ(sent().params, (std::vector<std::string>{param(std::int32_t{4}), param(before)}));
    }
}

TEST_F(venc, get_usr_data_refuses_a_missing_buffer_and_a_zero_size) {
    std::uint8_t buffer[4] = {};
    TM_VENC_USR_DATA_T user{};
    user.pu8Data = buffer;
    log_capture log;
    // The buffer is present and the size is zero, which gives a code of its own, different from
    // the one for a null address.
    EXPECT_EQ(TIRM_VENC_GetUsrData(1, &user), k_invalid);
    EXPECT_TRUE(log.has("venc", "TIRM_VENC_GetUsrData",
                        "invalid value, pstUsrData->u32DataSize(0) <= (0).\n"));
    // Now the size is fine and the buffer is missing. With the null structure after it, that makes
    // three refusals, and the empty record at the end covers all of them.
    user.pu8Data = nullptr;
    user.u32DataSize = 4;
    EXPECT_EQ(TIRM_VENC_GetUsrData(1, &user), k_nil);
    EXPECT_EQ(TIRM_VENC_GetUsrData(1, nullptr), k_nil);
    EXPECT_TRUE(fake().sent.empty());
}

TEST_F(venc, get_usr_data_answer_without_the_data_fails_untouched) {
    TM_VENC_USR_DATA_T card{};
    card.u32Seq = 5;
    // The data parameter is left out altogether. An empty one would count as an answer with no
    // bytes and succeed.
    answer_with({param(std::int32_t{0}), param(card)});
    std::uint8_t buffer[4] = {};
    TM_VENC_USR_DATA_T user{};
    user.pu8Data = buffer;
    user.u32DataSize = 4;
    EXPECT_EQ(TIRM_VENC_GetUsrData(1, &user), k_decode);
    // The card's 5 was not taken over although its descriptor did arrive, so the structure is
    // written after the whole answer has been read.
    EXPECT_EQ(user.u32Seq, 0u);
    EXPECT_EQ(user.u32DataSize, 4u);
}

// ---------------------------------------------------------------- answered here

TEST_F(venc, functions_this_host_does_not_offer_send_nothing) {
    log_capture log;
    EXPECT_EQ(TIRM_VENC_GetFd(3), k_unsupported);
    // This has to be checked before the calls below, which do write lines for the same module.
    EXPECT_EQ(log.count("venc"), 0) << "GetFd writes no line";

    std::uint8_t jpeg = 0;
    std::uint8_t thumbnail = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(TIRM_VENC_JpegGetThumbnail(nullptr, &thumbnail, &length), k_nil);
    EXPECT_EQ(TIRM_VENC_JpegGetThumbnail(&jpeg, nullptr, &length), k_nil);
    EXPECT_EQ(TIRM_VENC_JpegGetThumbnail(&jpeg, &thumbnail, nullptr), k_nil);
    // One line for each of the three calls above, so none of them was silent and none wrote two.
    EXPECT_EQ(log.count("nil pointer"), 3);
    // With all pointers present the call still does nothing but report that it is unsupported. The
    // null tests come first, so a caller with a null pointer gets k_nil instead.
    EXPECT_EQ(TIRM_VENC_JpegGetThumbnail(&jpeg, &thumbnail, &length), k_unsupported);
    EXPECT_TRUE(log.has("venc", "TM_VENC_JpegGetThumbnail", "unsupported"));
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_EQ(fake().tokens, 0);
}

TEST_F(venc, the_thumbnail_tests_its_pointers_in_argument_order) {
    std::uint8_t jpeg = 0;
    std::uint8_t thumbnail = 0;
    std::uint32_t length = 0;
    // The 3 is the number of pointers the call takes. The helper picks which of them are null, and
    // unless_null passes the real address for the others. The index given to unless_null must
    // match the argument's position, or the order being tested would be wrong.
    expect_null_tests_in_argument_order({{"TIRM_VENC_JpegGetThumbnail", 3,
                                          [&](const null_set& n) {
                                              return TIRM_VENC_JpegGetThumbnail(
                                                  unless_null(n, 0, &jpeg),
                                                  unless_null(n, 1, &thumbnail),
                                                  unless_null(n, 2, &length));
                                          }}},
                                        k_nil, "venc");
}

}  // namespace
}  // namespace tirm::native_test
