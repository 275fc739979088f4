/*
 * Checks what system requests put into a package and what the matching answer classes accept and
 * give back. For the outgoing side, a request is filled by its setters, encoded behind a header,
 * parsed again by system_part and compared as bytes or field by field. For the incoming side,
 * control_answer or the test itself fills a response envelope, package serializes it, and a host
 * response object decodes it before its getters are read. Several tests use one request object
 * more than once, so leftovers from an earlier setting would show up in the next encoding.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tirm/pkg/host/system.h"
#include "tirm/request.pb.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"
#include "tirm/test/packages.h"

namespace tirm::pkg::test {
namespace {

namespace sys = tirm::runtime::system;

// Encodes r with a runtime header, skips that header and parses the rest as an envelope, so the
// checks see what a peer would read. The result is a copy, because the envelope it comes from dies
// on return.
sys::request::Payload system_part(host::system_request& r) {
    std::uint32_t len = 0;
    const std::uint8_t* pkg = r.encode(make_head(make_type(KIND_RUNTIME, 0, r.get_module())), len);
    // A fatal assertion needs a void function, so this one goes on after a failure. The null test
    // below then guards the parse, and the caller gets an empty system part.
    EXPECT_NE(pkg, nullptr);
    tirm::request::Payload envelope;
    if (pkg != nullptr) {
        // len counts the header too, so the envelope is the len - k_head_size bytes behind it.
        EXPECT_TRUE(
            envelope.ParseFromArray(pkg + k_head_size, static_cast<int>(len - k_head_size)));
    }
    return envelope.body().runtime_payload().body().system_payload();
}

// Serializes the Control message alone, without the tags and lengths of the messages around it, so
// a vector starts directly with a Control field.
bytes control_bytes(host::control_request& r) {
    return to_bytes(system_part(r).body().control().SerializeAsString());
}

// A control answer for cmd whose Control is filled by fill.
bytes control_answer(int cmd, const std::function<void(sys::response::Control&)>& fill) {
    // The module 0 passed here is the system module that get_module reports for the system request
    // above.
    tirm::response::Payload e = runtime_answer(0);
    auto* part =
        e.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
    part->mutable_head()->set_api(sys::CONTROL);
    sys::response::Control* c = part->mutable_body()->mutable_control();
    c->set_cmd(static_cast<sys::COMMAND>(cmd));
    fill(*c);
    return package(e);
}

TEST(host_system, alive_request_matches_its_byte_vector) {
    host::system_request r;
    ASSERT_NE(r.select(0), nullptr);
    EXPECT_EQ(r.get_module(), 0);
    // 0A 00 is a head whose api is 0 and so takes no bytes; 12 02 0A 00 is a body of two bytes
    // holding an empty alive message. The empty message must still be written, since its presence
    // is what marks the request.
    EXPECT_EQ(to_bytes(system_part(r).SerializeAsString()), hex("0A 00 12 02 0A 00"));
}

TEST(host_system, control_requests_match_their_byte_vectors) {
    host::control_request record;
    record.record_event(1, 2, 3);
    // Each pair is a tag and a value, the tag being the field number times 8: 08 09 is the
    // command, 20 01 the context, 38 02 the stream, 40 03 the event and 50 01 the async flag.
    EXPECT_EQ(control_bytes(record), hex("08 09 20 01 38 02 40 03 50 01"));
    EXPECT_EQ(record.get_cmd(), sys::RECORD_EVENT);

    host::control_request create;
    create.create_stream(1, 2);
    // The closing 50 00 is an async flag of 0 that is written out instead of being left off.
    EXPECT_EQ(control_bytes(create), hex("08 04 20 01 38 02 50 00"));

    host::control_request sync;
    sync.sync_stream(1, 2, -1);
    // A time-out of -1 is sign-extended to 64 bits, which takes ten varint bytes: nine FF with
    // seven bits each, then 01 for the last bit.
    EXPECT_EQ(control_bytes(sync), hex("08 06 20 01 38 02 48 FF FF FF FF FF FF FF FF FF 01 50 00"));

    const char* args[] = {"-l"};
    host::control_request shell;
    shell.shell("ls", args, 1);
    EXPECT_EQ(to_bytes(system_part(shell).body().control().shell().SerializeAsString()),
              hex("0A 02 6C 73 12 02 2D 6C"));
}

TEST(host_system, control_setters_write_the_async_flag_and_their_command) {
    host::control_request event;
    event.create_event(1, 2, 3);
    // The plain auto copies the Control. A reference would dangle, as the message returned by
    // system_part is gone at the end of the statement.
    const auto created = system_part(event).body().control();
    // Reading async() gives 0 for an absent field as well, so presence has to be tested on its
    // own.
    EXPECT_TRUE(created.has_async());
    EXPECT_EQ(created.async(), 0u);
    // The same object goes from an async flag of 0 to 1, so the second setter must overwrite the
    // first value.
    event.wait_event(1, 2, 3, 50);
    const auto waited = system_part(event).body().control();
    EXPECT_EQ(waited.async(), 1u);
    EXPECT_EQ(waited.timeout(), 50);

    // A reused object never keeps an earlier command.
    host::control_request context;
    // CREATE_CONTEXT has the value 0. It follows another command here because a setter that
    // skipped the 0 would leave the destroy command standing.
    context.destroy_context(10, 11, 1, 2);
    context.create_context(10, 11, 1, 2);
    const auto ctx = system_part(context).body().control();
    EXPECT_EQ(ctx.cmd(), sys::CREATE_CONTEXT);
    EXPECT_EQ(ctx.pid(), 10u);
    EXPECT_EQ(ctx.tid(), 11u);
    EXPECT_EQ(ctx.context(), 1u);
    EXPECT_EQ(ctx.stream(), 2u);

    host::control_request ids;
    ids.setup_pcie_sub_id(0x1234, 0x5678);
    const auto sub = system_part(ids).body().control();
    EXPECT_EQ(sub.cmd(), sys::SETUP_PCIE_SUB_ID);
    EXPECT_EQ(sub.pcie_sub_id().sub_vendor_id(), 0x1234u);
    EXPECT_EQ(sub.pcie_sub_id().sub_device_id(), 0x5678u);
}

// The argument count goes from 3 to 1 to 0 on one object, so each call has to replace the list
// instead of appending to it. A null array is accepted with a count of 0 and clears the list while
// the command text stays.
TEST(host_system, shell_keeps_only_the_last_arguments) {
    const char* first[] = {"a", "b", "c"};
    const char* second[] = {"d"};
    host::control_request r;
    r.shell("top", first, 3);
    r.shell("top", second, 1);
    EXPECT_EQ(system_part(r).body().control().shell().args_size(), 1);
    r.shell("top", nullptr, 0);
    const auto shell = system_part(r).body().control().shell();
    EXPECT_EQ(shell.args_size(), 0);
    EXPECT_EQ(shell.cmd(), "top");
}

TEST(host_system, latency_and_log_requests_carry_their_fields) {
    host::latency_request empty;
    empty.set_latency_data("x", 0);
    EXPECT_EQ(system_part(empty).body().latency().data(), "");
    // A size of 0 means that the data field is not written; a present but empty field would still
    // cost a tag and a length byte.
    EXPECT_EQ(system_part(empty).body().latency().ByteSizeLong(), 0u);
    host::latency_request data;
    data.set_latency_data("abc", 3);
    EXPECT_EQ(system_part(data).body().latency().data(), "abc");
    // A request used again carries only the bytes of its last setting.
    data.set_latency_data("d", 1);
    EXPECT_EQ(system_part(data).body().latency().data(), "d");
    // A null pointer wins over the stated length of 5: nothing is read, and the earlier "d" is
    // dropped too.
    data.set_latency_data(nullptr, 5);
    EXPECT_EQ(system_part(data).body().latency().ByteSizeLong(), 0u);

    host::log_request log;
    // All 32 bits are set, so a signed or narrower field on the way would change the value.
    log.set_type(0xFFFFFFFF);
    log.set_flag(2);
    const auto part = system_part(log);
    EXPECT_EQ(part.head().api(), sys::LOG);
    EXPECT_EQ(part.body().log().type(), 0xFFFFFFFFu);
    EXPECT_EQ(part.body().log().flag(), 2u);
}

// One row of the decode table: name becomes part of the test name, so it may hold just letters,
// digits and underscores and must be unique. The answer for cmd is filled by fill, and decode must
// return result.
struct required_case {
    const char* name;
    int cmd;
    std::function<void(sys::response::Control&)> fill;
    bool result;
};

// The context and stream pair that most rows start from. It has the signature of fill, so a row
// can also name it directly when the pair is all it sets.
void stream(sys::response::Control& c) {
    c.set_context(1);
    c.set_stream(2);
}

class host_control_required : public testing::TestWithParam<required_case> {};

// The envelope around the Control is complete in each row, so the fields set by fill and the
// command decide the outcome.
TEST_P(host_control_required, answer_passes_only_with_the_fields_of_its_command) {
    const required_case& c = GetParam();
    const bytes answer = control_answer(c.cmd, c.fill);
    host::control_response r;
    EXPECT_EQ(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())), c.result);
}

// Rows for commands 0 to 10, several of them pairs in which one missing field turns a pass into a
// failure. Command 3 is the odd one: it passes with a status alone and fails with context and
// stream but no status. Command 2 passes with an empty shell message and neither context nor
// stream.
INSTANTIATE_TEST_SUITE_P(
    commands, host_control_required,
    testing::Values(required_case{"context_without_tid", 0,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      c.set_pid(1);
                                  },
                                  false},
                    required_case{"context", 1,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      c.set_pid(1);
                                      // The thread id is present with the value 0 and the answer
                                      // passes, so the requirement is about presence, not about a
                                      // nonzero value.
                                      c.set_tid(0);
                                  },
                                  true},
                    required_case{"shell", 2, [](sys::response::Control& c) { c.mutable_shell(); },
                                  true},
                    required_case{"sub_id_status_only", 3,
                                  [](sys::response::Control& c) { c.set_status(0); }, true},
                    required_case{"sub_id_without_status", 3, stream, false},
                    required_case{"stream", 4, stream, true},
                    required_case{"stream_without_context", 5,
                                  [](sys::response::Control& c) { c.set_stream(2); }, false},
                    required_case{"sync_without_status", 6, stream, false},
                    required_case{"sync", 6,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      // A status of 0 counts as given; the same answer without
                                      // this line is the failing sync row above.
                                      c.set_status(0);
                                  },
                                  true},
                    required_case{"event_without_event", 7, stream, false},
                    required_case{"event", 8,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      c.set_event(3);
                                  },
                                  true},
                    required_case{"record_without_status", 9,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      c.set_event(3);
                                  },
                                  false},
                    required_case{"wait", 10,
                                  [](sys::response::Control& c) {
                                      stream(c);
                                      c.set_event(3);
                                      c.set_status(0);
                                  },
                                  true}),
    [](const testing::TestParamInfo<required_case>& info) { return std::string(info.param.name); });

TEST(host_system, control_getters_read_the_answer) {
    const bytes answer = control_answer(sys::SHELL, [](sys::response::Control& c) {
        c.set_pid(5);
        c.set_tid(6);
        c.set_context(1);
        c.set_stream(2);
        c.set_event(3);
        // The outer status and the shell's own status get different values, so a getter that reads
        // the wrong one is noticed. The outer -2 is also what get_pcie_sub_id_setup_status
        // returns.
        c.set_status(-2);
        c.mutable_shell()->set_status(127);
        c.mutable_shell()->set_output("out");
    });
    host::control_response r;
    ASSERT_TRUE(r.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
    EXPECT_EQ(r.get_cmd(), sys::SHELL);
    EXPECT_EQ(r.get_pid(), 5u);
    EXPECT_EQ(r.get_tid(), 6u);
    EXPECT_EQ(r.get_context(), 1u);
    EXPECT_EQ(r.get_stream(), 2u);
    EXPECT_EQ(r.get_event(), 3u);
    EXPECT_EQ(r.get_status(), -2);
    EXPECT_EQ(r.get_pcie_sub_id_setup_status(), -2);
    EXPECT_EQ(r.get_shell_cmd_status(), 127);
    EXPECT_EQ(r.get_shell_cmd_output(), "out");
}

TEST(host_system, latency_and_log_answers_give_their_bytes) {
    tirm::response::Payload e = runtime_answer(0);
    auto* part =
        e.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
    part->mutable_head()->set_api(sys::LATENCY);
    // The explicit length keeps the leading zero byte; built from the bare literal, the string
    // would end there and be empty.
    part->mutable_body()->mutable_latency()->set_data(std::string("\0\1\2", 3));
    const bytes latency = package(e);
    host::latency_response lr;
    ASSERT_TRUE(lr.decode(latency.data(), static_cast<std::uint32_t>(latency.size())));
    std::uint64_t size = 0;
    const std::uint8_t* data = lr.get_latency_data(size);
    EXPECT_EQ(bytes(data, data + size), hex("00 01 02"));
    EXPECT_EQ(lr.get_latency_data(), std::string("\0\1\2", 3));

    // Changing the same envelope is fine here, because package has already copied the latency
    // answer into its own bytes.
    part->mutable_head()->set_api(sys::LOG);
    part->mutable_body()->mutable_log()->set_name("a.tgz");
    part->mutable_body()->mutable_log()->set_content("zz");
    const bytes log = package(e);
    host::log_response gr;
    ASSERT_TRUE(gr.decode(log.data(), static_cast<std::uint32_t>(log.size())));
    EXPECT_EQ(gr.get_name(), "a.tgz");
    EXPECT_EQ(gr.get_content(), "zz");
}

}  // namespace
}  // namespace tirm::pkg::test
