// The video decoder module's packages (native module 1) over the whole package
// road: one test per function, every argument random but the display mode. A
// function's whole parameter list travels in the request, the structure it
// fills included; the card-side answer carries the status and the outputs it
// read from the request, so an output damaged on either crossing fails its
// comparison with what the host sent. Bit streams and JPEG pictures travel as
// byte arrays of random bytes, checked by length and content on the card side.
// Receiving copies start zeroed, so a failed unpack gives the same verdict on
// every run.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "native/native.h"
#include "tirm_native/tm_vdec.h"
#include "tirm_native/tm_video.h"

// Carries each call of the video decoder module through both crossings and compares what comes out
// with what went in. A test packs a call's arguments on the host side, encodes them into one
// message, decodes and unpacks that on the card side, then sends a response back the same way. The
// four template arguments pair up across the link: the host request is read by the device request,
// the device response by the host response. The encoders, decoders, head, statuses and random
// engine come from the fixture, and the steps must keep their order because each one reads what
// the step before it produced.
class VdecPkgTest
    : public NativeTest<tirm::pkg::host::vdec_request, tirm::pkg::device::vdec_response,
                        tirm::pkg::device::vdec_request, tirm::pkg::host::vdec_response> {
  protected:
    // The head type is derived from the VDEC module id in the constructor, so it is in place
    // before a test body builds its first message. GoogleTest constructs a new fixture object for
    // each TEST_F, so this runs once per test and nothing packed in one test is left over for the
    // next.
    VdecPkgTest() { m_head_type = native_head_type(tirm::pkg::native::VDEC); }
};

namespace {

// The bit stream of SendStream and the picture of JpegDecodeOneFrame.
constexpr std::uint64_t NALU_SIZE = 0x100000;
// 0x80000 is 524288 bytes, half of the 0x100000 (1048576) used for the bit stream. Both constants
// are 64-bit but are cast to 32 bits when the array descriptor is built, so a larger value must
// still fit in a std::uint32_t or the length sent would be cut.
constexpr std::uint64_t JPEG_SIZE = 0x80000;

// size random bytes on the heap, drawn first to last; freed with their owner
// however the test ends.
std::unique_ptr<std::uint8_t[]> random_buffer(std::mt19937& engine, std::uint64_t size) {
    // make_unique for an array type zeroes the elements first, so each byte has a defined value
    // even before the random fill. The engine is taken by reference and advances with the fill, so
    // moving a call to this function changes the values drawn after it for a given seed.
    auto buffer = std::make_unique<std::uint8_t[]>(size);
    random_bytes(engine, buffer.get(), size);
    // Returning the local moves the unique_ptr out. The caller has to keep that owner alive as
    // long as it uses the raw pointer taken from get(), which is why the tests hold the owner in a
    // named variable next to the raw pointer.
    return buffer;
}

}  // namespace

// The smallest test with a payload, and the pattern the others follow. The suffix tells the copies
// apart throughout: 0 is what the host sends, 1 is what the card side unpacks, and 2, where there
// is one, is what the host reads back from the response. Here the response carries a status alone,
// so there is no mod2.
TEST_F(VdecPkgTest, TM_VDEC_Init) {
    const std::uint8_t* msg = nullptr;
    // Handed to encode as 0 and then to decode as the length of the message, so the same variable
    // serves both crossings. It has to be passed on together with the msg of the same encode call,
    // because the response may have another length than the request.
    std::uint32_t msg_len = 0;
    TM_VDEC_MOD_ATTR_T mod0 = random_struct<TM_VDEC_MOD_ATTR_T>(random_engine);
    TM_VDEC_MOD_ATTR_T mod1{};

    // The structure goes in by address while scalars in other tests go in by value. The unpack
    // side takes the address of each target in either case. The checks are EXPECT and not ASSERT,
    // so a failed step is recorded and the later steps still run and report.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_Init, &mod0));
    // The assignment sits inside the macro on purpose of one check: GoogleTest evaluates the
    // argument once, so msg is set and tested against null in the same statement. Removing the
    // check as redundant would also remove the assignment, and decode would be given the null that
    // msg starts with.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // The api id is read back from the decoded message before unpacking, so a message that arrives
    // under another function's id is reported here by itself, apart from errors in the arguments.
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_Init, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_Init, &mod1));
    // Has to stay ahead of the response half: msg is reused there, and after the next encode it no
    // longer points to the request that this check is about.
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_VDEC_MOD_ATTR_T>(mod0, mod1));

    // Start of the return crossing. The same api id goes in front, followed by the status, which
    // travels by value from m_req_status and is unpacked into the separate m_ack_status, so the
    // last comparison has two variables to tell apart.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_Init, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_Init, &m_ack_status));
    check_ack(msg);
    // The status is the one value that each response in these tests carries, and it is compared
    // after the response message itself has been checked.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// A call with no arguments, so the request is made of the api id alone and there is no pair of
