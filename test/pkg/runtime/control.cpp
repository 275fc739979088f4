// The runtime's control packages (system sub-module CONTROL): one test per
// command. The identifiers of a request go from the host encoder to the card
// decoder, from there into the card's answer and out of the host decoder, and
// are compared once at the end with the values first drawn.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/runtime.h"

// Carries each control command through one full exchange in memory: a test loads arguments into
// the host's request encoder, carry_request encodes and decodes the package, the test builds the
// answer from what the card side decoded, and carry_answer brings it back to the host. The four
// package objects are static and outlive a test, so each test loads its own payload before either
// carry. Header, environment and timestamps come from the fixture's SetUp and are checked inside
// the carries, which leaves command and payload to the tests. The checks do not stop a test, so
// one broken field can produce several failures.
class ControlPkgTest
    : public RuntimeTest<tirm::pkg::host::control_request, tirm::pkg::device::control_response,
                         tirm::pkg::device::control_request, tirm::pkg::host::control_response> {};

// Four separately drawn values of one type: swapping two arguments would still compile, but it
// shows up as a mismatch unless the two draws happen to be equal.
TEST_F(ControlPkgTest, CreateContext) {
    const auto pid = random_struct<std::uint32_t>(random_engine);
    const auto tid = random_struct<std::uint32_t>(random_engine);
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    // Loads the payload only; the package bytes are produced when carry_request calls encode with
    // the fixture's header.
    m_req_encode.create_context(pid, tid, context, stream);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_CONTEXT, m_req_decode.get_cmd());

    // Reads the ids from the request decoder, not from the locals, so the comparisons at the end
    // cover both crossings. Passing pid or stream directly here would leave the decoded request
    // ids unchecked. A mismatch below therefore does not tell by itself which crossing lost the
    // value.
    m_ack_encode.set_create_context(m_req_decode.get_pid(), m_req_decode.get_tid(),
                                    m_req_decode.get_context(), m_req_decode.get_stream());
    // Must follow carry_request: the envelope check compares the decoded answer's sequence number
    // with the one m_req_encode holds, which has to come from this test's header.
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_CONTEXT, m_ack_decode.get_cmd());
    EXPECT_EQ(pid, m_ack_decode.get_pid());
    EXPECT_EQ(tid, m_ack_decode.get_tid());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
}

// The ids are drawn afresh and name nothing that was created earlier. Only the packages are
// exercised, so this test does not depend on CreateContext having run.
TEST_F(ControlPkgTest, DestroyContext) {
    const auto pid = random_struct<std::uint32_t>(random_engine);
    const auto tid = random_struct<std::uint32_t>(random_engine);
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    m_req_encode.destroy_context(pid, tid, context, stream);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_CONTEXT, m_req_decode.get_cmd());

    m_ack_encode.set_destroy_context(m_req_decode.get_pid(), m_req_decode.get_tid(),
                                     m_req_decode.get_context(), m_req_decode.get_stream());
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_CONTEXT, m_ack_decode.get_cmd());
    EXPECT_EQ(pid, m_ack_decode.get_pid());
    EXPECT_EQ(tid, m_ack_decode.get_tid());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
}

// From here on a command is addressed by context and stream without pid and tid, and the answer is
// built from those same two ids.
TEST_F(ControlPkgTest, CreateStream) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    m_req_encode.create_stream(context, stream);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_STREAM, m_req_decode.get_cmd());

    m_ack_encode.set_create_stream(m_req_decode.get_context(), m_req_decode.get_stream());
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_STREAM, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
}

TEST_F(ControlPkgTest, DestroyStream) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    m_req_encode.destroy_stream(context, stream);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_STREAM, m_req_decode.get_cmd());

    // The answer setter takes ids and no status, so the command and the two echoed ids are all the
    // payload there is to compare.
    m_ack_encode.set_destroy_stream(m_req_decode.get_context(), m_req_decode.get_stream());
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_STREAM, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
}

TEST_F(ControlPkgTest, SyncStream) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    // Signed and drawn over all 32 bits, so about half of the runs send a negative timeout; the
    // package has to keep the sign as well as the magnitude.
    const auto timeout = random_struct<std::int32_t>(random_engine);
    m_req_encode.sync_stream(context, stream, timeout);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SYNC_STREAM, m_req_decode.get_cmd());
    // Compared here because the answer setter takes no timeout: after this point nothing would
    // reveal a wrong value.
    EXPECT_EQ(timeout, m_req_decode.get_timeout());

    // The status originates on the card side, so it is drawn after the request has crossed and
    // checks the answer's path alone.
    const auto status = random_struct<std::int32_t>(random_engine);
    m_ack_encode.set_sync_stream(m_req_decode.get_context(), m_req_decode.get_stream(), status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SYNC_STREAM, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(ControlPkgTest, CreateEvent) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    const auto event = random_struct<std::uint32_t>(random_engine);
    m_req_encode.create_event(context, stream, event);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_EVENT, m_req_decode.get_cmd());

    // The event id goes third, after context and stream, in both the request and the answer; all
    // three are 32-bit values, so the compiler does not guard this order.
    m_ack_encode.set_create_event(m_req_decode.get_context(), m_req_decode.get_stream(),
                                  m_req_decode.get_event());
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::CREATE_EVENT, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
    EXPECT_EQ(event, m_ack_decode.get_event());
}

TEST_F(ControlPkgTest, DestroyEvent) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    const auto event = random_struct<std::uint32_t>(random_engine);
    m_req_encode.destroy_event(context, stream, event);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_EVENT, m_req_decode.get_cmd());

    m_ack_encode.set_destroy_event(m_req_decode.get_context(), m_req_decode.get_stream(),
                                   m_req_decode.get_event());
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::DESTROY_EVENT, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
    EXPECT_EQ(event, m_ack_decode.get_event());
}

