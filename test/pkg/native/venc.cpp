// The video encoder module's packages (native module 2) over the whole package
// road: one case per command, in the order of the commands. Requests of the
// calls that fetch a structure carry it as well, and the card side answers
// with the copy it decoded. The channel attribute cases carry the SVC-T
// configuration beside the attribute as its blob and compare the rebuilt
// configuration string by string.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "native/native.h"
#include "tirm_native/tm_venc.h"

// A failed decode ends the case: the decoder then holds no message of this
// package, and nothing of it may be read.
#define EXPECT_DECODED(decode)                    \
    do {                                          \
        const int failed_before = failed_parts(); \
        EXPECT_EQ(true, decode);                  \
        if (failed_parts() != failed_before) {    \
            return;                               \
        }                                         \
    } while (0)

// Fixture shared by the cases below. Both ends live in one process: the host type packs and
// encodes a request, the device type decodes it, and the answer goes back from the device type to
// the host type. Sending is no more than handing the encoder's pointer and length to the opposite
// decoder. In the cases a variable ending in 0 is the host's original, 1 is what the card side
// decoded, and 2, where there is one, is what the host read back from the answer.
class VencPkgTest
    : public NativeTest<tirm::pkg::host::venc_request, tirm::pkg::device::venc_response,
                        tirm::pkg::device::venc_request, tirm::pkg::host::venc_response> {
  protected:
    // Google Test builds a fresh fixture for each case, so this runs before the body of each one.
    // The assignment sits in the derived constructor's body, which means the base is already
    // constructed and a value set there earlier is replaced by the head type of this module.
    VencPkgTest() { m_head_type = native_head_type(tirm::pkg::native::VENC); }

    // True when both configurations have the same GOP size and equal strings
    // in the same order; every step is reported on standard output. A missing
    // table counts as an empty one.
    bool CompareGopSvcT(const TM_VENC_GOP_SVC_T_T& svc1, const TM_VENC_GOP_SVC_T_T& svc2) {
        // The GOP size is compared first, so two configurations of different size are refused
        // without looking at their tables. A size of 4 against 8 returns false here even when the
        // strings are the same.
        if (svc1.u32GopSize != svc2.u32GopSize) {
            std::cout << "u32GopSize mismatch! svc1: " << svc1.u32GopSize
                      << ", svc2: " << svc2.u32GopSize << std::endl;
            return false;
        }
        // Reaching this point means the sizes are equal, so printing one of them is enough. The
        // matching steps are printed as well as the failing ones, which shows in the log how far a
        // comparison got.
        std::cout << "u32GopSize matches: " << svc1.u32GopSize << std::endl;
        // Reads one table slot and turns a missing table into a null entry, so both loop and
        // length check below can treat it as a table whose first slot ends it. The table has no
        // stored length: it must end in a null pointer, and the caller must not ask for a slot
        // beyond that one.
        const auto entry = [](const TM_VENC_GOP_SVC_T_T& svc, std::size_t i) -> const char* {
            return svc.pFrameCfg == nullptr ? nullptr : svc.pFrameCfg[i];
        };
        // The index is declared outside the loop because the length check after it needs the slot
        // at which the loop stopped.
        std::size_t i = 0;
        // The walk goes on while both tables still have a string, and so it stops at the shorter
        // one's terminator and reads past neither. With four strings on both sides it stops at i =
        // 4; with four against three it stops at i = 3. Neither strcmp nor the printing below is
        // therefore given a null pointer.
        for (; entry(svc1, i) != nullptr && entry(svc2, i) != nullptr; ++i) {
            if (std::strcmp(entry(svc1, i), entry(svc2, i)) != 0) {
                // The printed position counts from one while the index counts from zero, so a
                // difference in slot 2 is reported as string 3, which is the line that starts with
                // Frame3 in this configuration.
                std::cout << "String " << i + 1 << " mismatch! svc1: " << entry(svc1, i)
                          << ", svc2: " << entry(svc2, i) << std::endl;
                return false;
            }
            std::cout << "String " << i + 1 << " matches: " << entry(svc1, i) << std::endl;
        }
        // At least one side is at its terminator now. If the other still has a string, the tables
        // differ in length although their common part is equal: for four strings against three,
        // slot 3 is set on one side and null on the other, and the result is false. Two missing
        // tables give null on both sides at slot 0 and count as equal.
        if (entry(svc1, i) != nullptr || entry(svc2, i) != nullptr) {
            std::cout << "String array length mismatch!" << std::endl;
            return false;
        }
        std::cout << "String arrays match in length." << std::endl;
        return true;
    }

    // The SVC-T configuration of the channel attribute cases: GOP mode 2, four
    // frame-configuration lines and a GOP size of 4.
    static void set_svc_t(TM_VENC_CHN_ATTR_T& attr) {
        // The lines are arrays of static storage for two reasons. The attribute keeps pointers to
        // them after this function has returned, so automatic arrays would leave it dangling. The
        // table holds pointers to non-const char, to which a string literal does not convert in
        // C++, while a char array does.
        static char frame1[] =
            "Frame1:  P      1      0       0.4624        2        1           -1          1";
        static char frame2[] =
            "Frame2:  P      2      0       0.4624        1        1           -2          1";
        // This line is 81 characters long and the other three are 79, since it has two values in
        // each of its last two columns. The unequal lengths matter to the cases: a blob read with
        // one fixed stride would not give back the right strings.
        static char frame3[] =
            "Frame3:  P      3      0       0.4624        2        2           -1 -3       1 0";
        static char frame4[] =
            "Frame4:  P      4      0       0.4624        0        1           -4          1";
        // The closing null pointer is what ends the table, as no field beside it tells the number
        // of lines. Without it CompareGopSvcT would run past the fourth entry. The table is static
        // as well, because the attribute stores its address and not its contents.
        static char* frames[] = {frame1, frame2, frame3, frame4, nullptr};
        // These assignments replace whatever the random filling left in the same fields, so this
        // function has to be called after random_struct. Called before it, the mode, the table
        // pointer and the size would be overwritten with random values, and following that pointer
        // would be undefined.
        attr.stGopAttr.enGopMode = TM_VENC_GOPMODE_SVC_T;
        attr.stGopAttr.stSvcT.pFrameCfg = frames;
        // The size equals the number of frame lines, four; the null pointer that closes the table
        // is not counted.
        attr.stGopAttr.stSvcT.u32GopSize = 4;
    }

    // True when the rebuilt table lies in the receiving side's own memory: in
    // one process the received attribute still points at the sender's table,
    // which would compare equal however the rebuilding went.
    static bool rebuilt_in(const TM_VENC_GOP_SVC_T_T& svc, const std::vector<std::uint8_t>& mem) {
        // The table pointer is viewed as a byte pointer so that it can be compared with the bounds
        // of the byte vector. It is not dereferenced here, so the check can also be made on a
        // pointer that was not rebuilt.
        const auto* table = reinterpret_cast<const std::uint8_t*>(svc.pFrameCfg);
        // The range is half open: the first byte of the vector counts as inside, the one past its
        // end does not. The emptiness test comes first because an empty vector has no byte to
        // point at. If rebuilding left the pointer alone, it would still name the static table of
        // set_svc_t, which lies outside the vector, and the answer would be false. The check
        // covers the start of the table, not the strings it points to.
        return !mem.empty() && table >= mem.data() && table < mem.data() + mem.size();
    }

    // The failed expectations of the running case so far.
    static int failed_parts() {
        // The result belongs to the case now running, so this can be called from a test body or a
        // helper below it; outside a running case there is no current test info to ask.
        const testing::TestResult* result =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        // EXPECT_DECODED calls this before and after a decode and compares the two counts. An
        // earlier failure therefore doesn't end a case by itself: with one failure recorded, a
        // good decode leaves 1 and 1 and the case goes on, while a bad one gives 1 and 2 and the
        // case returns.
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i) {
            // A part counts whether its failure was fatal or not. Parts of another kind, such as a
            // recorded success, add zero, so the sum can be smaller than the number of parts.
            failed += result->GetTestPartResult(i).failed() ? 1 : 0;
        }
        return failed;
    }
};

