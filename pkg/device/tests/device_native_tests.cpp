/*
 * Tests the native level of the card's messages, where a call or answer is a module number, a
 * command and a list of byte parameters. Calls come from host_call or the host's module classes,
 * go through a card response class with decode and unpack, and are answered by a card request
 * class with pack, which host_read or a host class then reads. Further tests cover refusals, the
 * state left after a failed decode, the svc blob, and a last parameter referred to in the caller's
 * memory instead of copied. Output variables often start with marker values, to show whether a
 * call wrote them.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/pkg/device/native.h"
#include "tirm/pkg/host/native.h"
#include "tirm/pkg/host/response.h"

namespace tirm::pkg::test {
namespace {

using tirm::pkg::array;
namespace venc_api = tirm::native::module::venc;

// A host call of the module with the command and parameters, built on the
// host's base request the way the module libraries build theirs.
bytes host_call(int module, int api, const std::vector<bytes>& params, std::uint64_t seq = 1) {
    host::request r;
    // The base select returns a general message pointer; the cast holds because the NATIVE part
    // was asked for.
    auto* native = static_cast<tirm::native::request::Payload*>(r.select(tirm::NATIVE));
    native->mutable_head()->set_module(static_cast<tirm::native::MODULE>(module));
    auto* body = native->mutable_body();
    google::protobuf::MessageLite* message = nullptr;
    // Generic because each module has its own message type and its own command enum; decltype
    // takes the enum from the message at hand. Parameters are added in the order given, which is
    // the order unpack reads them.
    const auto fill = [&](auto* m) {
        m->set_api(static_cast<decltype(m->api())>(api));
        for (const bytes& p : params) {
            m->add_params(p.data(), p.size());
        }
        message = m;
    };
    switch (module) {
        case tirm::native::SYS:
            fill(body->mutable_sys_message());
            break;
        case tirm::native::VDEC:
            fill(body->mutable_vdec_message());
            break;
        case tirm::native::VENC:
            fill(body->mutable_venc_message());
            break;
        case tirm::native::IVPS:
            fill(body->mutable_ivps_message());
            break;
        case tirm::native::IVE:
            fill(body->mutable_ive_message());
            break;
        case tirm::native::ENGINE:
            fill(body->mutable_engine_message());
            break;
        case tirm::native::DMADIM:
            fill(body->mutable_dmadim_message());
            break;
        // Any number not listed above, DSP included, fills the DSP message, while the head keeps
        // the number that was passed.
        default:
            fill(body->mutable_dsp_message());
            break;
    }
    EXPECT_NE(message, nullptr);
    return encode(r, seq);
}

// The parameters of an answer as the host reads it.
template <typename Message>
std::vector<bytes> params_of(const Message& m) {
    // Copies each parameter out, so the result outlives the message. An empty parameter stays in
    // the list as an empty entry and keeps the later indexes in place.
    std::vector<bytes> out;
    for (const std::string& p : m.params()) {
        out.push_back(to_bytes(p));
    }
    return out;
}

tirm::native::response::Body host_read(device::native_request& answer, std::uint64_t seq) {
    // Encodes on the card's side and decodes with the host's base response, which checks no
    // particular module, so one helper serves the answers of different modules.
    const bytes pkg = encode(answer, seq);
    host::response r;
    EXPECT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_seq_num(), seq);
    const auto& envelope = static_cast<const tirm::response::Payload&>(*r.get_payload());
    // Returned by value, since the message belongs to r and ends with this function.
    return envelope.body().native_payload().body();
}

bytes u32(std::uint32_t v) {
    // Copies the value in the machine's own byte order: on a little-endian machine 7 becomes 07 00
    // 00 00.
    bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// A structure of exactly N bytes. Holding only a byte array it has no padding, so its sizeof is
// the parameter size that pack writes and unpack demands.
template <std::size_t N>
struct plain {
    std::uint8_t b[N];
};

// One call per module through the card's decoder and answer encoder and back
// to the host, with the answer forms of the module libraries.
template <typename Response, typename Request, typename Message>
void round_trip(int module, int api, const Message& (tirm::native::response::Body::*part)() const,
                bool (tirm::native::response::Body::*has)() const) {
    SCOPED_TRACE(module);
    // Four parameters of 4, 8, 56 and 0 bytes, matching in order and size the four targets of the
    // unpack below.
    const bytes call = host_call(module, api, {u32(7), bytes(8, 0xAB), bytes(56, 0x11), {}}, 9);
    Response r;
    ASSERT_TRUE(r.decode(call.data(), size_of(call)));
    EXPECT_EQ(r.get_api(), api);
    EXPECT_EQ(r.get_seq_num(), 9u);
    std::uint32_t chn = 0;
    std::uint64_t handle = 0;
    plain<56> attr{};
    // Starts with one byte so that the size of 0 expected later must have been written by unpack.
    array empty{reinterpret_cast<const std::uint8_t*>("x"), 1};
    ASSERT_TRUE(r.unpack(api, &chn, &handle, &attr, &empty));
    EXPECT_EQ(chn, 7u);
    // Eight bytes of 0xAB read as one 64-bit value, the same in either byte order.
    EXPECT_EQ(handle, 0xABABABABABABABABULL);
    // The last byte of the structure shows that all 56 were copied.
    EXPECT_EQ(attr.b[55], 0x11);
    EXPECT_EQ(empty.size, 0u);

    Request answer;
    // The first three bytes are 1, 2 and 3 and the other 229 are zero.
    const plain<232> frame{{1, 2, 3}};
    const std::uint32_t rc = 0x80010203;
    // Takes values directly and a structure by pointer, giving parameters of 4, 232 and 8 bytes.
    ASSERT_TRUE(answer.pack(api, rc, &frame, std::uint64_t{0x55}));
    const tirm::native::response::Body body = host_read(answer, 9);
    // The member pointers name the body part this module must fill, so an answer placed in another
    // module's part fails here.
    EXPECT_TRUE((body.*has)());
    const Message& m = (body.*part)();
    EXPECT_EQ(static_cast<int>(m.api()), api);
    const std::vector<bytes> p = params_of(m);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], u32(rc));
    EXPECT_EQ(p[1].size(), 232u);
    EXPECT_EQ(p[1][2], 3);
    EXPECT_EQ(p[2].size(), 8u);
}

TEST(device_native, each_module_round_trips_a_call_and_its_answer) {
    using B = tirm::native::response::Body;
    // Each module gets a command number of its own, 3 to 8, so a command carried over from another
    // module would show. The card's response class reads the call and its request class writes the
    // answer.
    round_trip<device::sys_response, device::sys_request>(tirm::native::SYS, 3, &B::sys_message,
                                                          &B::has_sys_message);
    round_trip<device::vdec_response, device::vdec_request>(tirm::native::VDEC, 4, &B::vdec_message,
                                                            &B::has_vdec_message);
    round_trip<device::venc_response, device::venc_request>(tirm::native::VENC, 5, &B::venc_message,
                                                            &B::has_venc_message);
    round_trip<device::ivps_response, device::ivps_request>(tirm::native::IVPS, 6, &B::ivps_message,
                                                            &B::has_ivps_message);
    round_trip<device::ive_response, device::ive_request>(tirm::native::IVE, 7, &B::ive_message,
                                                          &B::has_ive_message);
    round_trip<device::npu_response, device::npu_request>(
        tirm::native::ENGINE, 8, &B::engine_message, &B::has_engine_message);
}

// A call of the host's module class through the card's pair of the same
// module and back into the host's answer class.
template <typename HostCall, typename HostAnswer, typename CardCall, typename CardAnswer>
void host_round_trip(int module) {
    SCOPED_TRACE(module);
    constexpr std::int32_t api = 3;
    HostCall call;
    const plain<40> attr{{9, 8, 7}};
    const std::uint8_t stream[] = {1, 2, 3, 4, 5};
    // Covers the three forms of argument: a value, a structure by pointer and a counted byte run.
    // They become parameters of 4, 40 and 5 bytes.
    ASSERT_TRUE(call.pack(api, std::int32_t{-4}, &attr, array{stream, sizeof(stream)}));
    const bytes sent = encode(call, 21);

    CardCall card_call;
    // The card's class must accept what the host's class of the same module wrote, which ties both
    // sides to one module number and one message part.
    ASSERT_TRUE(card_call.decode(sent.data(), size_of(sent)));
    EXPECT_EQ(card_call.get_api(), api);
    std::int32_t chn = 0;
    plain<40> card_attr{};
    array card_stream{};
    ASSERT_TRUE(card_call.unpack(api, &chn, &card_attr, &card_stream));
    // A negative channel shows that the sign survives the trip through bytes.
    EXPECT_EQ(chn, -4);
    EXPECT_EQ(card_attr.b[2], 7);
    ASSERT_EQ(card_stream.size, sizeof(stream));
    EXPECT_EQ(card_stream.data[4], 5);

    CardAnswer card_answer;
    ASSERT_TRUE(card_answer.pack(api, std::int32_t{0}, std::uint64_t{0x1234}));
    const bytes answered = encode(card_answer, 21);
    HostAnswer answer;
    ASSERT_TRUE(answer.decode(answered.data(), size_of(answered)));
    // Starts at -1 so that the 0 must come from the answer.
    std::int32_t rc = -1;
    std::uint64_t value = 0;
    ASSERT_TRUE(answer.unpack(api, &rc, &value));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(value, 0x1234u);
}

TEST(device_native, dma_and_dsp_modules_have_their_pairs) {
    host_round_trip<host::dmadim_request, host::dmadim_response, device::dmadim_response,
                    device::dmadim_request>(tirm::native::DMADIM);
    host_round_trip<host::dsp_request, host::dsp_response, device::dsp_response,
                    device::dsp_request>(tirm::native::DSP);

    // Each pair decodes its own module's calls only, and its answers name its module.
    const bytes dsp_call = host_call(tirm::native::DSP, 1, {});
    device::dmadim_response dmadim;
    // The refusal is an assertion line on stderr. Its 7 is the number of the DSP module that the
    // call carries.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dmadim.decode(dsp_call.data(), size_of(dsp_call)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: invalid native module 7"),
              std::string::npos);
    device::dsp_request dsp_answer;
    ASSERT_TRUE(dsp_answer.pack(1, std::int32_t{0}));
    const tirm::response::Payload envelope = answer_of(dsp_answer);
    EXPECT_EQ(envelope.body().native_payload().head().module(), tirm::native::DSP);
    // The head naming DSP is not enough: the DMADIM part must also be absent from the body.
    EXPECT_FALSE(envelope.body().native_payload().body().has_dmadim_message());
}

TEST(device_native, pack_replaces_command_and_parameters) {
    device::ive_request answer;
    ASSERT_TRUE(answer.pack(3, std::int32_t{0}));
    // The second pack must discard the command and the parameter of the first, not add to them.
    ASSERT_TRUE(answer.pack(4, std::int32_t{-1}));
    // The copy is needed: host_read returns a temporary, and a reference to its part would dangle
    // after this line.
    const auto m = host_read(answer, 1).ive_message();
    EXPECT_EQ(static_cast<int>(m.api()), 4);
    ASSERT_EQ(m.params_size(), 1);
    // The int32 -1 has all 32 bits set, hence 0xFFFFFFFF; the 0 of the first pack is gone.
    EXPECT_EQ(to_bytes(m.params(0)), u32(0xFFFFFFFF));

    // Texts without their NUL, a null text as an empty parameter; a byte run
    // with a count but no bytes is refused.
    ASSERT_TRUE(answer.pack(5, "abc", static_cast<const char*>(nullptr),
                            array{reinterpret_cast<const std::uint8_t*>("xyz"), 2}));
    // Three bytes for "abc" without its terminator, an empty entry for the null text, and two of
    // the three bytes of "xyz", as its count says.
    EXPECT_EQ(params_of(host_read(answer, 1).ive_message()),
              (std::vector<bytes>{to_bytes("abc"), {}, to_bytes("xy")}));
    EXPECT_FALSE(answer.pack(6, std::int32_t{0}, array{nullptr, 4}));
    // A null structure pointer is refused, unlike a null text, which becomes an empty parameter.
    EXPECT_FALSE(answer.pack(6, static_cast<const plain<4>*>(nullptr)));
}

TEST(device_native, unpack_refuses_wrong_command_count_and_sizes) {
    // Three parameters: the value 1 in 4 bytes, 8 bytes of 0x02, and an empty one.
    const bytes call = host_call(tirm::native::SYS, 2, {u32(1), bytes(8, 2), {}});
    device::sys_response r;
    ASSERT_TRUE(r.decode(call.data(), size_of(call)));

    std::uint32_t first = 0;
    // A marker that no parameter here holds, so a write by a refused unpack would show.
    std::uint32_t second = 0xCCCCCCCC;
    // Command 3 does not match the decoded 2, so unpack refuses before it writes the first target.
    EXPECT_FALSE(r.unpack(3, &first));
    EXPECT_EQ(first, 0u);

    testing::internal::CaptureStderr();
    // The first target fits its 4 bytes, but the second parameter has 8 where the target takes 4.
    // It is refused and not cut down, and the marker stays.
    EXPECT_FALSE(r.unpack(2, &first, &second));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][get_data]["), std::string::npos);
    EXPECT_NE(err.find("]: param 1 size 8 is not equal to 4\x1b[0m"), std::string::npos);
    EXPECT_EQ(second, 0xCCCCCCCCu);

    const bytes short_call = host_call(tirm::native::SYS, 2, {u32(1)});
    ASSERT_TRUE(r.decode(short_call.data(), size_of(short_call)));
    testing::internal::CaptureStderr();
    // The call now holds one parameter, so reading the second, index 1, goes past the count of 1.
    EXPECT_FALSE(r.unpack(2, &first, &second));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][get_data]["), std::string::npos);
    EXPECT_NE(err.find("]: index 1 exceed param count 1\x1b[0m"), std::string::npos);

    // A full read starts the next one at the first parameter again.
    ASSERT_TRUE(r.decode(call.data(), size_of(call)));
    std::uint64_t wide = 0;
    array run{};
    ASSERT_TRUE(r.unpack(2, &first, &wide, &run));
    // Asking for fewer parameters than the call holds is allowed; the value 1 shows that reading
    // began at index 0.
    ASSERT_TRUE(r.unpack(2, &second));
    EXPECT_EQ(second, 1u);
    array untouched{reinterpret_cast<const std::uint8_t*>("k"), 1};
    // Three parameters have indexes 0 to 2, so 3 is refused and the target keeps its size of 1.
    EXPECT_FALSE(r.get_array(3, untouched));
    EXPECT_EQ(untouched.size, 1u);
    // Index 2 exists but is empty, which is a success with size 0 and not a failure.
    EXPECT_TRUE(r.get_array(2, untouched));
    EXPECT_EQ(untouched.size, 0u);
}

TEST(device_native, decode_refuses_other_modules_and_parts) {
    const bytes vdec_call = host_call(tirm::native::VDEC, 1, {});
    device::venc_response venc;
    testing::internal::CaptureStderr();
    // The number 1 in the expected line is the VDEC module the call carries, not the VENC the
    // object wants.
    EXPECT_FALSE(venc.decode(vdec_call.data(), size_of(vdec_call)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][select]["), std::string::npos);
    EXPECT_NE(err.find("]: invalid native module 1\x1b[0m"), std::string::npos);

    // A runtime envelope: refused without a line of the native level.
    host::request runtime_call;
    auto* runtime = static_cast<tirm::runtime::request::Payload*>(runtime_call.select(0));
    // Only the head is made present here; the parameters and the native part are never touched.
    runtime->mutable_head();
    const bytes pkg = encode(runtime_call);
    log_capture logs;
    EXPECT_FALSE(venc.decode(pkg.data(), size_of(pkg)));
    // Checked before the cases below, which do log into the same capture.
    EXPECT_TRUE(logs.lines().empty());

    // Module 7 with its message passes the native check; 8 is unknown.
    const bytes dsp_call = host_call(tirm::native::DSP, 1, {});
    device::native_response any;
    // The base native_response is not tied to one module, so a DSP call passes where the classes
    // of other modules refuse it.
    EXPECT_TRUE(any.decode(dsp_call.data(), size_of(dsp_call)));
    // Only the number in the head changes; the DSP message stays in the body, so the refusal is
    // due to the number alone.
    const bytes module_8 = edited(dsp_call, [](tirm::request::Payload& e) {
        e.mutable_body()->mutable_native_payload()->mutable_head()->set_module(
            static_cast<tirm::native::MODULE>(8));
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(any.decode(module_8.data(), size_of(module_8)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: unknown native module 8"),
              std::string::npos);
    // The same text is expected in the log as well as on stderr.
    EXPECT_TRUE(logs.has("check_payload", "unknown native module 8"));

    // The body is left in place, which is why the expected line says false for the head and true
    // for the body.
    const bytes no_head = edited(dsp_call, [](tirm::request::Payload& e) {
        e.mutable_body()->mutable_native_payload()->clear_head();
    });
    EXPECT_FALSE(any.decode(no_head.data(), size_of(no_head)));
    EXPECT_TRUE(logs.has("check_payload",
                         "check native response payload fail, has head false has body true"));
}

TEST(device_native, failed_decode_leaves_no_parameters_behind) {
    const bytes call = host_call(tirm::native::IVPS, 9, {u32(5), bytes(3184, 1)});
    device::ivps_response r;
    ASSERT_TRUE(r.decode(call.data(), size_of(call)));
    // Shows that the large parameter was there before the failure, so its absence later means
    // something.
    EXPECT_EQ(r.get_param_size(1), 3184u);
    // Has the same command 9 as the good call, so only the module differs.
    const bytes wrong = host_call(tirm::native::IVE, 9, {u32(5)});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.decode(wrong.data(), size_of(wrong)));
    // The text is not examined, but the capture has to be ended here, since gtest allows one
    // stderr capture at a time and another starts below.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.get_api(), 0);
    EXPECT_EQ(r.get_param_size(0), 0u);
    // Index 1 held 3184 bytes before; now it reads as an empty text and is not an error.
    EXPECT_EQ(r.get_param(1), "");
    std::uint32_t v = 0;
    testing::internal::CaptureStderr();
    // Command 0 equals what get_api now reports, so a matching command alone must not let a read
    // succeed.
    EXPECT_FALSE(r.unpack(0, &v));
    testing::internal::GetCapturedStderr();
}

TEST(device_native, select_refuses_an_unknown_module) {
    device::sys_request r;
    log_capture logs;
    testing::internal::CaptureStderr();
    // Unknown numbers give a null pointer, so callers of select have to test the result before
    // casting it.
    EXPECT_EQ(r.select(8), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: unknown native module 8"),
              std::string::npos);
    EXPECT_TRUE(logs.has("select", "unknown native module 8"));
}

TEST(device_native, channel_attribute_answer_carries_the_svc_blob) {
    // The null entry ends the list, so two strings are stored.
    const char* strings[] = {"A", "BC", nullptr};
    const svct::gop_svc_t svc{const_cast<char**>(strings), 4};
    device::venc_request answer;
    std::uint8_t* blob = nullptr;
    std::uint32_t blob_size = 0;
    // Allocates the blob and hands it to the caller, who must release it with std::free.
    ASSERT_TRUE(answer.serialize_gop_svc_t(svc, blob, blob_size));
    const plain<224> attr{};
    // The result is kept and checked only after the free, so a failed pack does not leak the blob.
    // Freeing before the answer is encoded works because pack has copied the bytes.
    const bool packed =
        answer.pack(venc_api::TM_VENC_GetChnAttr, std::int32_t{0}, &attr, array{blob, blob_size});
    std::free(blob);
    ASSERT_TRUE(packed);
    const std::vector<bytes> p = params_of(host_read(answer, 3).venc_message());
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].size(), 224u);
    // Fourteen bytes: the group size 4, the count 2, each in four little-endian bytes, then "A"
    // and "BC" with their terminators.
    EXPECT_EQ(p[2], hex("04 00 00 00 02 00 00 00 41 00 42 43 00"));
}

TEST(device_native, set_attribute_call_with_an_empty_svc_table) {
    // The last parameter is an svc blob of only its two leading numbers: group size 4 and string
    // count 0.
    const bytes call = host_call(tirm::native::VENC, venc_api::TM_VENC_SetChnAttr,
                                 {u32(0), bytes(224, 0), hex("04 00 00 00 00 00 00 00")});
    device::venc_response r;
    ASSERT_TRUE(r.decode(call.data(), size_of(call)));
    std::int32_t chn = -1;
    plain<224> attr{};
    array blob{};
    ASSERT_TRUE(r.unpack(venc_api::TM_VENC_SetChnAttr, &chn, &attr, &blob));
    // The sixteen bytes and the non-null marker pointer below are there to be cleared: an empty
    // table must empty mem and set strings to null, not leave old values.
    std::vector<std::uint8_t> mem(16, 1);
    char* marker = nullptr;
    svct::gop_svc_t svc{&marker, 0};
    // The blob points at bytes held for the decoded call, so r must still hold that call here.
    ASSERT_TRUE(r.deserialize_gop_svc_t(blob.data, blob.size, svc, mem));
    EXPECT_TRUE(mem.empty());
    EXPECT_EQ(svc.strings, nullptr);
    EXPECT_EQ(svc.u32GopSize, 4u);
}

// A parameter referred where the caller keeps it reaches the card as the same
// parameter as one copied into the message, whole or in two runs, decoded or
// read in place, for sizes around the single-message limit and the DMA chunk;
// later appends are refused.
TEST(device_native, referred_parameter_decodes_as_the_copied_one) {
    namespace vdec_api = tirm::native::module::vdec;
    constexpr std::uint32_t k_message = 1024;
    // 4 << 20 is 4194304 bytes, or 4 MiB.
    constexpr std::uint32_t k_chunk = 4 << 20;
    // These are sizes of the stream alone; the package is larger by its header and the other
    // fields. Each limit is tried one below, exactly on and one above, and 0 and 1 cover the
    // smallest runs.
    for (const std::uint32_t size : {0u, 1u, k_message - 64, k_message - 1, k_message,
                                     k_message + 1, k_chunk - 1, k_chunk, k_chunk + 1}) {
        SCOPED_TRACE(size);
        bytes stream(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            // Gives 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the pattern repeats only
            // every 256 bytes, so most misplaced copies would not compare equal.
            stream[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        const array bytes_of_stream{stream.data(), size};
        host::vdec_request copied;
        ASSERT_TRUE(copied.pack(vdec_api::TM_VDEC_SendStream, std::int32_t{2}, std::int32_t{40},
                                bytes_of_stream));
        host::vdec_request referred;
        // Packs the first two parameters only; the stream follows through refer_param, which has
        // to come last.
        ASSERT_TRUE(referred.pack(vdec_api::TM_VDEC_SendStream, std::int32_t{2}, std::int32_t{40}));
        ASSERT_TRUE(referred.refer_param(bytes_of_stream));
        // An empty run is left out of these checks, as there are no bytes to refer to.
        if (size != 0) {
            EXPECT_FALSE(referred.refer_param(bytes_of_stream)) << "only the last one";
            // The message itself still counts two, because the referred parameter is kept beside
            // it until encoding.
            EXPECT_EQ(referred.get_message().params_size(), 2);
        }
        // Gives the package as two runs: front is built by the request, and back is the caller's
        // own memory, so the stream must stay alive and unchanged until both are sent.
        const byte_runs runs = referred.encode_runs(make_head(0, 1));
        ASSERT_NE(runs.front, nullptr);
        // The address must be that of the stream itself, which proves that no copy was made; an
        // empty stream has no back run.
        EXPECT_EQ(runs.back, size != 0 ? stream.data() : nullptr);
        const auto* front = static_cast<const std::uint8_t*>(runs.front);
        // Front is copied out before the encode below, which may reuse the request's buffer.
        bytes joined(front, front + runs.front_size);
        joined.insert(joined.end(), stream.begin(), stream.begin() + runs.back_size);
        const bytes whole = encode(referred);
        // Sending the two runs one after the other must give the same bytes as encoding in one
        // piece.
        EXPECT_EQ(joined, whole);
        const bytes copied_pkg = encode(copied);
        // The cast gives the three pointers one type, as the braced list requires: joined is not
        // const, while the other two are.
        for (const bytes* pkg : {&whole, static_cast<const bytes*>(&joined), &copied_pkg}) {
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(in_place ? "in place" : "decoded");
                device::vdec_response r;
                ASSERT_TRUE(in_place ? r.decode_in_place(pkg->data(), size_of(*pkg))
                                     : r.decode(pkg->data(), size_of(*pkg)));
                std::int32_t group = 0;
                std::int32_t timeout = 0;
                array got{};
                ASSERT_TRUE(r.unpack(vdec_api::TM_VDEC_SendStream, &group, &timeout, &got));
                EXPECT_EQ(group, 2);
                EXPECT_EQ(timeout, 40);
                // An ASSERT, because the memcmp below reads size bytes from got.
                ASSERT_EQ(got.size, size);
                EXPECT_TRUE(size == 0 || std::memcmp(got.data, stream.data(), size) == 0);
                EXPECT_EQ(r.get_param_size(2), size);
                EXPECT_EQ(r.get_param(2), std::string(stream.begin(), stream.end()));
                // Four targets for three parameters: the read past the referred one must fail as
                // it does past a copied one.
                EXPECT_FALSE(r.unpack(vdec_api::TM_VDEC_SendStream, &group, &timeout, &got, &got))
                    << "nothing after the last parameter";
                // Read in place, the referred bytes are those of the package.
                if (size != 0) {
                    // The referred bytes are the last size bytes of the package. The addresses
                    // must match only for a referred package read in place; in the other
                    // combinations the data lies elsewhere.
                    EXPECT_EQ(got.data == pkg->data() + pkg->size() - size,
                              in_place && pkg != &copied_pkg);
                }
            }
        }
        device::vdec_response from_copied;
        ASSERT_TRUE(from_copied.decode(copied_pkg.data(), size_of(copied_pkg)));
        device::vdec_response from_referred;
        ASSERT_TRUE(from_referred.decode(whole.data(), size_of(whole)));
        // Compares the decoded messages as a whole, so a difference that unpack does not look at
        // would show as well.
        EXPECT_EQ(from_referred.get_payload()->SerializeAsString(),
                  from_copied.get_payload()->SerializeAsString());
    }
}

// A referred parameter read in place is refused like a decoded one, with the
// same assertion line of get_data.
TEST(device_native, referred_parameter_of_another_size_is_refused_in_place) {
    namespace vdec_api = tirm::native::module::vdec;
    // Eight bytes, to be read into a 4-byte target below.
    const bytes stream(8, 0x5A);
    host::vdec_request referred;
    ASSERT_TRUE(referred.pack(vdec_api::TM_VDEC_SendStream, std::int32_t{2}));
    ASSERT_TRUE(referred.refer_param(array{stream.data(), size_of(stream)}));
    const bytes pkg = encode(referred);
    device::vdec_response r;
    // Parameters may point into pkg after this, so pkg has to outlive the reads from r.
    ASSERT_TRUE(r.decode_in_place(pkg.data(), size_of(pkg)));
    std::int32_t group = 0;
    std::uint32_t narrow = 0xCCCCCCCC;
    testing::internal::CaptureStderr();
    // The parameter at index 0 fits; the referred one at index 1 has 8 bytes against the 4 of
    // narrow, and the marker must survive.
    EXPECT_FALSE(r.unpack(vdec_api::TM_VDEC_SendStream, &group, &narrow));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\x1b[1;30;31m[assert][get_data]["), std::string::npos) << err;
    EXPECT_NE(err.find("]: param 1 size 8 is not equal to 4\x1b[0m\n"), std::string::npos) << err;
    EXPECT_EQ(narrow, 0xCCCCCCCCu);
    array in_place{};
    // The refused unpack does not spoil the parameter: it can still be fetched by index, and its
    // address is the last 8 bytes of pkg.
    ASSERT_TRUE(r.get_array(1, in_place));
    EXPECT_EQ(in_place.data, pkg.data() + pkg.size() - stream.size()) << "read in place";
}

TEST(device_native, set_api_forgets_the_referred_parameter) {
    namespace vdec_api = tirm::native::module::vdec;
    const bytes stream(2000, 0x3C);
    host::vdec_request r;
    ASSERT_TRUE(r.pack(vdec_api::TM_VDEC_SendStream, std::int32_t{1}));
    ASSERT_TRUE(r.refer_param(array{stream.data(), size_of(stream)}));
    // Packing again, even with the same command, starts a new message and must drop the reference
    // along with the old parameter.
    EXPECT_TRUE(r.pack(vdec_api::TM_VDEC_SendStream, std::int32_t{1}, std::int32_t{2}));
    // No back run is left, so the 2000 bytes of the stream are no longer part of the package.
    EXPECT_EQ(r.encode_runs(make_head(0, 1)).back_size, 0u);
    const bytes pkg = encode(r);
    device::vdec_response decoded;
    ASSERT_TRUE(decoded.decode(pkg.data(), size_of(pkg)));
    // The cast relies on vdec_response handing out its module's own Request as the payload.
    const auto* message =
        static_cast<const tirm::native::module::vdec::Request*>(decoded.get_payload());
    ASSERT_NE(message, nullptr);
    // The two int32 values of the second pack. A count of 3 would mean that the stream was still
    // attached.
    EXPECT_EQ(message->params_size(), 2) << "no referred parameter";
}

}  // namespace
}  // namespace tirm::pkg::test
