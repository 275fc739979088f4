// The IVE module's packages (native module 4) over the whole package road: one
// test per function, every argument random. The request carries the function's
// arguments in order, one parameter each at its exact size; the card-side
// answer carries the status and the outputs it read from the request, so an
// output damaged on either crossing fails its comparison with what the host
// sent. Receiving copies start zeroed, so a failed unpack gives the same
// verdict on every run.

#include "native/native.h"
#include "tirm_native/tm_ive.h"

// Binds the shared round-trip fixture to the IVE package types. The first two template arguments
// are the sending sides, the host's request and the card's response; the last two are the matching
// receivers, the card's request and the host's response. Each test body drives them in one fixed
// circle: pack, encode, decode, get_api and unpack for the request, then the same five steps for
// the answer. The encoders, decoders, m_head and the two status members are inherited, so a body
// declares just the message pointer, its length and the argument copies it needs.
class IvePkgTest
    : public NativeTest<tirm::pkg::host::ive_request, tirm::pkg::device::ive_response,
                        tirm::pkg::device::ive_request, tirm::pkg::host::ive_response> {
  protected:
    // GoogleTest builds a new fixture object for each TEST_F, so this constructor runs ahead of
    // each body and the head type of the IVE module is in place before the first encode or check.
    // A fixture for another module would differ here and in its four template arguments.
    IvePkgTest() { m_head_type = native_head_type(tirm::pkg::native::IVE); }
};

// The smallest round trip: no arguments go out and the status alone comes back. With no values to
// compare on the request side, the function id is the content that shows the right request
// arrived. It is also the plainest place to read the sequence of steps that the longer tests
// follow.
TEST_F(IvePkgTest, TM_IVE_Init) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    // pack stores the content inside the encoder and encode turns it into a message afterwards.
    // The order matters because encode receives just the head and the length, so whatever it
    // writes about the function must already have been left in m_req_encode by pack.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Init));
    // The assignment sits inside the macro on purpose: GoogleTest evaluates a macro argument once,
    // so msg is set and tested for null in one step. msg_len is written nowhere else in the body,
    // so the length handed to decode is the one encode reports through its second argument.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // The id is read from the decoded message before unpack, as a receiver would do to learn which
    // function it is serving. unpack is then told the id again by the caller, so this comparison
    // is the one that ties the received message to the function that was packed.
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Init, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Init));
    // Has to run before the answer is encoded, because msg is reused: from the next encode on it
    // points at the answer, and the request message can no longer be reached through it.
    check_request(msg);

    // The answer starts with the status, here m_req_status from the fixture. It plays the card's
    // return code, so its value has no tie to a real IVE call; no IVE function is run in these
    // tests, they exercise the packages alone.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Init, m_ack_decode.get_api());
    // The status is the first output in an answer and is received by address into m_ack_status, a
    // separate member from the m_req_status that was sent. Keeping the two apart is what gives the
    // final comparison something to prove.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Init, &m_ack_status));
    check_ack(msg);
    // Comes last because m_ack_status has its received value only after unpack. The expectations
    // are non-fatal, so this comparison is still reported when an earlier step has already failed.
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Has the same empty request and status-only answer as TM_IVE_Init, so the two differ in nothing
// but the function id. No status or argument comparison could tell them apart; the get_api
// expectations on both crossings do that.
TEST_F(IvePkgTest, TM_IVE_Exit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    // With no arguments after the id, this also covers the case of a request whose parameter list
    // is empty. The matching unpack on the card side likewise gets the id alone and still has to
    // report success.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Exit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Exit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Exit));
    check_request(msg);

    // The answer is built by a different object from the request, m_ack_encode rather than
    // m_req_encode, so nothing packed for the request can leak into it. The same holds for the two
    // decoders.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Exit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Exit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Exit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Three arguments go out and one comes back. bFinish is the output, so the answer holds the status
// and bFinish; the handle and bBlock are inputs and are checked on the request crossing alone.
// This is one of the tests whose answer does not repeat the handle.
TEST_F(IvePkgTest, TM_IVE_Query) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // The last digit of a name tells which copy it is: 0 is what the host sends, 1 is what the
    // card unpacks, 2 is what the host gets back. For example bFinish0 travels into bFinish1, and
    // bFinish1 travels into bFinish2.
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_BOOL bFinish0 = random_struct<TM_BOOL>(random_engine);
    TM_BOOL bBlock0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_BOOL bFinish1{};
    TM_BOOL bBlock1{};
    // The one argument with a copy 2, because it is the one argument in the answer. An argument
    // without such a copy is a pure input; adding an output to a function means adding a third
    // copy here, in the answer's pack and unpack, and in the final comparisons.
    TM_BOOL bFinish2{};

    // bFinish0 and bBlock0 have the same type and sit next to each other, so exchanging them would
    // still compile. The order must be the one unpack uses below: handle, finish, block.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Query, IveHandle0,
                                      bFinish0, bBlock0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Query, m_req_decode.get_api());
    // pack takes these scalars by value, while unpack needs the address of each one to write into.
    // The addresses must follow the packing order, since they are matched by position.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Query, &IveHandle1,
                                        &bFinish1, &bBlock1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(bFinish0, bFinish1);
    EXPECT_EQ(bBlock0, bBlock1);

    // Sends bFinish1, the value the card unpacked, rather than the host's bFinish0. The host's
    // original then serves as the reference for the whole trip, out and back.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Query, m_req_status, bFinish1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Query, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Query, &m_ack_status,
                                        &bFinish2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Compares the far ends, copy 0 with copy 2. Together with the earlier check of copy 0 against
    // copy 1 it locates a failure: if that one passed and this one fails, the answer's crossing
    // did the damage.
    EXPECT_EQ(bFinish0, bFinish2);
}