// The shortest case with a structure, and the pattern for the others: pack, encode, decode, ask
// for the command, unpack and compare, first for the request and then for the answer. The order is
// fixed, because encode works on what pack put in and unpack on what decode took in.
TEST_F(VencPkgTest, TM_VENC_Init) {
    // One pointer and one length serve both directions. The case doesn't free the pointer, and the
    // answer's encode overwrites it, so whatever needs the request's bytes must run before that
    // point.
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // The original is left without a value because random_struct fills it below, and it must not
    // be read before that. The receiving copy starts zeroed, so an unpack that reports success but
    // writes nothing leaves zeros, which are unlikely to equal the random original.
    TM_VENC_MOD_ATTR_T mod0;
    TM_VENC_MOD_ATTR_T mod1{};
    random_struct(random_engine, mod0);

    // The command is named in pack and travels with the arguments. The structure is handed over by
    // address here; the receiving side's unpack takes addresses as well, but to write through
    // them.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_Init, &mod0));
    // The assignment is made inside the expectation, whose arguments Google Test evaluates once,
    // so the message is built once and its pointer stays usable afterwards. encode also sets
    // msg_len, which the decoder needs on the next line.
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    // When this fails the macro returns from the case, so the answer part is not run either. The
    // other expectations of the case only record their failure and let it continue. The return
    // carries no value, which is why the macro fits a test body and other void functions alone.
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    // The command is read back before the arguments. A receiver has nothing but the message to
    // tell it which arguments to expect, so this value has to come out of the decoded message
    // itself.
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_Init, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_Init, &mod1));
    // This comes before the answer is encoded, since msg is about to be pointed at another
    // message. Moved further down it would be given the answer's bytes in place of the request's.
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_VENC_MOD_ATTR_T>(mod0, mod1));

    // Despite its name, m_req_status is the status that the card side puts into the answer. It
    // goes in by value, and m_ack_status receives it on the host's side; the last line of the case
    // holds one against the other.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_Init, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_Init, m_ack_decode.get_api());
    // The host's decoder writes the status through the pointer. m_ack_status is a fixture member
    // and not a local, so unlike the zeroed copies above, its value before this call is not set in
    // the case.
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_Init, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// This command has no arguments at all, so pack and unpack take the command alone. The case still
// expects unpack to return true: a request without arguments has to count as well formed, not as
// one whose data is missing.
TEST_F(VencPkgTest, TM_VENC_Deinit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_Deinit));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_Deinit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_Deinit));
    check_request(msg);

    // Even a command without arguments is answered with a status, so the return road is as long as
    // that of the other commands that give back no data.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_Deinit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_Deinit, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_Deinit, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Carries a channel number and the full channel attribute, and gets a status back. In contrast to
// the two channel attribute cases further down, the attribute travels without a blob beside it and
// its configuration is not rebuilt.
TEST_F(VencPkgTest, TM_VENC_CreateChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    // Both originals are filled at random, so the channel number can be one that no device has.
    // That does no harm, as the case moves the values through the packages and makes no encoder
    // call with them.
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_CHN_ATTR_T stAttr0;
    TM_VENC_CHN_ATTR_T stAttr1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stAttr0);

    EXPECT_EQ(true,
              m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, VeChn0, &stAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, &VeChn1,
                                        &stAttr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    // The attribute is compared as one structure. Its GOP part is random and no table belongs to
    // it, so a pointer in there may be compared as a value but must not be followed.
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_ATTR_T>(stAttr0, stAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_CreateChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request has the same arguments as the case before it; the difference is in the answer, which
// brings the channel number back behind the status.
TEST_F(VencPkgTest, TM_VENC_CreateChnEx) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_CHN_ATTR_T stAttr0;
    TM_VENC_CHN_ATTR_T stAttr1{};
    // A third copy is needed because the channel number makes the whole round: the host's
    // original, the card side's decoded copy, and the one the host reads from the answer.
    int32_t VeChn2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stAttr0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx, VeChn0,
                                      &stAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx, &VeChn1,
                                        &stAttr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_ATTR_T>(stAttr0, stAttr1));

    // The answer is packed with the number the card side decoded, not with the host's original.
    // The value read at the end has then been through both messages, as it would be with two
    // separate sides.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx,
                                      m_req_status, VeChn1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_CreateChnEx,
                                        &m_ack_status, &VeChn2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Original and end value are compared directly. If this fails while the earlier comparison
    // with VeChn1 held, the number was lost on the way back; if both fail, the request is where to
    // look first.
    EXPECT_EQ(VeChn0, VeChn2);
}

