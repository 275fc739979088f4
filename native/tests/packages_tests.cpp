// Arguments into parameters and answer parameters back out.

#include <gtest/gtest.h>

#include <cstring>

#include "fake_runtime.h"
#include "tirm/pkg/host/native.h"

namespace tirm::native_test {
namespace {

using pkg::host::dsp_response;
using pkg::host::npu_request;
using pkg::host::npu_response;

// All nine fields are 4 bytes wide, so the structure has 36 bytes and no padding, and its raw
// bytes can be compared.
struct attr {
    std::uint32_t a;
    std::uint32_t b[8];
};

// The package a request encodes, for answering it.
bytes encoded(npu_request& req) {
    pkg::head hd{};
    hd.seq_num = 1;
    std::uint32_t length = 0;
    // encode reports the size through length, so it has to run before the range is formed. The
    // bytes are copied so that the result does not depend on the request's buffer.
    const std::uint8_t* p = req.encode(hd, length);
    return bytes(p, p + length);
}

// A decoded answer to command `api` with the params.
void decode_answer(npu_response& resp, int api, const std::vector<std::string>& params) {
    // The answer is made from a real encoded request, so that its command and head agree with it.
    // Its bytes end with this function while the callers go on reading resp, so decode must not
    // keep pointers into them.
    npu_request req;
    ASSERT_TRUE(req.pack(api));
    const bytes answer = native_answer(encoded(req), params);
    ASSERT_TRUE(resp.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
}

// An answer envelope whose native head names `module`, with the DSP message.
bytes answer_naming(int module) {
    tirm::response::Payload answer;
    answer.mutable_head()->set_module(tirm::NATIVE);
    // Calling the accessor is enough to make the tail present, though it stays empty.
    answer.mutable_tail();
    auto* part = answer.mutable_body()->mutable_native_payload();
    // The cast lets a number through that the enumeration does not name, such as 8. The body is a
    // DSP message whatever the number, so head and body agree for DSP alone.
    part->mutable_head()->set_module(static_cast<tirm::native::MODULE>(module));
    part->mutable_body()->mutable_dsp_message()->add_params(param(std::int32_t{0}));
    // Room for the package head comes first and stays zero; the message is serialized right behind
    // it.
    bytes out(pkg::k_head_size + answer.ByteSizeLong());
    answer.SerializeToArray(out.data() + pkg::k_head_size,
                            static_cast<int>(out.size() - pkg::k_head_size));
    return out;
}

TEST(pack, each_argument_becomes_one_parameter_of_its_kind) {
    npu_request req;
    const attr a{1, {2, 3}};
    const std::uint8_t run[] = {9, 8, 7};
    // The null is held in a typed variable because a bare nullptr would not tell pack that a text
    // is meant.
    const char* null_text = nullptr;
    ASSERT_TRUE(req.pack(7, std::int32_t{-2}, std::uint64_t{0x1122334455667788}, &a, "name",
                         null_text, "", pkg::array{run, 3}));
    const auto& m = req.get_message();
    EXPECT_EQ(m.api(), 7);
    ASSERT_EQ(m.params_size(), 7);
    EXPECT_EQ(m.params(0), param(std::int32_t{-2}));
    EXPECT_EQ(m.params(1), param(std::uint64_t{0x1122334455667788}));
    EXPECT_EQ(m.params(2), param(a));
    EXPECT_EQ(m.params(3), "name");
    // A null text and an empty one look the same on the wire. Both keep their place, so the byte
    // run after them is still parameter 6.
    EXPECT_EQ(m.params(4), "");
    EXPECT_EQ(m.params(5), "");
    EXPECT_EQ(m.params(6), std::string("\x09\x08\x07", 3));
}

TEST(pack, a_new_command_replaces_the_parameters) {
    npu_request req;
    ASSERT_TRUE(req.pack(3, std::int32_t{1}, std::int32_t{2}));
    // The request is reused on purpose: the two parameters of command 3 must not travel with
    // command 4.
    ASSERT_TRUE(req.pack(4));
    EXPECT_EQ(req.get_api(), 4);
    EXPECT_EQ(req.get_message().params_size(), 0);
}

TEST(pack, a_missing_structure_or_byte_run_fails_the_pack) {
    npu_request req;
    const attr* none = nullptr;
    EXPECT_FALSE(req.pack(2, none));
    // The valid first argument does not save the pack: null with a size of 4 promises bytes that
    // are not there. Null with size 0, below, is simply an empty run.
    EXPECT_FALSE(req.pack(2, std::int32_t{1}, pkg::array{nullptr, 4}));
    EXPECT_TRUE(req.pack(2, pkg::array{nullptr, 0}));
}

TEST(pack, request_selects_its_module_in_the_native_part) {
    npu_request req;
    // Nothing was packed, yet the envelope already names the engine module and holds its message,
    // so the choice of module does not depend on pack.
    const tirm::request::Payload envelope = request_of(encoded(req));
    const auto& native = envelope.body().native_payload();
    EXPECT_EQ(envelope.head().module(), tirm::NATIVE);
    EXPECT_EQ(native.head().module(), tirm::native::ENGINE);
    EXPECT_TRUE(native.body().has_engine_message());
    log_capture log;
    EXPECT_EQ(req.select(8), nullptr);
    EXPECT_TRUE(log.has("package", "select", "unknown native module 8"));
}

TEST(unpack, reads_outputs_in_order_or_stops_at_the_first_mismatch) {
    struct read_case {
        const char* what;
        std::vector<std::string> params;
        int api;
        bool ok;
        const char* assertion;  // standard-error line, or null
    };
    // All cases are read as command 19 with two 4-byte outputs. A list of one parameter fails at
    // index 1, and an 8-byte value is refused rather than cut. The last answer belongs to command
    // 18, and its parameters, though sound, are not read.
    const read_case cases[] = {
        {"both present", {param(std::int32_t{5}), param(std::uint32_t{9})}, 19, true, nullptr},
        {"output missing", {param(std::int32_t{5})}, 19, false, "index 1 exceed param count 1"},
        {"output too wide",
         {param(std::int32_t{5}), param(std::uint64_t{9})},
         19,
         false,
         "param 1 size 8 is not equal to 4"},
        {"other command", {param(std::int32_t{5}), param(std::uint32_t{9})}, 18, false, nullptr},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        npu_response resp;
        decode_answer(resp, c.api, c.params);
        // Both start values differ from anything the answers hold, so a variable that was not
        // written can be recognised.
        std::int32_t ret = -1;
        std::uint32_t out = 0xAAAAAAAA;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(resp.unpack(19, &ret, &out), c.ok);
        // The capture is ended in each pass, since gtest does not allow a second one to start
        // while one is running.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_EQ(ret, 5);
            EXPECT_EQ(out, 9u);
            // After a full read the position is back at 0, so the same answer can be read again
            // from its start.
            EXPECT_EQ(resp.get_param_index(), 0u);
        } else {
            EXPECT_EQ(out, 0xAAAAAAAAu) << "nothing is copied into the failed output";
        }
        if (c.api != 19) {
            // The command is checked before the first copy, so even the return code keeps its
            // start value.
            EXPECT_EQ(ret, -1);
        }
        if (c.assertion != nullptr) {
            EXPECT_NE(err.find(c.assertion), std::string::npos) << err;
        }
    }
}

TEST(unpack, get_array_hands_out_whole_parameters_inside_the_list) {
    npu_response resp;
    decode_answer(resp, 0, {"", "abc"});
    // The array starts out nonempty, so that the size of 0 below shows a real write for the empty
    // parameter.
    pkg::array a{reinterpret_cast<const std::uint8_t*>("x"), 99};
    EXPECT_TRUE(resp.get_array(0, a));
    EXPECT_EQ(a.size, 0u);
    EXPECT_TRUE(resp.get_array(1, a));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data), a.size), "abc");
    const pkg::array before = a;
    // The list has indices 0 and 1. One past the end and a negative index are both refused, and
    // the array keeps what the last good read put there.
    EXPECT_FALSE(resp.get_array(2, a));
    EXPECT_FALSE(resp.get_array(-1, a));
    EXPECT_EQ(a.data, before.data);
    EXPECT_EQ(a.size, before.size);
}