// The common shape for an IVE operation: handle, source, destination, control block and the
// instant flag go out as five parameters, and status, handle and destination come back as three.
// Source, control and flag are inputs, so they have no copy 2 and are finished with once the
// request has been compared.
TEST_F(IvePkgTest, TM_IVE_DMA) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_DATA_T stSrc0 = random_struct<TM_IVE_SRC_DATA_T>(random_engine);
    TM_IVE_DST_DATA_T stDst0 = random_struct<TM_IVE_DST_DATA_T>(random_engine);
    TM_IVE_DMA_CTRL_T stDmaCtrl0 = random_struct<TM_IVE_DMA_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    // The copies for the card side are objects of their own. When stSrc1 later equals stSrc0, the
    // contents of the structure must have travelled, since passing on the host's pointer would
    // leave stSrc1 zeroed.
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_DATA_T stSrc1{};
    TM_IVE_DST_DATA_T stDst1{};
    TM_IVE_DMA_CTRL_T stDmaCtrl1{};
    TM_BOOL bInstant1{};
    // The handle counts as an output here, so it gets a third copy along with the destination. The
    // host sends a value for it even so, which is what gives the card side something known to
    // return.
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_DATA_T stDst2{};

    // Structures are passed by address and the handle and flag by value. The address is just how
    // pack is given the structure; the comparisons below expect its contents on the other side.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_DMA, IveHandle0, &stSrc0,
                                      &stDst0, &stDmaCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_DMA, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_DMA, &IveHandle1,
                                        &stSrc1, &stDst1, &stDmaCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    // Structures go through struct_equal because a plain C structure has no == operator. The cost
    // is a terser failure: GoogleTest prints true against false, whereas for the handle and the
    // flag it prints both values.
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_DATA_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_DATA_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DMA_CTRL_T>(stDmaCtrl0, stDmaCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Of the five request parameters, the first and the third are returned behind the status. The
    // handle is passed by value and the destination by address, the same convention as in the
    // request.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_DMA, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_DMA, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_DMA, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The expected values are the host's originals, not the card's copies. Comparing with
    // IveHandle1 instead would still pass if the request had already changed the handle, because
    // the answer was built from that copy.
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_DATA_T>(stDst0, stDst2));
}