// The channel number is the single argument, passed by value when packing and by address when
// unpacking. With nothing else in the request, a wrong result here points at the handling of a
// plain integer and not at a structure's layout.
TEST_F(VencPkgTest, TM_VENC_DestroyChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, &VeChn1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_DestroyChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Three arguments of different size stand in a row: an integer, a large structure, and another
// integer. The last one is found correctly only if the structure before it takes the same room on
// both sides.
TEST_F(VencPkgTest, TM_VENC_SendFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VIDEO_FRAME_INFO_T stFrame0;
    TM_VIDEO_FRAME_INFO_T stFrame1{};
    // The time is a signed value and is filled at random like the others, so it may be negative.
    // It has to come back with the same sign, which the plain comparison below checks.
    int32_t s32MilliSec0;
    int32_t s32MilliSec1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stFrame0);
    random_struct(random_engine, s32MilliSec0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, VeChn0,
                                      &stFrame0, s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, &VeChn1,
                                        &stFrame1, &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_INFO_T>(stFrame0, stFrame1));
    // This comparison tells more than it seems to: if the frame structure were read with the wrong
    // length, the integer behind it would start at the wrong place and differ even though the
    // channel number before it is right.
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SendFrame, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The arguments and the answer have the same shape as in the case before. What keeps the two
// requests apart is the command, so a mix-up of the two would leave the values intact and show in
// get_api or in an unpack that refuses the command.
TEST_F(VencPkgTest, TM_VENC_SendFrameEx) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VIDEO_FRAME_INFO_T stFrame0;
    TM_VIDEO_FRAME_INFO_T stFrame1{};
    int32_t s32MilliSec0;
    int32_t s32MilliSec1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stFrame0);
    random_struct(random_engine, s32MilliSec0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, VeChn0,
                                      &stFrame0, s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, m_req_decode.get_api());
    // unpack is told the command again and is given the pointers in the order in which pack took
    // the values: channel, frame, time. Two of these are of the same type, so swapping them would
    // still compile and would be noticed by the comparisons alone.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, &VeChn1,
                                        &stFrame1, &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VIDEO_FRAME_INFO_T>(stFrame0, stFrame1));
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SendFrameEx, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The stream state travels in both directions. It is sent along with the group and the time, and
// the card side's copy comes back behind the status, so the structure is compared twice.
TEST_F(VencPkgTest, TM_VENC_SelectGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t grpId0;
    int32_t grpId1{};
    TM_CHN_STREAM_STATUS_T stChnStrmState0;
    TM_CHN_STREAM_STATUS_T stChnStrmState1{};
    int32_t s32MilliSec0;
    int32_t s32MilliSec1{};
    // The host's final copy starts zeroed and separate from the other two. Reading the answer into
    // stChnStrmState1 instead would compare a value with the place it was packed from, and a
    // failed read would go unnoticed.
    TM_CHN_STREAM_STATUS_T stChnStrmState2{};
    random_struct(random_engine, grpId0);
    random_struct(random_engine, stChnStrmState0);
    random_struct(random_engine, s32MilliSec0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp, grpId0,
                                      &stChnStrmState0, s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp, &grpId1,
                                        &stChnStrmState1, &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(grpId0, grpId1);
    EXPECT_EQ(true, struct_equal<TM_CHN_STREAM_STATUS_T>(stChnStrmState0, stChnStrmState1));
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);

    // The card side answers with the copy it decoded, which links the two halves of the case. The
    // time was an input and is not part of the answer, so unpack below takes two pointers and not
    // three.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp, m_req_status,
                                      &stChnStrmState1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrp,
                                        &m_ack_status, &stChnStrmState2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_CHN_STREAM_STATUS_T>(stChnStrmState0, stChnStrmState2));
}

// A group number goes in and a status comes back. The short request still passes the same steps as
// the long ones, including the check of the command before the arguments are read.
TEST_F(VencPkgTest, TM_VENC_SelectClearGrp) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t grpId0;
    int32_t grpId1{};
    random_struct(random_engine, grpId0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp, grpId0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp, &grpId1));
    check_request(msg);
    EXPECT_EQ(grpId0, grpId1);

    // The command is repeated in the answer, so the host can tell what is being answered. This
    // expectation and the get_api one below would both have to change if the command were renamed
    // or split.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectClearGrp,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The group and the channel are both 32-bit signed integers, so the compiler can't tell them
// apart. They get separate random values, which makes an exchange of the two show up in the
// comparisons.
TEST_F(VencPkgTest, TM_VENC_SelectGrpAddChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t grpId0;
    int32_t grpId1{};
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, grpId0);
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn, grpId0,
                                      VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn,
                                        &grpId1, &VeChn1));
    check_request(msg);
    // Both values are compared one by one, so the log tells which failed. If they were exchanged
    // on the way, both lines fail together, and each shows the value expected by the other.
    EXPECT_EQ(grpId0, grpId1);
    EXPECT_EQ(VeChn0, VeChn1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpAddChn,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The same two integers as for adding a channel, in the same order, group first. The command is
// the one thing that separates the requests, which makes the get_api check as important here as
// the values.
TEST_F(VencPkgTest, TM_VENC_SelectGrpDeleteChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t grpId0;
    int32_t grpId1{};
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, grpId0);
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn,
                                      grpId0, VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn,
                                        &grpId1, &VeChn1));
    check_request(msg);
    EXPECT_EQ(grpId0, grpId1);
    EXPECT_EQ(VeChn0, VeChn1);

    // The answer holds the status and neither of the two numbers, so the round ends for them at
    // the comparisons above and no third copies are declared.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpDeleteChn,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// A structure query: the group parameters go out with the request, the card side packs its decoded
