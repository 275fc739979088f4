// The system and pool module's packages (native module 0) over the whole
// package road: one test per function, every argument random. A function's
// whole parameter list travels in the request, the structure or time stamp it
// fills included; the card-side answer carries the status and the outputs it
// read from the request, so an output damaged on either crossing fails its
// comparison with what the host sent. A function whose result is a value
// rather than a status (an address, a handle, a size, a pool id, the chip
// type) is answered with the status alone. Receiving copies start zeroed, so
// a failed unpack gives the same verdict on every run.

#include <cstdint>

#include "native/native.h"
#include "tirm_native/tm_sys.h"

// Both directions of one call run in a single process. Each side's "request" class is its sender
// and its "response" class its receiver, so the host's sys_request is read by the card's
// sys_response, and the card's sys_request by the host's sys_response. The four template arguments
// follow that road in order: encode request, decode request, encode answer, decode answer.
// Swapping host and device in a pair would test a class against a peer it never meets. GoogleTest
// builds a new fixture for each test, so the tests can run alone or in any order as far as fixture
// members go.
class SysPkgTest
    : public NativeTest<tirm::pkg::host::sys_request, tirm::pkg::device::sys_response,
                        tirm::pkg::device::sys_request, tirm::pkg::host::sys_response> {
  protected:
    // The constructor runs before each test body, so the type word is in place before the first
    // encode. It is built from the native kind, the SYS module number and a last part of 0, and
    // the same word serves the request and the answer because nothing in the tests changes it in
    // between.
    SysPkgTest() { m_head_type = native_head_type(tirm::pkg::native::SYS); }
};

// The shortest form of the road: the request carries no argument, so what has to survive the first
// crossing is the API id, and what has to survive the second is the id plus the status.
// TM_SYS_Init itself is not called; the test only moves its packages.
TEST_F(SysPkgTest, TM_SYS_Init) {
    const std::uint8_t* msg = nullptr;
    // Starts at 0 and is set by nothing in the test except the encode call it is passed to, so the
    // length given to decode is the one encode reported. The same variable is reused for the
    // answer.
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Init));
    // The assignment sits inside the expectation, which is sound because GoogleTest evaluates each
    // macro argument exactly once. A null result marks a failed encode; EXPECT_NE records it and
    // lets the test go on, where an ASSERT form would leave the test at once.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // The id is checked apart from unpack because unpack is told which function to expect by the
    // test. This line is the one that shows the id was read out of the received bytes.
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Init, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Init));
    // Has to come before the answer is encoded, since msg is then pointed at the answer and the
    // request's address is lost to the test.
    check_request(msg);

    // From here the card's side is the sender. In spite of its name, m_req_status is the value
    // sent in the answer, and m_ack_status is the place it is received into.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Init, m_ack_decode.get_api());
    // The status is packed by value but unpacked through a pointer, since the receiving side has
    // to write it. The pattern holds throughout the suite: unpack takes addresses even where pack
    // took plain values.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Init, &m_ack_status));
    check_ack(msg);
    // Compares the two ends of the answer's road. It is an equality between the sent and the
    // received status and not a test for success, so any status value will do as long as it
    // arrives unchanged.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Same road as TM_SYS_Init with another id and, again, no argument. As the two argument lists are
// alike, the id is what tells the calls apart, and a mix-up of the two shows up in the get_api
// checks.
TEST_F(SysPkgTest, TM_SYS_Deinit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Deinit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Deinit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Deinit));
    check_request(msg);

    // The answer is packed under the function's own id and not under a general "done" id, so the
    // host can match it to the call; the get_api check on the answer relies on this.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Deinit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Deinit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Deinit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The function fills a structure, so three copies are needed: 0 is what the host sends, 1 what the