// Adds a second source to the common shape, making six parameters out and three back. The names
// need care: in stSrc10 the 1 belongs to the argument and the 0 is the copy, so stSrc10 and
// stSrc11 are two copies of the first source, while stSrc20 and stSrc21 are two copies of the
// second.
TEST_F(IvePkgTest, TM_IVE_Add) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    // The two sources are drawn separately and not copied from one another. With identical
    // sources, an exchange of the two on the way would go unseen, since each would still match its
    // expected partner.
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_ADD_CTRL_T stAddCtrl0 = random_struct<TM_IVE_ADD_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_ADD_CTRL_T stAddCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // Both sources have one type and are told apart by position alone: second and third in the
    // list, ahead of the destination. The unpack below must name stSrc11 before stSrc21 for the
    // same reason.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Add, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, &stAddCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Add, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Add, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &stAddCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    // The pairs compared are 10 with 11 and 20 with 21. Pairing 10 with 20 would compare two
    // unrelated random inputs.
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_ADD_CTRL_T>(stAddCtrl0, stAddCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The destination changes place between the messages: it is the fourth parameter of the
    // request but comes third in the answer, after status and handle, since both sources are left
    // out. Positions must therefore be taken from each message's own list.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Add, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Add, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Add, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Lays out its arguments exactly as TM_IVE_Add does, with TM_IVE_SUB_CTRL_T in the fifth place
// instead of the add control. The control type is therefore the one part of the argument list that
// sets the two functions apart, besides the id.
TEST_F(IvePkgTest, TM_IVE_Sub) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    // The control block keeps its own type in all three uses: this declaration, the zeroed
    // receiving copy and the struct_equal argument. They have to be changed together, because the
    // type decides how much is filled, carried and compared.
    TM_IVE_SUB_CTRL_T stSubCtrl0 = random_struct<TM_IVE_SUB_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_SUB_CTRL_T stSubCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // The control goes in front of the flag, after the images. This order of handle, images,
    // control, flag also holds in the other image tests that take a control block.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Sub, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, &stSubCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Sub, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Sub, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &stSubCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_SUB_CTRL_T>(stSubCtrl0, stSubCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The control block is left out of the answer although the card received it, because the
    // operation reads it and does not write it. Its last check is the one against stSubCtrl0 on
    // the request.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Sub, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Sub, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Sub, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Two sources and a destination without a control block, so the request has five parameters and
// the flag follows the destination directly. The answer keeps the three entries status, handle and
// destination.
TEST_F(IvePkgTest, TM_IVE_And) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // With the control absent, bInstant0 moves up to the fifth place. A control block passed here
    // out of habit from the Add or Sub test would shift the flag to a position where the card side
    // does not look for it.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_And, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // This function shares its complete argument list with TM_IVE_Or and TM_IVE_Xor. If one id
    // were sent in place of another, all value comparisons could still pass, so this expectation
    // carries the distinction.
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_And, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_And, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(bInstant0, bInstant1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_And, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_And, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_And, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Argument types, order and outputs match TM_IVE_And; what is specific to this test is the id. It
// appears in both packs, both get_api comparisons and both unpacks, six places that must agree
// when such a test is copied.
TEST_F(IvePkgTest, TM_IVE_Or) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // Five parameters go out: handle, first source, second source, destination, flag. Three of
    // them are image structures in a row, so a slip in their order would have to be caught by the
    // comparisons after unpack.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Or, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Or, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Or, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The flag and the two sources stop at the card side. What returns is the status followed by
    // IveHandle1 and stDst1, each already compared with its original, so a mismatch found later
    // can be traced to this second message.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Or, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Or, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Or, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Third of the functions with two sources, a destination and no control block. It still needs a
// full test of its own, because the id is passed to pack and unpack and each function has to be
// accepted on both the request and the answer side.
TEST_F(IvePkgTest, TM_IVE_Xor) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_BOOL bInstant1{};
    // Copy 2 starts zeroed, not as a copy of the sent values. If the answer's unpack wrote
    // nothing, the destination would stay zero and be compared with random contents, instead of
    // matching by accident.
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Xor, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Xor, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Xor, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(bInstant0, bInstant1);

    // pack for the answer is given the same id as the request, so the host can match the two by
    // function. The get_api comparison on m_ack_decode below confirms that the id survived this
    // direction too.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Xor, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Xor, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Xor, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Returns to the six-parameter layout with two sources and a control block, here
// TM_IVE_MSE_CTRL_T. The result is carried as a destination image structure, so the answer has the
// same three entries as for Add and Sub.
TEST_F(IvePkgTest, TM_IVE_Mse) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_MSE_CTRL_T stMseCtrl0 = random_struct<TM_IVE_MSE_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_MSE_CTRL_T stMseCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // Seen by position the list is handle, first source, second source, destination, control,
    // flag. The zeroed copies above are declared in that same order, which makes it easy to check
    // the unpack call against this one.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Mse, IveHandle0, &stSrc10,
                                      &stSrc20, &stDst0, &stMseCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Mse, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Mse, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDst1, &stMseCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    // Checks the control block on its only crossing. Nothing later in the test looks at it, so
    // dropping this line would leave damage to the control parameters unnoticed.
    EXPECT_EQ(true, struct_equal<TM_IVE_MSE_CTRL_T>(stMseCtrl0, stMseCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Mse, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Mse, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Mse, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Takes two sources, a destination and a control block like the arithmetic tests. The function
// name and the control type differ in form here: the id says CannyHysEdge, while the structure is
// TM_IVE_HYS_EDGE_CTRL_T. Search for both when the interface changes.
TEST_F(IvePkgTest, TM_IVE_CannyHysEdge) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    // Draws the complete hysteresis control in one call, so the test does not depend on its
    // individual fields. A field added to the structure is covered without an edit here, as long
    // as random_struct and struct_equal handle the type as a whole.
    TM_IVE_HYS_EDGE_CTRL_T stCannyHysEdgeCtrl0 =
        random_struct<TM_IVE_HYS_EDGE_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_HYS_EDGE_CTRL_T stCannyHysEdgeCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge, IveHandle0,
                                &stSrc10, &stSrc20, &stDst0, &stCannyHysEdgeCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge, &IveHandle1,
                                  &stSrc11, &stSrc21, &stDst1, &stCannyHysEdgeCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_HYS_EDGE_CTRL_T>(stCannyHysEdgeCtrl0, stCannyHysEdgeCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Six parameters came in and two go back with the status. Returning the destination structure
    // shows that the answer can carry it; it says nothing about edge detection itself, since no
    // image is processed.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CannyHysEdge,
                                        &m_ack_status, &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// The single-source relative of the previous test: with one source fewer, the request has five
// parameters and the destination is third instead of fourth. Its control type is
// TM_IVE_CANNY_EDGE_CTRL_T, separate from the hysteresis one.
TEST_F(IvePkgTest, TM_IVE_CannyEdge) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    // With a single source the name has no argument number, so in stSrc0 and stSrc1 the digit is
    // the copy. It must not be read as a first and second source, as it would be in stSrc10 and
    // stSrc20.
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_CANNY_EDGE_CTRL_T stCannyEdgeCtrl0 =
        random_struct<TM_IVE_CANNY_EDGE_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_CANNY_EDGE_CTRL_T stCannyEdgeCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, IveHandle0,
                                      &stSrc0, &stDst0, &stCannyEdgeCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, &IveHandle1,
                                        &stSrc1, &stDst1, &stCannyEdgeCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_CANNY_EDGE_CTRL_T>(stCannyEdgeCtrl0, stCannyEdgeCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The answer has one output structure, the destination image. The control block is an input
    // even though it is passed by address; being passed as a pointer does not by itself make an
    // argument part of the answer.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CannyEdge, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// The first test here with two output structures: the destination image and the memory block
// stBlo. Six parameters go out; status, handle, destination and stBlo come back as four. Source,
// control and flag are inputs.
TEST_F(IvePkgTest, TM_IVE_CCL) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    // stBlo is a TM_IVE_DST_MEM_INFO_T, a memory description and not an image, so it needs its own
    // type in the draw, the copies and both comparisons. Using the image type would fill and
    // compare the wrong structure.
    TM_IVE_DST_MEM_INFO_T stBlo0 = random_struct<TM_IVE_DST_MEM_INFO_T>(random_engine);
    TM_IVE_CCL_CTRL_T stCclCtrl0 = random_struct<TM_IVE_CCL_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_DST_MEM_INFO_T stBlo1{};
    TM_IVE_CCL_CTRL_T stCclCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};
    // Each output structure has its own copy 2. Receiving both into one variable would let the
    // later one overwrite the earlier and would leave one output unchecked.
    TM_IVE_DST_MEM_INFO_T stBlo2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CCL, IveHandle0, &stSrc0,
                                      &stDst0, &stBlo0, &stCclCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CCL, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CCL, &IveHandle1,
                                        &stSrc1, &stDst1, &stBlo1, &stCclCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stBlo0, stBlo1));
    EXPECT_EQ(true, struct_equal<TM_IVE_CCL_CTRL_T>(stCclCtrl0, stCclCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Destination and stBlo keep their places from the request, third and fourth, because the
    // status takes the first place and the handle moves to the second, where the source had been.
    // Control and flag fall off the end.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CCL, m_req_status,
                                      IveHandle1, &stDst1, &stBlo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CCL, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CCL, &m_ack_status,
                                        &IveHandle2, &stDst2, &stBlo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
    // The second output needs its own end-to-end check. The destination could return intact while
    // this last parameter of the answer was lost or cut short.
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stBlo0, stBlo2));
}

// Follows the single-source shape with TM_IVE_ERODE_CTRL_T as the control block: five parameters
// out, three back. It exercises the carrying of the erode settings, not the operation they
// describe.
TEST_F(IvePkgTest, TM_IVE_Erode) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_ERODE_CTRL_T stErodeCtrl0 = random_struct<TM_IVE_ERODE_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_ERODE_CTRL_T stErodeCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // The destination structure is sent to the card as well as returned by it. The host has to
    // supply it in the request, so its contents are significant in both directions and are
    // compared after each.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Erode, IveHandle0, &stSrc0,
                                      &stDst0, &stErodeCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Erode, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Erode, &IveHandle1,
                                        &stSrc1, &stDst1, &stErodeCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    // Here the control type is written out as struct_equal's template argument, so it does not
    // follow a changed declaration by itself. It has to name the type that stErodeCtrl0 and
    // stErodeCtrl1 are declared with.
    EXPECT_EQ(true, struct_equal<TM_IVE_ERODE_CTRL_T>(stErodeCtrl0, stErodeCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Erode, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Erode, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Erode, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Has the argument layout of TM_IVE_Erode with TM_IVE_DILATE_CTRL_T in place of the erode control.
// Both functions have separate ids and separate control types, and a change to one of these
// structures should not be assumed to cover the other.
TEST_F(IvePkgTest, TM_IVE_Dilate) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_DILATE_CTRL_T stDilateCtrl0 = random_struct<TM_IVE_DILATE_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_DILATE_CTRL_T stDilateCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // The third structure in the list is the dilate control, at position four overall. It comes
    // after the destination, so an error in the size of either image structure could show up as a
    // damaged control block as well.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Dilate, IveHandle0,
                                      &stSrc0, &stDst0, &stDilateCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Dilate, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Dilate, &IveHandle1,
                                        &stSrc1, &stDst1, &stDilateCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DILATE_CTRL_T>(stDilateCtrl0, stDilateCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Status, handle and destination are sent in that order. The unpack on the host lists
    // m_ack_status, IveHandle2 and stDst2 accordingly; the status has to be first there too.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Dilate, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Dilate, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Dilate, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Carries TM_IVE_FILTER_CTRL_T in the five-parameter, single-source layout. The variable is
// shortened to stFltCtrl while the type spells the word out, which matters when searching for its
// uses.
TEST_F(IvePkgTest, TM_IVE_Filter) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_FILTER_CTRL_T stFltCtrl0 = random_struct<TM_IVE_FILTER_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_FILTER_CTRL_T stFltCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Filter, IveHandle0,
                                      &stSrc0, &stDst0, &stFltCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Filter, m_req_decode.get_api());
    // The card side gets five addresses for five parameters. The flag's address is the last one; a
    // missing entry earlier in the list would put each later parameter into the wrong receiving
    // copy.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Filter, &IveHandle1,
                                        &stSrc1, &stDst1, &stFltCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_FILTER_CTRL_T>(stFltCtrl0, stFltCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Nothing of the filter control goes back to the host. If the function were changed to write
    // into it, the answer would need stFltCtrl1 here, a third copy to receive it and a comparison
    // with stFltCtrl0.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Filter, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Filter, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Filter, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// A request of four parameters: handle, source, destination and flag, with no control block. The
// destination is a memory description instead of an image, so the usual name stDst hides a type
// different from that in the filter and morphology tests.
TEST_F(IvePkgTest, TM_IVE_Hist) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    // The type has to be TM_IVE_DST_MEM_INFO_T in copies 0, 1 and 2 alike. A test copied from one
    // with an image destination needs this changed in the declarations and in both struct_equal
    // calls.
    TM_IVE_DST_MEM_INFO_T stDst0 = random_struct<TM_IVE_DST_MEM_INFO_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_MEM_INFO_T stDst1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_MEM_INFO_T stDst2{};

    // The flag comes right after the destination, in fourth place, since there is no control
    // between them. Source and destination are passed alike by address although they describe
    // different kinds of data.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Hist, IveHandle0, &stSrc0,
                                      &stDst0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Hist, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Hist, &IveHandle1,
                                        &stSrc1, &stDst1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stDst0, stDst1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The answer is status, handle and memory description. The structure that returns is the
    // description itself; the test holds no histogram data behind it.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Hist, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Hist, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Hist, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stDst0, stDst2));
}

// Extends the histogram layout with TM_IVE_EQUALIZE_HIST_CTRL_T, giving five parameters. As in
// TM_IVE_Hist the destination is a memory description, and as in the other tests with a control
// block the control is not returned.
TEST_F(IvePkgTest, TM_IVE_EqualizeHist) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_MEM_INFO_T stDst0 = random_struct<TM_IVE_DST_MEM_INFO_T>(random_engine);
    // The control is drawn as one object even though it may describe further storage. Its contents
    // are only carried and compared in this body; none of its fields is used by the test.
    TM_IVE_EQUALIZE_HIST_CTRL_T stEqualizeHistCtrl0 =
        random_struct<TM_IVE_EQUALIZE_HIST_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_MEM_INFO_T stDst1{};
    TM_IVE_EQUALIZE_HIST_CTRL_T stEqualizeHistCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_MEM_INFO_T stDst2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist, IveHandle0,
                                      &stSrc0, &stDst0, &stEqualizeHistCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist, &IveHandle1,
                                  &stSrc1, &stDst1, &stEqualizeHistCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stDst0, stDst1));
    // Ends the control block's part in the test. A failure here together with a passing
    // destination check above points at the fourth parameter, because the third arrived whole.
    EXPECT_EQ(true,
              struct_equal<TM_IVE_EQUALIZE_HIST_CTRL_T>(stEqualizeHistCtrl0, stEqualizeHistCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Three values go back. The two structures of the request that lie on either side of the
    // destination, source and control, are skipped, so the destination is picked by name and not
    // as a run of neighbouring parameters.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_EqualizeHist,
                                        &m_ack_status, &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_MEM_INFO_T>(stDst0, stDst2));
}

// Single source, image destination and TM_IVE_INTEG_CTRL_T. The result is an image structure here,
// unlike the histogram tests just before it, so the destination type changes back to
// TM_IVE_DST_IMAGE_T.
TEST_F(IvePkgTest, TM_IVE_Integ) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_INTEG_CTRL_T stIntegCtrl0 = random_struct<TM_IVE_INTEG_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_INTEG_CTRL_T stIntegCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // Structures take places two to four, and scalars the first and the last. A correct handle and
    // flag at both ends with a wrong structure in between would suggest damage inside that
    // parameter and not a shifted list.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Integ, IveHandle0, &stSrc0,
                                      &stDst0, &stIntegCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Integ, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Integ, &IveHandle1,
                                        &stSrc1, &stDst1, &stIntegCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_INTEG_CTRL_T>(stIntegCtrl0, stIntegCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // IveHandle1 and stDst1 have both been unpacked and compared by now. The request half must be
    // complete before this line, as these copies are still zero until m_req_decode.unpack has run.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Integ, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Integ, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Integ, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Two sources and two destination images, with no control block: six parameters out, four back.
// Both destinations have the same type, so here the outputs as well as the inputs depend on being
// kept in order.
TEST_F(IvePkgTest, TM_IVE_MagAndAng) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc10 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc20 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    // Magnitude and angle get separate random contents, so that one arriving in place of the other
    // is seen. Each has three copies, for example stDstMag0 to stDstMag1 to stDstMag2.
    TM_IVE_DST_IMAGE_T stDstMag0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDstAng0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc11{};
    TM_IVE_SRC_IMAGE_T stSrc21{};
    TM_IVE_DST_IMAGE_T stDstMag1{};
    TM_IVE_DST_IMAGE_T stDstAng1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDstMag2{};
    TM_IVE_DST_IMAGE_T stDstAng2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, IveHandle0,
                                      &stSrc10, &stSrc20, &stDstMag0, &stDstAng0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, &IveHandle1,
                                        &stSrc11, &stSrc21, &stDstMag1, &stDstAng1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc10, stSrc11));
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc20, stSrc21));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDstMag0, stDstMag1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDstAng0, stDstAng1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Both outputs move up by one place: magnitude from fourth to third and angle from fifth to
    // fourth. Two sources leave the list while one status enters it, which accounts for the shift.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, m_req_status,
                                      IveHandle1, &stDstMag1, &stDstAng1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_MagAndAng, &m_ack_status,
                                        &IveHandle2, &stDstMag2, &stDstAng2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    // The two outputs are checked separately, each against its own original. An exchange in the
    // answer would fail both lines, while damage to a single parameter would normally fail one.
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDstMag0, stDstMag2));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDstAng0, stDstAng2));
}