// copy, and the host compares that with its original.
TEST_F(VencPkgTest, TM_VENC_SelectGrpQuery) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t grpId0;
    int32_t grpId1{};
    TM_VENC_SELECT_GRP_PARAM_T stGrpInfo0;
    TM_VENC_SELECT_GRP_PARAM_T stGrpInfo1{};
    TM_VENC_SELECT_GRP_PARAM_T stGrpInfo2{};
    random_struct(random_engine, grpId0);
    random_struct(random_engine, stGrpInfo0);

    // The structure is passed by value in this request, while the answer below passes it by
    // address. The receiving side sees no difference: unpack takes a pointer in both directions,
    // and the contents are compared in the same way.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery, grpId0,
                                      stGrpInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery,
                                        &grpId1, &stGrpInfo1));
    check_request(msg);
    EXPECT_EQ(grpId0, grpId1);
    EXPECT_EQ(true, struct_equal<TM_VENC_SELECT_GRP_PARAM_T>(stGrpInfo0, stGrpInfo1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery,
                                      m_req_status, &stGrpInfo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SelectGrpQuery,
                                        &m_ack_status, &stGrpInfo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The comparison is against stGrpInfo0, not against the card side's copy, so it covers both
    // messages at once. The expectation above with stGrpInfo1 splits the road in two and shows
    // which half lost the value.
    EXPECT_EQ(true, struct_equal<TM_VENC_SELECT_GRP_PARAM_T>(stGrpInfo0, stGrpInfo2));
}

// The answer has one value, the status. No second field comes back beside it, so the channel
// number is the only thing the request part has to compare and the case has no third copy.
TEST_F(VencPkgTest, TM_VENC_GetFd) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetFd, VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetFd, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetFd, &VeChn1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetFd, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetFd, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetFd, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The stream structure is sent, decoded and returned, with the time-out value behind it in the
// request. The channel and the time are compared on the card side alone, since the answer repeats
// neither.
TEST_F(VencPkgTest, TM_VENC_GetStream) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    // All three stream copies are separate objects on the stack. The first is random, so a pointer
    // field inside it would not lead to real data; the case moves and compares the structures
    // themselves and follows nothing in them.
    TM_VENC_STREAM_T stStream0;
    TM_VENC_STREAM_T stStream1{};
    int32_t s32MilliSec0;
    int32_t s32MilliSec1{};
    TM_VENC_STREAM_T stStream2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stStream0);
    random_struct(random_engine, s32MilliSec0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetStream, VeChn0,
                                      &stStream0, s32MilliSec0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetStream, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetStream, &VeChn1,
                                        &stStream1, &s32MilliSec1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_STREAM_T>(stStream0, stStream1));
    EXPECT_EQ(s32MilliSec0, s32MilliSec1);

    // The order within the answer is status first, then the structure. unpack below names its
    // pointers in the same order, and changing one side means changing the other.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetStream, m_req_status,
                                      &stStream1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetStream, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetStream,
                                        &m_ack_status, &stStream2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // Passing here needs the structure to survive two encodings and two decodings. The random
    // contents help, as a field that was dropped and left at zero in stStream2 is unlikely to
    // match.
    EXPECT_EQ(true, struct_equal<TM_VENC_STREAM_T>(stStream0, stStream2));
}

// The stream structure goes out as in the case before, but without a time behind it and without a
// copy in the answer. Releasing gives nothing back but the status, so two copies are enough.
TEST_F(VencPkgTest, TM_VENC_ReleaseStream) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_STREAM_T stStream0;
    TM_VENC_STREAM_T stStream1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stStream0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream, VeChn0,
                                      &stStream0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream, &VeChn1,
                                        &stStream1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_STREAM_T>(stStream0, stStream1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_ReleaseStream,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The buffer description makes the full round although the host wants to fetch it. Sending random
// contents along gives the card side something definite to return, and the case needs no value of
// its own from a device.
TEST_F(VencPkgTest, TM_VENC_GetStreamBufInfo) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_STREAM_BUF_INFO_T stStreamBufInfo0;
    TM_VENC_STREAM_BUF_INFO_T stStreamBufInfo1{};
    TM_VENC_STREAM_BUF_INFO_T stStreamBufInfo2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stStreamBufInfo0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo, VeChn0,
                                      &stStreamBufInfo0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo,
                                        &VeChn1, &stStreamBufInfo1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_STREAM_BUF_INFO_T>(stStreamBufInfo0, stStreamBufInfo1));

    // By now stStreamBufInfo1 holds what was decoded. Packing before the request has been unpacked
    // would send back the zeros it was declared with, and the last comparison would fail.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo,
                                      m_req_status, &stStreamBufInfo1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetStreamBufInfo,
                                        &m_ack_status, &stStreamBufInfo2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_STREAM_BUF_INFO_T>(stStreamBufInfo0, stStreamBufInfo2));
}