// card reads, 2 what the host gets back. The digit at the end of a variable's name gives its
// station on the road, here and in the tests below.
TEST_F(SysPkgTest, TM_SYS_MemGetPartitionInfo) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_CMM_PARTITION_INFO_T CmmPartitionInf0 =
        random_struct<TM_CMM_PARTITION_INFO_T>(random_engine);
    TM_CMM_PARTITION_INFO_T CmmPartitionInf1{};
    TM_CMM_PARTITION_INFO_T CmmPartitionInf2{};

    // The structure is handed over by address and travels filled with random data, although for
    // the real function it is an output. That gives the card's side known contents to send back
    // without running the function.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo,
                                      &CmmPartitionInf0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo,
                                        &CmmPartitionInf1));
    check_request(msg);
    // Checked before the answer is built, so a failure here points to the request's crossing. If
    // this passes and the last comparison of the test fails, the damage happened on the way back.
    EXPECT_EQ(true, struct_equal<TM_CMM_PARTITION_INFO_T>(CmmPartitionInf0, CmmPartitionInf1));

    // Packs copy 1, the one the card received, and not the host's original. Sending copy 0 would
    // cut the link between the crossings, and the last comparison would then pass even when the
    // request had been read wrongly.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo,
                                      m_req_status, &CmmPartitionInf1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_MemGetPartitionInfo,
                                        &m_ack_status, &CmmPartitionInf2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Compares the first copy with the last. If a field leaves the host as 7 and the card reads 6,
    // copy 2 also ends as 6, and both this check and the earlier one fail; if the card reads 7 and
    // the answer delivers 6, this one fails alone.
    EXPECT_EQ(true, struct_equal<TM_CMM_PARTITION_INFO_T>(CmmPartitionInf0, CmmPartitionInf2));
}

// Another structure that goes out and comes back, with the status first and the structure second
// in the answer. Pack and unpack must name the outputs in the same order after the status.
TEST_F(SysPkgTest, TM_SYS_MemQueryStatus) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_CMM_STATUS_T CmmStatus0 = random_struct<TM_CMM_STATUS_T>(random_engine);
    TM_CMM_STATUS_T CmmStatus1{};
    TM_CMM_STATUS_T CmmStatus2{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus, &CmmStatus0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus, m_req_decode.get_api());
    // Writes into the zeroed copy. Should the unpack fail without writing, the copy stays all
    // zero, and the comparison below fails against random contents instead of depending on
    // whatever was on the stack.
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus, &CmmStatus1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_CMM_STATUS_T>(CmmStatus0, CmmStatus1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus,
                                      m_req_status, &CmmStatus1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_MemQueryStatus,
                                        &m_ack_status, &CmmStatus2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The expectation itself sees just true or false from the structure comparison, so a failure
    // names the structure but not the field. To find the field, compare the copies by hand,
    // beginning with copy 1.
    EXPECT_EQ(true, struct_equal<TM_CMM_STATUS_T>(CmmStatus0, CmmStatus2));
}

// Two structures of one type travel side by side, source first and destination second. The
// compiler cannot notice if they are swapped, so the test has to, by filling them from separate
// random draws.
TEST_F(SysPkgTest, TM_SYS_Link) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_MOD_INFO_T Src0 = random_struct<TM_MOD_INFO_T>(random_engine);
    // A second draw from the same engine, so the two structures differ in practice. With equal
    // contents, an unpack that delivered them in the wrong order would go unseen. The order of the
    // draws also decides which values each one gets for a given engine state.
    TM_MOD_INFO_T Dest0 = random_struct<TM_MOD_INFO_T>(random_engine);
    TM_MOD_INFO_T Src1{};
    TM_MOD_INFO_T Dest1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Link, &Src0, &Dest0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Link, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Link, &Src1, &Dest1));
    check_request(msg);
    // Source is compared with source and destination with destination. Say the source's first
    // field is 3 and the destination's is 8: a swapped delivery gives 8 against 3 here and 3
    // against 8 on the next line, so both fail.
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Src0, Src1));
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Dest0, Dest1));

    // Both structures are inputs of the call, so neither goes back; the answer holds the status
    // alone, and the unpack below accordingly gets one address.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Link, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Link, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Link, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Takes the same two arguments in the same order as TM_SYS_Link. A request filed under the wrong