// copies to compare. The request half rests on the return values, on get_api and on check_request.
TEST_F(VdecPkgTest, TM_VDEC_Deinit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit, m_req_decode.get_api());
    // With no targets to fill, the result of unpack is the only sign that the card side accepts an
    // empty parameter list for this id.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit));
    check_request(msg);

    // Even a call without arguments gets a full response, since the host still has to learn its
    // status.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_Deinit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Combines a scalar and a structure: the group number goes by value, the attributes by address.
// The structure is input only for this call, so the response returns no copy of it and a single
// receiving structure is enough.
TEST_F(VdecPkgTest, TM_VDEC_CreateGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // The helper for structures also draws plain integers. No decoder function is called here, so
    // the number need not name an existing group or lie in a valid range; it only has to arrive
    // unchanged.
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_ATTR_T stGrpAttr0 = random_struct<TM_VDEC_GRP_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_ATTR_T stGrpAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, VdGrp0,
                                      &stGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, m_req_decode.get_api());
    // The targets must be listed in the order in which pack was given the values, the number first
    // and then the structure, with the types matching one by one.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, &VdGrp1,
                                        &stGrpAttr1));
    check_request(msg);
    // Scalars are compared directly, structures through struct_equal, because a plain C structure
    // has no equality operator of its own. Comparing the number separately also shows which of the
    // two arguments was damaged.
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_ATTR_T>(stGrpAttr0, stGrpAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Takes the same request arguments as TM_VDEC_CreateGrp, but its response also returns the group
// number. That is why this test has a third copy, VdGrp2, which the shorter test does without.
TEST_F(VdecPkgTest, TM_VDEC_CreateGrpEx) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_ATTR_T stGrpAttr0 = random_struct<TM_VDEC_GRP_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_ATTR_T stGrpAttr1{};
    // Filled from the response alone. It is kept apart from VdGrp1 so that the final check cannot
    // be satisfied by the value the request already delivered.
    std::int32_t VdGrp2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx, VdGrp0,
                                      &stGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx, &VdGrp1,
                                        &stGrpAttr1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_ATTR_T>(stGrpAttr0, stGrpAttr1));

    // The number packed here is VdGrp1, the copy the card side unpacked, and not the host's
    // VdGrp0. Packing VdGrp0 would let the response look right even if the request had lost the
    // value.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx,
                                      m_req_status, VdGrp1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_CreateGrpEx,
                                        &m_ack_status, &VdGrp2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Spans the full trip. If VdGrp0 were 5 and the request delivered 5, a response that turned it
    // into 6 would fail here while the earlier comparison with VdGrp1 passed, which places the
    // damage on the way back.
    EXPECT_EQ(VdGrp0, VdGrp2);
}

// One scalar out and a status back. This is the shape shared by the calls that name a group and
// nothing else, such as the stop, reset and user picture switch tests further down.
TEST_F(VdecPkgTest, TM_VDEC_DestroyGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, VdGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, m_req_decode.get_api());
    // VdGrp1 starts at zero and is passed by address, so the value compared below can only have
    // come from this unpack or be the zero it started with.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, &VdGrp1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DestroyGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// First of the getters. The structure is an output of the call, yet it is filled with random data
// and sent in the request, which gives the card side known contents to return without a decoder to
// produce them.
TEST_F(VdecPkgTest, TM_VDEC_GetGrpAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_ATTR_T stGrpAttr0 = random_struct<TM_VDEC_GRP_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_ATTR_T stGrpAttr1{};
    // A getter needs this third copy: stGrpAttr1 is already full when the response is built, so
    // unpacking into it again would hide a response that wrote nothing.
    TM_VDEC_GRP_ATTR_T stGrpAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr, VdGrp0,
                                      &stGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr, &VdGrp1,
                                        &stGrpAttr1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_ATTR_T>(stGrpAttr0, stGrpAttr1));

    // The status comes first and the output after it, and the host has to unpack them in that
    // order. The group number is not repeated in the response because the call does not change it.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr, m_req_status,
                                      &stGrpAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpAttr,
                                        &m_ack_status, &stGrpAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Compares the first and the last copy directly. Since stGrpAttr1 was checked against
    // stGrpAttr0 before, a failure only here belongs to the response half.
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_ATTR_T>(stGrpAttr0, stGrpAttr2));
}