// A channel number and a parameter structure in one direction, a status in the other. The receive
// parameters are an input, so they are compared on the card side and don't appear in the answer.
TEST_F(VencPkgTest, TM_VENC_StartRecvFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_RECV_PIC_PARAM_T stRecvParam0;
    TM_VENC_RECV_PIC_PARAM_T stRecvParam1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRecvParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame, VeChn0,
                                      &stRecvParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame, m_req_decode.get_api());
    // Both copies are filled by one unpack call. Its result is expected to be true before the
    // values are looked at, but a false one does not stop the case: the comparisons then run on
    // the zeroed copies and add their own failures to the log.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame,
                                        &VeChn1, &stRecvParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_RECV_PIC_PARAM_T>(stRecvParam0, stRecvParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_StartRecvFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The counterpart of the case before carries no parameter structure, so its request is the channel
// number alone. The two commands must therefore not share an unpack call with the same pointers.
TEST_F(VencPkgTest, TM_VENC_StopRecvFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame, VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame, m_req_decode.get_api());
    EXPECT_EQ(true,
              m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame, &VeChn1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_StopRecvFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Another request with one integer. It has the same arguments as the stop and destroy commands, so
// its values can't reveal a request sent under the wrong command; the command itself has to be
// checked.
TEST_F(VencPkgTest, TM_VENC_ResetChn) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    random_struct(random_engine, VeChn0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, VeChn0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, &VeChn1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);

    // The answer is built from the fixture's status and nothing decoded from the request, so this
    // half also runs meaningfully when the channel comparison above has failed.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_ResetChn, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The region attribute is sent beside the channel number. There is no separate index argument
// here, unlike in the case that fetches one, where an index stands between the two.
TEST_F(VencPkgTest, TM_VENC_SetRoiAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_ROI_ATTR_T stRoiAttr0;
    TM_VENC_ROI_ATTR_T stRoiAttr1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRoiAttr0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, VeChn0,
                                      &stRoiAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, &VeChn1,
                                        &stRoiAttr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_ROI_ATTR_T>(stRoiAttr0, stRoiAttr1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRoiAttr, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request has three arguments: the channel, an index and the attribute structure. The answer
// has the status and the structure, so the index is checked on the card side and not again on the
// host's.
TEST_F(VencPkgTest, TM_VENC_GetRoiAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    // The index is unsigned while the channel before it is signed. Both are filled over their own
    // type, and the receiving variables have to be declared with the same types as the packed
    // ones, as unpack is given their addresses.
    uint32_t u32Index0;
    uint32_t u32Index1{};
    TM_VENC_ROI_ATTR_T stRoiAttr0;
    TM_VENC_ROI_ATTR_T stRoiAttr1{};
    TM_VENC_ROI_ATTR_T stRoiAttr2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, u32Index0);
    random_struct(random_engine, stRoiAttr0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr, VeChn0,
                                      u32Index0, &stRoiAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr, &VeChn1,
                                        &u32Index1, &stRoiAttr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    // The index sits between the channel and the attribute. If it were left out by one side, the
    // attribute would be read from the index's place, and this line and the structure comparison
    // would fail together.
    EXPECT_EQ(u32Index0, u32Index1);
    EXPECT_EQ(true, struct_equal<TM_VENC_ROI_ATTR_T>(stRoiAttr0, stRoiAttr1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr, m_req_status,
                                      &stRoiAttr1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRoiAttr,
                                        &m_ack_status, &stRoiAttr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_ROI_ATTR_T>(stRoiAttr0, stRoiAttr2));
}

// The rate control parameters go to the card side and a status comes back. The structure is handed
// to pack by address, so it must be filled by then; filling it later would send indeterminate
// values.
TEST_F(VencPkgTest, TM_VENC_SetRcParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_RC_PARAM_T stRcParam0;
    TM_VENC_RC_PARAM_T stRcParam1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRcParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, VeChn0,
                                      &stRcParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, &VeChn1,
                                        &stRcParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_RC_PARAM_T>(stRcParam0, stRcParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRcParam, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The request has the same arguments as the setting case before it, down to the structure. What
// differs is the answer, which returns the parameters behind the status and so needs the third
// copy.
TEST_F(VencPkgTest, TM_VENC_GetRcParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_RC_PARAM_T stRcParam0;
    TM_VENC_RC_PARAM_T stRcParam1{};
    TM_VENC_RC_PARAM_T stRcParam2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRcParam0);

    // The parameters are sent even though this call fetches them. The host's random values are
    // what the answer is measured against at the end, so leaving them out would leave the case
    // without an expected result.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam, VeChn0,
                                      &stRcParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam, &VeChn1,
                                        &stRcParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_RC_PARAM_T>(stRcParam0, stRcParam1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam, m_req_status,
                                      &stRcParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRcParam,
                                        &m_ack_status, &stRcParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The chain is stRcParam0, stRcParam1, stRcParam2, and this line compares its two ends. With
    // the first link already checked, a failure here alone means the answer's packing or
    // unpacking.
    EXPECT_EQ(true, struct_equal<TM_VENC_RC_PARAM_T>(stRcParam0, stRcParam2));
}

// The first argument is not a channel but a type number, declared as a plain 32-bit integer. Being
// random it may match no existing type, so the packages have to carry it as it is and not refuse
// it for its value.
TEST_F(VencPkgTest, TM_VENC_SetModParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t enVencType0;
    int32_t enVencType1{};
    TM_VENC_MOD_PARAM_T stModParam0;
    TM_VENC_MOD_PARAM_T stModParam1{};
    random_struct(random_engine, enVencType0);
    random_struct(random_engine, stModParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetModParam, enVencType0,
                                      &stModParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetModParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetModParam,
                                        &enVencType1, &stModParam1));
    check_request(msg);
    // The number is compared before the structure, and both comparisons run whatever the first one
    // gives. A log with the structure alone failing means that the leading integer was read from
    // the right place.
    EXPECT_EQ(enVencType0, enVencType1);
    EXPECT_EQ(true, struct_equal<TM_VENC_MOD_PARAM_T>(stModParam0, stModParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetModParam, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetModParam, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetModParam, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Fetches the module parameters for a type number. The type number is needed to ask and isn't
// repeated in the answer, which holds the status and the parameters.
TEST_F(VencPkgTest, TM_VENC_GetModParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t enVencType0;
    int32_t enVencType1{};
    TM_VENC_MOD_PARAM_T stModParam0;
    TM_VENC_MOD_PARAM_T stModParam1{};
    TM_VENC_MOD_PARAM_T stModParam2{};
    random_struct(random_engine, enVencType0);
    random_struct(random_engine, stModParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetModParam, enVencType0,
                                      &stModParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetModParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetModParam,
                                        &enVencType1, &stModParam1));
    check_request(msg);
    EXPECT_EQ(enVencType0, enVencType1);
    EXPECT_EQ(true, struct_equal<TM_VENC_MOD_PARAM_T>(stModParam0, stModParam1));

    // Here the structure goes into the answer by value, while the request above gave its address.
    // The host's unpack is written the same as in the other fetching cases, with a pointer to the
    // receiving copy.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetModParam,
                                      m_req_status, stModParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetModParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetModParam,
                                        &m_ack_status, &stModParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_MOD_PARAM_T>(stModParam0, stModParam2));
}

// The structure follows the channel number in the request and is compared after both have been
// unpacked. The answer is a bare status, so an error in the structure can only come from the first
// half.
TEST_F(VencPkgTest, TM_VENC_SetVuiParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_VUI_PARAM_T stVuiParam0;
    TM_VENC_VUI_PARAM_T stVuiParam1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stVuiParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, VeChn0,
                                      &stVuiParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, &VeChn1,
                                        &stVuiParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_VUI_PARAM_T>(stVuiParam0, stVuiParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetVuiParam, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The same structure as before, now on the full round. Keeping separate setting and fetching cases
// is useful because the answers differ: one decoder has to stop after the status, the other has to
// go on and read the structure.
TEST_F(VencPkgTest, TM_VENC_GetVuiParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_VUI_PARAM_T stVuiParam0;
    TM_VENC_VUI_PARAM_T stVuiParam1{};
    TM_VENC_VUI_PARAM_T stVuiParam2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stVuiParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam, VeChn0,
                                      &stVuiParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam, &VeChn1,
                                        &stVuiParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_VUI_PARAM_T>(stVuiParam0, stVuiParam1));

    // The answer is packed for the fetching command, whose arguments differ from those of the
    // setting one. Under the other command the structure would have no counterpart, as that case
    // packs and unpacks nothing beyond the status.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam,
                                      m_req_status, &stVuiParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetVuiParam,
                                        &m_ack_status, &stVuiParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_VUI_PARAM_T>(stVuiParam0, stVuiParam2));
}

// The attribute can't carry its own configuration: it holds a pointer to a table of pointers,
// which means nothing to another machine. The strings therefore travel as a separate blob behind
// the attribute, and the receiving side builds a table of its own from it. The case checks the
// blob's size, the round of the attribute, the place of the rebuilt table and finally its
// contents.
TEST_F(VencPkgTest, TM_VENC_SetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_CHN_ATTR_T stChnAttr0;
    TM_VENC_CHN_ATTR_T stChnAttr1{};
    // arr0 describes the blob on the sending side and arr1 the one found in the decoded request.
    // The two are handled differently at the end: the first is freed by this case, the second is
    // not.
    tirm::pkg::array arr0;
    tirm::pkg::array arr1;
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stChnAttr0);
    // The call has to stand after the random filling and before the serializing. Before the
    // filling its pointer would be overwritten; after the serializing the blob would have been
    // made from a random pointer.
    set_svc_t(stChnAttr0);

    // Turns the GOP size and the strings into one block of bytes and returns its address and
    // length through the last two arguments. The block belongs to the caller, who frees it below.
    EXPECT_EQ(true,
              m_req_encode.serialize_gop_svc_t(stChnAttr0.stGopAttr.stSvcT, arr0.data, arr0.size));
    // The lines are 79, 79, 81 and 79 characters long, so with their NULs they take 80 + 80 + 82 +
    // 80 = 322 bytes. The remaining 8 are the GOP size and the count, which gives 330. Changing a
    // line in set_svc_t changes this number too, even by a single space.
    EXPECT_EQ(330u, arr0.size) << "the GOP size, the count and four lines with their NULs";
    // The blob is the last argument and is passed as address and length in one object. unpack
    // mirrors this with a pointer to arr1 in the third place.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, VeChn0,
                                      &stChnAttr0, arr0));
    // The block is released between pack and encode, so the message built on the next line must
    // not depend on it any more: pack has to have taken the bytes over. Should pack ever keep the
    // pointer instead, this line would have to move behind the last use of the message. The cast
    // is needed because the member points to const bytes and free takes a plain pointer.
    std::free(const_cast<std::uint8_t*>(arr0.data));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, &VeChn1,
                                        &stChnAttr1, &arr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    // This has to come before the configuration is rebuilt. Until then stChnAttr1 holds the
    // sender's pointer value and equals the original; afterwards its table pointer names other
    // memory, and the two attributes are different although their strings are the same.
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_ATTR_T>(stChnAttr0, stChnAttr1));
    // The vector owns the memory in which the table is rebuilt, and the attribute merely points
    // into it. It must outlive the last look at stChnAttr1's configuration, and letting it grow or
    // clearing it in between would leave the pointer dangling.
    std::vector<std::uint8_t> svc_mem;
    // Reads the decoded blob and writes the size and a new table pointer into the received
    // attribute in place, with svc_mem as the storage behind it.
    EXPECT_EQ(true, m_req_decode.deserialize_gop_svc_t(arr1.data, arr1.size,
                                                       stChnAttr1.stGopAttr.stSvcT, svc_mem));
    // Without this check the comparison on the next line could pass for the wrong reason. Had the
    // rebuilding left the pointer alone, both attributes would name the static table of set_svc_t,
    // and each string would be compared with itself.
    EXPECT_TRUE(rebuilt_in(stChnAttr1.stGopAttr.stSvcT, svc_mem));
    // The sizes and strings are compared through the two tables. They lie at different addresses
    // by now, so equality means that the text came through the blob.
    EXPECT_EQ(true, CompareGopSvcT(stChnAttr0.stGopAttr.stSvcT, stChnAttr1.stGopAttr.stSvcT));

    // Setting the attribute is answered with a status alone. No blob goes back, so the answer part
    // has nothing to rebuild and nothing to free.
    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetChnAttr, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The ack's attribute is held against the card side's, whose GOP mode and
// configuration the card side wrote over the random ones of the request.
TEST_F(VencPkgTest, TM_VENC_GetChnAttr) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    // The original stays random in this case, since the request carries no blob. Its configuration
    // pointer is moved as a value and must not be followed.
    TM_VENC_CHN_ATTR_T stChnAttr0;
    TM_VENC_CHN_ATTR_T stChnAttr1{};
    TM_VENC_CHN_ATTR_T stChnAttr2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stChnAttr0);

    // Asking takes the channel and the attribute without a blob, so the request has one argument
    // less than that of the setting case, and its unpack has no array to fill.
    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, VeChn0,
                                      &stChnAttr0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, &VeChn1,
                                        &stChnAttr1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    // The request is compared while stChnAttr1 is still as it was decoded. The next block changes
    // its GOP mode and configuration, after which it no longer matches the host's original.
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_ATTR_T>(stChnAttr0, stChnAttr1));

    // The arrays are numbered by the leg they belong to: arr1 is the blob the card side makes for
    // the answer, and arr2 the one the host finds in it. There is no arr0, as the request had
    // none.
    tirm::pkg::array arr1;
    tirm::pkg::array arr2;
    // The card side's copy is given a real configuration here. Serializing the random one that
    // came with the request would mean following a random pointer.
    set_svc_t(stChnAttr1);
    EXPECT_EQ(true,
              m_ack_encode.serialize_gop_svc_t(stChnAttr1.stGopAttr.stSvcT, arr1.data, arr1.size));
    // The answer has three parts: the status, the attribute and the blob. The attribute still
    // contains the card side's table pointer as a plain value, which is why the blob has to go
    // with it.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, m_req_status,
                                      &stChnAttr1, arr1));
    // As in the setting case, the block from serialize_gop_svc_t is released once pack has run and
    // before the message is encoded. arr2 is filled by the decoder's unpack and is not freed here.
    std::free(const_cast<std::uint8_t*>(arr1.data));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetChnAttr,
                                        &m_ack_status, &stChnAttr2, &arr2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // The comparison is with the card side's attribute and not with stChnAttr0, which lacks the
    // configuration written in between. It also has to stay ahead of the rebuilding below, which
    // replaces the table pointer in stChnAttr2.
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_ATTR_T>(stChnAttr1, stChnAttr2));
    std::vector<std::uint8_t> svc_mem;
    // This time the host's decoder does the rebuilding, so the response type needs the same
    // ability as the request type in the case before. The memory is again a local vector that has
    // to live until the comparison is done.
    EXPECT_EQ(true, m_ack_decode.deserialize_gop_svc_t(arr2.data, arr2.size,
                                                       stChnAttr2.stGopAttr.stSvcT, svc_mem));
    // Both sides share one address space in this test, so an untouched pointer would still work
    // and hide a failed rebuilding. Demanding an address within svc_mem rules that out.
    EXPECT_TRUE(rebuilt_in(stChnAttr2.stGopAttr.stSvcT, svc_mem));
    EXPECT_EQ(true, CompareGopSvcT(stChnAttr1.stGopAttr.stSvcT, stChnAttr2.stGopAttr.stSvcT));
}