// one of the two ids would still unpack to the right structures, which leaves the get_api checks
// to tell linking from unlinking.
TEST_F(SysPkgTest, TM_SYS_UnLink) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_MOD_INFO_T Src0 = random_struct<TM_MOD_INFO_T>(random_engine);
    TM_MOD_INFO_T Dest0 = random_struct<TM_MOD_INFO_T>(random_engine);
    TM_MOD_INFO_T Src1{};
    TM_MOD_INFO_T Dest1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_UnLink, &Src0, &Dest0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_UnLink, m_req_decode.get_api());
    // The order of the addresses must match the order given to pack: source, then destination.
    // Reversing both calls together would still pass, because the test holds the two sides to each
    // other and not to an outside description of the layout.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_UnLink, &Src1, &Dest1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Src0, Src1));
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Dest0, Dest1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_UnLink, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_UnLink, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_UnLink, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Here the destination is the first argument and the source the second, the reverse of
// TM_SYS_Link, because the destination is the key and the source is the result. Both have the same
// type, so copying the argument order from the link tests would compile without a warning.
TEST_F(SysPkgTest, TM_SYS_GetLinkByDest) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_MOD_INFO_T Dest0 = random_struct<TM_MOD_INFO_T>(random_engine);
    TM_MOD_INFO_T Src0 = random_struct<TM_MOD_INFO_T>(random_engine);
    // The destination has two stations and the source three: the destination only goes to the
    // card, while the source also comes back.
    TM_MOD_INFO_T Dest1{};
    TM_MOD_INFO_T Src1{};
    TM_MOD_INFO_T Src2{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest, &Dest0, &Src0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest, &Dest1, &Src1));
    check_request(msg);
    // Both halves are checked before the answer is packed, the result slot as well as the key,
    // since the answer is built from the source copy read here.
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Src0, Src1));
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Dest0, Dest1));

    // Just the source returns. Packing the destination copy by mistake would compile, as the types
    // agree, and would be caught by the last comparison, where the received structure is held
    // against the source the host sent.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest,
                                      m_req_status, &Src1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkByDest,
                                        &m_ack_status, &Src2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Source 0 against source 2 covers the whole round trip. With a source field of 4 and a
    // destination field of 9, an answer built from the wrong structure would bring back 9 and fail
    // here.
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Src0, Src2));
}

// The mirror of the lookup by destination: the source is the key, and the result is a
// TM_LINK_DEST_T instead of a single module structure. As the two arguments differ in type, the
// typed comparisons need different instances of struct_equal.
TEST_F(SysPkgTest, TM_SYS_GetLinkBySrc) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_MOD_INFO_T Src0 = random_struct<TM_MOD_INFO_T>(random_engine);
    TM_LINK_DEST_T LinkDest0 = random_struct<TM_LINK_DEST_T>(random_engine);
    TM_MOD_INFO_T Src1{};
    TM_LINK_DEST_T LinkDest1{};
    TM_LINK_DEST_T LinkDest2{};

    // The key comes first and the structure to be filled second, and both are filled at random
    // before they leave the host.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc, &Src0,
                                      &LinkDest0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc, &Src1,
                                        &LinkDest1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_MOD_INFO_T>(Src0, Src1));
    EXPECT_EQ(true, struct_equal<TM_LINK_DEST_T>(LinkDest0, LinkDest1));

    // The answer carries the card's copy of the destination list and leaves out the source, which
    // the caller already has.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc, m_req_status,
                                      &LinkDest1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetLinkBySrc,
                                        &m_ack_status, &LinkDest2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Runs over the complete TM_LINK_DEST_T with its random contents. The packages are expected to
    // carry the structure as it is and not to tidy or shorten it by the values found inside.
    EXPECT_EQ(true, struct_equal<TM_LINK_DEST_T>(LinkDest0, LinkDest2));
}

