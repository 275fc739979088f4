// The SVC-T configuration of a video encoder channel in configurations whose
// GOP size differs from their count of strings: the channel attribute cases
// carry four strings with a GOP size of 4, where a reader that took the GOP
// size from the count word would still rebuild the right one.

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "native/native.h"
#include "tirm_native/tm_venc.h"

namespace {

// Sends each row's strings on a round trip inside a randomly filled channel attribute: serialized
// to a blob, packed, carried to the card side and rebuilt there, then serialized again from the
// rebuilt structure and carried back to the host side. The same expectation follows each leg, so a
// fault on the way to the card can show twice. The request must be carried first, because the
// answer is made from what the card side decoded.
struct svc_t_case {
    const char* name;
    std::uint32_t gop_size;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& os, const svc_t_case& c) {
    return os << c.name;
}

// A reader that took the count of strings for the GOP size would give 3 instead of 2 in the first
// row and 1 instead of 8 in the second, so the error shows in both directions.
const svc_t_case k_svc_t_cases[] = {
    {"more_lines_than_the_gop",
     2,
     {"Frame1:  P      1      0       0.4624        2        1           -1          1",
      "Frame2:  P      2      0       0.4624        1        1           -2          1",
      "Frame3:  P      3      0       0.4624        2        2           -1 -3       1 0"}},
    {"fewer_lines_than_the_gop",
     8,
     {"Frame1:  P      1      0       0.4624        2        1           -1          1"}},
};

// The strings of a configuration's table, up to its null entry.
std::vector<std::string> lines_of(const TM_VENC_GOP_SVC_T_T& svc) {
    std::vector<std::string> lines;
    // The null entry is the loop's only bound, u32GopSize plays no part; a null table gives an
    // empty list.
    for (std::size_t i = 0; svc.pFrameCfg != nullptr && svc.pFrameCfg[i] != nullptr; ++i) {
        lines.emplace_back(svc.pFrameCfg[i]);
    }
    return lines;
}

class SvcTGopSizeTest
    : public NativeTest<tirm::pkg::host::venc_request, tirm::pkg::device::venc_response,
                        tirm::pkg::device::venc_request, tirm::pkg::host::venc_response>,
      public testing::WithParamInterface<svc_t_case> {
  protected:
    SvcTGopSizeTest() { m_head_type = native_head_type(tirm::pkg::native::VENC); }

    void expect_configuration(const TM_VENC_GOP_SVC_T_T& svc) const {
        EXPECT_EQ(GetParam().gop_size, svc.u32GopSize);
        EXPECT_EQ(GetParam().lines, lines_of(svc));
    }
};

// To the card in the request of SetChnAttr, back in the answer of GetChnAttr.
TEST_P(SvcTGopSizeTest, CrossesBothWays) {
    constexpr auto set_attr = tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr;
    constexpr auto get_attr = tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr;
    // A copy that can be written to, since the table holds plain char pointers; it must neither
    // grow nor go away while the table points into its strings.
    std::vector<std::string> lines = GetParam().lines;
    std::vector<char*> table;
    for (std::string& line : lines) {
        table.push_back(line.data());
    }
    table.push_back(nullptr);
    const auto VeChn0 = random_struct<std::int32_t>(random_engine);
    TM_VENC_CHN_ATTR_T stChnAttr0;
    // The random fill comes first: done later, it would overwrite the mode, the table pointer and
    // the GOP size set below.
    random_struct(random_engine, stChnAttr0);
    stChnAttr0.stGopAttr.enGopMode = TM_VENC_GOPMODE_SVC_T;
    stChnAttr0.stGopAttr.stSvcT.pFrameCfg = table.data();
    stChnAttr0.stGopAttr.stSvcT.u32GopSize = GetParam().gop_size;

    tirm::pkg::array blob;
    ASSERT_EQ(true,
              m_req_encode.serialize_gop_svc_t(stChnAttr0.stGopAttr.stSvcT, blob.data, blob.size));
    EXPECT_EQ(true, m_req_encode.pack(set_attr, VeChn0, &stChnAttr0, blob));
    // The buffer is freed before the package is carried, so nothing after pack may read it.
    std::free(const_cast<std::uint8_t*>(blob.data));
    carry_request();
    std::int32_t VeChn1{};
    TM_VENC_CHN_ATTR_T stChnAttr1{};
    tirm::pkg::array received;
    EXPECT_EQ(true, m_req_decode.unpack(set_attr, &VeChn1, &stChnAttr1, &received));
    // Stays in scope past the second serialize, which reads the rebuilt structure again.
    std::vector<std::uint8_t> card_mem;
    EXPECT_EQ(true, m_req_decode.deserialize_gop_svc_t(received.data, received.size,
                                                       stChnAttr1.stGopAttr.stSvcT, card_mem));
    expect_configuration(stChnAttr1.stGopAttr.stSvcT);

    ASSERT_EQ(true,
              m_ack_encode.serialize_gop_svc_t(stChnAttr1.stGopAttr.stSvcT, blob.data, blob.size));
    EXPECT_EQ(true, m_ack_encode.pack(get_attr, m_req_status, &stChnAttr1, blob));
    std::free(const_cast<std::uint8_t*>(blob.data));
    carry_answer();
    TM_VENC_CHN_ATTR_T stChnAttr2{};
    EXPECT_EQ(true, m_ack_decode.unpack(get_attr, &m_ack_status, &stChnAttr2, &received));
    std::vector<std::uint8_t> host_mem;
    EXPECT_EQ(true, m_ack_decode.deserialize_gop_svc_t(received.data, received.size,
                                                       stChnAttr2.stGopAttr.stSvcT, host_mem));
    expect_configuration(stChnAttr2.stGopAttr.stSvcT);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configuration, SvcTGopSizeTest, testing::ValuesIn(k_svc_t_cases),
                         [](const testing::TestParamInfo<svc_t_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