// The structure is an input and is checked on the card side. From here on the cases carry no blob
// again: what is packed is a channel number with a structure or a flag, or in the last case a
// structure alone.
TEST_F(VencPkgTest, TM_VENC_SetRateJamStrategy) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_RATE_JAM_CFG_T stRateJamParam0;
    TM_VENC_RATE_JAM_CFG_T stRateJamParam1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRateJamParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy,
                                      VeChn0, &stRateJamParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy,
                                        &VeChn1, &stRateJamParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_RATE_JAM_CFG_T>(stRateJamParam0, stRateJamParam1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetRateJamStrategy,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Request and setting case agree in their arguments, so a decoder that took one command for the
// other would still find plausible values. The expectation on get_api is what separates them.
TEST_F(VencPkgTest, TM_VENC_GetRateJamStrategy) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_RATE_JAM_CFG_T stRateJamParam0;
    TM_VENC_RATE_JAM_CFG_T stRateJamParam1{};
    TM_VENC_RATE_JAM_CFG_T stRateJamParam2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stRateJamParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy,
                                      VeChn0, &stRateJamParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy,
                                        &VeChn1, &stRateJamParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_RATE_JAM_CFG_T>(stRateJamParam0, stRateJamParam1));

    // The status goes in by value and the structure by address. The address is that of the card
    // side's copy, which must stay untouched between its comparison above and this call, or the
    // end comparison would blame the packages for it.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy,
                                      m_req_status, &stRateJamParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetRateJamStrategy,
                                        &m_ack_status, &stRateJamParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_RATE_JAM_CFG_T>(stRateJamParam0, stRateJamParam2));
}