// The request has the same argument list as TM_VDEC_GetGrpAttr, and only the response differs: a
// setter returns its status and no structure. The api id is therefore what separates the two
// requests for the side that reads them.
TEST_F(VdecPkgTest, TM_VDEC_SetGrpAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_ATTR_T stGrpAttr0 = random_struct<TM_VDEC_GRP_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_ATTR_T stGrpAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, VdGrp0,
                                      &stGrpAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, &VdGrp1,
                                        &stGrpAttr1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // The only place where the attributes are verified, as they do not come back. A setter test
    // that lost this line would still pass with a structure damaged on the way to the card.
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_ATTR_T>(stGrpAttr0, stGrpAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpAttr, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Follows the setter shape with a different structure type, the receive parameters. The type has
// to be the same in the random draw, in pack, in the receiving copy and in the comparison, because
// this api id has its own parameter list.
TEST_F(VdecPkgTest, TM_VDEC_StartRecvStream) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_RECV_PIC_PARAM_T stRecvParam0 = random_struct<TM_VDEC_RECV_PIC_PARAM_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_RECV_PIC_PARAM_T stRecvParam1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream, VdGrp0,
                                      &stRecvParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream, m_req_decode.get_api());
    // Unpacks both arguments in one call. A failure here leaves the zeroed copies to be compared
    // below, so one cause can show up as several failed expectations in the output.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream,
                                        &VdGrp1, &stRecvParam1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_RECV_PIC_PARAM_T>(stRecvParam0, stRecvParam1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_StartRecvStream,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Counterpart of the start call, but without its parameter structure: the group number is the
// whole request. The two tests do not depend on each other and can run in either order or alone.
TEST_F(VdecPkgTest, TM_VDEC_StopRecvStream) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream, VdGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream, &VdGrp1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);

    // Status only. There is nothing else to return, so the response arguments match those of
    // TM_VDEC_StartRecvStream although the two requests differ.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_StopRecvStream,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// A getter for the group's status structure, which is not to be confused with the call status held
// in m_req_status and m_ack_status. The response carries both, the call status first.
TEST_F(VdecPkgTest, TM_VDEC_QueryStatus) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_STATUS_T stGrpStatus0 = random_struct<TM_VDEC_GRP_STATUS_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_STATUS_T stGrpStatus1{};
    TM_VDEC_GRP_STATUS_T stGrpStatus2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus, VdGrp0,
                                      &stGrpStatus0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus, &VdGrp1,
                                        &stGrpStatus1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_STATUS_T>(stGrpStatus0, stGrpStatus1));

    // Returns the unpacked stGrpStatus1, so the contents make two crossings before the host
    // compares them.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus,
                                      m_req_status, &stGrpStatus1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_QueryStatus,
                                        &m_ack_status, &stGrpStatus2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // A pass here needs the structure to survive the request and the response. The comparison
    // after the request tells which of the two crossings failed.
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_STATUS_T>(stGrpStatus0, stGrpStatus2));
}