// Uses the five-parameter layout with TM_IVE_SOBEL_CTRL_T. There is one destination structure in
// this interface, so the answer has three entries, in contrast to the magnitude and angle test
// before it.
TEST_F(IvePkgTest, TM_IVE_Sobel) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_SOBEL_CTRL_T stSobelCtrl0 = random_struct<TM_IVE_SOBEL_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_SOBEL_CTRL_T stSobelCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // The call names one destination after the source. If a second output were introduced, it
    // would have to be added to this pack and to the unpack at the same position, or the control
    // and the flag would be read from the wrong places.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Sobel, IveHandle0, &stSrc0,
                                      &stDst0, &stSobelCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Sobel, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Sobel, &IveHandle1,
                                        &stSrc1, &stDst1, &stSobelCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_SOBEL_CTRL_T>(stSobelCtrl0, stSobelCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The answer for a function with one output image: status by value, handle by value,
    // destination by address. The host unpacks the same three by address.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Sobel, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Sobel, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Sobel, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// One of the two longest exchanges in the module's tests, with seven parameters out and five back.
// Foreground, background and model are all returned along with the handle; source, control and
// flag are inputs.
TEST_F(IvePkgTest, TM_IVE_GMM) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stFg0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stBg0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    // The model's type is TM_IVE_MEM_INFO_T, without the SRC or DST of the other structures. It
    // goes out in the request and comes back in the answer, so it is handled like the outputs and
    // has a third copy.
    TM_IVE_MEM_INFO_T stModel0 = random_struct<TM_IVE_MEM_INFO_T>(random_engine);
    TM_IVE_GMM_CTRL_T stGmmCtrl0 = random_struct<TM_IVE_GMM_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stFg1{};
    TM_IVE_DST_IMAGE_T stBg1{};
    TM_IVE_MEM_INFO_T stModel1{};
    TM_IVE_GMM_CTRL_T stGmmCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stFg2{};
    TM_IVE_DST_IMAGE_T stBg2{};
    TM_IVE_MEM_INFO_T stModel2{};

    // Foreground comes before background, and both have the same image type. Position is all that
    // separates them, so pack and unpack have to keep this order in the request and again in the
    // answer.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_GMM, IveHandle0, &stSrc0,
                                      &stFg0, &stBg0, &stModel0, &stGmmCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_GMM, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_GMM, &IveHandle1, &stSrc1,
                                  &stFg1, &stBg1, &stModel1, &stGmmCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stFg0, stFg1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stBg0, stBg1));
    EXPECT_EQ(true, struct_equal<TM_IVE_MEM_INFO_T>(stModel0, stModel1));
    EXPECT_EQ(true, struct_equal<TM_IVE_GMM_CTRL_T>(stGmmCtrl0, stGmmCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Foreground, background and model stay in places three to five in both messages: status and
    // handle now stand where handle and source stood. Control and flag, the last two of the
    // request, are dropped.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_GMM, m_req_status,
                                      IveHandle1, &stFg1, &stBg1, &stModel1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_GMM, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_GMM, &m_ack_status,
                                        &IveHandle2, &stFg2, &stBg2, &stModel2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stFg0, stFg2));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stBg0, stBg2));
    // The model is the last parameter of the answer, so this also shows that the message was
    // carried to its end. A cut-off answer could still deliver the handle and the first image
    // intact.
    EXPECT_EQ(true, struct_equal<TM_IVE_MEM_INFO_T>(stModel0, stModel2));
}