// A channel number and a structure out, a status back. The decoded structure is compared before
// the answer is made, so the log shows a fault in the request ahead of one in the answer.
TEST_F(VencPkgTest, TM_VENC_SetSuperFrameStrategy) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_SUPERFRAME_CFG_T stSuperFrameCfg0;
    TM_VENC_SUPERFRAME_CFG_T stSuperFrameCfg1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stSuperFrameCfg0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy,
                                      VeChn0, &stSuperFrameCfg0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy,
                                        &VeChn1, &stSuperFrameCfg1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_SUPERFRAME_CFG_T>(stSuperFrameCfg0, stSuperFrameCfg1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetSuperFrameStrategy,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The structure travels out and back, and the three copies are kept apart so that each decoding
// writes into memory that was zero before it.
TEST_F(VencPkgTest, TM_VENC_GetSuperFrameStrategy) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_SUPERFRAME_CFG_T stSuperFrameCfg0;
    TM_VENC_SUPERFRAME_CFG_T stSuperFrameCfg1{};
    TM_VENC_SUPERFRAME_CFG_T stSuperFrameCfg2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stSuperFrameCfg0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy,
                                      VeChn0, &stSuperFrameCfg0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy,
                                        &VeChn1, &stSuperFrameCfg1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_SUPERFRAME_CFG_T>(stSuperFrameCfg0, stSuperFrameCfg1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy,
                                      m_req_status, &stSuperFrameCfg1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetSuperFrameStrategy,
                                        &m_ack_status, &stSuperFrameCfg2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    // This is the one expectation of the case that depends on both messages having carried the
    // structure. The status comparison above depends on the answer alone, which helps to tell a
    // lost structure from a lost answer.
    EXPECT_EQ(true, struct_equal<TM_VENC_SUPERFRAME_CFG_T>(stSuperFrameCfg0, stSuperFrameCfg2));
}

// The host's two originals are drawn one after the other from the shared random engine. Adding or
// removing a draw shifts the values that follow within the same engine, so an expectation must
// compare with the variable and not with a fixed number.
TEST_F(VencPkgTest, TM_VENC_SetIntraRefresh) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_INTRA_REFRESH_T stIntraRefresh0;
    TM_VENC_INTRA_REFRESH_T stIntraRefresh1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stIntraRefresh0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh, VeChn0,
                                      &stIntraRefresh0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh,
                                        &VeChn1, &stIntraRefresh1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_INTRA_REFRESH_T>(stIntraRefresh0, stIntraRefresh1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetIntraRefresh,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The refresh settings are fetched with the same request arguments as they are set with. The
// host's third copy is filled from the answer alone and has no link with the first one except
// through the two messages.
TEST_F(VencPkgTest, TM_VENC_GetIntraRefresh) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_INTRA_REFRESH_T stIntraRefresh0;
    TM_VENC_INTRA_REFRESH_T stIntraRefresh1{};
    TM_VENC_INTRA_REFRESH_T stIntraRefresh2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stIntraRefresh0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh, VeChn0,
                                      &stIntraRefresh0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh,
                                        &VeChn1, &stIntraRefresh1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_INTRA_REFRESH_T>(stIntraRefresh0, stIntraRefresh1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh,
                                      m_req_status, &stIntraRefresh1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetIntraRefresh,
                                        &m_ack_status, &stIntraRefresh2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_INTRA_REFRESH_T>(stIntraRefresh0, stIntraRefresh2));
}

// The user data structure is moved as one block with its channel number. What is compared is the
// structure's own contents; the case attaches no further buffer and passes no length beside it.
TEST_F(VencPkgTest, TM_VENC_SetUsrData) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_USR_DATA_T stUsrData0;
    TM_VENC_USR_DATA_T stUsrData1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stUsrData0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, VeChn0,
                                      &stUsrData0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, &VeChn1,
                                        &stUsrData1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_USR_DATA_T>(stUsrData0, stUsrData1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetUsrData, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The same structure comes back in the answer. In contrast to the channel attribute, nothing is
// rebuilt after decoding, so the copies can be compared directly at each stage.
TEST_F(VencPkgTest, TM_VENC_GetUsrData) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_USR_DATA_T stUsrData0;
    TM_VENC_USR_DATA_T stUsrData1{};
    TM_VENC_USR_DATA_T stUsrData2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stUsrData0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData, VeChn0,
                                      &stUsrData0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData, &VeChn1,
                                        &stUsrData1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_USR_DATA_T>(stUsrData0, stUsrData1));

    // A failed comparison above doesn't prevent this call, as the expectations are not fatal. The
    // answer is then made from the damaged copy, and the comparison with stUsrData0 at the end
    // fails for the same cause.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData, m_req_status,
                                      &stUsrData1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetUsrData,
                                        &m_ack_status, &stUsrData2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_USR_DATA_T>(stUsrData0, stUsrData2));
}