TEST(decode, a_failed_decode_leaves_nothing_of_the_earlier_answer) {
    npu_response resp;
    decode_answer(resp, 0, {"abc"});
    // A good answer was decoded just before, so there is something that could be left over when
    // these 28 zero bytes are refused.
    const std::uint8_t short_answer[28] = {};
    EXPECT_FALSE(resp.decode(short_answer, sizeof(short_answer)));
    pkg::array a;
    EXPECT_FALSE(resp.get_array(0, a));
    EXPECT_EQ(resp.get_payload(), nullptr);
    // The earlier answer was for command 0, so this check would succeed if any of it had remained.
    EXPECT_FALSE(resp.check_api(0));
}

TEST(decode, native_module_in_range_is_checked_against_the_body) {
    const bytes seven = answer_naming(tirm::native::DSP);
    dsp_response dsp;
    EXPECT_TRUE(dsp.decode(seven.data(), static_cast<std::uint32_t>(seven.size())));

    log_capture log;
    // The body is the same as in the accepted answer; the number in the head alone makes the
    // decode fail.
    const bytes eight = answer_naming(8);
    dsp_response other;
    EXPECT_FALSE(other.decode(eight.data(), static_cast<std::uint32_t>(eight.size())));
    EXPECT_TRUE(log.has("package", "check_payload", "unknown native module 8"));

    // The engine library refuses the DSP module's answer.
    npu_response npu;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(npu.decode(seven.data(), static_cast<std::uint32_t>(seven.size())));
    // Module 7 is a known one, so this refusal comes from the response type, and its message goes
    // to standard error instead of the log.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("invalid native module 7"),
              std::string::npos);
}

}  // namespace
}  // namespace tirm::native_test