// Repeats the argument list of TM_IVE_GMM, including TM_IVE_GMM_CTRL_T for the control. Since
// types and order are the same, the separate id is what makes this a test of another function, and
// the comparisons of values alone could not show a mix-up between the two.
TEST_F(IvePkgTest, TM_IVE_GMM2) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stFg0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stBg0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_MEM_INFO_T stModel0 = random_struct<TM_IVE_MEM_INFO_T>(random_engine);
    TM_IVE_GMM_CTRL_T stGmmCtrl0 = random_struct<TM_IVE_GMM_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stFg1{};
    TM_IVE_DST_IMAGE_T stBg1{};
    TM_IVE_MEM_INFO_T stModel1{};
    TM_IVE_GMM_CTRL_T stGmmCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stFg2{};
    TM_IVE_DST_IMAGE_T stBg2{};
    TM_IVE_MEM_INFO_T stModel2{};

    // The id here is TM_IVE_GMM2, one character longer than its neighbour's. It must be the same
    // in all six uses in the body; a single TM_IVE_GMM left over from copying would mix two
    // functions in one exchange.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_GMM2, IveHandle0, &stSrc0,
                                      &stFg0, &stBg0, &stModel0, &stGmmCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    // Guards the difference from TM_IVE_GMM on the card side. The matching check on m_ack_decode
    // does the same for the answer, where the four outputs have identical types in both functions.
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_GMM2, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_GMM2, &IveHandle1, &stSrc1,
                                  &stFg1, &stBg1, &stModel1, &stGmmCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stFg0, stFg1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stBg0, stBg1));
    EXPECT_EQ(true, struct_equal<TM_IVE_MEM_INFO_T>(stModel0, stModel1));
    EXPECT_EQ(true, struct_equal<TM_IVE_GMM_CTRL_T>(stGmmCtrl0, stGmmCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Five entries return: status, handle, foreground, background, model. The three structures are
    // the card's copies, so their final comparison with copy 0 covers two crossings each.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_GMM2, m_req_status,
                                      IveHandle1, &stFg1, &stBg1, &stModel1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_GMM2, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_GMM2, &m_ack_status,
                                        &IveHandle2, &stFg2, &stBg2, &stModel2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stFg0, stFg2));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stBg0, stBg2));
    EXPECT_EQ(true, struct_equal<TM_IVE_MEM_INFO_T>(stModel0, stModel2));
}