TEST_F(ControlPkgTest, RecordEvent) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    const auto event = random_struct<std::uint32_t>(random_engine);
    m_req_encode.record_event(context, stream, event);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::RECORD_EVENT, m_req_decode.get_cmd());

    // Unlike creating and destroying an event, recording one is answered with a status next to the
    // three echoed ids.
    const auto status = random_struct<std::int32_t>(random_engine);
    m_ack_encode.set_record_event(m_req_decode.get_context(), m_req_decode.get_stream(),
                                  m_req_decode.get_event(), status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::RECORD_EVENT, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
    EXPECT_EQ(event, m_ack_decode.get_event());
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(ControlPkgTest, WaitEvent) {
    const auto context = random_struct<std::uint32_t>(random_engine);
    const auto stream = random_struct<std::uint32_t>(random_engine);
    const auto event = random_struct<std::uint32_t>(random_engine);
    // Waiting combines both extras: a timeout that travels on the request only and a status that
    // travels on the answer only. Each is compared on the side where it is decoded.
    const auto timeout = random_struct<std::int32_t>(random_engine);
    m_req_encode.wait_event(context, stream, event, timeout);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::WAIT_EVENT, m_req_decode.get_cmd());
    EXPECT_EQ(timeout, m_req_decode.get_timeout());

    const auto status = random_struct<std::int32_t>(random_engine);
    m_ack_encode.set_wait_event(m_req_decode.get_context(), m_req_decode.get_stream(),
                                m_req_decode.get_event(), status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::WAIT_EVENT, m_ack_decode.get_cmd());
    EXPECT_EQ(context, m_ack_decode.get_context());
    EXPECT_EQ(stream, m_ack_decode.get_stream());
    EXPECT_EQ(event, m_ack_decode.get_event());
    EXPECT_EQ(status, m_ack_decode.get_status());
}

// Two exchanges on the same objects: a command without arguments answered
// with a canned output, then one with arguments answered with no output.
TEST_F(ControlPkgTest, ShellCmd) {
    const char* cmd1 = "cat /sys/class/thermal/thermal_zone0/temp";
    const char* cmd2 = "ls";
    // Arguments only, without the command name: the first decoded element is expected to be "-l",
    // not "ls".
    const char* args[] = {"-l", "/opt/bin", "./"};

    // A null array goes with a count of 0 and must decode to an empty list, not to one empty
    // argument.
    m_req_encode.shell(cmd1, nullptr, 0);
    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SHELL, m_req_decode.get_cmd());
    // Wrapping the literal in std::string makes this a comparison of characters rather than of
    // pointers.
    EXPECT_EQ(m_req_decode.get_shell_cmd(), std::string(cmd1));
    EXPECT_EQ(true, m_req_decode.get_shell_args().empty());

    // A nonzero status together with output: the text must arrive even then, and it stays text,
    // five characters and not a number.
    m_ack_encode.set_shell(1, "50340");
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SHELL, m_ack_decode.get_cmd());
    EXPECT_EQ(1, m_ack_decode.get_shell_cmd_status());
    EXPECT_EQ(std::string("50340"), m_ack_decode.get_shell_cmd_output());

    // SetUp runs once per test, so this second exchange draws no new header. Going from no
    // arguments to three also shows that the empty list of the first exchange does not stick.
    m_req_encode.shell(cmd2, args, std::size(args));
    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SHELL, m_req_decode.get_cmd());
    EXPECT_EQ(m_req_decode.get_shell_cmd(), std::string(cmd2));
    const std::vector<std::string> argv = m_req_decode.get_shell_args();
    EXPECT_EQ(argv.size(), 3lu);
    // The size check above does not end the test, so the bound is the smaller of the two counts.
    // With 2 decoded arguments the size check fails, and the loop still compares indexes 0 and 1
    // without reading past the vector.
    for (std::size_t i = 0; i < std::min(argv.size(), std::size(args)); ++i) {
        EXPECT_EQ(argv[i], args[i]);
    }

    // Null stands for no output and must decode as empty. The same encoder and decoder have just
    // carried "50340" and status 1, so anything left over from the first answer would fail the two
    // checks below.
    m_ack_encode.set_shell(0, nullptr);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SHELL, m_ack_decode.get_cmd());
    EXPECT_EQ(0, m_ack_decode.get_shell_cmd_status());
    EXPECT_EQ(true, m_ack_decode.get_shell_cmd_output().empty());
}

// The ids travel on the request only; the answer carries the status alone.
TEST_F(ControlPkgTest, SetupPCIeSubId) {
    const auto sub_vendor_id = random_struct<std::uint32_t>(random_engine);
    const auto sub_device_id = random_struct<std::uint32_t>(random_engine);
    m_req_encode.setup_pcie_sub_id(sub_vendor_id, sub_device_id);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SETUP_PCIE_SUB_ID, m_req_decode.get_cmd());
    // Both ids have the same type and were drawn separately, so checking each through its own
    // getter catches an exchange of vendor and device.
    EXPECT_EQ(sub_vendor_id, m_req_decode.get_pcie_sub_vendor_id());
    EXPECT_EQ(sub_device_id, m_req_decode.get_pcie_sub_device_id());

    const auto status = random_struct<std::int32_t>(random_engine);
    // Takes nothing from the decoded request, unlike the other answers that echo ids; the link
    // back to the request is the sequence number that carry_answer checks.
    m_ack_encode.set_setup_pcie_sub_id(status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::system::command::SETUP_PCIE_SUB_ID, m_ack_decode.get_cmd());
    EXPECT_EQ(status, m_ack_decode.get_pcie_sub_id_setup_status());
}