// Same exchange as TM_VDEC_DestroyGrp under another api id. With equal argument lists the payload
// cannot tell the two calls apart, so the get_api checks on both sides carry most of the weight in
// this test.
TEST_F(VdecPkgTest, TM_VDEC_ResetGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, VdGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, &VdGrp1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    // Checked for the response as well as for the request, since the id is packed anew on the card
    // side and a correct request says nothing about it.
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ResetGrp, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Getter for the group parameters, a structure type of its own beside the group attributes. The
// naming is close, so take care when copying a test: the parameter type and the api id must be
// changed together.
TEST_F(VdecPkgTest, TM_VDEC_GetGrpParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_PARAM_T stGrpParam0 = random_struct<TM_VDEC_GRP_PARAM_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_PARAM_T stGrpParam1{};
    TM_VDEC_GRP_PARAM_T stGrpParam2{};

    // stGrpParam0 is sent although the call would overwrite it, because a getter's output
    // structure is part of its parameter list here and the card-side unpack expects it after the
    // group number.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam, VdGrp0,
                                      &stGrpParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam, &VdGrp1,
                                        &stGrpParam1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_PARAM_T>(stGrpParam0, stGrpParam1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam,
                                      m_req_status, &stGrpParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetGrpParam,
                                        &m_ack_status, &stGrpParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The third copy against the first, as in the other getters. It must stay after the response
    // unpack, before which stGrpParam2 is still zeroed.
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_PARAM_T>(stGrpParam0, stGrpParam2));
}

// Sends the group parameters one way. The two arguments are checked once, right after the request,
// and the response half then deals with the status alone.
TEST_F(VdecPkgTest, TM_VDEC_SetGrpParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_PARAM_T stGrpParam0 = random_struct<TM_VDEC_GRP_PARAM_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_GRP_PARAM_T stGrpParam1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, VdGrp0,
                                      &stGrpParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, &VdGrp1,
                                        &stGrpParam1));
    // Placed between unpacking and the comparisons, while msg still refers to the request.
    // Anything added that needs the request message belongs before the response is encoded.
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_PARAM_T>(stGrpParam0, stGrpParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetGrpParam, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Differs from the group calls in that no group number is sent: the request opens with the set
// structure and ends with a scalar. The structure is both sent and returned, while s32MilliSec is
// input only and has no third copy.
TEST_F(VdecPkgTest, TM_VDEC_SelectGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_VDEC_GRP_SET_INFO_T stGrpSet0 = random_struct<TM_VDEC_GRP_SET_INFO_T>(random_engine);
    std::int32_t s32MilliSec0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_GRP_SET_INFO_T stGrpSet1{};
    std::int32_t s32MilliSec1{};
    TM_VDEC_GRP_SET_INFO_T stGrpSet2{};

    // Structure first, then the scalar. The argument order is the reverse of that in the group
    // calls, and the unpack below has to mirror it.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp, &stGrpSet0,
                                      s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp, &stGrpSet1,
                                        &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_SET_INFO_T>(stGrpSet0, stGrpSet1));

    // s32MilliSec1 is left out of the response on purpose of its role as an input; adding it here
    // alone would make the packed list differ from the targets that the host gives to unpack.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp, m_req_status,
                                      &stGrpSet1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SelectGrp,
                                        &m_ack_status, &stGrpSet2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VDEC_GRP_SET_INFO_T>(stGrpSet0, stGrpSet2));
}

// The first of the two tests with a bulk payload. Beside the stream structure, the request carries
// the stream bytes as a separate array argument placed last. In this test array1 is the host's
// descriptor and array2 the card side's, so the array suffixes run one higher than those of the
// other arguments.
TEST_F(VdecPkgTest, TM_VDEC_SendStream) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_STREAM_T stStream0 = random_struct<TM_VDEC_STREAM_T>(random_engine);
    // The owner is declared before the descriptor that refers to its bytes and lives to the end of
    // the test body, so the bytes remain valid through packing, encoding and the comparisons.
    // Passing the result of random_buffer straight to get() would free it at the end of that
    // statement.
    const auto nalu_buffer = random_buffer(random_engine, NALU_SIZE);
    const std::uint8_t* nalu = nalu_buffer.get();
    std::int32_t s32MilliSec0 = random_struct<std::int32_t>(random_engine);
    // Pairs the start of the bytes with their count. 0x100000 fits in 32 bits, so the cast keeps
    // the value exactly.
    const tirm::pkg::array array1{nalu, static_cast<std::uint32_t>(NALU_SIZE)};
    std::int32_t VdGrp1{};
    TM_VDEC_STREAM_T stStream1{};
    std::int32_t s32MilliSec1{};
    // Starts with no data and size 0, the state in which an unpack that never writes it would
    // leave it. The size check and the guard before the byte comparison both fail in that state.
    tirm::pkg::array array2{};

    // The order is group number, structure, scalar, array. The array comes last although the
    // structure describing the stream is second, and the card side lists its targets in the same
    // order.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, VdGrp0,
                                      &stStream0, s32MilliSec0, array1));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, &VdGrp1,
                                        &stStream1, &s32MilliSec1, &array2));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_STREAM_T>(stStream0, stStream1));
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);
    // Looks at the sending end: the descriptor given to pack must still state the full size. With
    // this passing, a wrong size in array2 is due to what happened after packing.
    EXPECT_EQ(array1.size, NALU_SIZE);
    // Reports a wrong length by its number, before the bytes are compared. If the card side saw
    // 0xFFFFF instead of 0x100000, this fails and the guarded expression below gives -1 without
    // reading, so one byte short never leads to a read past the end.
    EXPECT_EQ(array2.size, NALU_SIZE);
    EXPECT_EQ(0, memcmp(array1.data, nalu, NALU_SIZE));
    // The card-side view is read only when it holds the whole stream.
    EXPECT_EQ(0, array2.size == NALU_SIZE && array2.data != nullptr
                     ? memcmp(array2.data, nalu, NALU_SIZE)
                     : -1);

    // The stream travels one way only. The response stays small whatever the size of the request,
    // and reusing the encoder side that is separate from m_req_encode keeps the two messages
    // apart.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SendStream, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Has the longest parameter list of the getters: two scalars, the output structure and one more
