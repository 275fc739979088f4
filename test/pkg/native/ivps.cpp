// The IVPS module's packages (native module 3) over the whole package road: one
// test per function, every argument random. A function's whole parameter list
// travels in the request, the structure it fills included; the card-side
// answer carries the status and the outputs it read from the request, so an
// output damaged on either crossing fails its comparison with what the host
// sent. Receiving copies start zeroed, so a failed unpack gives the same
// verdict on every run.

#include <cstdint>

#include "native/native.h"
#include "tirm_native/tm_ivps.h"
#include "tirm_native/tm_video.h"

// Checks that IVPS calls survive the trip from host to card and back, without calling any IVPS
// function. The template arguments are the two sending ends, then the two receiving ends. A test
// packs the arguments, encodes them under the fixture's header, decodes and unpacks them on the
// card side, then sends a status, and for some functions an output, back the same way. Names
// ending in 0 hold what the host sent, 1 what the card side read and 2 what the host got back.
// Each half runs pack, encode, decode, get_api and unpack in that order, since each step works on
// the result of the one before.
class IvpsPkgTest
    : public NativeTest<tirm::pkg::host::ivps_request, tirm::pkg::device::ivps_response,
                        tirm::pkg::device::ivps_request, tirm::pkg::host::ivps_response> {
  protected:
    // The base fixture is shared between modules and cannot know which one is under test, so the
    // module is named here. GoogleTest builds a new fixture object for every test and runs this
    // constructor before SetUp and the test body, so the head type is set by the time either of
    // them runs.
    IvpsPkgTest() { m_head_type = native_head_type(tirm::pkg::native::IVPS); }
};

// The shortest form of the exchange: the function takes no arguments, so the request names the
// function and nothing else, and the answer brings back a status alone. The longer tests add
// arguments and comparisons to these same steps.
TEST_F(IvpsPkgTest, TM_IVPS_Init) {
    // One pointer serves both directions. It refers first to the encoded request and later to the
    // encoded response, and the test never frees what it points to.
    const std::uint8_t* msg = nullptr;
    // Carries the message length from encode to decode, in both directions. The zero is only a
    // starting value, since encode runs before decode reads it.
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_Init));
    // The assignment sits inside the check. GoogleTest evaluates each macro argument exactly once,
    // so msg is set once and the value compared with nullptr is the one later steps use.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // get_api reads the function back out of the decoded message, so it has to follow decode. A
    // request that arrived under another function's number fails here, before its arguments are
    // interpreted.
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_Init, m_req_decode.get_api());
    // unpack is told which function to expect, and its argument list has to mirror that of pack.
    // Here both are empty after the function's name, so the returned true is the whole result.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_Init));
    // The request has to be checked now: a few lines down msg is overwritten with the response,
    // and this pointer to the request is gone.
    check_request(msg);

    // From here the roles turn round, and the card side packs while the host unpacks. m_req_status
    // comes from the fixture and is not set in the test, so it is the expected value for the
    // comparison at the end.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_Init, m_req_status));
    // The response is encoded with the same m_head as the request, so both messages of one
    // exchange share a header object.
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_Init, m_ack_decode.get_api());
    // The status is the first thing unpacked from every answer in these tests, ahead of any
    // output, which matches its place in the pack call on the card side.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_Init, &m_ack_status));
    check_ack(msg);
    // Compares the status the card side packed with the one the host unpacked. It must follow the
    // unpack, which is what writes m_ack_status.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The steps are those of the Init test with another enumerator. Neither request has arguments that
// could differ, so the function's identity is what separates the two exchanges.
TEST_F(IvpsPkgTest, TM_IVPS_Deinit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    // The enumerator appears six times in a test: in pack, get_api and unpack for the request, and
    // the same three for the response. When a test is copied for a new function, all six have to
    // change. One left behind makes the two ends disagree, while six left behind give a test that
    // passes but repeats the old function.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // With no argument values to compare, this check and the unpack result below are what show
    // that the request was understood as this function and not as another one without arguments.
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit));
    check_request(msg);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_Deinit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The first test with arguments. A group and a structure go to the card, and only the status