// A single input structure. Two stations are enough, because the card has nothing to return but
// the status; compare TM_POOL_GetConfig below, which moves the same type both ways.
TEST_F(SysPkgTest, TM_POOL_SetConfig) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_FLOORPLAN_T PoolFloorPlan0 = random_struct<TM_POOL_FLOORPLAN_T>(random_engine);
    TM_POOL_FLOORPLAN_T PoolFloorPlan1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, &PoolFloorPlan0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, &PoolFloorPlan1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_POOL_FLOORPLAN_T>(PoolFloorPlan0, PoolFloorPlan1));

    // The floor plan is left out of the answer. If it were ever to be sent back, pack, unpack and
    // a third copy with its own comparison would have to be added together.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_SetConfig, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The same TM_POOL_FLOORPLAN_T as in TM_POOL_SetConfig, but as an output: the request looks alike
// from the caller's side and the answer does not, so the two functions cannot share one answer
// form.
TEST_F(SysPkgTest, TM_POOL_GetConfig) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_FLOORPLAN_T PoolFloorPlan0 = random_struct<TM_POOL_FLOORPLAN_T>(random_engine);
    TM_POOL_FLOORPLAN_T PoolFloorPlan1{};
    TM_POOL_FLOORPLAN_T PoolFloorPlan2{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetConfig, &PoolFloorPlan0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetConfig, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetConfig, &PoolFloorPlan1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_POOL_FLOORPLAN_T>(PoolFloorPlan0, PoolFloorPlan1));

    // Status first, then the structure read from the request. The unpack below lists its addresses
    // in the same order, with the status address ahead of the structure's.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetConfig, m_req_status,
                                      &PoolFloorPlan1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetConfig, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetConfig,
                                        &m_ack_status, &PoolFloorPlan2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The return leg is judged against the host's original and not against copy 1, so a request
    // that was misread cannot be hidden by an answer that repeated the misreading faithfully.
    EXPECT_EQ(true, struct_equal<TM_POOL_FLOORPLAN_T>(PoolFloorPlan0, PoolFloorPlan2));
}

// The pool's own start call, with no argument; it has an id separate from TM_SYS_Init. The pool
// functions share the SYS module's API list, and so also the header type set in the fixture.
TEST_F(SysPkgTest, TM_POOL_Init) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Init));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Init, m_req_decode.get_api());
    // Called with the id alone, as there is nothing to receive. The call is still made and
    // expected to return true, so a function without arguments must be known to unpack and not be
    // refused as unknown.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Init));
    check_request(msg);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Init, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Init, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The counterpart of TM_POOL_Init, and again id and status are the whole content. The test does
// not need TM_POOL_Init to have run before it, because no pool is opened or closed here.
TEST_F(SysPkgTest, TM_POOL_Exit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Exit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Exit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Exit));
    check_request(msg);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Exit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Exit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Exit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The pool's configuration goes to the card as one structure. The random contents need not