// Another single-source operation with an image destination, carrying TM_IVE_THRESH_CTRL_T. The
// local name is stThrCtrl, again shorter than the type.
TEST_F(IvePkgTest, TM_IVE_Thresh) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_THRESH_CTRL_T stThrCtrl0 = random_struct<TM_IVE_THRESH_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_THRESH_CTRL_T stThrCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // As in the other calls, the id comes first and is not one of the counted parameters. After it
    // there are five: handle, source, destination, control and flag.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Thresh, IveHandle0,
                                      &stSrc0, &stDst0, &stThrCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Thresh, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Thresh, &IveHandle1,
                                        &stSrc1, &stDst1, &stThrCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_THRESH_CTRL_T>(stThrCtrl0, stThrCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // The destination returns but the threshold settings do not. A changed control is therefore
    // visible just in the comparison with stThrCtrl0 above, before this answer is built.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_Thresh, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_Thresh, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_Thresh, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Single-source layout with TM_IVE_16BIT_TO_8BIT_CTRL_T. The conversion in the name is not
// performed: source and destination structures are compared unchanged, so the 16 and the 8 have no
// effect on the expected values.
TEST_F(IvePkgTest, TM_IVE_16BitTo8Bit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    // The name already contains digits, but the copy number is still the last one:
    // st16BitTo8BitCtrl0 is the sent control and st16BitTo8BitCtrl1 the received one.
    TM_IVE_16BIT_TO_8BIT_CTRL_T st16BitTo8BitCtrl0 =
        random_struct<TM_IVE_16BIT_TO_8BIT_CTRL_T>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_16BIT_TO_8BIT_CTRL_T st16BitTo8BitCtrl1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit, IveHandle0,
                                      &stSrc0, &stDst0, &st16BitTo8BitCtrl0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit, &IveHandle1,
                                        &stSrc1, &stDst1, &st16BitTo8BitCtrl1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    EXPECT_EQ(true,
              struct_equal<TM_IVE_16BIT_TO_8BIT_CTRL_T>(st16BitTo8BitCtrl0, st16BitTo8BitCtrl1));
    EXPECT_EQ(bInstant0, bInstant1);

    // Source and destination have been carried as structures of equal standing up to here; from
    // this point the destination alone continues. Sending stSrc1 by mistake would be caught by the
    // final comparison, as the two were filled independently.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_16BitTo8Bit,
                                        &m_ack_status, &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Takes an engine value in the place where the other single-source tests have a control block. The
// request still has five parameters, but the fourth is an enumeration passed by value instead of a
// structure passed by address.
TEST_F(IvePkgTest, TM_IVE_CSC) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_SRC_IMAGE_T stSrc0 = random_struct<TM_IVE_SRC_IMAGE_T>(random_engine);
    TM_IVE_DST_IMAGE_T stDst0 = random_struct<TM_IVE_DST_IMAGE_T>(random_engine);
    TM_IVE_ENGINE_E enEngine0 = random_struct<TM_IVE_ENGINE_E>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_SRC_IMAGE_T stSrc1{};
    TM_IVE_DST_IMAGE_T stDst1{};
    TM_IVE_ENGINE_E enEngine1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_DST_IMAGE_T stDst2{};

    // enEngine0 goes without an address sign, unlike a control block in this position. On the
    // receiving side the difference disappears, as unpack takes &enEngine1 just like the address
    // of a structure.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CSC, IveHandle0, &stSrc0,
                                      &stDst0, enEngine0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CSC, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CSC, &IveHandle1,
                                        &stSrc1, &stDst1, &enEngine1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_SRC_IMAGE_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst1));
    // An enumeration has a == operator, so EXPECT_EQ can compare it directly as it does the handle
    // and the flag; struct_equal is needed for the structures alone.
    EXPECT_EQ(enEngine0, enEngine1);
    EXPECT_EQ(bInstant0, bInstant1);

    // The engine is an input and is not sent back. The answer does not say which engine was asked
    // for, so the host would have to rely on its own copy.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_CSC, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_CSC, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_CSC, &m_ack_status,
                                        &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_DST_IMAGE_T>(stDst0, stDst2));
}