// returns, so there are copies ending in 0 and 1 but none ending in 2.
TEST_F(IvpsPkgTest, TM_IVPS_CreateGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // Random values need not be valid group numbers or settings. They are packed, carried and
    // compared, and no IVPS function ever acts on them.
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP_ATTR_T tGrpAttr0 = random_struct<TM_IVPS_GRP_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_GRP_ATTR_T tGrpAttr1{};

    // Small values such as the group are passed to pack by value, structures by address. The order
    // given here is the order in which unpack must name its destinations.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, IvpsGrp0,
                                      &tGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, m_req_decode.get_api());
    // unpack takes addresses throughout, the group included, because it has to write into the
    // caller's variables. If the host packed group 5, IvpsGrp1 goes from 0 to 5 here.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, &IvpsGrp1,
                                        &tGrpAttr1));
    check_request(msg);
    // The group supports the equality operator, so EXPECT_EQ compares it directly, and a failure
    // prints both values.
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // A plain C structure has no built-in equality operator, so struct_equal does the comparison
    // and EXPECT_EQ sees only its true or false. A failure therefore says that the structures
    // differ, not which field does.
    EXPECT_EQ(true, struct_equal<TM_IVPS_GRP_ATTR_T>(tGrpAttr0, tGrpAttr1));

    // The card side returns neither the group nor the attributes, as the function has no output to
    // hand back. The status alone is packed.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Sends the same arguments as the CreateGrp test, but the answer also returns the group. That is
// the reason for a third copy of it, while the attributes need only two.
TEST_F(IvpsPkgTest, TM_IVPS_CreateGrpEx) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP_ATTR_T tGrpAttr0 = random_struct<TM_IVPS_GRP_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_GRP_ATTR_T tGrpAttr1{};
    // The host's final copy has its own variable. Unpacking the answer into IvpsGrp0 or IvpsGrp1
    // would overwrite the value it is to be compared with.
    TM_IVPS_GRP IvpsGrp2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx, IvpsGrp0,
                                      &tGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx, &IvpsGrp1,
                                        &tGrpAttr1));
    check_request(msg);
    // This comparison and the last one together locate a failure. If this one passes and the last
    // fails, the group was damaged in the answer; if this one fails as well, the damage was
    // already there in the request.
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_GRP_ATTR_T>(tGrpAttr0, tGrpAttr1));

    // The group is packed from IvpsGrp1, the value that came out of the request, and not from
    // IvpsGrp0. Group 7 thus travels from IvpsGrp0 to IvpsGrp1 to IvpsGrp2. Packing IvpsGrp0 here
    // would leave the final comparison blind to the first crossing. Unlike a structure output, it
    // is passed by value.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx,
                                      m_req_status, IvpsGrp1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx, m_ack_decode.get_api());
    // The destinations follow the packing order, status first and group second. Both are written
    // by this one call, so the two comparisons have to wait for it.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CreateGrpEx,
                                        &m_ack_status, &IvpsGrp2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Compares the two ends of the round trip directly, what the host sent with what it received
    // back.
    EXPECT_EQ(IvpsGrp0, IvpsGrp2);
}