// describe a pool that could be created, since the packages carry the fields without a pool being
// made.
TEST_F(SysPkgTest, TM_POOL_CreatePool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_CONFIG_T PoolConfig0 = random_struct<TM_POOL_CONFIG_T>(random_engine);
    TM_POOL_CONFIG_T PoolConfig1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, &PoolConfig0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, &PoolConfig1));
    check_request(msg);
    // The one check on the configuration. It has to catch whatever went wrong with the structure,
    // because nothing of it returns in the answer.
    EXPECT_EQ(true, struct_equal<TM_POOL_CONFIG_T>(PoolConfig0, PoolConfig1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_CreatePool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The pool id is passed to pack by value, unlike the structures above, which are passed by
// address. The received id is still written through a pointer.
TEST_F(SysPkgTest, TM_POOL_DestroyPool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_ID_T PoolId0 = random_struct<TM_POOL_ID_T>(random_engine);
    TM_POOL_ID_T PoolId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, PoolId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, &PoolId1));
    check_request(msg);
    // A plain equality is enough for an id and, on failure, GoogleTest can show the two values,
    // which struct_equal's true or false does not give. It requires TM_POOL_ID_T to be comparable
    // with ==.
    EXPECT_EQ(PoolId0, PoolId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_DestroyPool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Works on a block and not on a pool, so the argument is a TM_BLOCK_ID_T. The variable types
// should follow the function's own parameter types, as pack and unpack are called with these
// variables directly.
TEST_F(SysPkgTest, TM_POOL_ReleaseBlock) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, &BlockId1));
    check_request(msg);
    // The random id need not belong to a block that exists; the road has to deliver it unchanged
    // and leave judging it to the function behind the package.
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_ReleaseBlock, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The argument is a 64-bit physical address, and the whole width has to arrive. If it were carried
// in 32 bits, 0x100000005 would be read as 5 and the comparison would fail.
TEST_F(SysPkgTest, TM_POOL_PhysAddr2Handle) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::uint64_t PhysAddr0 = random_struct<std::uint64_t>(random_engine);
    std::uint64_t PhysAddr1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle, PhysAddr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle, &PhysAddr1));
    check_request(msg);
    EXPECT_EQ(PhysAddr0, PhysAddr1);

    // The handle the function would give is not part of this answer, so no variable for it exists
    // in the test; the second crossing proves the id and the status and nothing more.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_PhysAddr2Handle,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The way back from handle to address: the block id goes out as the argument, while the address
// does not appear in the answer. The variable is named for the block, but it is the handle the
// function's name speaks of.
TEST_F(SysPkgTest, TM_POOL_Handle2PhysAddr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr, &BlockId1));
    check_request(msg);
    // Holds the handle the card read against the one sent. It is the last word on the argument, as
    // the answer does not repeat it.
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PhysAddr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Takes the same single block id as TM_POOL_Handle2PhysAddr and differs from it in the id. Copying
// one of these tests for a new function means changing the id in all the calls that name it, three
// on each crossing.
TEST_F(SysPkgTest, TM_POOL_Handle2MetaPhysAddr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // Guards against the near neighbour: a request packed as TM_POOL_Handle2PhysAddr would carry
    // an equally good block id, and the argument comparison alone would not notice.
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr,
                                        &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2MetaPhysAddr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request holds a block id even though the name also mentions a pool id; the pool id is the
// function's result, so TM_BLOCK_ID_T is the type used on both sides.
TEST_F(SysPkgTest, TM_POOL_Handle2PoolId) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId, &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId, m_ack_decode.get_api());
    // One address only, for the status. Asking for a second value here would have no counterpart
    // in the pack above, which was given nothing but the status.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2PoolId,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Another query by handle with the same form: the block id crosses once and the status once. The
// size it asks for has no place in the packages tested here.
TEST_F(SysPkgTest, TM_POOL_Handle2BlkSize) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize, &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_Handle2BlkSize,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Addresses a whole pool, so the argument is a pool id, as in TM_POOL_DestroyPool. No memory is
// mapped, and the random id is not looked up anywhere in the test.
TEST_F(SysPkgTest, TM_POOL_MmapPool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_ID_T PoolId0 = random_struct<TM_POOL_ID_T>(random_engine);
    TM_POOL_ID_T PoolId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, PoolId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, &PoolId1));
    check_request(msg);
    EXPECT_EQ(PoolId0, PoolId1);

    // The status alone answers the call. This answer goes through m_ack_encode, an object separate
    // from the one that built the request, just as host and card have separate encoders.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_MmapPool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Same argument as TM_POOL_MmapPool under another id. The test is complete in itself and does not