// Combines a control block and an engine value, so six parameters go out: handle, input, output,
// control, engine, flag. Input and output have matrix types of their own instead of image types.
// Status, handle and output come back.
TEST_F(IvePkgTest, TM_IVE_MAU_MatMul) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    // The names stSrc and stDst are kept from the image tests, but the types are
    // TM_IVE_MAU_MATMUL_INPUT_T and TM_IVE_MAU_MATMUL_OUTPUT_T. The structures are filled at
    // random and compared as they are; no product is computed, so the output bears no relation to
    // the input.
    TM_IVE_MAU_MATMUL_INPUT_T stSrc0 = random_struct<TM_IVE_MAU_MATMUL_INPUT_T>(random_engine);
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst0 = random_struct<TM_IVE_MAU_MATMUL_OUTPUT_T>(random_engine);
    TM_IVE_MAU_MATMUL_CTRL_T stMatMulCtrl0 = random_struct<TM_IVE_MAU_MATMUL_CTRL_T>(random_engine);
    TM_IVE_ENGINE_E enEngine0 = random_struct<TM_IVE_ENGINE_E>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_MAU_MATMUL_INPUT_T stSrc1{};
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst1{};
    TM_IVE_MAU_MATMUL_CTRL_T stMatMulCtrl1{};
    TM_IVE_ENGINE_E enEngine1{};
    TM_BOOL bInstant1{};
    TM_IVE_HANDLE IveHandle2{};
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst2{};

    // The control stands before the engine, with the flag last. Three structures in a row are
    // followed by two scalars, so the way of passing changes between the fourth and the fifth
    // parameter.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul, IveHandle0,
                                      &stSrc0, &stDst0, &stMatMulCtrl0, enEngine0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul, &IveHandle1,
                                        &stSrc1, &stDst1, &stMatMulCtrl1, &enEngine1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_INPUT_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_OUTPUT_T>(stDst0, stDst1));
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_CTRL_T>(stMatMulCtrl0, stMatMulCtrl1));
    EXPECT_EQ(enEngine0, enEngine1);
    EXPECT_EQ(bInstant0, bInstant1);

    // The output structure is returned with its handle. The NPU variant of this operation leaves
    // the handle out of its answer, so the two answer lists cannot be exchanged.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul, m_req_status,
                                      IveHandle1, &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_MAU_MatMul,
                                        &m_ack_status, &IveHandle2, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_OUTPUT_T>(stDst0, stDst2));
}