// A request with the group as its only argument, answered by a status alone. The StartGrp,
// StopGrp, DisableBackupFrame and ResetGrp tests have the same shape and differ in the function
// they name.
TEST_F(IvpsPkgTest, TM_IVPS_DestoryGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, IvpsGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, m_req_decode.get_api());
    // A single destination stands for the single packed argument. Because IvpsGrp1 starts at zero,
    // a nonzero group found in it afterwards can only have come from the message.
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, &IvpsGrp1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_DestoryGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Sends a group with its pipeline attributes and expects a status back. It forms a pair with the
// GetPipelineAttr test, whose request has the same argument list and whose answer is longer.
TEST_F(IvpsPkgTest, TM_IVPS_SetPipelineAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_PIPELINE_ATTR_T tPipelineAttr0 = random_struct<TM_IVPS_PIPELINE_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_PIPELINE_ATTR_T tPipelineAttr1{};

    // The attributes are handed over by address and tPipelineAttr0 is left alone afterwards, so it
    // still holds the sent values when the card side's copy is compared with it.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr,
                                      IvpsGrp0, &tPipelineAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr,
                                        &IvpsGrp1, &tPipelineAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // The template argument names the structure type explicitly. It has to match both operands, so
    // a copied test must change it together with the variable declarations.
    EXPECT_EQ(true, struct_equal<TM_IVPS_PIPELINE_ATTR_T>(tPipelineAttr0, tPipelineAttr1));

    // Even though the request held a whole structure, a setter's answer carries none of it. A
    // structure added here would need a matching destination in the host's unpack.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetPipelineAttr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Uses three copies of the pipeline attributes, because the structure crosses twice: once in the
// request and once more in the answer.
TEST_F(IvpsPkgTest, TM_IVPS_GetPipelineAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    // A getter would normally fill this structure, yet it is given random contents before the
    // call. It then carries recognisable data in both directions, and the values that return can
    // be checked against it.
    TM_IVPS_PIPELINE_ATTR_T tPipelineAttr0 = random_struct<TM_IVPS_PIPELINE_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_PIPELINE_ATTR_T tPipelineAttr1{};
    TM_IVPS_PIPELINE_ATTR_T tPipelineAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr,
                                      IvpsGrp0, &tPipelineAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr,
                                        &IvpsGrp1, &tPipelineAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // The group and the structure are both verified before the answer is built, so a fault in the
    // first crossing shows up on its own, even though it would also upset the last comparison.
    EXPECT_EQ(true, struct_equal<TM_IVPS_PIPELINE_ATTR_T>(tPipelineAttr0, tPipelineAttr1));

    // The output is taken from tPipelineAttr1, the copy the request produced. No real getter runs
    // in between, so the structure must come back exactly as it went out.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr,
                                      m_req_status, &tPipelineAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetPipelineAttr,
                                        &m_ack_status, &tPipelineAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // tPipelineAttr0 is compared with tPipelineAttr2 and not tPipelineAttr1 with tPipelineAttr2,
    // so that this one check spans both crossings.
    EXPECT_EQ(true, struct_equal<TM_IVPS_PIPELINE_ATTR_T>(tPipelineAttr0, tPipelineAttr2));
}

// The group is the only thing that varies in this exchange. Its type is the same as in the StopGrp
// test, so a message for one function could be read as the other if the function's number were not
// compared.
TEST_F(IvpsPkgTest, TM_IVPS_StartGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, IvpsGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // StartGrp and StopGrp requests have identical argument lists, which leaves this comparison to
    // tell them apart.
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, &IvpsGrp1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_StartGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The mirror of the StartGrp test. The two are kept separate because each function has its own
// enumerator, and both ends have to handle it for the request and for the answer.
TEST_F(IvpsPkgTest, TM_IVPS_StopGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, IvpsGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, m_req_decode.get_api());
    // Unpacking as StopGrp has to succeed in its own right. A working StartGrp proves nothing
    // about this enumerator, which is passed to pack and unpack separately.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, &IvpsGrp1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_StopGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The first request with two small values side by side, the group and the channel. What matters
// here beyond their contents is their order.
TEST_F(IvpsPkgTest, TM_IVPS_EnableChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};

    // The group is packed first and the channel second. With group 5 and channel 2, a receiving
    // end that read them the other way round would yield 2 and 5, and both comparisons below would
    // fail.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, IvpsGrp0,
                                      IvpsChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, m_req_decode.get_api());
    // The addresses stand in the same order as the values in pack. Exchanging them in this call
    // alone would make the test fail although the message was right.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, &IvpsGrp1,
                                        &IvpsChn1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // The channel gets its own check because a correct group does not prove that whatever follows
    // it in the message was read from the right place.
    EXPECT_EQ(IvpsChn0, IvpsChn1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Mixes the three kinds of argument in one request: a small value, a structure and a plain integer
// after it. Only the status comes back, since the frame is an input here.
TEST_F(IvpsPkgTest, TM_IVPS_SendFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    // The frame structure holds random values and describes no real picture. The test passes it
    // along as data and never follows anything inside it.
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    // random_struct serves plain integers as well as structures, so the timeout is drawn in the
    // same way as every other argument.
    std::int32_t nMilliSec0 = random_struct<std::int32_t>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_VIDEO_FRAME_T tFrame1{};
    std::int32_t nMilliSec1{};

    // The timeout is packed behind the frame. It is read correctly only if both ends agree on how
    // much of the message the structure takes up, so this order also tests where the structure
    // ends.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, IvpsGrp0,
                                      &tFrame0, nMilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, &IvpsGrp1,
                                        &tFrame1, &nMilliSec1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));
    // The comparison covers all 32 bits. If a value of 70000 kept only its lower 16 bits on the
    // way, it would arrive as 4464, that is 70000 minus 65536, and fail here.
    EXPECT_EQ(nMilliSec0, nMilliSec1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SendFrame, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The longest exchange for a frame: four arguments travel out, and the status and the frame travel
// back. The group, the channel and the timeout are inputs, so they have two copies each, while the
// frame has three.
TEST_F(IvpsPkgTest, TM_IVPS_GetChnFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    std::int32_t nMilliSec0 = random_struct<std::int32_t>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_VIDEO_FRAME_T tFrame1{};
    std::int32_t nMilliSec1{};
    // The frame that returns to the host. It stays zeroed until the answer is unpacked, so nothing
    // from the request phase can make the final comparison pass.
    TM_VIDEO_FRAME_T tFrame2{};

    // The order is group, channel, frame, timeout. The frame is sent although the function's
    // purpose is to produce one, which gives the card side contents to send back.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame, IvpsGrp0,
                                      IvpsChn0, &tFrame0, nMilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame, m_req_decode.get_api());
    // All four destinations are filled in one call and checked one by one afterwards. Several
    // failures at once suggest a misplaced read, a single one points to that argument.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame, &IvpsGrp1,
                                        &IvpsChn1, &tFrame1, &nMilliSec1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));
    EXPECT_EQ(nMilliSec0, nMilliSec1);

    // Only the frame follows the status. The group, channel and timeout are not repeated, as the
    // host already holds them and the function does not change them.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame,
                                      m_req_status, &tFrame1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFrame,
                                        &m_ack_status, &tFrame2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Passes only if the frame came through both crossings unchanged. The earlier comparison with
    // tFrame1 tells which of them to look at when it does not.
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame2));
}

