/*
 * Checks how the response classes accept or refuse an answer and what their getters give
 * afterwards. A table of cases pairs a decoder with a damaged or mismatched answer; one
 * parameterized test decodes it and compares the result, the error log and the assert lines on
 * standard error. The answers start from runtime_answer, have parts added or removed, and are
 * packaged with a header. The closing tests cover the state that a decoder keeps between calls,
 * above all that a refused answer leaves no old values behind.
 */
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tirm/pkg/host/engine.h"
#include "tirm/pkg/host/memory.h"
#include "tirm/pkg/host/p2p.h"
#include "tirm/pkg/host/system.h"
#include "tirm/pkg/host/usrwork.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {
namespace {

using line = std::pair<std::string, std::string>;  // function, message
using envelope = tirm::response::Payload;

// One row of the failure table. Decoder and answer are functions, not objects: the test framework
// copies its parameters, which a unique_ptr does not allow, and each run gets a fresh decoder with
// no earlier state.
struct failure_case {
    std::string name;
    std::function<std::unique_ptr<host::response>()> decoder;
    std::function<bytes()> answer;
    // Not false throughout: an unknown engine api is logged and still decodes, whereas the memory,
    // p2p and usrwork decoders refuse theirs.
    bool result;
    std::vector<line> lines;    // error lines, each of tag "package"
    // Empty for plain errors. An unknown module usually gives the same message here and in the
    // log, so such a row lists it twice.
    std::vector<line> asserts;  // standard-error lines
};

// Turns a response class into a factory, so that a table row can name its decoder by type alone.
template <typename T>
std::function<std::unique_ptr<host::response>()> make() {
    return [] { return std::make_unique<T>(); };
}

// Calling a mutable accessor creates the sub-message if it is absent, so this also makes the
// runtime part and its body present.
tirm::runtime::response::Body* runtime_body(envelope& e) {
    return e.mutable_body()->mutable_runtime_payload()->mutable_body();
}

// An answer of the runtime module with its module payload's Head and Body, the
// Head's api set.
template <typename Part>
bytes module_answer(int module, Part* (tirm::runtime::response::Body::*part)(), int api) {
    envelope e = runtime_answer(module);
    // The member pointer picks which payload to create. It is given apart from the module number,
    // so the two must be kept in step by the caller; the wrappers below pair 1 with memory, 2 with
    // engine, 3 with p2p and 4 with usrwork.
    Part* p = (runtime_body(e)->*part)();
    // The enum type differs per module, so it is taken from the accessor. Passing a plain int lets
    // a test send numbers that the decoder does not know, such as 9 for memory.
    p->mutable_head()->set_api(static_cast<decltype(p->head().api())>(api));
    // Called for its side effect: it marks an empty body as present, which the head and body check
    // of the decoders looks for.
    p->mutable_body();
    return package(e);
}

bytes memory_answer(int api) {
    return module_answer(1, &tirm::runtime::response::Body::mutable_memory_payload, api);
}
bytes engine_answer(int api) {
    return module_answer(2, &tirm::runtime::response::Body::mutable_engine_payload, api);
}
bytes p2p_answer(int api) {
    return module_answer(3, &tirm::runtime::response::Body::mutable_p2p_payload, api);
}
bytes usrwork_answer(int api) {
    return module_answer(4, &tirm::runtime::response::Body::mutable_usrwork_payload, api);
}

// A system answer for the sub-module, carrying the sub-messages given.
bytes system_answer(int sub_module, bool latency, bool log, bool control, int cmd = 0) {
    envelope e = runtime_answer(0);
    auto* sys = runtime_body(e)->mutable_system_payload();
    // The system head's api field carries the sub-module number, so system_answer(1, ...) is a
    // latency answer whichever sub-messages are attached.
    sys->mutable_head()->set_api(static_cast<tirm::runtime::system::MODULE>(sub_module));
    auto* body = sys->mutable_body();
    // The flags are independent of the sub-module number, which allows answers that name one part
    // and carry the others, as in system_answer(1, false, true, true).
    if (latency) {
        body->mutable_latency();
    }
    if (log) {
        body->mutable_log();
    }
    if (control) {
        // The command is cast from int so that unknown ones, such as 11, can be sent.
        body->mutable_control()->set_cmd(static_cast<tirm::runtime::system::COMMAND>(cmd));
    }
    return package(e);
}

// A module payload present but with only one of its Head and Body.
template <typename Part>
bytes half_answer(int module, Part* (tirm::runtime::response::Body::*part)(), bool with_head) {
    envelope e = runtime_answer(module);
    Part* p = (runtime_body(e)->*part)();
    // Touching one accessor makes that half present and leaves the other absent. The decoder's
    // message then reports the pair, for example "has head true has body false".
    if (with_head) {
        p->mutable_head();
    } else {
        p->mutable_body();
    }
    return package(e);
}

std::vector<failure_case> failure_cases() {
    using rb = tirm::runtime::response::Body;
    // The rows go from the outside in: raw size and parsing, the envelope, the runtime part, then
    // each module's payload. A failure in an inner check can add a line from an outer one, as with
    // "unknown package module 2" followed by "invalid response message payload". Some rows expect
    // no line at all: a payload that is merely absent is refused silently.
    std::vector<failure_case> cases = {
        {"null_package",
         make<host::response>(),
         [] { return bytes{}; },
         false,
         {{"decode", "invalid response message, size: 0"}},
         {}},
        {"header_only",
         make<host::response>(),
         [] { return bytes(28, 0); },
         false,
         {{"decode", "invalid response message, size: 28"}},
         {}},
        {"unparsable_envelope",
         make<host::response>(),
         [] {
             // A field announced with 5 bytes of which only 1 follows.
             bytes b(31, 0);
             // 0A is the tag of field 1 with a length, and 05 is that length. With 28 header bytes
             // and 3 more, the size check passes and the protobuf parser is the one to fail.
             b[28] = 0x0A;
             b[29] = 0x05;
             b[30] = 0x01;
             return b;
         },
         false,
         {{"decode", "host decode response message fail"}},
         {}},
        {"no_tail",
         make<host::response>(),
         [] {
             envelope e = runtime_answer(1);
             // An envelope without a tail is refused even though the rest of it is complete.
             e.clear_tail();
             return package(e);
         },
         false,
         {{"check_payload", "invalid response message payload"}},
         {}},
        {"native_without_native_part",
         make<host::response>(),
         [] {
             envelope e = runtime_answer(1);
             // The head now names the native module while the body still carries the runtime part,
             // so the part that the head announces is missing.
             e.mutable_head()->set_module(tirm::NATIVE);
             return package(e);
         },
         false,
         {{"check_payload", "invalid response message payload"}},
         {}},
        {"unknown_package_module",
         make<host::response>(),
         [] {
             envelope e = runtime_answer(1);
             // This number names neither part. The specific line comes first and the general
             // refusal second, and just the first is repeated as an assert.
             e.mutable_head()->set_module(static_cast<tirm::Module>(2));
             return package(e);
         },
         false,
         {{"check_payload", "unknown package module 2"},
          {"check_payload", "invalid response message payload"}},
         {{"check_payload", "unknown package module 2"}}},
        {"runtime_part_without_head",
         make<host::runtime_response>(),
         [] {
             envelope e = runtime_answer(1);
             // Clears the head inside the runtime part, not the envelope's own head, so the
             // envelope check passes and the runtime check is the one that fails.
             e.mutable_body()->mutable_runtime_payload()->clear_head();
             return package(e);
         },
         false,
         {{"check_payload", "check runtime response payload fail, has head false has body true"}},
         {}},
        {"runtime_module_without_its_payload",
         make<host::runtime_response>(),
         [] {
             envelope e = runtime_answer(3);
             // The answer claims module 3 but carries the memory payload, which belongs to module
             // 1. Having some payload is not enough; it must be the one named.
             runtime_body(e)->mutable_memory_payload();
             return package(e);
         },
         false,
         {},
         {}},
        {"unknown_runtime_module",
         make<host::runtime_response>(),
         [] { return package(runtime_answer(7)); },
         false,
         {{"check_payload", "unknown runtime module 7"}},
         {{"check_payload", "unknown runtime module 7"}}},
        {"memory_given_p2p",
         make<host::memory_response>(),
         [] { return p2p_answer(0); },
         false,
         {{"select", "current module 3 is not memory module"}},
         {{"select", "current module 3 is not memory module"}}},
        {"memory_without_body",
         make<host::memory_response>(),
         [] { return half_answer(1, &rb::mutable_memory_payload, true); },
         false,
         {{"check_payload",
           "check runtime memory response payload fail, has head true has body false"}},
         {}},
        {"memory_unknown_api",
         make<host::memory_response>(),
         [] { return memory_answer(9); },
         false,
         {{"check_payload", "unknown api 9 of runtime memory response"}},
         {}},
        {"malloc_without_address",
         make<host::memory_response>(),
         [] { return memory_answer(0); },
         false,
         {},
         {}},
        {"engine_given_memory",
         make<host::engine_response>(),
         [] { return memory_answer(1); },
         false,
         {{"select", "current module 1 is not engine module"}},
         {{"select", "current module 1 is not engine module"}}},
        {"engine_without_head",
         make<host::engine_response>(),
         [] { return half_answer(2, &rb::mutable_engine_payload, false); },
         false,
         {{"check_payload",
           "engine runtime response check payload fail, has head false has body true"}},
         {}},
        {"engine_unknown_api_passes",
         make<host::engine_response>(),
         [] { return engine_answer(20); },
         true,
         {{"check_payload", "unknown api 20 of engine runtime response"}},
         {}},
        {"p2p_given_usrwork",
         make<host::p2p_response>(),
         [] { return usrwork_answer(0); },
         false,
         {{"select", "current module 4 is not p2p module"}},
         {}},
        {"p2p_without_body",
         make<host::p2p_response>(),
         [] { return half_answer(3, &rb::mutable_p2p_payload, true); },
         false,
         {{"check_payload",
           "p2p runtime response check payload fail, has head true has body false"}},
         {}},
        {"p2p_unknown_api",
         make<host::p2p_response>(),
         [] { return p2p_answer(3); },
         false,
         {{"check_payload", "unknown api 3 of p2p runtime response"}},
         {}},
        {"usrwork_given_p2p",
         make<host::usrwork_response>(),
         [] { return p2p_answer(0); },
         false,
         {{"select", "current module 3 is not usrwork module"}},
         {}},
        {"usrwork_without_head",
         make<host::usrwork_response>(),
         [] { return half_answer(4, &rb::mutable_usrwork_payload, false); },
         false,
         {{"check_payload",
           "usrwork runtime response check payload fail, has head false has body true"}},
         {}},
        {"usrwork_unknown_api",
         make<host::usrwork_response>(),
         [] { return usrwork_answer(5); },
         false,
         {{"check_payload", "unknown api 5 of usrwork runtime response"}},
         {}},
        {"system_given_memory",
         make<host::system_response>(),
         [] { return memory_answer(1); },
         false,
         {{"select", "current module 1 is not system module"}},
         {{"select", "current module 1 is not system module"}}},
        {"system_without_head",
         make<host::system_response>(),
         [] { return half_answer(0, &rb::mutable_system_payload, false); },
         false,
         {{"check_payload", "check system response payload fail, has head false has body true"}},
         {}},
        {"system_unknown_sub_module",
         make<host::system_response>(),
         [] { return system_answer(4, true, true, true); },
         false,
         {{"check_payload", "unknown system module 4"}},
         {{"check_payload", "unknown system module 4"}}},
        {"latency_sub_module_without_latency",
         make<host::system_response>(),
         [] { return system_answer(1, false, true, true); },
         false,
         {},
         {}},
        {"control_given_latency",
         make<host::control_response>(),
         [] { return system_answer(1, true, false, false); },
         false,
         {{"select", "current module 1 is not control module"}},
         {{"select", "current module 1 is not control module"}}},
        {"control_unknown_command",
         make<host::control_response>(),
         [] { return system_answer(3, false, false, true, 11); },
         false,
         {{"check_payload", "unknown system control command 11"},
          {"check_payload", "check system control payload fail"}},
         {{"check_payload", "unknown system control command 11"}}},
        {"shell_answer_without_shell",
         make<host::control_response>(),
         [] { return system_answer(3, false, false, true, 2); },
         false,
         {{"check_payload", "check system control payload fail"}},
         {}},
        {"log_given_latency",
         make<host::log_response>(),
         [] { return system_answer(1, true, false, false); },
         false,
         {{"select", "current module 1 is not log module"}},
         {{"select", "current module 1 is not log module"}}},
        {"latency_given_log",
         make<host::latency_response>(),
         [] { return system_answer(2, false, true, false); },
         false,
         {{"select", "current module 2 is not latency module"}},
         {{"select", "current module 2 is not latency module"}}},
    };
    return cases;
}

class host_decode_failure : public testing::TestWithParam<failure_case> {};

TEST_P(host_decode_failure, gives_its_result_and_exactly_its_lines) {
    // The answer is built before capturing starts, so the log and standard error hold the output
    // of decode and nothing from the preparation.
    const failure_case& c = GetParam();
    const std::unique_ptr<host::response> decoder = c.decoder();
    const bytes answer = c.answer();
    log_capture logs;
    testing::internal::CaptureStderr();
    // An empty answer is passed as a null pointer with size 0, which makes the null_package row
    // independent of what data() gives for an empty vector.
    const bool result = decoder->decode(answer.empty() ? nullptr : answer.data(),
                                        static_cast<std::uint32_t>(answer.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    // Comparing the count as well as searching for each line means that an extra, unexpected
    // message fails the test too.
    EXPECT_EQ(logs.lines().size(), c.lines.size());
    for (const line& l : c.lines) {
        EXPECT_TRUE(logs.has(l.first, l.second)) << l.first << ": " << l.second;
    }
    // Counting the markers catches surplus asserts; the texts are checked separately below. The
    // search resumes at at + 1, since resuming at the match itself would find it again without
    // end.
    std::size_t assert_count = 0;
    for (std::size_t at = err.find("[assert]"); at != std::string::npos;
         at = err.find("[assert]", at + 1)) {
        ++assert_count;
    }
    EXPECT_EQ(assert_count, c.asserts.size()) << err;
    for (const line& a : c.asserts) {
        // Function name and message are looked up separately, so the part between them may vary.
        EXPECT_NE(err.find("\x1b[1;30;31m[assert][" + a.first + "]["), std::string::npos) << err;
        EXPECT_NE(err.find("]: " + a.second + "\x1b[0m\n"), std::string::npos) << err;
    }
}

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(kinds, host_decode_failure, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<failure_case>& info) {
                             return info.param.name;
                         });

TEST(host_response, a_null_package_with_a_size_is_refused_with_that_size) {
    host::response r;
    log_capture logs;
    // The size is in range, so the refusal is due to the null pointer; the log still reports the
    // 100 that was passed.
    EXPECT_FALSE(r.decode(nullptr, 100));
    EXPECT_TRUE(logs.has("decode", "invalid response message, size: 100"));
}

TEST(host_response, envelope_getters_read_the_decoded_head) {
    envelope e = runtime_answer(1);
    e.mutable_head()->set_seq_num(42);
    e.mutable_head()->set_timestamp(1700000000);
    e.mutable_head()->mutable_version()->set_major(1);
    e.mutable_head()->mutable_env()->set_pid(7);
    e.mutable_head()->mutable_env()->set_tid(8);
    const bytes answer = package(e);
    host::runtime_response r;
    // Before the first decode the getter gives 0 instead of failing.
    EXPECT_EQ(r.get_seq_num(), 0u);
    // The answer names module 1 but has no memory payload, so the runtime decoder refuses it. The
    // envelope was parsed by then, and its head stays readable: a false result does not mean that
    // the sequence number is lost.
    ASSERT_FALSE(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
    EXPECT_EQ(r.get_seq_num(), 42u);
    EXPECT_EQ(r.get_timestamp(), 1700000000u);
    EXPECT_EQ(r.get_version().major, 1u);
    EXPECT_EQ(r.get_env().pid, 7u);
    EXPECT_EQ(r.get_env().tid, 8u);
}

// A package refused before its envelope is parsed leaves no head of the earlier answer.
TEST(host_response, a_refused_package_clears_the_earlier_head) {
    envelope e = runtime_answer(1);
    e.mutable_head()->set_seq_num(42);
    e.mutable_head()->mutable_env()->set_pid(7);
    const bytes answer = package(e);
    host::response r;
    // The same kind of answer is accepted here because the base class checks the envelope and does
    // not look for the module's payload.
    ASSERT_TRUE(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
    ASSERT_EQ(r.get_seq_num(), 42u);
    // Both sizes are refused before parsing: 0 comes with a null pointer, and 28 covers the header
    // of a good answer with no envelope after it.
    for (const std::uint32_t size : {0u, 28u}) {
        EXPECT_FALSE(r.decode(size == 0 ? nullptr : answer.data(), size));
        EXPECT_EQ(r.get_seq_num(), 0u);
        EXPECT_EQ(r.get_env().pid, 0u);
        EXPECT_EQ(r.get_version().major, 0u);
    }
}

// A failed decode leaves nothing of an earlier answer readable.
TEST(host_response, a_failed_decode_clears_what_an_earlier_answer_gave) {
    envelope e = runtime_answer(1);
    auto* mem = runtime_body(e)->mutable_memory_payload();
    mem->mutable_head()->set_api(tirm::runtime::memory::MEM_MALLOC);
    mem->mutable_body()->set_status(-1);
    // Needed for the first decode to succeed, since a malloc answer without an address is refused.
    mem->mutable_body()->set_address(0x1000);
    const bytes good = package(e);
    host::memory_response r;
    ASSERT_TRUE(r.decode(good.data(), static_cast<std::uint32_t>(good.size())));
    EXPECT_EQ(r.get_status(), -1);
    EXPECT_EQ(r.get_address(), 0x1000u);
    EXPECT_EQ(r.get_api(), 0);
    // Well formed apart from its api number, so it gets past the envelope and runtime checks and
    // fails in the memory decoder. This exercises clearing at the innermost level.
    const bytes bad = memory_answer(9);
    EXPECT_FALSE(r.decode(bad.data(), static_cast<std::uint32_t>(bad.size())));
    EXPECT_EQ(r.get_status(), 0);
    EXPECT_EQ(r.get_address(), 0u);
    // After a failure the api reads 127, not 0, because 0 is a real api: the good answer above
    // gave 0 for MEM_MALLOC.
    EXPECT_EQ(r.get_api(), 127);
}

}  // namespace
}  // namespace tirm::pkg::test