// expect a mapping made by the test before it.
TEST_F(SysPkgTest, TM_POOL_MunmapPool) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_POOL_ID_T PoolId0 = random_struct<TM_POOL_ID_T>(random_engine);
    TM_POOL_ID_T PoolId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, PoolId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, &PoolId1));
    check_request(msg);
    EXPECT_EQ(PoolId0, PoolId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_MunmapPool, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request holds the block id, and the virtual address it asks for is not sent back. An address
// in one side's address space is in any case a different matter from the block id, which is the
// value the test follows.
TEST_F(SysPkgTest, TM_POOL_GetBlockVirAddr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr, &BlockId1));
    check_request(msg);
    // Equality with the zero-initialised copy also shows that unpack wrote something: a random id
    // of 21 against an untouched 0 fails here even if unpack had wrongly reported true.
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetBlockVirAddr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Differs from TM_POOL_GetBlockVirAddr in the id alone, so the get_api checks on request and
// answer are what separate the two.
TEST_F(SysPkgTest, TM_POOL_GetMetaVirAddr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr, &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_GetMetaVirAddr,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The block id is the full argument; the step by which the count rises is not a parameter, and the
// new count is not returned in the package either.
TEST_F(SysPkgTest, TM_POOL_IncreaseRefCnt) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt, &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_IncreaseRefCnt,
                                        &m_ack_status));
    check_ack(msg);
    // The status comparison closes the answer's crossing. As the status is the answer's single
    // value, this line and the id check above it cover everything the host reads out.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Same argument and same answer as TM_POOL_IncreaseRefCnt. An id confused between the two would
// turn a release into a hold while every value still compared equal, so the ids are checked on
// both crossings.
TEST_F(SysPkgTest, TM_POOL_DecreaseRefCnt) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_BLOCK_ID_T BlockId0 = random_struct<TM_BLOCK_ID_T>(random_engine);
    TM_BLOCK_ID_T BlockId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt, BlockId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt, &BlockId1));
    check_request(msg);
    EXPECT_EQ(BlockId0, BlockId1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_POOL_DecreaseRefCnt,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The one function here whose output is a plain number and not a structure. It still has three
// stations, host, card and host again, because the value returns in the answer.
TEST_F(SysPkgTest, TM_SYS_GetCurPTS) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::uint64_t u64CurPTS0 = random_struct<std::uint64_t>(random_engine);
    std::uint64_t u64CurPTS1{};
    std::uint64_t u64CurPTS2{};

    // The time stamp is packed by value, though the function fills it; the structures filled by
    // other functions are packed by address. The card's pack below takes it by value as well, and
    // both unpacks take an address.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, u64CurPTS0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, &u64CurPTS1));
    check_request(msg);
    EXPECT_EQ(u64CurPTS0, u64CurPTS1);

    // Sends the stamp the card read, not the host's own variable, so that an error in the first
    // crossing is carried on into the final comparison.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, m_req_status,
                                      u64CurPTS1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetCurPTS, &m_ack_status,
                                        &u64CurPTS2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Needs all 64 bits to survive twice. A stamp of 0x200000001 that lost its upper half on the
    // way back would arrive as 1; the check after the request would pass and this one would fail.
    EXPECT_EQ(u64CurPTS0, u64CurPTS2);
}

// The base is an input, so it crosses once and has two stations, unlike the stamp in
// TM_SYS_GetCurPTS, which is of the same type but comes back.
TEST_F(SysPkgTest, TM_SYS_InitPTSBase) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::uint64_t u64PTSBase0 = random_struct<std::uint64_t>(random_engine);
    std::uint64_t u64PTSBase1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, u64PTSBase0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, &u64PTSBase1));
    check_request(msg);
    // The base is compared as an exact number. Rounding it or changing its unit inside the
    // packages would break this line.
    EXPECT_EQ(u64PTSBase0, u64PTSBase1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_InitPTSBase, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The same argument type and even the same variable name as in TM_SYS_InitPTSBase; setting the
// base and synchronising to it are told apart by the id.
TEST_F(SysPkgTest, TM_SYS_SyncPTS) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::uint64_t u64PTSBase0 = random_struct<std::uint64_t>(random_engine);
    std::uint64_t u64PTSBase1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, u64PTSBase0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, &u64PTSBase1));
    check_request(msg);
    EXPECT_EQ(u64PTSBase0, u64PTSBase1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SyncPTS, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// A query without arguments. The chip type is the function's result, so the request is empty but
// for the id, and the answer brings the status without the type.
TEST_F(SysPkgTest, TM_SYS_GetChipType) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetChipType));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetChipType, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetChipType));
    check_request(msg);

    // Packs the fixture's status and not a chip type. The value has no meaning as a chip here, and
    // the comparison at the end merely asks that it arrive unchanged.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_GetChipType, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_GetChipType, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_GetChipType, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The level is a signed 32-bit number, and the random draw does not keep to valid levels. A range