// The counterpart of the GetChnFrame test. The frame is now an input that is handed back, so its
// third copy is absent, and there is no timeout in the request.
TEST_F(IvpsPkgTest, TM_IVPS_ReleaseChnFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_VIDEO_FRAME_T tFrame1{};

    // One argument fewer than in GetChnFrame: the list ends with the frame. Reusing that test's
    // unpack call would ask for a fourth value which was never packed.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame,
                                      IvpsGrp0, IvpsChn0, &tFrame0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame,
                                        &IvpsGrp1, &IvpsChn1, &tFrame1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));

    // The frame stops at the card side. The host needs to learn only whether the release
    // succeeded, which the status tells it.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseChnFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Has the same argument list as SendFrame but a longer answer, because here the frame is an output
// and has to be returned.
TEST_F(IvpsPkgTest, TM_IVPS_GetGrpFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    std::int32_t nMilliSec0 = random_struct<std::int32_t>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_VIDEO_FRAME_T tFrame1{};
    std::int32_t nMilliSec1{};
    TM_VIDEO_FRAME_T tFrame2{};

    // Without a channel in the list, the frame follows the group directly. This is what separates
    // the request from that of GetChnFrame.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame, IvpsGrp0,
                                      &tFrame0, nMilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame, m_req_decode.get_api());
    // The frame's destination has to come second and the timeout's third. The timeout is then read
    // from behind the structure, as it was packed.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame, &IvpsGrp1,
                                        &tFrame1, &nMilliSec1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));
    EXPECT_EQ(nMilliSec0, nMilliSec1);

    // Sending back tFrame1 makes the card side behave like a getter that leaves the structure as
    // it found it. The expected result is therefore known without any real frame.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame,
                                      m_req_status, &tFrame1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame, m_ack_decode.get_api());
    // The host names the status first and the frame second. Leaving out the frame's destination
    // would describe a different answer from the one that was packed.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpFrame,
                                        &m_ack_status, &tFrame2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame2));
}

