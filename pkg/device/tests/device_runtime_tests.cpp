/*
 * Drives packages between the host classes and the card-side classes, in both directions, and
 * checks what survives the trip. A host request is filled by a setter, encoded to bytes, and
 * decoded by a card-side response whose getters are compared with the arguments; answers go the
 * other way, from a card-side request to a host response. Refusals are provoked by parsing the
 * envelope of a good package, changing one part and serializing it again, so that a single
 * difference explains the failed decode. Request and response objects are often used again within
 * a test, because what an earlier call leaves behind, or must not leave behind, is part of what is
 * checked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "tirm/pkg/device/p2p.h"
#include "tirm/pkg/device/system.h"
#include "tirm/pkg/device/usrwork.h"
#include "tirm/pkg/host/p2p.h"
#include "tirm/pkg/host/system.h"
#include "tirm/pkg/host/usrwork.h"
#include "tirm/runtime/p2p/request.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/usrwork/request.pb.h"

namespace tirm::pkg::test {
namespace {

namespace sys = runtime::system;
namespace work = runtime::usrwork;
using control_call = tirm::runtime::system::request::Control;
using usrwork_body = tirm::runtime::usrwork::request::Body;

// Walks down with mutable accessors, which create a submessage that is absent. On a package of
// another kind this would add an empty control part instead of failing, so pass only envelopes
// that came from a control request.
control_call& control_of(tirm::request::Payload& e) {
    return *e.mutable_body()
                ->mutable_runtime_payload()
                ->mutable_body()
                ->mutable_system_payload()
                ->mutable_body()
                ->mutable_control();
}

// Stops one level higher than control_of, because the user-worker fields and the policy sit
// directly in this body.
usrwork_body& usrwork_of(tirm::request::Payload& e) {
    return *e.mutable_body()
                ->mutable_runtime_payload()
                ->mutable_body()
                ->mutable_usrwork_payload()
                ->mutable_body();
}

// One host call of each control command, with every field it needs.
struct command_case {
    // Kept as a plain int so that it can be compared with get_cmd and printed by the trace.
    int cmd;
    // A plain function pointer, so the lambdas in the table cannot capture anything; every
    // argument has to be written into the lambda itself.
    void (*build)(host::control_request&);
    // Names understood by clear_field for control calls. Each one listed is a claim that decode
    // fails once that field is gone.
    std::vector<const char*> needed;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the loop that walks it.
const std::vector<command_case>& command_cases() {
    static const std::vector<command_case> cases = {
        {sys::CREATE_CONTEXT,
         [](host::control_request& r) { r.create_context(1, 2, 3, 4); },
         {"pid", "tid", "context", "stream"}},
        {sys::DESTROY_CONTEXT,
         [](host::control_request& r) { r.destroy_context(1, 2, 3, 4); },
         {"pid", "tid", "context", "stream"}},
        {sys::SHELL,
         [](host::control_request& r) {
             // The array ends with the lambda while the package is encoded later, so the case
             // holds only if shell keeps no pointer to the array.
             const char* args[] = {"-a", "b"};
             r.shell("ls", args, 2);
         },
         {"shell"}},
        {sys::SETUP_PCIE_SUB_ID,
         [](host::control_request& r) { r.setup_pcie_sub_id(5, 6); },
         {"pcie_sub_id"}},
        {sys::CREATE_STREAM,
         [](host::control_request& r) { r.create_stream(3, 4); },
         {"context", "stream"}},
        {sys::DESTROY_STREAM,
         [](host::control_request& r) { r.destroy_stream(3, 4); },
         {"context", "stream"}},
        {sys::SYNC_STREAM,
         [](host::control_request& r) { r.sync_stream(3, 4, -1); },
         {"context", "stream", "timeout"}},
        {sys::CREATE_EVENT,
         [](host::control_request& r) { r.create_event(3, 4, 5); },
         {"context", "stream", "event"}},
        {sys::DESTROY_EVENT,
         [](host::control_request& r) { r.destroy_event(3, 4, 5); },
         {"context", "stream", "event"}},
        {sys::RECORD_EVENT,
         [](host::control_request& r) { r.record_event(3, 4, 5); },
         {"context", "stream", "event"}},
        {sys::WAIT_EVENT,
         [](host::control_request& r) { r.wait_event(3, 4, 5, 100); },
         {"context", "stream", "event", "timeout"}},
    };
    return cases;
}

// Any name not matched above the last branch clears pcie_sub_id. A misspelt name in a table
// therefore does not stop here; it shows up as a decode that passes where a failure was expected.
void clear_field(control_call& c, const std::string& field) {
    if (field == "pid") {
        c.clear_pid();
    } else if (field == "tid") {
        c.clear_tid();
    } else if (field == "context") {
        c.clear_context();
    } else if (field == "stream") {
        c.clear_stream();
    } else if (field == "event") {
        c.clear_event();
    } else if (field == "timeout") {
        c.clear_timeout();
    } else if (field == "shell") {
        c.clear_shell();
    } else {
        c.clear_pcie_sub_id();
    }
}

// Each command is decoded whole first, which proves the package good, and then once more for each
// needed field with only that field cleared. CREATE_CONTEXT thus gives one decode that passes and
// four that must fail.
TEST(device_control, every_command_passes_with_its_fields_and_fails_without_one) {
    for (const command_case& c : command_cases()) {
        SCOPED_TRACE(c.cmd);
        host::control_request host;
        c.build(host);
        const bytes pkg = encode(host);
        // One decoder serves the good package and all the damaged ones, so a field left over from
        // the good decode must not make up for the missing one.
        device::control_response r;
        ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
        EXPECT_EQ(r.get_cmd(), c.cmd);
        EXPECT_EQ(r.get_module(), sys::CONTROL);
        for (const char* field : c.needed) {
            SCOPED_TRACE(field);
            // The edit starts from pkg each time, not from the previous result, so exactly one
            // field is missing per round.
            const bytes without =
                edited(pkg, [&](tirm::request::Payload& e) { clear_field(control_of(e), field); });
            // A new capture per field, so that the line logged for an earlier field cannot satisfy
            // the check for this one.
            log_capture logs;
            EXPECT_FALSE(r.decode(without.data(), size_of(without)));
            EXPECT_TRUE(logs.has("check_payload", "check system control payload fail"));
        }
    }
}

// The host request and the decoder are both used again for each command, so every block also
// checks that new values replace those of the block before.
TEST(device_control, getters_read_what_the_host_sent) {
    device::control_response r;
    host::control_request host;
    host.create_context(11, 12, 13, 14);
    bytes pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_pid(), 11u);
    EXPECT_EQ(r.get_tid(), 12u);
    EXPECT_EQ(r.get_context(), 13u);
    EXPECT_EQ(r.get_stream(), 14u);

    const char* args[] = {"-n", "5"};
    host.shell("top", args, 2);
    pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_shell_cmd(), "top");
    EXPECT_EQ(r.get_shell_args(), (std::vector<std::string>{"-n", "5"}));

    // Two commands are set on one request before it is encoded. The later one supplies the event
    // and timeout, yet the ids of the first are still carried and readable, since setting a
    // command does not clear the fields of another.
    host.setup_pcie_sub_id(0x1d17, 0x3100);
    host.wait_event(1, 2, 3, 250);
    pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_event(), 3u);
    EXPECT_EQ(r.get_timeout(), 250);
    EXPECT_EQ(r.get_pcie_sub_vendor_id(), 0x1d17u);
    EXPECT_EQ(r.get_pcie_sub_device_id(), 0x3100u);

    // A failed decode leaves nothing of the earlier call readable.
    EXPECT_FALSE(r.decode(pkg.data(), 28));
    // The same bytes decoded in full just above, so the length of 28 alone causes the failure. The
    // event read 3 a moment ago and must now read 0.
    EXPECT_EQ(r.get_cmd(), 0);
    EXPECT_EQ(r.get_event(), 0u);
    EXPECT_EQ(r.get_shell_cmd(), "");
    EXPECT_TRUE(r.get_shell_args().empty());
}

// Covers two kinds of refusal: a command number that is not known, on both sides of the valid
// range, and a well-formed package whose module belongs to another decoder.
TEST(device_control, unknown_commands_and_other_parts_are_refused) {
    host::control_request host;
    host.create_stream(1, 2);
    const bytes pkg = encode(host);
    for (const int cmd : {11, -1}) {
        // The cast stores a number that has no enumerator. It survives serializing, so the decoder
        // sees 11 or -1 itself and can name it in its message.
        const bytes bad = edited(pkg, [cmd](tirm::request::Payload& e) {
            control_of(e).set_cmd(static_cast<tirm::runtime::system::COMMAND>(cmd));
        });
        device::control_response r;
        log_capture logs;
        // The message is expected both in the log and on standard error, so two captures run
        // around the decode. The standard error capture must be ended before another may start,
        // which the read below does.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.decode(bad.data(), size_of(bad)));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string text = "unknown system control command " + std::to_string(cmd);
        EXPECT_TRUE(logs.has("check_payload", text));
        // Matching from the bracket up to the colour reset code pins the whole message. Searching
        // for the text alone would also accept a longer one, such as a number with further digits.
        EXPECT_NE(err.find("]: " + text + "\x1b[0m"), std::string::npos);
    }

    // A latency package is a valid system package, so the refusal can only come from the module
    // check and not from damaged bytes.
    host::latency_request latency;
    latency.set_latency_data("x", 1);
    const bytes echo = encode(latency);
    device::control_response control;
    // Shared by both decoders below. That is enough here because the two expected lines differ in
    // the name of the module.
    log_capture logs;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(control.decode(echo.data(), size_of(echo)));
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("]: current module 1 is not control module"),
        std::string::npos);
    EXPECT_TRUE(logs.has("select", "current module 1 is not control module"));

    device::log_response log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.decode(echo.data(), size_of(echo)));
    // The text is dropped, but the call is needed: it ends the capture and gives standard error
    // back to the tests that follow.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logs.has("select", "current module 1 is not log module"));
}

// For this module the selection alone is enough. The body part is cleared after encoding, and the
// decode must still pass, unlike a control call that lacks a field.
TEST(device_system, alive_passes_without_a_body_part) {
    host::system_request host;
    host.select(sys::ALIVE);
    const bytes pkg = edited(encode(host), [](tirm::request::Payload& e) {
        e.mutable_body()
            ->mutable_runtime_payload()
            ->mutable_body()
            ->mutable_system_payload()
            ->mutable_body()
            ->clear_alive();
    });
    device::system_response r;
    // The getter may be called before any decode and then gives 4.
    EXPECT_EQ(r.get_module(), 4);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_module(), sys::ALIVE);
}

// The three decoders are called through their common base and must all give the same line, which
// reports both the runtime head and the runtime body as absent.
TEST(device_runtime, a_native_envelope_fails_every_runtime_decoder) {
    host::request native_call;
    // The cast is unchecked and fits only because NATIVE was selected in the same expression;
    // another selection would need another type.
    auto* native = static_cast<tirm::native::request::Payload*>(native_call.select(tirm::NATIVE));
    // Touching the head and the body marks them present even with nothing set in them, so the
    // native part is complete and the refusal is about the missing runtime part.
    native->mutable_head();
    native->mutable_body()->mutable_sys_message();
    const bytes pkg = encode(native_call);
    device::control_response control;
    device::p2p_response p2p;
    device::usrwork_response usrwork;
    device::runtime_response* decoders[] = {&control, &p2p, &usrwork};
    for (device::runtime_response* d : decoders) {
        log_capture logs;
        EXPECT_FALSE(d->decode(pkg.data(), size_of(pkg)));
        EXPECT_TRUE(logs.has("check_payload",
                             "check runtime response payload fail, has head false has body false"));
    }
}

// The first half sets two answers on one request, the second half sends each kind of answer from a
// request of its own.
TEST(device_control, answers_are_read_by_the_host_and_keep_earlier_fields) {
    device::control_request answer;
    answer.set_create_context(1, 2, 3, 4);
    // A null output must read back as an empty string. The command becomes SHELL, while the four
    // ids of the earlier answer stay in the package.
    answer.set_shell(0, nullptr);
    bytes pkg = encode(answer);
    host::control_response host;
    ASSERT_TRUE(host.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host.get_cmd(), sys::SHELL);
    EXPECT_EQ(host.get_pid(), 1u);
    EXPECT_EQ(host.get_tid(), 2u);
    EXPECT_EQ(host.get_context(), 3u);
    EXPECT_EQ(host.get_stream(), 4u);
    EXPECT_EQ(host.get_shell_cmd_output(), "");

    struct step {
        void (*set)(device::control_request&);
        int cmd;
    };
    const step steps[] = {
        {[](device::control_request& a) { a.set_destroy_context(1, 2, 3, 4); },
         sys::DESTROY_CONTEXT},
        {[](device::control_request& a) { a.set_shell(3, "out"); }, sys::SHELL},
        {[](device::control_request& a) { a.set_setup_pcie_sub_id(-2); }, sys::SETUP_PCIE_SUB_ID},
        {[](device::control_request& a) { a.set_create_stream(5, 6); }, sys::CREATE_STREAM},
        {[](device::control_request& a) { a.set_destroy_stream(5, 6); }, sys::DESTROY_STREAM},
        {[](device::control_request& a) { a.set_sync_stream(5, 6, 7); }, sys::SYNC_STREAM},
        {[](device::control_request& a) { a.set_create_event(5, 6, 8); }, sys::CREATE_EVENT},
        {[](device::control_request& a) { a.set_destroy_event(5, 6, 8); }, sys::DESTROY_EVENT},
        {[](device::control_request& a) { a.set_record_event(5, 6, 8, 9); }, sys::RECORD_EVENT},
        {[](device::control_request& a) { a.set_wait_event(5, 6, 8, 10); }, sys::WAIT_EVENT},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.cmd);
        // A new request per step keeps fields of the previous answer out of the package. The host
        // side is used again on purpose, so its command has to change with each decode.
        device::control_request fresh;
        s.set(fresh);
        pkg = encode(fresh);
        ASSERT_TRUE(host.decode(pkg.data(), size_of(pkg)));
        EXPECT_EQ(host.get_cmd(), s.cmd);
    }
    // The host still holds the last step, set_wait_event(5, 6, 8, 10), hence status 10 and event
    // 8. A step added at the end of the table changes both numbers.
    EXPECT_EQ(host.get_status(), 10);
    EXPECT_EQ(host.get_event(), 8u);
}

// The two runs of a package joined, with a check that the back run is the
// caller's own memory and not a copy.
template <typename Request>
bytes joined_runs(Request& r, const void* referred) {
    // The head must match the one encode uses by default, sequence number 1, because callers
    // compare the joined bytes with a package from encode.
    const byte_runs runs = r.encode_runs(make_head(0, 1));
    EXPECT_NE(runs.front, nullptr);
    // Compares addresses, not contents: a copy with equal bytes would fail here.
    EXPECT_EQ(runs.back, referred);
    const auto* front = static_cast<const std::uint8_t*>(runs.front);
    const auto* back = static_cast<const std::uint8_t*>(runs.back);
    bytes all(front, front + runs.front_size);
    all.insert(all.end(), back, back + runs.back_size);
    return all;
}

// Referred bytes travel behind the envelope, along their field's path, and
// decode on the other side as that field, whatever the lengths' varint sizes.
TEST(device_latency_log, referred_bytes_decode_as_the_data_field) {
    // A varint holds 7 bits per byte, so lengths up to 127 take one byte, up to 16383 two, and
    // 2097155 takes four. The enclosing messages grow earlier: 127 data bytes plus their tag and
    // length make at least 129, which already needs a two-byte length outside while the field's
    // own still takes one.
    for (const std::size_t size : {1u, 127u, 128u, 16383u, 16384u, (1u << 21) + 3}) {
        SCOPED_TRACE(size);
        std::string data(size, 'r');
        // Marks both ends, so that a run shifted or cut by one byte is noticed. With size 1 both
        // lines write the same byte and it ends as 'z'.
        data.front() = 'a';
        data.back() = 'z';

        host::latency_request to_card;
        // Bytes copied in beforehand, which the reference on the next line has to displace; if
        // they stayed, the size read on the card would be wrong.
        to_card.set_latency_data("stale", 5);
        to_card.refer_latency_data(data.data(), data.size());
        const bytes pkg = encode(to_card);
        // The two ways of encoding must agree byte for byte, one giving a single block and the
        // other two runs.
        EXPECT_EQ(joined_runs(to_card, data.data()), pkg);
        device::latency_response on_card;
        ASSERT_TRUE(on_card.decode(pkg.data(), size_of(pkg)));
        std::uint64_t got = 0;
        const std::uint8_t* echo = on_card.get_latency_data(got);
        ASSERT_EQ(got, size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(echo), got), data);

        device::latency_request back;
        // Only the address is kept, as the back run check shows, so the decoder and the package
        // that echo came from must stay unchanged until the answer is encoded.
        back.refer_latency_data(echo, static_cast<std::uint32_t>(got));
        const bytes answer = encode(back);
        EXPECT_EQ(joined_runs(back, echo), answer);
        host::latency_response on_host;
        ASSERT_TRUE(on_host.decode(answer.data(), size_of(answer)));
        EXPECT_EQ(on_host.get_latency_data(), data);
    }
}

// A package whose bytes come behind the envelope decodes with them left in
// place; one built the ordinary way, or cut short, decodes as decode does.
TEST(device_latency_log, decode_in_place_leaves_trailing_bytes_in_the_package) {
    // Both packages carry the same 3000 bytes, so only the way they were set decides whether they
    // can stay in place.
    const std::string data(3000, 'p');
    host::latency_request referred;
    referred.refer_latency_data(data.data(), data.size());
    const bytes trailing = encode(referred);
    host::latency_request copied;
    copied.set_latency_data(data.data(), data.size());
    const bytes ordinary = encode(copied);

    struct row {
        const bytes* pkg;
        bool in_place;
    };
    for (const row& r : {row{&trailing, true}, row{&ordinary, false}}) {
        device::latency_response decoded;
        ASSERT_TRUE(decoded.decode_in_place(r.pkg->data(), size_of(*r.pkg)));
        std::uint64_t size = 0;
        const std::uint8_t* got = decoded.get_latency_data(size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), size), data);
        // The pointer lies inside the package exactly when nothing was copied. The range is half
        // open, since one past the end is no byte of the package.
        EXPECT_EQ(got >= r.pkg->data() && got < r.pkg->data() + r.pkg->size(), r.in_place);
        EXPECT_EQ(decoded.get_seq_num(), 1u);
    }
    // The referred bytes come last, so one byte less leaves 2999 of the announced 3000, and the
    // decode must fail rather than give a shorter field.
    device::latency_response cut;
    EXPECT_FALSE(cut.decode_in_place(trailing.data(), size_of(trailing) - 1));
    // A later ordinary decode forgets the bytes left in place.
    device::latency_response reused;
    // After this decode the data getter points into trailing, so the package has to outlive such
    // reads.
    ASSERT_TRUE(reused.decode_in_place(trailing.data(), size_of(trailing)));
    copied.set_latency_data("xy", 2);
    const bytes small = encode(copied);
    ASSERT_TRUE(reused.decode(small.data(), size_of(small)));
    std::uint64_t size = 0;
    reused.get_latency_data(size);
    // Had the earlier place been remembered, this would read 3000 instead of 2.
    EXPECT_EQ(size, 2u);
}

// Copying bytes in ends a reference, and a reference ends copied bytes.
TEST(device_latency_log, referred_and_copied_bytes_replace_each_other) {
    // Eight bytes against the two of the copied text, so the decoded size alone tells which of
    // them was sent.
    const std::string referred = "referred";
    host::latency_request r;
    r.refer_latency_data(referred.data(), referred.size());
    r.set_latency_data("ab", 2);
    device::latency_response decoded;
    bytes pkg = encode(r);
    ASSERT_TRUE(decoded.decode(pkg.data(), size_of(pkg)));
    std::uint64_t size = 0;
    decoded.get_latency_data(size);
    EXPECT_EQ(size, 2u);
    // Copied bytes travel inside the envelope, in the front run, which leaves the back run empty.
    EXPECT_EQ(r.encode_runs(make_head(0, 1)).back_size, 0u);

    r.refer_latency_data(nullptr, 0);
    pkg = encode(r);
    ASSERT_TRUE(decoded.decode(pkg.data(), size_of(pkg)));
    decoded.get_latency_data(size);
    EXPECT_EQ(size, 2u);  // dropping a reference keeps the copied bytes

    r.refer_latency_data(referred.data(), referred.size());
    pkg = encode(r);
    ASSERT_TRUE(decoded.decode(pkg.data(), size_of(pkg)));
    decoded.get_latency_data(size);
    EXPECT_EQ(size, referred.size());

    // A package past the envelope limit is refused before a referred byte is read.
    r.refer_latency_data(referred.data(), std::uint64_t{1} << 31);
    // Starts at 7 so that the 0 below proves that a failed encode resets the length.
    std::uint32_t len = 7;
    EXPECT_EQ(r.encode(make_head(0, 1), len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(r.encode_runs(make_head(0, 1)).front, nullptr);
}

TEST(device_latency_log, data_round_trips_both_ways) {
    host::latency_request host_echo;
    const std::string data(5000, 'q');
    host_echo.set_latency_data(data.data(), data.size());
    bytes pkg = encode(host_echo);
    device::latency_response echo;
    ASSERT_TRUE(echo.decode(pkg.data(), size_of(pkg)));
    std::uint64_t size = 0;
    const std::uint8_t* bytes_in = echo.get_latency_data(size);
    ASSERT_EQ(size, data.size());

    device::latency_request back;
    // Encodes the request anew at each call, so it shows the size after the latest setting and not
    // one remembered from before.
    const auto echoed = [&back]() -> std::size_t {
        return answer_of(back)
            .body()
            .runtime_payload()
            .body()
            .system_payload()
            .body()
            .latency()
            .data()
            .size();
    };
    // A valid pointer with length 0 gives an empty field, and the request stays usable for the
    // next setting.
    back.set_latency_data(bytes_in, 0);
    EXPECT_EQ(echoed(), 0u);
    back.set_latency_data(bytes_in, static_cast<std::uint32_t>(size));
    pkg = encode(back);
    host::latency_response host_back;
    ASSERT_TRUE(host_back.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host_back.get_latency_data(), data);
    // An echo used again carries only the bytes of its last setting.
    back.set_latency_data(bytes_in, 3);
    EXPECT_EQ(echoed(), 3u);
    // A null pointer empties the field whatever length comes with it; neither the 5 nor the 3
    // bytes set before may show.
    back.set_latency_data(nullptr, 5);
    EXPECT_EQ(echoed(), 0u);

    host::log_request host_log;
    host_log.set_type(0x31);
    host_log.set_flag(2);
    pkg = encode(host_log);
    device::log_response log;
    ASSERT_TRUE(log.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(log.get_type(), 0x31u);
    EXPECT_EQ(log.get_flag(), 2u);

    device::log_request file;
    file.set_name("tirm.log.tgz");
    // The content begins with a zero byte, so the length has to be given explicitly here and in
    // the comparison; read as a C string it would be empty.
    file.set_content("\0\1\2", 3);
    pkg = encode(file);
    host::log_response host_file;
    ASSERT_TRUE(host_file.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host_file.get_name(), "tirm.log.tgz");
    EXPECT_EQ(host_file.get_content(), std::string("\0\1\2", 3));
}

TEST(device_p2p, tables_and_results_round_trip) {
    // The two rows differ in every column, so reading the second entry catches values taken from
    // the wrong row.
    const runtime::p2p::config peers[] = {{1, 0x1000, 0x2000, 0x3000, 4096},
                                          {2, 0x1100, 0x2100, 0x3100, 8192}};
    host::p2p_request setup;
    setup.setup_config(peers, 2);
    bytes pkg = encode(setup);
    device::p2p_response r;
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_api(), runtime::p2p::P2P_SETUP_CONFIG);
    const auto configs = r.get_configs();
    // Stops the test on a wrong count, because the lines below index the second entry.
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[1].target_id, 2u);
    EXPECT_EQ(configs[1].mbox_pci_addr, 0x2100u);
    EXPECT_EQ(configs[1].cmm_size, 8192u);

    // The last number is the chunk size, so reading 30 back also shows that the order of the
    // columns was kept.
    const runtime::p2p::bandwidth_test_config tests[] = {{3, 10, 20, 30}};
    host::p2p_request test;
    test.start_bandwidth_test(9, tests, 1, 1000);
    pkg = encode(test);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_target_id(), 9u);
    ASSERT_EQ(r.get_bandwidth_test_configs().size(), 1u);
    EXPECT_EQ(r.get_bandwidth_test_configs()[0].chunk_size, 30u);

    host::p2p_request remove;
    remove.remove_config();
    pkg = encode(remove);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_api(), runtime::p2p::P2P_REMOVE_CONFIG);

    // Only the API number in the head changes. The package is otherwise the removal that has just
    // decoded.
    const bytes api_7 = edited(pkg, [](tirm::request::Payload& e) {
        e.mutable_body()
            ->mutable_runtime_payload()
            ->mutable_body()
            ->mutable_p2p_payload()
            ->mutable_head()
            ->set_api(static_cast<tirm::runtime::p2p::API>(7));
    });
    log_capture logs;
    EXPECT_FALSE(r.decode(api_7.data(), size_of(api_7)));
    EXPECT_TRUE(logs.has("check_payload", "unknown api 7 of p2p runtime response"));
    EXPECT_TRUE(r.get_configs().empty());

    device::p2p_request answer;
    answer.set_api(runtime::p2p::P2P_START_BANDWIDTH_TEST);
    answer.set_status(-3);
    // The order is target, average, minimum, maximum. With 20 before 10, swapping average and
    // minimum on the way would be noticed.
    answer.set_result({3, 20, 10, 30});
    pkg = encode(answer);
    host::p2p_response host;
    ASSERT_TRUE(host.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host.get_status(), -3);
    const runtime::p2p::bandwidth_test_result result = host.get_bandwidth_test_result();
    EXPECT_EQ(result.target_id, 3u);
    EXPECT_EQ(result.avg, 20u);
    EXPECT_EQ(result.min, 10u);
    EXPECT_EQ(result.max, 30u);
}

// One host call of each user-worker API, with every field it needs.
struct api_case {
    // Four cases share TRANSFER_FILE, so the trace needs a name; the API number could not tell
    // them apart.
    const char* name;
    int api;
    void (*build)(host::usrwork_request&);
    // Names understood by the clear_field below, the one for user-worker bodies.
    std::vector<const char*> needed;
};

// As with the control fields, the last branch takes every name not matched before it, here as
// data_size.
void clear_field(usrwork_body& b, const std::string& field) {
    if (field == "src_path") {
        b.clear_src_path();
    } else if (field == "dst_path") {
        b.clear_dst_path();
    } else if (field == "policy") {
        b.clear_policy();
    } else if (field == "path") {
        b.clear_path();
    } else if (field == "pid") {
        b.clear_pid();
    } else if (field == "timeout") {
        b.clear_timeout();
    } else {
        b.clear_data_size();
    }
}

// What a file transfer needs depends on its policy: policies 0 to 2 fail without dst_path, while
// policy 3 passes with a null destination. That is why the table has a row for each policy and not
// just for each API.
TEST(device_usrwork, every_api_passes_with_its_fields_and_fails_without_one) {
    const api_case cases[] = {
        {"to the card",
         work::TRANSFER_FILE,
         [](host::usrwork_request& r) { r.transfer_file("/h/a", "/d/a", 0); },
         {"src_path", "dst_path", "policy"}},
        {"to the host",
         work::TRANSFER_FILE,
         [](host::usrwork_request& r) { r.transfer_file("/d/a", "/h/a", 1); },
         {"src_path", "dst_path", "policy"}},
        {"within the card",
         work::TRANSFER_FILE,
         [](host::usrwork_request& r) { r.transfer_file("/d/a", "/d/b", 2); },
         {"src_path", "dst_path", "policy"}},
        // Removing a file names no destination.
        {"removal",
         work::TRANSFER_FILE,
         [](host::usrwork_request& r) { r.transfer_file("/d/a", nullptr, 3); },
         {"src_path", "policy"}},
        {"exec",
         work::EXEC_WORKER,
         [](host::usrwork_request& r) {
             r.exec_worker("/bin/w", {"w", "-x"}, 0, 0, {});
         },
         {"path"}},
        {"kill", work::KILL_WORKER, [](host::usrwork_request& r) { r.kill_worker(77); }, {"pid"}},
        {"send",
         work::WORKER_SEND,
         [](host::usrwork_request& r) { r.set_worker_send(77, "abc", 3, 500); },
         {"pid", "timeout", "data_size"}},
        {"receive",
         work::WORKER_RECV,
         [](host::usrwork_request& r) { r.set_worker_recv(77, 64, 500); },
         {"pid", "timeout", "data_size"}},
    };
    for (const api_case& c : cases) {
        SCOPED_TRACE(c.name);
        host::usrwork_request host;
        c.build(host);
        const bytes pkg = encode(host);
        device::usrwork_response r;
        ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
        EXPECT_EQ(r.get_api(), c.api);
        for (const char* field : c.needed) {
            SCOPED_TRACE(field);
            const bytes without =
                edited(pkg, [&](tirm::request::Payload& e) { clear_field(usrwork_of(e), field); });
            log_capture logs;
            EXPECT_FALSE(r.decode(without.data(), size_of(without)));
            // A missing user-worker field is refused without a log line, unlike a missing control
            // field. Adding a message to that path would fail here.
            EXPECT_TRUE(logs.lines().empty());
        }
    }
}

TEST(device_usrwork, getters_read_what_the_host_sent) {
    device::usrwork_response r;
    host::usrwork_request host;
    host.transfer_file("/h/src", "/d/dst", 1);
    bytes pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_src_path(), "/h/src");
    EXPECT_EQ(r.get_dst_path(), "/d/dst");
    EXPECT_EQ(r.get_policy(), work::FILE_TRANSFER_FROM_DEVICE_TO_HOST);
    // Policy 7 has no enumerator; the rest of the package is the transfer that has just decoded.
    const bytes policy_7 = edited(pkg, [](tirm::request::Payload& e) {
        usrwork_of(e).set_policy(static_cast<work::FILE_TRANSFER_POLICY>(7));
    });
    {
        // An unknown policy is refused; the getter still reads it as the default.
        log_capture logs;
        EXPECT_FALSE(r.decode(policy_7.data(), size_of(policy_7)));
        EXPECT_TRUE(logs.has("check_payload",
                             "unknown file transfer policy 7 of runtime usrwork response"));
        // The good package before had the opposite direction, so this value can be neither that
        // earlier policy nor the refused 7.
        EXPECT_EQ(r.get_policy(), work::FILE_TRANSFER_FROM_HOST_TO_DEVICE);
    }

    host.exec_worker("/bin/w", {"w", "-v"}, 0, 0, {});
    pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_path(), "/bin/w");
    EXPECT_EQ(r.get_argv(), (std::vector<std::string>{"w", "-v"}));

    host.set_worker_send(5, "hello", 5, 300);
    pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(r.get_pid(), 5u);
    EXPECT_EQ(r.get_timeout(), 300);
    EXPECT_EQ(r.get_data_size(), 5u);
    std::uint64_t size = 0;
    const std::uint8_t* data = r.get_data(&size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "hello");

    host.set_worker_recv(5, 64, 300);
    pkg = encode(host);
    ASSERT_TRUE(r.decode(pkg.data(), size_of(pkg)));
    log_capture logs;
    // A marker value: when the package has no data, get_data returns null and leaves the caller's
    // size as it was. Callers must therefore test the pointer before they use the size. The 64
    // bytes asked for are a wish to receive and count as no data.
    size = 123;
    EXPECT_EQ(r.get_data(&size), nullptr);
    EXPECT_EQ(size, 123u);
    EXPECT_TRUE(logs.has("get_data", "usrwork runtime response get data fail, no data"));

    const bytes api_9 = edited(pkg, [](tirm::request::Payload& e) {
        e.mutable_body()
            ->mutable_runtime_payload()
            ->mutable_body()
            ->mutable_usrwork_payload()
            ->mutable_head()
            ->set_api(static_cast<work::API>(9));
    });
    EXPECT_FALSE(r.decode(api_9.data(), size_of(api_9)));
    // The refused number is not handed out: the getter gives 5, not the 9 in the package.
    EXPECT_EQ(r.get_api(), 5);
    EXPECT_TRUE(logs.has("check_payload", "unknown api 9 of runtime usrwork response"));

    // A failed decode leaves nothing of the earlier call readable.
    EXPECT_FALSE(r.decode(nullptr, 0));
    // A null package of length 0 counts as a failed decode too, so the pid drops from 5 to 0.
    EXPECT_EQ(r.get_pid(), 0u);
    EXPECT_EQ(r.get_path(), "");
}

TEST(device_usrwork, answers_are_read_by_the_host) {
    device::usrwork_request answer;
    answer.set_api(work::WORKER_RECV);
    answer.set_status(0);
    answer.set_pid(42);
    answer.set_recvlen(3);
    // A null pointer with a length must be tolerated and leave nothing behind, since the host has
    // to read exactly the three bytes set on the next line.
    answer.set_data(nullptr, 3);
    answer.set_data("xyz", 3);
    const bytes pkg = encode(answer);
    host::usrwork_response host;
    ASSERT_TRUE(host.decode(pkg.data(), size_of(pkg)));
    EXPECT_EQ(host.get_api(), work::WORKER_RECV);
    EXPECT_EQ(host.get_pid(), 42u);
    EXPECT_EQ(host.get_recvlen(), 3u);
    std::uint64_t size = 0;
    const std::uint8_t* data = host.get_data(&size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "xyz");
}

}  // namespace
}  // namespace tirm::pkg::test