// scalar. The output is third and not last, so its place in the list cannot be assumed from the
// other getters.
TEST_F(VdecPkgTest, TM_VDEC_GetChnFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    TM_VIDEO_FRAME_INFO_T stFrameInfo0 = random_struct<TM_VIDEO_FRAME_INFO_T>(random_engine);
    std::int32_t s32MilliSec0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};
    TM_VIDEO_FRAME_INFO_T stFrameInfo1{};
    std::int32_t s32MilliSec1{};
    TM_VIDEO_FRAME_INFO_T stFrameInfo2{};

    // Mixed passing modes in one call: three values and, between them, one address. The position
    // of &stFrameInfo0 decides where the card side looks for the structure.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame, VdGrp0,
                                      VdChn0, &stFrameInfo0, s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame, &VdGrp1,
                                        &VdChn1, &stFrameInfo1, &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // The group and channel numbers are adjacent and have the same type, so a swap would compile.
    // With VdGrp0 at 7 and VdChn0 at 9, swapped targets would receive 9 and 7 and both comparisons
    // would fail; equal constants in both would not show it.
    EXPECT_EQ(VdChn0, VdChn1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_INFO_T>(stFrameInfo0, stFrameInfo1));
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);

    // Of the four request arguments only the frame structure is returned, behind the status. The
    // three scalars are inputs and have been checked already.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame,
                                      m_req_status, &stFrameInfo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnFrame,
                                        &m_ack_status, &stFrameInfo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_INFO_T>(stFrameInfo0, stFrameInfo2));
}

// Takes the first three arguments of TM_VDEC_GetChnFrame and drops the trailing scalar. The frame
// is an input here, so there is no third copy and the response is a status.
TEST_F(VdecPkgTest, TM_VDEC_ReleaseChnFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    TM_VIDEO_FRAME_INFO_T stFrameInfo0 = random_struct<TM_VIDEO_FRAME_INFO_T>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};
    TM_VIDEO_FRAME_INFO_T stFrameInfo1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame, VdGrp0,
                                      VdChn0, &stFrameInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame,
                                        &VdGrp1, &VdChn1, &stFrameInfo1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);
    // The frame's contents are checked on the card side only, which makes this the comparison to
    // extend if more of the frame argument has to be examined.
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_INFO_T>(stFrameInfo0, stFrameInfo1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseChnFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Getter for user data. The structure travels as a whole in both directions, but no separate byte
// array is attached as there is in the stream and picture tests, so only the structure's own
// contents are covered.
TEST_F(VdecPkgTest, TM_VDEC_GetUserData) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_USERDATA_T stUserData0 = random_struct<TM_VDEC_USERDATA_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_USERDATA_T stUserData1{};
    TM_VDEC_USERDATA_T stUserData2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData, VdGrp0,
                                      &stUserData0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData, &VdGrp1,
                                        &stUserData1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_USERDATA_T>(stUserData0, stUserData1));

    // Builds the answer from stUserData1, which holds what the card side received, and so ties the
    // result of the response to the request.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData,
                                      m_req_status, &stUserData1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetUserData,
                                        &m_ack_status, &stUserData2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VDEC_USERDATA_T>(stUserData0, stUserData2));
}