// Group and frame go out and a status returns. It is the ReleaseChnFrame exchange without the
// channel, just as GetGrpFrame is GetChnFrame without it.
TEST_F(IvpsPkgTest, TM_IVPS_ReleaseGrpFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_VIDEO_FRAME_T tFrame1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame,
                                      IvpsGrp0, &tFrame0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame,
                                        &IvpsGrp1, &tFrame1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // This is the last look at the frame in this test, since the answer does not contain it.
    // Damage in the request would otherwise go unnoticed.
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseGrpFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// In spite of being a getter, it has no output argument. The request holds a group and a channel,
// and whatever the function reports can reach the host only through the status.
TEST_F(IvpsPkgTest, TM_IVPS_GetChnFd) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, IvpsGrp0, IvpsChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, &IvpsGrp1,
                                        &IvpsChn1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);

    // Nothing follows the status, so the exchange has the shape of the EnableChn test and not that
    // of the getters which fill a structure.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnFd, &m_ack_status));
    check_ack(msg);
    // For this function the status is the only value returned, so this comparison covers the
    // complete answer.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// A getter for a frame with neither channel nor timeout in its request. The frame is the last
// argument on the way out and the only output on the way back.
TEST_F(IvpsPkgTest, TM_IVPS_GetDebugFifoFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_VIDEO_FRAME_T tFrame1{};
    TM_VIDEO_FRAME_T tFrame2{};

    // Ending the list with the frame means that no later argument would reveal a wrong structure
    // length. The structure comparison below has to catch any damage to it.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame,
                                      IvpsGrp0, &tFrame0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame,
                                        &IvpsGrp1, &tFrame1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));

    // As with the other frame getters, the answer is built from the received copy, so that damage
    // from the request is carried on and still visible to the host.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame,
                                      m_req_status, &tFrame1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetDebugFifoFrame,
                                        &m_ack_status, &tFrame2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Compares against the frame the host originally sent, which no call in between has been given
    // as a destination.
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame2));
}

// Sends the same two arguments as GetDebugFifoFrame and expects the status alone. Whether the
// frame returns is the difference between the two exchanges.
TEST_F(IvpsPkgTest, TM_IVPS_ReleaseDebugFifoFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_VIDEO_FRAME_T tFrame0 = random_struct<TM_VIDEO_FRAME_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_VIDEO_FRAME_T tFrame1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame,
                                      IvpsGrp0, &tFrame0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // The request's arguments have the same types as those of GetDebugFifoFrame and
    // ReleaseGrpFrame. The values could not show a mix-up between the three, but the function's
    // number does.
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame,
                                        &IvpsGrp1, &tFrame1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_T>(tFrame0, tFrame1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame, m_ack_decode.get_api());
    // One destination only. Adding a frame here would ask the host to read something the card side
    // did not pack.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ReleaseDebugFifoFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Has no arguments, like Init and Deinit, so its result rests on the function's number, the
// fixture's message checks and the status.
TEST_F(IvpsPkgTest, TM_IVPS_CloseAllFd) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd));
    check_request(msg);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_CloseAllFd, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Introduces the filter as an argument between the group and the structure. Two small values now
// precede the structure, and each is checked separately.
TEST_F(IvpsPkgTest, TM_IVPS_SetGrpLDCAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_LDC_ATTR_T tLDCAttr0 = random_struct<TM_IVPS_LDC_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_LDC_ATTR_T tLDCAttr1{};

    // The order is group, filter, attributes. In the matching channel function the channel is
    // inserted between the group and the filter, so the two argument lists are not
    // interchangeable.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr, IvpsGrp0,
                                      IvpsFilter0, &tLDCAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr,
                                        &IvpsGrp1, &IvpsFilter1, &tLDCAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // The filter is compared directly, like the group. If group 4 and filter 1 were exchanged on
    // the way, both this check and the one above would fail, which points to order and not to a
    // damaged value.
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr1));

    // The card side answers with the status alone, although it received the full LDC structure.
    // Returning the structure is left to the getter test that follows.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpLDCAttr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Repeats the setter's request and then returns the structure. The filter is needed on the way out
// only, so it has no third copy.
TEST_F(IvpsPkgTest, TM_IVPS_GetGrpLDCAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_LDC_ATTR_T tLDCAttr0 = random_struct<TM_IVPS_LDC_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_LDC_ATTR_T tLDCAttr1{};
    // Receives the structure from the answer. Reusing tLDCAttr1 would hide a failed unpack,
    // because that variable already holds the right values from the request.
    TM_IVPS_LDC_ATTR_T tLDCAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr, IvpsGrp0,
                                      IvpsFilter0, &tLDCAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr,
                                        &IvpsGrp1, &IvpsFilter1, &tLDCAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr1));

    // The status and the structure are packed, while the group and the filter stay behind. This
    // matches the destinations the host gives below.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr,
                                      m_req_status, &tLDCAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpLDCAttr,
                                        &m_ack_status, &tLDCAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr2));
}