// Creates nothing in this test, but carries the arguments that do so: handle and control out,
// handle back. There is no instant flag, source or destination, so the request has two parameters
// and the answer has the status and one more.
TEST_F(IvePkgTest, TM_IVE_NPU_CreateMatMulHandle) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // A random value is sent although the function's result is a new handle. In these packages the
    // handle travels out like the other arguments and is returned from the card's copy, which
    // gives the host a known value to expect.
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    // The control type is TM_IVE_NPU_MATMUL_CTRL_T, not the MAU one, despite the shared variable
    // name stMatMulCtrl. It is given at creation; the later TM_IVE_NPU_MatMul request has no
    // control parameter.
    TM_IVE_NPU_MATMUL_CTRL_T stMatMulCtrl0 = random_struct<TM_IVE_NPU_MATMUL_CTRL_T>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_NPU_MATMUL_CTRL_T stMatMulCtrl1{};
    TM_IVE_HANDLE IveHandle2{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle,
                                      IveHandle0, &stMatMulCtrl0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle,
                                        &IveHandle1, &stMatMulCtrl1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_NPU_MATMUL_CTRL_T>(stMatMulCtrl0, stMatMulCtrl1));

    // The handle is the sole output behind the status. It has to be in the answer, since it is how
    // the caller receives the handle that the multiply and destroy functions take as their first
    // argument.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle,
                                      m_req_status, IveHandle1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_CreateMatMulHandle,
                                        &m_ack_status, &IveHandle2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(IveHandle0, IveHandle2);
}

// Counterpart of the create test: the handle goes out and the status alone comes back. The handle
// is a pure input here, which is why IveHandle2 does not exist in this body.
TEST_F(IvePkgTest, TM_IVE_NPU_DestroyMatMulHandle) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    TM_IVE_HANDLE IveHandle1{};

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle,
                                      IveHandle0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle,
                                        &IveHandle1));
    check_request(msg);
    // This is the handle's only comparison, because the answer does not repeat it. A wrong handle
    // on the card side would not show in the status check at the end.
    EXPECT_EQ(IveHandle0, IveHandle1);

    // No argument follows the status, as in the Init and Exit answers. The request and the answer
    // of one function can thus differ fully in their lists, and each side's unpack has to follow
    // the list of the message it reads.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_DestroyMatMulHandle,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Uses the handle from the create function, so the settings are not sent again: the request has
// handle, input, output, engine and flag, one parameter fewer than the MAU variant. The answer is
// shorter too, with status and output but no handle.
TEST_F(IvePkgTest, TM_IVE_NPU_MatMul) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_IVE_HANDLE IveHandle0 = random_struct<TM_IVE_HANDLE>(random_engine);
    // Input and output reuse the MAU structure types although the function has NPU in its name. A
    // change to those types therefore affects both matrix tests, whereas their control types are
    // separate.
    TM_IVE_MAU_MATMUL_INPUT_T stSrc0 = random_struct<TM_IVE_MAU_MATMUL_INPUT_T>(random_engine);
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst0 = random_struct<TM_IVE_MAU_MATMUL_OUTPUT_T>(random_engine);
    TM_IVE_ENGINE_E enEngine0 = random_struct<TM_IVE_ENGINE_E>(random_engine);
    TM_BOOL bInstant0 = random_struct<TM_BOOL>(random_engine);
    TM_IVE_HANDLE IveHandle1{};
    TM_IVE_MAU_MATMUL_INPUT_T stSrc1{};
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst1{};
    TM_IVE_ENGINE_E enEngine1{};
    TM_BOOL bInstant1{};
    // The output is the one argument with a third copy. The handle has none, because this function
    // takes an existing handle as an input and has no new one to report.
    TM_IVE_MAU_MATMUL_OUTPUT_T stDst2{};

    // Without a control block the engine follows the output directly, in fourth place. In
    // TM_IVE_MAU_MatMul it is fifth, so the two calls look alike but cannot be copied from one
    // another unchanged.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul, IveHandle0,
                                      &stSrc0, &stDst0, enEngine0, bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul, &IveHandle1,
                                        &stSrc1, &stDst1, &enEngine1, &bInstant1));
    check_request(msg);
    EXPECT_EQ(IveHandle0, IveHandle1);
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_INPUT_T>(stSrc0, stSrc1));
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_OUTPUT_T>(stDst0, stDst1));
    EXPECT_EQ(enEngine0, enEngine1);
    EXPECT_EQ(bInstant0, bInstant1);

    // The output follows the status at once and so moves from third place in the request to second
    // in the answer. Adding IveHandle1 here, as in the MAU test, would put the handle where the
    // host expects the output structure.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul, m_req_status,
                                      &stDst1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::IVE_API::TM_IVE_NPU_MatMul,
                                        &m_ack_status, &stDst2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Closes the circle for the output from stDst0 through stDst1 to stDst2. The handle, input,
    // engine and flag were settled by the request comparisons, so status and output are all that
    // remains to check.
    EXPECT_EQ(true, struct_equal<TM_IVE_MAU_MATMUL_OUTPUT_T>(stDst0, stDst2));
}