// Hands the same structure type back as an input. The request list equals that of
// TM_VDEC_GetUserData, and the difference lies in the api id and in a response with no structure.
TEST_F(VdecPkgTest, TM_VDEC_ReleaseUserData) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_USERDATA_T stUserData0 = random_struct<TM_VDEC_USERDATA_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_USERDATA_T stUserData1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData, VdGrp0,
                                      &stUserData0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData,
                                        &VdGrp1, &stUserData1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // Last use of the user data in this test; from here on only the status is followed.
    EXPECT_EQ(true, struct_equal<TM_VDEC_USERDATA_T>(stUserData0, stUserData1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_ReleaseUserData,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Sends the group number and the picture structure. Like the user data calls, it attaches no
// array, so a picture's description is tested but not a block of image bytes.
TEST_F(VdecPkgTest, TM_VDEC_SetUserPic) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_USRPIC_T stUsrPic0 = random_struct<TM_VDEC_USRPIC_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_USRPIC_T stUsrPic1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, VdGrp0,
                                      &stUsrPic0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, m_req_decode.get_api());
    // Fills the scalar and the structure from one message. Both start zeroed and are compared
    // separately, so the output shows whether one or both were wrong.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, &VdGrp1,
                                        &stUsrPic1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_USRPIC_T>(stUsrPic0, stUsrPic1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetUserPic, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The picture itself is not part of this request, since it has a call of its own in
// TM_VDEC_SetUserPic. The test does not need that call to have run, as only the messages are
// exercised.
TEST_F(VdecPkgTest, TM_VDEC_EnableUserPic) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic, VdGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic, &VdGrp1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic, m_ack_decode.get_api());
    // The host expects one target, the status. The number of targets has to agree with what the
    // card side packed for this id, which is why each api id has a matching pack and unpack in its
    // test.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableUserPic,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Identical to the enabling test apart from the id, so an id mixed up between the two would show
// in the get_api checks and not in the group number.
TEST_F(VdecPkgTest, TM_VDEC_DisableUserPic) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic, VdGrp0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic, &VdGrp1));
    check_request(msg);
    // Confirms that the group number belongs to this request, after the id has confirmed which
    // switch it is.
    EXPECT_EQ(VdGrp0, VdGrp1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableUserPic,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The argument after the group number is an enumeration passed by value, so it goes into pack like
// a scalar and is compared with plain equality.
TEST_F(VdecPkgTest, TM_VDEC_SetDisplayMode) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    // A named enumerator in place of a random draw, so the variable always holds a value the
    // enumeration defines. Since it is constant, the receiving copy must start at a different
    // enumerator for the comparison below to mean anything.
    TM_VDEC_DISPLAY_MODE_E enDisplayMode0 = TM_VDEC_DISPLAY_MODE_PLAYBACK;
    std::int32_t VdGrp1{};
    // Not the mode sent: an unpack that claims success without writing it fails.
    TM_VDEC_DISPLAY_MODE_E enDisplayMode1 = TM_VDEC_DISPLAY_MODE_COUNT;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode, VdGrp0,
                                      enDisplayMode0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode,
                                        &VdGrp1, &enDisplayMode1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // Passes only if the unpack replaced the starting value with the mode that was sent. If
    // enDisplayMode1 began as the same enumerator, this would hold even when nothing had been
    // written.
    EXPECT_EQ(enDisplayMode0, enDisplayMode1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetDisplayMode,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The getter of the mode. Unlike the getters that return structures, it gives the output to pack
// by value in both directions, and only unpack takes an address.
TEST_F(VdecPkgTest, TM_VDEC_GetDisplayMode) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_DISPLAY_MODE_E enDisplayMode0 = TM_VDEC_DISPLAY_MODE_PLAYBACK;
    std::int32_t VdGrp1{};
    // Neither is the mode sent: an unpack that claims success without writing
    // its target fails the comparison after it.
    TM_VDEC_DISPLAY_MODE_E enDisplayMode1 = TM_VDEC_DISPLAY_MODE_COUNT;
    // The card side's and the host's receiving variables start at different enumerators, neither
    // being the one sent. Changing enDisplayMode0 to another mode would therefore require these
    // starting values to be reviewed as well.
    TM_VDEC_DISPLAY_MODE_E enDisplayMode2 = TM_VDEC_DISPLAY_MODE_PREVIEW;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode, VdGrp0,
                                      enDisplayMode0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode,
                                        &VdGrp1, &enDisplayMode1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(enDisplayMode0, enDisplayMode1);

    // The enumerator is packed from enDisplayMode1, so a request that failed to deliver the mode
    // also makes the last comparison fail, in place of the response covering it up.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode,
                                      m_req_status, enDisplayMode1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetDisplayMode,
                                        &m_ack_status, &enDisplayMode2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(enDisplayMode0, enDisplayMode2);
}

// Three scalars and no structure. PoolId is unsigned while the two numbers before it are signed,
// and the receiving copies repeat those types so that each target has the type of the value that
// was packed.
TEST_F(VdecPkgTest, TM_VDEC_AttachPool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    std::uint32_t PoolId0 = random_struct<std::uint32_t>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};
    std::uint32_t PoolId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, VdGrp0,
                                      VdChn0, PoolId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, m_req_decode.get_api());
    // Three addresses in the order of the three values. The first two have the same type, so their
    // order is guarded by the comparisons below and not by the compiler.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, &VdGrp1,
                                        &VdChn1, &PoolId1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);
    // Checked on its own beside the group and channel numbers, so that a fault limited to the last
    // argument is seen as such.
    EXPECT_EQ(PoolId0, PoolId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_AttachPool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Undoes the attach call and needs no pool: the group and channel numbers make up the request. The
// drop from three arguments to two has to be made in pack and unpack alike.
TEST_F(VdecPkgTest, TM_VDEC_DetachPool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, VdGrp0, VdChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, &VdGrp1,
                                        &VdChn1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // Both numbers were drawn separately, so this comparison and the one before it together pin
    // down the order as well as the values.
    EXPECT_EQ(VdChn0, VdChn1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DetachPool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Has the argument list of TM_VDEC_DetachPool with another id. It works on a channel within a
// group, so two numbers travel where the group calls send one.
TEST_F(VdecPkgTest, TM_VDEC_EnableChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, VdGrp0, VdChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, &VdGrp1,
                                        &VdChn1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);

    // The response repeats neither number. The host knows what it asked for and needs only the
    // outcome.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_EnableChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Mirror of the enabling test for channels. The two share their request and response lists,
// leaving the api id to tell them apart in both messages.
TEST_F(VdecPkgTest, TM_VDEC_DisableChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, VdGrp0, VdChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // Compares with this test's own id, so a channel call encoded under the enabling id would be
    // caught here before its numbers are looked at.
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, &VdGrp1,
                                        &VdChn1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_DisableChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Extends the group setter by a channel number: two scalars, then the attributes by address. The
// structure is an input, so its contents are compared once, on the card side.
TEST_F(VdecPkgTest, TM_VDEC_SetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_CHN_ATTR_T stVdChnAttr0 = random_struct<TM_VDEC_CHN_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};
    TM_VDEC_CHN_ATTR_T stVdChnAttr1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, VdGrp0,
                                      VdChn0, &stVdChnAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, m_req_decode.get_api());
    // The structure target comes after both numbers. Leaving out the channel number would shift
    // the attributes to the wrong place in the list.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, &VdGrp1,
                                        &VdChn1, &stVdChnAttr1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_CHN_ATTR_T>(stVdChnAttr0, stVdChnAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_SetChnAttr, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Sends what TM_VDEC_SetChnAttr sends, and in addition brings the attributes back, which is why
// stVdChnAttr has three copies here and two there.
TEST_F(VdecPkgTest, TM_VDEC_GetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    std::int32_t VdChn0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_CHN_ATTR_T stVdChnAttr0 = random_struct<TM_VDEC_CHN_ATTR_T>(random_engine);
    std::int32_t VdGrp1{};
    std::int32_t VdChn1{};
    TM_VDEC_CHN_ATTR_T stVdChnAttr1{};
    TM_VDEC_CHN_ATTR_T stVdChnAttr2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr, VdGrp0,
                                      VdChn0, &stVdChnAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr, &VdGrp1,
                                        &VdChn1, &stVdChnAttr1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(VdChn0, VdChn1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_CHN_ATTR_T>(stVdChnAttr0, stVdChnAttr1));

    // Returns the attributes as the card side received them, without the group and channel numbers
    // that selected them.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr, m_req_status,
                                      &stVdChnAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetChnAttr,
                                        &m_ack_status, &stVdChnAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Closes the chain from the host's original through the card side's copy to the host's new
    // copy.
    EXPECT_EQ(true, struct_equal<TM_VDEC_CHN_ATTR_T>(stVdChnAttr0, stVdChnAttr2));
}

// The second bulk test, with no group number: the structure comes first and the picture bytes
// after it. The structure is sent and returned, the picture is sent only. The array suffixes
// follow the usual scheme here, with array0 on the host and array1 on the card side, unlike in the
// stream test.
TEST_F(VdecPkgTest, TM_VDEC_JpegDecodeOneFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_VDEC_DEC_ONE_FRM_T stParam0 = random_struct<TM_VDEC_DEC_ONE_FRM_T>(random_engine);
    // Drawn after stParam0, so the structure and the picture come from successive stretches of the
    // same engine. The variable owns the 524288 bytes until the test body ends.
    const auto jpg_buffer = random_buffer(random_engine, JPEG_SIZE);
    const std::uint8_t* jpg = jpg_buffer.get();
    const tirm::pkg::array array0{jpg, static_cast<std::uint32_t>(JPEG_SIZE)};
    TM_VDEC_DEC_ONE_FRM_T stParam1{};
    // Zeroed like the other targets, which makes a missing array show up as size 0 against
    // 0x80000.
    tirm::pkg::array array1{};
    TM_VDEC_DEC_ONE_FRM_T stParam2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame,
                                      &stParam0, array0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame,
                                        &stParam1, &array1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_VDEC_DEC_ONE_FRM_T>(stParam0, stParam1));
    EXPECT_EQ(array0.size, JPEG_SIZE);
    EXPECT_EQ(array1.size, JPEG_SIZE);
    // Compares the descriptor's bytes with the buffer it was built from, so a mismatch here would
    // point to the host's side and not to the crossing.
    EXPECT_EQ(0, memcmp(array0.data, jpg, JPEG_SIZE));
    // The card-side view is read only when it holds the whole picture.
    EXPECT_EQ(0, array1.size == JPEG_SIZE && array1.data != nullptr
                     ? memcmp(array1.data, jpg, JPEG_SIZE)
                     : -1);

    // Only the structure returns with the status. The array is absent from this list, so the host
    // gives unpack two targets although the request had a payload of half a mebibyte.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame,
                                      m_req_status, &stParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_JpegDecodeOneFrame,
                                        &m_ack_status, &stParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VDEC_DEC_ONE_FRM_T>(stParam0, stParam2));
}

// A getter with the usual group number and output structure. It reports on the stream buffer
// through the structure's fields, so no byte array is involved despite the stream in its name.
TEST_F(VdecPkgTest, TM_VDEC_GetStreamBufInfo) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_STREAM_BUF_INFO_T stStreamBufInfo0 =
        random_struct<TM_VDEC_STREAM_BUF_INFO_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_STREAM_BUF_INFO_T stStreamBufInfo1{};
    TM_VDEC_STREAM_BUF_INFO_T stStreamBufInfo2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo, VdGrp0,
                                      &stStreamBufInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo,
                                        &VdGrp1, &stStreamBufInfo1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    // Verifies the structure after the first crossing; the same original is used again at the end
    // for the second.
    EXPECT_EQ(true, struct_equal<TM_VDEC_STREAM_BUF_INFO_T>(stStreamBufInfo0, stStreamBufInfo1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo,
                                      m_req_status, &stStreamBufInfo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo, m_ack_decode.get_api());
    // Targets are the status and then the third copy. The order matters as much as in the request,
    // since the two have different types and sizes.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetStreamBufInfo,
                                        &m_ack_status, &stStreamBufInfo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VDEC_STREAM_BUF_INFO_T>(stStreamBufInfo0, stStreamBufInfo2));
}

// The last getter, built like the one for group parameters with its own structure type. A test for
// a further getter can follow it: three copies of the output, the second one packed into the
// response, and the first compared with both others.
TEST_F(VdecPkgTest, TM_VDEC_GetVuiParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t VdGrp0 = random_struct<std::int32_t>(random_engine);
    TM_VDEC_VUI_PARAM_T stVuiParam0 = random_struct<TM_VDEC_VUI_PARAM_T>(random_engine);
    std::int32_t VdGrp1{};
    TM_VDEC_VUI_PARAM_T stVuiParam1{};
    TM_VDEC_VUI_PARAM_T stVuiParam2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam, VdGrp0,
                                      &stVuiParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam, &VdGrp1,
                                        &stVuiParam1));
    check_request(msg);
    EXPECT_EQ(VdGrp0, VdGrp1);
    EXPECT_EQ(true, struct_equal<TM_VDEC_VUI_PARAM_T>(stVuiParam0, stVuiParam1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam,
                                      m_req_status, &stVuiParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VDEC_API::TM_VDEC_GetVuiParam,
                                        &m_ack_status, &stVuiParam2));
    // Now msg refers to the response, as it was reassigned by the second encode, so this check and
    // check_request look at different messages although both are given the same variable.
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VDEC_VUI_PARAM_T>(stVuiParam0, stVuiParam2));
}