// Three small values, group, channel and filter, come before the structure. This makes it one of
// the requests where the order of the arguments is easiest to get wrong.
TEST_F(IvpsPkgTest, TM_IVPS_SetChnLDCAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_LDC_ATTR_T tLDCAttr0 = random_struct<TM_IVPS_LDC_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_LDC_ATTR_T tLDCAttr1{};

    // With group 3, channel 1 and filter 2, the card side must read 3, 1 and 2. Reading channel
    // and filter in reverse would give 3, 2 and 1: the group would still be right, and only the
    // two checks after it would fail.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr, IvpsGrp0,
                                      IvpsChn0, IvpsFilter0, &tLDCAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr, m_req_decode.get_api());
    // Each destination is a variable of its own type, so the list can be compared with the
    // declarations above when an argument is added or moved.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr,
                                        &IvpsGrp1, &IvpsChn1, &IvpsFilter1, &tLDCAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnLDCAttr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Joins the longest LDC request with an answer that carries the structure. It is the setter test
// above plus a third copy and a final comparison.
TEST_F(IvpsPkgTest, TM_IVPS_GetChnLDCAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_LDC_ATTR_T tLDCAttr0 = random_struct<TM_IVPS_LDC_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_LDC_ATTR_T tLDCAttr1{};
    TM_IVPS_LDC_ATTR_T tLDCAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr, IvpsGrp0,
                                      IvpsChn0, IvpsFilter0, &tLDCAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr,
                                        &IvpsGrp1, &IvpsChn1, &IvpsFilter1, &tLDCAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    // Shows that the structure was found in its right place behind three small values. Only then
    // does it say something useful to send the copy back to the host.
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr1));

    // None of the three small values is part of the answer, so the structure comes directly after
    // the status, as it does in the group version.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr,
                                      m_req_status, &tLDCAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnLDCAttr,
                                        &m_ack_status, &tLDCAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The structure has now been packed twice and unpacked twice, and its contents must still
    // equal those the host started with.
    EXPECT_EQ(true, struct_equal<TM_IVPS_LDC_ATTR_T>(tLDCAttr0, tLDCAttr2));
}