// The split settings follow the channel number, and the answer is a status. The receiving
// variables are zeroed at their declaration, so a failed unpack leads to a clear mismatch and not
// to a read of indeterminate values.
TEST_F(VencPkgTest, TM_VENC_SetSliceSplit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_SLICE_SPLIT_T stSliceSplit0;
    TM_VENC_SLICE_SPLIT_T stSliceSplit1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stSliceSplit0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit, VeChn0,
                                      &stSliceSplit0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit, &VeChn1,
                                        &stSliceSplit1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_SLICE_SPLIT_T>(stSliceSplit0, stSliceSplit1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetSliceSplit,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Closes the pair with the case above: the structure now has to come back behind the status, and
// the decoder on the host's side reads two values where it read one before.
TEST_F(VencPkgTest, TM_VENC_GetSliceSplit) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_SLICE_SPLIT_T stSliceSplit0;
    TM_VENC_SLICE_SPLIT_T stSliceSplit1{};
    TM_VENC_SLICE_SPLIT_T stSliceSplit2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stSliceSplit0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit, VeChn0,
                                      &stSliceSplit0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit, &VeChn1,
                                        &stSliceSplit1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_SLICE_SPLIT_T>(stSliceSplit0, stSliceSplit1));

    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit,
                                      m_req_status, &stSliceSplit1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetSliceSplit,
                                        &m_ack_status, &stSliceSplit2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_SLICE_SPLIT_T>(stSliceSplit0, stSliceSplit2));
}

// Sends a flag beside the channel number instead of a structure. The flag is packed by value and
// compared with a plain equality, so it has to arrive with its exact value.
TEST_F(VencPkgTest, TM_VENC_RequestIDR) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_BOOL bInstant0;
    TM_BOOL bInstant1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, bInstant0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, VeChn0,
                                      bInstant0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, m_req_decode.get_api());
    // The flag's receiving variable has the same type as the one packed. Reading it into a wider
    // integer would hand unpack an address of another type and leave the amount of memory written
    // open to doubt.
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, &VeChn1,
                                        &bInstant1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(bInstant0, bInstant1);

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_RequestIDR, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The channel's state structure is part of the request and is compared on the card side. The
// answer is packed and unpacked with the status alone, so there are two copies of the structure
// here and not three.
TEST_F(VencPkgTest, TM_VENC_QueryStatus) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_CHN_STATUS_T stStatus0;
    TM_VENC_CHN_STATUS_T stStatus1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stStatus0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, VeChn0,
                                      &stStatus0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, &VeChn1,
                                        &stStatus1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    // This is the single comparison of the structure in the case. A change that makes the answer
    // carry it as well needs a third copy, a further argument in both answer calls and a
    // comparison with stStatus0.
    EXPECT_EQ(true, struct_equal<TM_VENC_CHN_STATUS_T>(stStatus0, stStatus1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, m_ack_decode.get_api());
    EXPECT_EQ(true,
              m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_QueryStatus, &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// Picture parameters for one channel, with a bare status as the answer. The structure is another
// type than the one in the last case, although the variables there have the same name.
TEST_F(VencPkgTest, TM_VENC_SetJpegParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_JPEG_PARAM_T stJpegParam0;
    TM_VENC_JPEG_PARAM_T stJpegParam1{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stJpegParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam, VeChn0,
                                      &stJpegParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam, &VeChn1,
                                        &stJpegParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_JPEG_PARAM_T>(stJpegParam0, stJpegParam1));

    EXPECT_EQ(true,
              m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam, m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_SetJpegParam,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The parameters are sent, decoded and sent back, and the first and last copies are compared. As
// in the other fetching cases, the channel number is not part of the answer.
TEST_F(VencPkgTest, TM_VENC_GetJpegParam) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    int32_t VeChn0;
    int32_t VeChn1{};
    TM_VENC_JPEG_PARAM_T stJpegParam0;
    TM_VENC_JPEG_PARAM_T stJpegParam1{};
    TM_VENC_JPEG_PARAM_T stJpegParam2{};
    random_struct(random_engine, VeChn0);
    random_struct(random_engine, stJpegParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam, VeChn0,
                                      &stJpegParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam, &VeChn1,
                                        &stJpegParam1));
    check_request(msg);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<TM_VENC_JPEG_PARAM_T>(stJpegParam0, stJpegParam1));

    // The answer is encoded with the same m_head as the request, and the command in it is the same
    // too. What marks it as an answer is that it goes through the response types and is read by
    // the host's decoder.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam,
                                      m_req_status, &stJpegParam1));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_GetJpegParam,
                                        &m_ack_status, &stJpegParam2));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<TM_VENC_JPEG_PARAM_T>(stJpegParam0, stJpegParam2));
}

// The one case whose request is a structure with no number in front of it: pack and unpack take a
// single argument after the command. A channel number must not be expected ahead of it when the
// request is read.
TEST_F(VencPkgTest, TM_VENC_JpegEncodeOneFrame) {
    const std::uint8_t* msg = nullptr;
    std::uint32_t msg_len = 0;
    TM_JPEG_ENCODE_ONCE_PARAMS_T stJpegParam0;
    TM_JPEG_ENCODE_ONCE_PARAMS_T stJpegParam1{};
    random_struct(random_engine, stJpegParam0);

    EXPECT_EQ(true, m_req_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame,
                                      &stJpegParam0));
    EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_req_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame, m_req_decode.get_api());
    EXPECT_EQ(true, m_req_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame,
                                        &stJpegParam1));
    check_request(msg);
    EXPECT_EQ(true, struct_equal<TM_JPEG_ENCODE_ONCE_PARAMS_T>(stJpegParam0, stJpegParam1));

    // The structure is an input and doesn't come back, so the answer is the status by itself and
    // the request comparison above is the last look at the parameters.
    EXPECT_EQ(true, m_ack_encode.pack(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame,
                                      m_req_status));
    EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
    EXPECT_DECODED(m_ack_decode.decode(msg, msg_len));
    EXPECT_EQ(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame, m_ack_decode.get_api());
    EXPECT_EQ(true, m_ack_decode.unpack(tirm::pkg::native::VENC_API::TM_VENC_JpegEncodeOneFrame,
                                        &m_ack_status));
    check_ack(msg);
    EXPECT_EQ(m_req_status, m_ack_status);
}
