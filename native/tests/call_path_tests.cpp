// The road of a module call through the task interface: header, time-out,
// environment, and every way the call can fail.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "fake_runtime.h"
#include "tirm/pkg/host/native.h"
#include "tirm/proxy/native.h"

namespace tirm::native_test {
namespace {

using pkg::host::dsp_request;
using pkg::host::dsp_response;
using pkg::host::npu_request;
using pkg::host::npu_response;
using pkg::host::sys_request;
using pkg::host::sys_response;

// A module object as a library builds one, with its request at hand.
template <typename REQ, typename RESP>
struct module_object : proxy::native<REQ, RESP> {
    explicit module_object(std::uint8_t id) : proxy::native<REQ, RESP>(id) {}
    // this-> is needed because the base depends on the template parameters; a bare request would
    // not be looked up in it.
    REQ& req() { return this->request; }
    RESP& resp() { return this->response; }
};
using npu_object = module_object<npu_request, npu_response>;

class call_path : public ::testing::Test {
  protected:
    // The fake runtime outlives a single test, so it is reset first; setting the answer before the
    // reset would lose it. Tests with a table of cases call this again for each case.
    void SetUp() override {
        fake() = {};
        answer_with({param(std::int32_t{0})});
    }
};

// 3000 ms are added to a time-out of 0 or more, and the sum stops at INT_MAX: INT_MAX - 3000 still
// fits exactly, while INT_MAX - 2999 would overflow by one. Negative values pass unchanged, down
// to INT_MIN.
TEST(task_timeout, adds_the_answer_margin_and_keeps_negative_values) {
    const struct {
        std::int32_t in;
        std::int32_t out;
    } cases[] = {{-1, -1},
                 {-5, -5},
                 {INT_MIN, INT_MIN},
                 {0, 3000},
                 {500, 3500},
                 {INT_MAX - 3000, INT_MAX},
                 {INT_MAX - 2999, INT_MAX},
                 {INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(proxy::task_timeout(c.in), c.out) << c.in;
    }
}

// 0x00130501 holds command 0x13, which is 19, from bit 16 up, then module 0x05 and kind 0x01 in
// the two low bytes. Command 0 of module 0 leaves just the kind, 0x00000001.
TEST_F(call_path, header_type_word_carries_command_module_and_kind) {
    const struct {
        std::uint8_t module;
        std::int32_t api;
        std::uint32_t type;
    } cases[] = {{tirm::native::ENGINE, 19, 0x00130501}, {tirm::native::SYS, 0, 0x00000001}};
    for (const auto& c : cases) {
        SetUp();
        std::uint32_t status = 0;
        if (c.module == tirm::native::ENGINE) {
            npu_object m(c.module);
            ASSERT_TRUE(m.req().pack(c.api));
            status = m.invoke(-1, nullptr);
        } else {
            module_object<sys_request, sys_response> m(c.module);
            ASSERT_TRUE(m.req().pack(c.api));
            status = m.invoke(-1, nullptr);
        }
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(fake().sent.size(), 1u);
        pkg::head hd{};
        std::memcpy(&hd, fake().sent[0].data(), sizeof(hd));
        // The header is packed: its fields are read as values.
        EXPECT_EQ(std::uint32_t{hd.type}, c.type);
        EXPECT_EQ(std::uint64_t{hd.seq_num}, 100u);
        EXPECT_EQ(std::uint32_t{hd.device}, 7u);
        EXPECT_EQ(std::uint32_t{hd.context}, 8u);
        EXPECT_EQ(std::uint32_t{hd.stream}, 9u);
        EXPECT_EQ(std::uint32_t{hd.command}, 0u);
    }
}

TEST_F(call_path, task_is_sent_by_size_with_an_answer_expected_and_the_caller_env) {
    npu_object m(tirm::native::ENGINE);
    ASSERT_TRUE(m.req().pack(2, std::uint64_t{1}));
    stream_env env{};
    EXPECT_EQ(m.invoke(500, &env), 0u);
    EXPECT_EQ(fake().timeout, 3500);
    EXPECT_EQ(fake().send_mode, -1);
    EXPECT_TRUE(fake().expect_reply);
    EXPECT_EQ(fake().seq_num, 100u);
    EXPECT_EQ(env.device, 7u);
    EXPECT_EQ(env.context, 8u);
    EXPECT_EQ(env.stream, 9u);
    const tirm::request::Payload sent = request_of(fake().sent[0]);
    EXPECT_EQ(sent.head().seq_num(), 100u);
    EXPECT_EQ(sent.head().env().pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(sent.head().env().tid(), static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(fake().tasks_destroyed, 1);

    // A child of a fork sends under its own ids, the thread that forked too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, because a failed expectation in it would not reach
    // the parent's test run, and _exit leaves without running the exit handlers it inherited.
    if (child == 0) {
        // The child holds a copy of the parent's fake, so its list is emptied first; otherwise
        // sent[0] would be the package of the parent.
        fake().sent.clear();
        // The order of the terms matters: the package exists only after invoke, and sent[0] is
        // read only if the list is not empty.
        const bool own = m.invoke(500, &env) == 0 && !fake().sent.empty() && [] {
            const tirm::request::Payload again = request_of(fake().sent[0]);
            return again.head().env().pid() == static_cast<std::uint32_t>(::getpid()) &&
                   again.head().env().tid() == static_cast<std::uint32_t>(::syscall(SYS_gettid));
        }();
        ::_exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child sent its parent's ids";
}

// Every way out of invoke: its result, whether a token was drawn, whether a
// task was made and that every task made is destroyed.
TEST_F(call_path, failures_give_their_status_and_leave_no_task) {
    struct failure {
        const char* what;
        // A plain function pointer, so the lambdas of the table can capture nothing and change the
        // runtime through fake() alone.
        void (*arrange)();
        std::uint32_t status;
        int tokens;
        int tasks;
    };
    // The rows follow the order of the stages. A failure before the token leaves both counts at 0;
    // a token of 0 or a refused task counts one token and no task; from the wait on, both are 1.
    const failure cases[] = {
        {"no context", [] { fake().context_status = 0x80300284; }, 0x80300284, 0, 0},
        {"no stream", [] { fake().stream_status = 0x80300302; }, 0x80300302, 0, 0},
        {"no environment", [] { fake().env_status = 0x80300302; }, 0x80300302, 0, 0},
        {"token 0", [] { fake().next_token = 0; }, 0x81300508, 1, 0},
        {"task refused", [] { fake().create_status = 0x80300481; }, 0x80300481, 1, 0},
        {"time-out", [] { fake().wait_status = 0x80300405; }, 0x80300405, 1, 1},
        {"send failed", [] { fake().wait_status = 0x8030040c; }, 0x8030040c, 1, 1},
        {"answer unreadable", [] { fake().response_status = 0x80300403; }, 0x80300403, 1, 1},
        {"answer of 28 bytes",
         [] { fake().card = [](const bytes& p) { return bytes(p.begin(), p.begin() + 28); }; },
         0x81300509, 1, 1},
        {"answer not parseable",
         [] {
             // Three 0xFF bytes are appended to the 28 kept from the package. Each has the
             // continuation bit of a protobuf varint set, so the number never ends and parsing
             // fails.
             fake().card = [](const bytes& p) {
                 bytes b(p.begin(), p.begin() + 28);
                 b.resize(31, 0xFF);
                 return b;
             };
         },
         0x81300509, 1, 1},
        {"answer of another module",
         [] {
             // This answer is well formed and holds a return code of 0; it is refused because it
             // names SYS while the request went to ENGINE.
             fake().card = [](const bytes& p) {
                 return native_answer(p, {param(std::int32_t{0})}, -1, tirm::native::SYS);
             };
         },
         0x81300509, 1, 1},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        npu_object m(tirm::native::ENGINE);
        ASSERT_TRUE(m.req().pack(2));
        stream_env env{};
        EXPECT_EQ(m.invoke(-1, &env), c.status);
        EXPECT_EQ(fake().tokens, c.tokens);
        EXPECT_EQ(fake().tasks_created, c.tasks);
        // A task that was refused was never made, so it must not be destroyed either.
        EXPECT_EQ(fake().tasks_destroyed, c.tasks);
        if (fake().env_status == 0 && fake().context_status == 0 && fake().stream_status == 0) {
            // The environment is given before anything is sent.
            EXPECT_EQ(env.device, 7u);
        }
    }
}

TEST_F(call_path, module_seven_answer_decodes_for_its_library) {
    module_object<dsp_request, dsp_response> m(tirm::native::DSP);
    ASSERT_TRUE(m.req().pack(3, std::int32_t{1}));
    EXPECT_EQ(m.invoke(-1, nullptr), 0u);
    const auto sent = request_of(fake().sent[0]).body().native_payload();
    EXPECT_EQ(sent.head().module(), tirm::native::DSP);
    EXPECT_TRUE(sent.body().has_dsp_message());
    EXPECT_EQ(sent.body().dsp_message().params_size(), 1);
    // Starts at -1 so that the 0 below can only come from the answer.
    std::int32_t ret = -1;
    EXPECT_TRUE(m.resp().unpack(3, &ret));
    EXPECT_EQ(ret, 0);
}

}  // namespace
}  // namespace tirm::native_test