// A group and its pool attributes go out and a status comes back. The exchange has the form of
// CreateGrp with another structure type.
TEST_F(IvpsPkgTest, TM_IVPS_SetGrpPoolAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_POOL_ATTR_T tPoolAttr0 = random_struct<TM_IVPS_POOL_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_POOL_ATTR_T tPoolAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr, IvpsGrp0,
                                      &tPoolAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr, m_req_decode.get_api());
    // The pool attributes have their own type here, so this call exercises an unpack for that
    // structure which the earlier tests do not reach.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr,
                                        &IvpsGrp1, &tPoolAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_POOL_ATTR_T>(tPoolAttr0, tPoolAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpPoolAttr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Adds a channel to the SetGrpPoolAttr request. The same structure type is used, so the two tests
// differ in what stands in front of it.
TEST_F(IvpsPkgTest, TM_IVPS_SetChnPoolAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_POOL_ATTR_T tPoolAttr0 = random_struct<TM_IVPS_POOL_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_POOL_ATTR_T tPoolAttr1{};

    // The channel goes between the group and the structure. A receiving end that still used the
    // group version's list would look for the structure where the channel is.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr, IvpsGrp0,
                                      IvpsChn0, &tPoolAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr,
                                        &IvpsGrp1, &IvpsChn1, &tPoolAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_POOL_ATTR_T>(tPoolAttr0, tPoolAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnPoolAttr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Sends the frame rate settings for a group. The structure is an input, so it is checked on the
// card side and not returned.
TEST_F(IvpsPkgTest, TM_IVPS_SetGrpUserFRC) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_USER_FRAME_RATE_CTRL_T tFrameRateAttr0 =
        random_struct<TM_IVPS_USER_FRAME_RATE_CTRL_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_USER_FRAME_RATE_CTRL_T tFrameRateAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC, IvpsGrp0,
                                      &tFrameRateAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC,
                                        &IvpsGrp1, &tFrameRateAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // This is the test's one check of the frame rate contents. A success status in the answer
    // would say nothing about them, because the status comes from the fixture and not from the
    // structure.
    EXPECT_EQ(true, struct_equal<TM_IVPS_USER_FRAME_RATE_CTRL_T>(tFrameRateAttr0, tFrameRateAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpUserFRC,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The channel version of the test above: the same structure, with the channel packed ahead of it.
TEST_F(IvpsPkgTest, TM_IVPS_SetChnUserFRC) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_USER_FRAME_RATE_CTRL_T tFrameRateAttr0 =
        random_struct<TM_IVPS_USER_FRAME_RATE_CTRL_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_USER_FRAME_RATE_CTRL_T tFrameRateAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC, IvpsGrp0,
                                      IvpsChn0, &tFrameRateAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC,
                                        &IvpsGrp1, &IvpsChn1, &tFrameRateAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // Checked before the structure because it precedes it in the message. When both fail, the
    // first failure printed is the one closest to where the reading went wrong.
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_USER_FRAME_RATE_CTRL_T>(tFrameRateAttr0, tFrameRateAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnUserFRC,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The crop information is an input, so two copies of it suffice. The GetGrpCrop test sends the
// same request and adds the way back.
TEST_F(IvpsPkgTest, TM_IVPS_SetGrpCrop) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CROP_INFO_T tCropInfo0 = random_struct<TM_IVPS_CROP_INFO_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CROP_INFO_T tCropInfo1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, IvpsGrp0,
                                      &tCropInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, &IvpsGrp1,
                                        &tCropInfo1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    // EXPECT_EQ does not end the test on failure, so the response half still runs after a mismatch
    // here, and one run reports the state of both crossings.
    EXPECT_EQ(true, struct_equal<TM_IVPS_CROP_INFO_T>(tCropInfo0, tCropInfo1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetGrpCrop, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Follows the crop information out and back. The random structure stands in for the contents a
// real call would write.
TEST_F(IvpsPkgTest, TM_IVPS_GetGrpCrop) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CROP_INFO_T tCropInfo0 = random_struct<TM_IVPS_CROP_INFO_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CROP_INFO_T tCropInfo1{};
    TM_IVPS_CROP_INFO_T tCropInfo2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop, IvpsGrp0,
                                      &tCropInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop, &IvpsGrp1,
                                        &tCropInfo1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_CROP_INFO_T>(tCropInfo0, tCropInfo1));

    // The card side's received crop information goes behind the status. Had the request turned a
    // field of 640 into 0, the answer would faithfully return 0 and the final comparison would
    // fail along with the earlier one.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop, m_req_status,
                                      &tCropInfo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetGrpCrop,
                                        &m_ack_status, &tCropInfo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_IVPS_CROP_INFO_T>(tCropInfo0, tCropInfo2));
}

// Uses the argument order of the channel LDC setter, group, channel, filter and then a structure,
// but with the channel attributes as the structure.
TEST_F(IvpsPkgTest, TM_IVPS_SetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_CHN_ATTR_T tChnAttr0 = random_struct<TM_IVPS_CHN_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_CHN_ATTR_T tChnAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, IvpsGrp0,
                                      IvpsChn0, IvpsFilter0, &tChnAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, m_req_decode.get_api());
    // All four destinations start zeroed and are written here. A shortened list would not describe
    // the message the host packed, even if the missing value were of no interest to the test.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, &IvpsGrp1,
                                        &IvpsChn1, &IvpsFilter1, &tChnAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_CHN_ATTR_T>(tChnAttr0, tChnAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_SetChnAttr, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The setter's four arguments go out, and the channel attributes alone come back with the status.
TEST_F(IvpsPkgTest, TM_IVPS_GetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_CHN IvpsChn0 = random_struct<TM_IVPS_CHN>(random_engine);
    TM_IVPS_FILTER IvpsFilter0 = random_struct<TM_IVPS_FILTER>(random_engine);
    TM_IVPS_CHN_ATTR_T tChnAttr0 = random_struct<TM_IVPS_CHN_ATTR_T>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    TM_IVPS_CHN IvpsChn1{};
    TM_IVPS_FILTER IvpsFilter1{};
    TM_IVPS_CHN_ATTR_T tChnAttr1{};
    // Filled by the host's unpack at the very end. Keeping it apart from the other two copies
    // leaves the sent and the received values available for comparison throughout the test.
    TM_IVPS_CHN_ATTR_T tChnAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr, IvpsGrp0,
                                      IvpsChn0, IvpsFilter0, &tChnAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr, &IvpsGrp1,
                                        &IvpsChn1, &IvpsFilter1, &tChnAttr1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(IvpsChn0, IvpsChn1);
    EXPECT_EQ(IvpsFilter0, IvpsFilter1);
    EXPECT_EQ(true, struct_equal<TM_IVPS_CHN_ATTR_T>(tChnAttr0, tChnAttr1));

    // Returns tChnAttr1 by address, as structures are also passed in requests. The group, channel
    // and filter are checked above and then no longer needed.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr, m_req_status,
                                      &tChnAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetChnAttr,
                                        &m_ack_status, &tChnAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_IVPS_CHN_ATTR_T>(tChnAttr0, tChnAttr2));
}

// Both arguments are small values, a group and a plain integer, so no structure comparison is
// needed and EXPECT_EQ shows the actual numbers on failure.
TEST_F(IvpsPkgTest, TM_IVPS_EnableBackupFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    std::int32_t nFifoDepth0 = random_struct<std::int32_t>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};
    std::int32_t nFifoDepth1{};

    // The depth follows the group. With group 3 and depth 8, the card side must find 3 and 8. If
    // it used a wrong width for the group, the depth would be read from the wrong position.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame,
                                      IvpsGrp0, nFifoDepth0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame,
                                        &IvpsGrp1, &nFifoDepth1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);
    EXPECT_EQ(nFifoDepth0, nFifoDepth1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_EnableBackupFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Takes the group without a depth, so it is shorter by one argument than the test that enables the
// backup frame.
TEST_F(IvpsPkgTest, TM_IVPS_DisableBackupFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame, IvpsGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame, m_req_decode.get_api());
    // Only the group is unpacked. Carrying the depth over from the enabling test would ask for a
    // value this request does not hold.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame,
                                        &IvpsGrp1));
    check_request(msg);
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_DisableBackupFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Another exchange of a group for a status. As its messages carry the same kinds of value as
// StartGrp and StopGrp, the function's number is again what marks it out.
TEST_F(IvpsPkgTest, TM_IVPS_ResetGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_GRP IvpsGrp0 = random_struct<TM_IVPS_GRP>(random_engine);
    TM_IVPS_GRP IvpsGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, IvpsGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, &IvpsGrp1));
    check_request(msg);
    // Confirms the target group before the answer is made. The answer does not repeat the group,
    // so a wrong one could not be noticed on the host side.
    EXPECT_EQ(IvpsGrp0, IvpsGrp1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_ResetGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The one test whose request has a structure but no group in front of it. The structure is thus
// the first argument, and its reading does not depend on any earlier one.
TEST_F(IvpsPkgTest, TM_IVPS_GetEngineDutyCycle) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVPS_DUTY_CYCLE_ATTR_T tDutyCycl0 = random_struct<TM_IVPS_DUTY_CYCLE_ATTR_T>(random_engine);
    TM_IVPS_DUTY_CYCLE_ATTR_T tDutyCycl1{};
    TM_IVPS_DUTY_CYCLE_ATTR_T tDutyCycl2{};

    // The structure's address directly follows the function's enumerator, so the unpack on the
    // card side likewise starts with the structure's destination.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle,
                                      &tDutyCycl0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle,
                                        &tDutyCycl1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_IVPS_DUTY_CYCLE_ATTR_T>(tDutyCycl0, tDutyCycl1));

    // The structure comes first in the request but second in the answer, where the status precedes
    // it. The two argument lists must therefore not be copied from one direction to the other.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle,
                                      m_req_status, &tDutyCycl1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVPS_API::TM_IVPS_GetEngineDutyCycle,
                                        &m_ack_status, &tDutyCycl2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Closes the round trip by comparing the host's original duty cycle structure with the one
    // returned, so damage on either crossing ends in a failure here.
    EXPECT_EQ(true, struct_equal<TM_IVPS_DUTY_CYCLE_ATTR_T>(tDutyCycl0, tDutyCycl2));
}