// check added to pack or unpack would therefore make this test fail for values outside the range.
// The variable is called target, but it carries the level.
TEST_F(SysPkgTest, TM_SYS_SetLogLevel) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t target0 = random_struct<std::int32_t>(random_engine);
    std::int32_t target1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, target0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, &target1));
    check_request(msg);
    // The sign has to survive too: a level of -2 carried in one unsigned byte would come back as
    // 254 and fail here.
    EXPECT_EQ(target0, target1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SetLogLevel, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Also one signed 32-bit number. With a value alone, a level and a target look the same, so the id
// decides how the card is to take it.
TEST_F(SysPkgTest, TM_SYS_SetLogTarget) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t target0 = random_struct<std::int32_t>(random_engine);
    std::int32_t target1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, target0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, &target1));
    check_request(msg);
    EXPECT_EQ(target0, target1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_SetLogTarget, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The switch is carried as a full 32-bit integer and filled at random, so it is seldom 0 or 1.
// Packages that reduced it to a truth value would turn 5 into 1 and fail the comparison.
TEST_F(SysPkgTest, TM_SYS_EnableTimestamp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t enable0 = random_struct<std::int32_t>(random_engine);
    std::int32_t enable1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp, enable0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp, &enable1));
    check_request(msg);
    // Compares the number itself and not whether both are non-zero, which is what holds the
    // packages to passing the caller's value through.
    EXPECT_EQ(enable0, enable1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_EnableTimestamp,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Neither a duration nor any other argument is packed, so the request consists of the id. The test
// does not wait or put anything to sleep; it runs straight on to the answer.
TEST_F(SysPkgTest, TM_SYS_Sleep) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Sleep));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Sleep, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Sleep));
    check_request(msg);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_Sleep, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_Sleep, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_Sleep, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Names the module by a signed 32-bit number, not by a TM_MOD_INFO_T as the link functions do.
// Plain equality therefore replaces struct_equal.
TEST_F(SysPkgTest, TM_SYS_WakeLock) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t ModId0 = random_struct<std::int32_t>(random_engine);
    std::int32_t ModId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, ModId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, &ModId1));
    check_request(msg);
    // The random number need not be a known module, and the road is not expected to refuse it.
    EXPECT_EQ(ModId0, ModId1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_WakeLock, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Takes the same module number as TM_SYS_WakeLock. The two tests are independent, so no lock has
// to be held when this one runs.
TEST_F(SysPkgTest, TM_SYS_WakeUnlock) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t ModId0 = random_struct<std::int32_t>(random_engine);
    std::int32_t ModId1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, ModId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, &ModId1));
    check_request(msg);
    EXPECT_EQ(ModId0, ModId1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_WakeUnlock, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The module number is all that is needed to drop a callback, so no function pointer has to cross
// between host and card, where an address from one side would mean nothing on the other.
TEST_F(SysPkgTest, TM_SYS_UnregisterEventCb) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    std::int32_t ModId0 = random_struct<std::int32_t>(random_engine);
    std::int32_t ModId1{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb, ModId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb, &ModId1));
    check_request(msg);
    EXPECT_EQ(ModId0, ModId1);

    // As for the other functions with inputs only, the status is the full answer and the module
    // number is not echoed.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb,
                                        &m_ack_status));
    check_ack(msg);
    // Ends the second crossing. Together with the module number's comparison above, each value the
    // test put on the road has then been checked once at its receiving end.
    EXPECT_EQ(m_req_status, m_ack_status);
}
