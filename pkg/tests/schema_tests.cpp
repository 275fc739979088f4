// Wire-format checks of the schema: exact bytes of the packages a compatible
// peer relies on, what the parsers accept and refuse, and the command tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tirm/native/module/dsp.pb.h"
#include "tirm/native/module/ivps.pb.h"
#include "tirm/native/module/sys.pb.h"
#include "tirm/native/module/venc.pb.h"
#include "tirm/native/request.pb.h"
#include "tirm/pkg/modules.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/engine/request.pb.h"
#include "tirm/runtime/engine/response.pb.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/p2p/request.pb.h"
#include "tirm/runtime/p2p/response.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"
#include "tirm/runtime/usrwork/request.pb.h"
#include "tirm/runtime/usrwork/response.pb.h"

namespace {

using google::protobuf::MessageLite;
using Message = std::unique_ptr<MessageLite>;

namespace engine = tirm::runtime::engine;
namespace memory = tirm::runtime::memory;
namespace p2p = tirm::runtime::p2p;
namespace system = tirm::runtime::system;
namespace usrwork = tirm::runtime::usrwork;
namespace module = tirm::native::module;

// The host names and the schema agree on the values callers rely on.
static_assert(tirm::pkg::runtime::MEMORY == 1 && tirm::pkg::runtime::USRWORK == 4);
// These are checked by the compiler, so a changed number stops the build before a test can run.
static_assert(tirm::pkg::native::ENGINE == 5 && tirm::pkg::native::DSP == 7);
static_assert(tirm::pkg::runtime::system::LOG == 2);
static_assert(tirm::pkg::runtime::system::command::SETUP_PCIE_SUB_ID == 3);
static_assert(tirm::pkg::runtime::system::command::WAIT_EVENT == 10);
static_assert(tirm::pkg::runtime::memory::MEM_CMP == 8);
static_assert(tirm::pkg::runtime::memory::MEM_TYPE::MEM_CACHED == 1);
static_assert(tirm::pkg::runtime::engine::API::P2P == 14);
static_assert(tirm::pkg::runtime::p2p::API::P2P_REMOVE_CONFIG == 2);
static_assert(tirm::pkg::runtime::usrwork::API::WORKER_RECV == 4);
// The last value of a list is a good probe: inserting or dropping an entry before it in an
// automatically numbered list would shift it.
static_assert(tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY::FILE_TRANSFER_REMOVE_FROM_DEVICE ==
              3);
static_assert(tirm::pkg::native::IVPS_API::TM_IVPS_FisheyePointQuerySrc2Dst == 119);
static_assert(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb == 105);
static_assert(tirm::pkg::native::SYS_API::TM_POOL_SetConfig == 41);
static_assert(tirm::pkg::native::ENGINE_API::TM_ENGINE_GetModelToolsVersion == 21);

// "0A 02 08 01" -> the four bytes.
std::string bytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // std::stoi takes a std::string, hence the copy of the two characters. "FF" gives 255,
        // which the cast stores as the byte FF.
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The inverse of bytes, with capital digits and one blank between bytes. Comparing in this form
// makes a failed check print readable bytes instead of raw data.
std::string hex(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a plain char may be signed; a byte such as FF would
    // then give a negative index. DE is split into 13 and 14, which are D and E.
    for (unsigned char c : data) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// Creates a T, lets fill set its fields and returns it as the common base type, so one table can
// hold messages of many types. T has to be named in the call, since it cannot be deduced from a
// lambda.
template <typename T>
Message make(const std::function<void(T&)>& fill) {
    auto message = std::make_unique<T>();
    fill(*message);
    return message;
}

// Lowest byte first, whatever the byte order of the machine: 1 gives 01 00 00 00. The braces make
// a string of exactly four characters, zero bytes included.
std::string four_bytes(uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// 21 characters long, which is the length byte 15 in the EXEC_WORKER case.
const std::string kProgram = "/usr/bin/test_program";

// build makes a fresh message at each call, and expected holds the complete serialized bytes,
// empty when nothing is to be written.
struct WireCase {
    const char* name;
    std::function<Message()> build;
    std::string expected;
};

// A tag is the field number times 8 plus the wire type: 08 is field 1 as a varint, 0A is field 1
// with a length. Some fields leave out a 0 and others write it, and the cases pin down which.
// Signed numbers also differ: a status of -1 takes ten bytes in an engine answer, but is zigzag
// coded to 08 01 in memory and usrwork answers.
std::vector<WireCase> wire_cases() {
    return {
        {"version 1.0.0", [] { return make<tirm::Version>([](auto& m) { m.set_major(1); }); },
         bytes("08 01")},
        {"envelope head carries the version",
         [] {
             // 12 02 is field 2 with two bytes, and these are the 08 01 of the version case above.
             return make<tirm::request::Head>([](auto& m) { m.mutable_version()->set_major(1); });
         },
         bytes("12 02 08 01")},
        {"envelope head module NATIVE",
         [] { return make<tirm::request::Head>([](auto& m) { m.set_module(tirm::NATIVE); }); },
         bytes("28 01")},
        {"envelope head module RUNTIME is not written",
         [] { return make<tirm::request::Head>([](auto& m) { m.set_module(tirm::RUNTIME); }); },
         ""},
        {"native TM_SYS_Init envelope",
         [] {
             // The head is 0A 15, so 21 bytes: 2 for the sequence number, 4 for the version, 7 for
             // the process and thread ids, 6 for the time and 2 for the module. In it 200 becomes
             // C8 01, that is 72 plus 1 times 128.
             return make<tirm::request::Payload>([](auto& m) {
                 auto* head = m.mutable_head();
                 head->set_seq_num(5);
                 head->mutable_version()->set_major(1);
                 head->mutable_env()->set_pid(100);
                 head->mutable_env()->set_tid(200);
                 head->set_timestamp(1700000000);
                 head->set_module(tirm::NATIVE);
                 auto* native = m.mutable_body()->mutable_native_payload();
                 native->mutable_head()->set_module(tirm::pkg::native::SYS);
                 // The empty message is what selects the module's part of the body; it is written
                 // as 0A 00 and would be missing without this call.
                 native->mutable_body()->mutable_sys_message();
                 // The 0 itself is not written, but the access makes the tail present, which gives
                 // the final 1A 00.
                 m.mutable_tail()->set_reserved(0);
             });
         },
         bytes("0A 15 08 05 12 02 08 01 1A 05 08 64 10 C8 01 20 80 E2 CF AA 06 28 01 12 08 12 06 "
               "0A 00 12 02 0A 00 1A 00")},
        {"runtime part for the system module",
         [] {
             // Four messages are nested here, so each length covers what lies inside: 12 08 is the
             // body, 0A 06 the system payload, then 0A 00 its head and 12 02 0A 00 its body with
             // an empty alive message.
             return make<tirm::runtime::request::Payload>([](auto& m) {
                 m.mutable_head()->set_module(tirm::pkg::runtime::SYSTEM);
                 auto* sys = m.mutable_body()->mutable_system_payload();
                 sys->mutable_head();
                 sys->mutable_body()->mutable_alive();
             });
         },
         bytes("0A 00 12 08 0A 06 0A 00 12 02 0A 00")},

        {"engine RunModel body writes run_option 0",
         [] {
             return make<engine::request::Body>([](auto& m) {
                 m.set_model_id(1);
                 m.set_context_id(2);
                 // A group of 0 still appears as 30 00, as does the run option below as 48 00, so
                 // a reader can tell 0 from not given.
                 m.set_group(0);
                 auto* input = m.mutable_io()->add_inputs();
                 // 0x1000 is 4096, or 32 times 128, and therefore 80 20. With its tag and the two
                 // bytes of the size this makes an input of five bytes.
                 input->set_addr(0x1000);
                 input->set_size(64);
                 m.set_run_option(0);
             });
         },
         bytes("20 01 28 02 30 00 42 07 0A 05 10 80 20 18 40 48 00")},
        {"engine LoadModel body writes addr 0",
         [] {
             // Address 0 is written as 10 00 and so stays distinct from a body without an address.
             return make<engine::request::Body>([](auto& m) {
                 m.set_addr(0);
                 m.set_size(4096);
             });
         },
         bytes("10 00 18 80 20")},
        {"engine io with one empty input",
         [] { return make<engine::IoDesc>([](auto& m) { m.add_inputs(); }); }, bytes("0A 00")},
        {"engine answer with three p2p results",
         [] {
             // The results are packed: one tag, the length 0C for three times four bytes, then
             // each value with its lowest byte first, so 0xDEADBEEF appears as EF BE AD DE.
             return make<engine::response::Body>([](auto& m) {
                 for (uint32_t v : {1u, 2u, 0xDEADBEEFu})
                     m.add_p2p_result(v);
             });
         },
         bytes("62 0C 01 00 00 00 02 00 00 00 EF BE AD DE")},
        {"engine answer status -1",
         [] { return make<engine::response::Body>([](auto& m) { m.set_status(-1); }); },
         bytes("08 FF FF FF FF FF FF FF FF FF 01")},
        {"engine tensor with two shape groups",
         [] {
             return make<engine::Meta>([](auto& m) {
                 m.set_name("in");
                 m.set_layout(engine::NCHW);
                 m.set_data_type(engine::UINT8);
                 // The first group takes six bytes, 08 0C for the size and 12 02 01 03 for the two
                 // packed dimensions. The second one is added without fields and stays in the list
                 // as 22 00.
                 auto* group = m.add_groups();
                 group->set_size(12);
                 group->add_dims(1);
                 group->add_dims(3);
                 m.add_groups();
             });
         },
         bytes("0A 02 69 6E 10 01 18 03 22 06 08 0C 12 02 01 03 22 00")},
        {"engine tensor without shape groups",
         [] { return make<engine::Meta>([](auto& m) { m.set_name("x"); }); }, bytes("0A 01 78")},

        {"native TM_SYS_Init without parameters",
         [] { return make<module::sys::Request>([](auto&) {}); }, ""},
        {"native body carrying TM_SYS_Init",
         [] { return make<tirm::native::request::Body>([](auto& m) { m.mutable_sys_message(); }); },
         bytes("0A 00")},
        {"native api 119",
         [] {
             // 119 is below 128 and fits one varint byte, 77.
             return make<module::ivps::Request>([](auto& m) {
                 m.set_api(tirm::pkg::native::IVPS_API::TM_IVPS_FisheyePointQuerySrc2Dst);
             });
         },
         bytes("08 77")},
        {"native api 105",
         [] {
             return make<module::sys::Request>(
                 [](auto& m) { m.set_api(tirm::pkg::native::SYS_API::TM_SYS_UnregisterEventCb); });
         },
         bytes("08 69")},
        {"native 4-byte integer parameter",
         [] { return make<module::sys::Request>([](auto& m) { m.add_params(four_bytes(1)); }); },
         bytes("12 04 01 00 00 00")},
        {"native 200-byte parameter",
         [] {
             // A length above 127 needs two bytes: 200 is written as C8 01. The parameter bytes
             // themselves follow unchanged.
             return make<module::venc::Request>(
                 [](auto& m) { m.add_params(std::string(200, '\x5A')); });
         },
         bytes("12 C8 01") + std::string(200, '\x5A')},
        {"native equal and empty parameters stay elements",
         [] {
             // Parameters are told apart by position alone, so a repeated or empty one must keep
             // its place; dropping the last would turn three parameters into two.
             return make<module::dsp::Request>([](auto& m) {
                 m.set_api(tirm::pkg::native::DSP_API::TM_DSP_PRC);
                 m.add_params("ab");
                 m.add_params("ab");
                 m.add_params("");
             });
         },
         bytes("08 05 12 02 61 62 12 02 61 62 12 00")},

        {"memory MEM_FREE payload",
         [] {
             // MEM_FREE is 1 and shows up in the head as 08 01; the body holds just the address,
             // 08 80 20.
             return make<memory::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(memory::MEM_FREE);
                 m.mutable_body()->set_dst(0x1000);
             });
         },
         bytes("0A 02 08 01 12 03 08 80 20")},
        {"memory MEM_MALLOC cached payload",
         [] {
             // MEM_MALLOC is 0, so the head is present but empty. The seven body bytes are the
             // size 10 80 20, the cached kind 20 01 and the policy 38 02.
             return make<memory::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(memory::MEM_MALLOC);
                 m.mutable_body()->set_size(4096);
                 m.mutable_body()->set_cached(memory::MEM_CACHED);
                 m.mutable_body()->set_policy(2);
             });
         },
         bytes("0A 00 12 07 10 80 20 20 01 38 02")},
        {"memory MEM_MALLOC non-cached payload writes cached 0",
         [] {
             return make<memory::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(memory::MEM_MALLOC);
                 m.mutable_body()->set_size(4096);
                 // Differs from the case above in one byte, 20 00 instead of 20 01. The field is
                 // written even for 0, so the body keeps its length.
                 m.mutable_body()->set_cached(memory::MEM_NONCACHED);
                 m.mutable_body()->set_policy(2);
             });
         },
         bytes("0A 00 12 07 10 80 20 20 00 38 02")},
        {"memory synchronous MEM_SET body",
         [] {
             return make<memory::request::Body>([](auto& m) {
                 m.set_dst(0x1000);
                 m.set_size(16);
                 // 0xAB is 171, above 127, and so takes two bytes: AB 01 is 43 plus 128.
                 m.set_value(0xAB);
                 // A synchronous call states its flag of 0 as 48 00 instead of leaving it out.
                 m.set_async(0);
             });
         },
         bytes("08 80 20 10 10 30 AB 01 48 00")},
        {"memory answer status -1",
         [] { return make<memory::response::Body>([](auto& m) { m.set_status(-1); }); },
         bytes("08 01")},
        {"memory answer address 0",
         [] { return make<memory::response::Body>([](auto& m) { m.set_address(0); }); },
         bytes("10 00")},

        {"p2p P2P_REMOVE_CONFIG payload",
         [] {
             return make<p2p::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(p2p::P2P_REMOVE_CONFIG);
                 // The command has no data, yet the body is made present and adds 12 00.
                 m.mutable_body();
             });
         },
         bytes("0A 02 08 02 12 00")},
        {"p2p peer table entry",
         [] {
             // 0x2000 is 64 times 128 and gives 80 40; 0x3000 is 96 times 128 and gives 80 60.
             return make<p2p::request::Config>([](auto& m) {
                 m.set_target_id(1);
                 m.set_dma_pci_addr(0x1000);
                 m.set_mbox_pci_addr(0x2000);
                 m.set_cmm_phy_addr(0x3000);
                 m.set_cmm_size(4096);
             });
         },
         bytes("08 01 10 80 20 18 80 40 20 80 60 28 80 20")},
        {"p2p set-up without entries",
         [] { return make<p2p::request::Body>([](auto& m) { m.clear_config(); }); }, ""},
        {"p2p entries with all fields zero",
         [] {
             // Elements with no field set still take a tag and a length of 0 each, so the number
             // of entries survives: two of one kind and one of the other.
             return make<p2p::request::Body>([](auto& m) {
                 m.add_config();
                 m.add_config();
                 m.add_bw_test_config();
             });
         },
         bytes("0A 00 0A 00 1A 00")},
        {"p2p test request writes target 0 and time-out 0",
         [] {
             // Both zeros are written, so target 0 is a real target and a time-out of 0 is not
             // mistaken for a missing one.
             return make<p2p::request::Body>([](auto& m) {
                 m.set_target_id(0);
                 m.set_timeout(0);
             });
         },
         bytes("10 00 20 00")},
        {"p2p bandwidth result",
         [] {
             // 150 is 22 plus 128 and is written as 96 01. The target id is not set and takes no
             // bytes, so the message starts at field 2.
             return make<p2p::response::BandWidthTestResult>([](auto& m) {
                 m.set_avg(150);
                 m.set_min(100);
                 m.set_max(200);
             });
         },
         bytes("10 96 01 18 64 20 C8 01")},
        {"p2p answer status 1",
         [] { return make<p2p::response::Body>([](auto& m) { m.set_status(1); }); },
         bytes("08 02")},

        {"system Alive payload",
         [] {
             // The same six bytes that the host's alive request has to produce in the system
             // request tests.
             return make<system::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(system::ALIVE);
                 m.mutable_body()->mutable_alive();
             });
         },
         bytes("0A 00 12 02 0A 00")},
        {"system RECORD_EVENT control",
         [] {
             // The same vector as for record_event on the host side, built here from the schema
             // alone; the two must change together.
             return make<system::request::Control>([](auto& m) {
                 m.set_cmd(system::RECORD_EVENT);
                 m.set_context(1);
                 m.set_stream(2);
                 m.set_event(3);
                 m.set_async(1);
             });
         },
         bytes("08 09 20 01 38 02 40 03 50 01")},
        {"system CREATE_STREAM control writes async 0",
         [] {
             // No event is set and field 8 is missing, while the async flag is set to 0 and is
             // written.
             return make<system::request::Control>([](auto& m) {
                 m.set_cmd(system::CREATE_STREAM);
                 m.set_context(1);
                 m.set_stream(2);
                 m.set_async(0);
             });
         },
         bytes("08 04 20 01 38 02 50 00")},
        {"system CREATE_CONTEXT control has no cmd byte",
         [] {
             return make<system::request::Control>([](auto& m) {
                 // The value is 0 and this field omits zeros, so the bytes start with the process
                 // id, 10 07. A reader that finds no command therefore sees CREATE_CONTEXT.
                 m.set_cmd(system::CREATE_CONTEXT);
                 m.set_pid(7);
                 m.set_tid(8);
                 m.set_context(1);
                 m.set_stream(1);
                 m.set_async(0);
             });
         },
         bytes("10 07 18 08 20 01 38 01 50 00")},
        {"system SYNC_STREAM control with time-out -1",
         [] {
             return make<system::request::Control>([](auto& m) {
                 m.set_cmd(system::SYNC_STREAM);
                 m.set_context(1);
                 m.set_stream(2);
                 // The field is signed but not zigzag coded, so -1 takes ten value bytes, not one.
                 m.set_timeout(-1);
                 m.set_async(0);
             });
         },
         bytes("08 06 20 01 38 02 48 FF FF FF FF FF FF FF FF FF 01 50 00")},
        {"system shell command with one argument",
         [] {
             // The command and each argument carry their own length, so an argument may contain
             // blanks without being split.
             return make<system::request::Shell>([](auto& m) {
                 m.set_cmd("ls");
                 m.add_args("-l");
             });
         },
         bytes("0A 02 6C 73 12 02 2D 6C")},
        {"system shell command empty cmd is not written",
         [] { return make<system::request::Shell>([](auto& m) { m.add_args("-l"); }); },
         bytes("12 02 2D 6C")},

        {"usrwork EXEC_WORKER body",
         [] {
             // The path is 22 15 with its 21 characters, 500 is F4 03 or 116 plus 3 times 128, and
             // the four ports are packed behind one tag as 62 04. The port count is a field of its
             // own and is not derived from the list.
             return make<usrwork::request::Body>([](auto& m) {
                 m.set_path(kProgram);
                 m.set_exec_param(500);
                 m.set_port_count(4);
                 for (uint32_t port : {1u, 2u, 3u, 4u})
                     m.add_ports(port);
             });
         },
         bytes("22 15") + kProgram + bytes("50 F4 03 58 04 62 04 01 02 03 04")},
        {"usrwork KILL_WORKER payload",
         [] {
             // 1234 is 82 plus 9 times 128, hence D2 09, and the body has three bytes with its
             // tag.
             return make<usrwork::request::Payload>([](auto& m) {
                 m.mutable_head()->set_api(usrwork::KILL_WORKER);
                 m.mutable_body()->set_pid(1234);
             });
         },
         bytes("0A 02 08 02 12 03 30 D2 09")},
        {"usrwork port 2^31 without sign extension",
         [] { return make<usrwork::request::Body>([](auto& m) { m.add_ports(0x80000000u); }); },
         bytes("62 05 80 80 80 80 08")},
        {"usrwork policy 0 is written",
         [] {
             // Host to device is policy 0 and must be visible on the wire as 18 00, unlike a body
             // that names no policy.
             return make<usrwork::request::Body>(
                 [](auto& m) { m.set_policy(usrwork::FILE_TRANSFER_FROM_HOST_TO_DEVICE); });
         },
         bytes("18 00")},
        {"usrwork removal without destination",
         [] {
             // Without a destination nothing stands between the source path and the policy.
             return make<usrwork::request::Body>([](auto& m) {
                 m.set_src_path("a");
                 m.set_policy(usrwork::FILE_TRANSFER_REMOVE_FROM_DEVICE);
             });
         },
         bytes("0A 01 61 18 03")},
        {"usrwork removal with empty destination",
         [] {
             return make<usrwork::request::Body>([](auto& m) {
                 m.set_src_path("a");
                 // Setting the empty text makes the field present, which adds 12 00 to the bytes
                 // of the previous case. The destination thus has three states: absent, empty and
                 // filled.
                 m.set_dst_path("");
                 m.set_policy(usrwork::FILE_TRANSFER_REMOVE_FROM_DEVICE);
             });
         },
         bytes("0A 01 61 12 00 18 03")},
        {"usrwork answer status -1",
         [] { return make<usrwork::response::Body>([](auto& m) { m.set_status(-1); }); },
         bytes("08 01")},
        {"usrwork WORKER_RECV answer with recvlen 0",
         [] { return make<usrwork::response::Body>([](auto& m) { m.set_recvlen(0); }); },
         bytes("18 00")},
    };
}

// Runs each case in both directions: building must give the expected bytes, and parsing these
// bytes and writing them again must not change them. The second half would fail if a written 0 or
// an empty element lost its presence while being read.
TEST(SchemaWire, BuildsExactBytesAndParsesThemBack) {
    for (const auto& c : wire_cases()) {
        // Adds the case name to failures inside the loop, which otherwise all point to the same
        // lines.
        SCOPED_TRACE(c.name);
        Message built = c.build();
        EXPECT_EQ(hex(built->SerializeAsString()), hex(c.expected));

        // New gives an empty message of the same concrete type, so the loop needs no knowledge of
        // it; the pointer takes ownership.
        Message parsed(built->New());
        // A failure here ends the whole test, so later cases do not run. A mismatch in the bytes
        // is just recorded. The empty input of some cases parses too, as a message without fields.
        ASSERT_TRUE(parsed->ParseFromString(c.expected));
        EXPECT_EQ(hex(parsed->SerializeAsString()), hex(c.expected));
    }
}

// The bytes on the wire carry no type names, so a renamed package or message would pass the other
// wire checks and be noticed here.
TEST(SchemaWire, TypeNamesAreFullSchemaNames) {
    EXPECT_EQ(tirm::request::Payload().GetTypeName(), "tirm.request.Payload");
    EXPECT_EQ(tirm::response::Payload().GetTypeName(), "tirm.response.Payload");
    EXPECT_EQ(tirm::runtime::request::Body().GetTypeName(), "tirm.runtime.request.Body");
    EXPECT_EQ(module::venc::Request().GetTypeName(), "tirm.native.module.venc.Request");
    EXPECT_EQ(memory::request::Body().GetTypeName(), "tirm.runtime.memory.request.Body");
    EXPECT_EQ(p2p::request::BandWidthTestConfig().GetTypeName(),
              "tirm.runtime.p2p.request.BandWidthTestConfig");
    EXPECT_EQ(system::request::Control().GetTypeName(), "tirm.runtime.system.request.Control");
    EXPECT_EQ(usrwork::request::Body().GetTypeName(), "tirm.runtime.usrwork.request.Body");
}

TEST(SchemaParse, EngineResultsWrittenSinglyParseToTheSameList) {
    engine::response::Body body;
    // 65 is field 12 with a fixed four-byte value, repeated for each result, where the packed form
    // has 62 and one length. A parser has to take both forms.
    ASSERT_TRUE(body.ParseFromString(bytes("65 01 00 00 00 65 02 00 00 00 65 EF BE AD DE")));
    ASSERT_EQ(body.p2p_result_size(), 3);
    EXPECT_EQ(body.p2p_result(0), 1u);
    EXPECT_EQ(body.p2p_result(1), 2u);
    EXPECT_EQ(body.p2p_result(2), 0xDEADBEEFu);
    // The form of the input is not remembered: written again, the list is packed.
    EXPECT_EQ(hex(body.SerializeAsString()), "62 0C 01 00 00 00 02 00 00 00 EF BE AD DE");
}

TEST(SchemaParse, PortsWrittenSinglyParse) {
    usrwork::request::Body body;
    // 60 is field 12 as a single varint. The second value, 80 80 80 80 08, is 8 shifted left by 28
    // bits, which is 2^31 and stays positive because the field is unsigned.
    ASSERT_TRUE(body.ParseFromString(bytes("60 01 60 80 80 80 80 08")));
    ASSERT_EQ(body.ports_size(), 2);
    EXPECT_EQ(body.ports(0), 1u);
    EXPECT_EQ(body.ports(1), 0x80000000u);
}

TEST(SchemaParse, NativeFieldsInAnyOrderKeepParameterOrder) {
    module::dsp::Request request;
    // The command, 08 05, stands between the first and second parameter. It does not break up the
    // list: "a", the empty one and "b" keep their order.
    ASSERT_TRUE(request.ParseFromString(bytes("12 01 61 08 05 12 00 12 01 62")));
    EXPECT_EQ(request.api(), tirm::pkg::native::DSP_API::TM_DSP_PRC);
    ASSERT_EQ(request.params_size(), 3);
    EXPECT_EQ(request.params(0), "a");
    EXPECT_EQ(request.params(1), "");
    EXPECT_EQ(request.params(2), "b");
}

TEST(SchemaParse, BodiesCarryingSeveralPartsKeepAll) {
    tirm::request::Body envelope;
    // Fields 1 and 2 both arrive as empty messages and both stay. In a oneof the later would have
    // replaced the earlier, so a reader must not expect that one part excludes the other.
    ASSERT_TRUE(envelope.ParseFromString(bytes("0A 00 12 00")));
    EXPECT_TRUE(envelope.has_runtime_payload());
    EXPECT_TRUE(envelope.has_native_payload());

    system::request::Body body;
    // 0A 00 is the alive part and 22 02 08 09 the control part with command 9.
    ASSERT_TRUE(body.ParseFromString(bytes("0A 00 22 02 08 09")));
    EXPECT_TRUE(body.has_alive());
    ASSERT_TRUE(body.has_control());
    EXPECT_EQ(body.control().cmd(), system::RECORD_EVENT);
}

TEST(SchemaParse, EnumerationValuesOutsideTheTablesStayNumbers) {
    memory::response::Head head;
    // C8 01 is 200. The parser stores the number as it is instead of failing or falling back to 0,
    // so code that switches on api needs a branch for unknown values.
    ASSERT_TRUE(head.ParseFromString(bytes("08 C8 01")));
    EXPECT_EQ(static_cast<int>(head.api()), 200);

    system::response::Control control;
    // Nine FF and 01 make -1 in 64 bits, which is also -1 when cut to the 32 bits of an
    // enumeration.
    ASSERT_TRUE(control.ParseFromString(bytes("08 FF FF FF FF FF FF FF FF FF 01")));
    EXPECT_EQ(static_cast<int>(control.cmd()), -1);
}

TEST(SchemaParse, AbsentFieldsReadAsZero) {
    p2p::response::Body body;
    // The byte 02 is the zigzag form of 1.
    ASSERT_TRUE(body.ParseFromString(bytes("08 02")));
    EXPECT_EQ(body.status(), 1);
    EXPECT_FALSE(body.has_bw_test_result());
    // Reading the absent message gives a default one, not a null pointer, so its four fields can
    // be read. They are unsigned, so a sum of 0 means that each is 0.
    const auto& result = body.bw_test_result();
    EXPECT_EQ(result.target_id() + result.avg() + result.min() + result.max(), 0u);

    usrwork::response::Body answer;
    // recvlen is present with the value 0, which differs from an answer that does not mention it.
    ASSERT_TRUE(answer.ParseFromString(bytes("18 00")));
    EXPECT_TRUE(answer.has_recvlen());
    EXPECT_FALSE(answer.has_pid());
    EXPECT_FALSE(answer.has_data());
}

// make gives an empty message, input contains fields its type does not declare, and reserialized
// is the order expected when the message is written again.
struct UnknownCase {
    const char* name;
    std::function<Message()> make;
    std::string input;
    std::string reserialized;
};

TEST(SchemaParse, UndeclaredFieldsAreKeptAndWrittenLast) {
    // The envelope is cut into head and rest so that field 15 can be put between them. It is read
    // there, but written behind the rest.
    const std::string head = bytes("0A 04 08 05 28 01");
    const std::string rest = bytes("12 00 1A 00");
    const std::vector<UnknownCase> cases = {
        {"envelope", [] { return Message(new tirm::request::Payload); },
         head + bytes("78 07") + rest, head + rest + bytes("78 07")},
        {"engine buffer field 1", [] { return Message(new engine::Desc); }, bytes("08 09 10 01"),
         bytes("10 01 08 09")},
        {"engine answer fields 10 and 14", [] { return Message(new engine::response::Body); },
         bytes("08 01 50 03 72 01 41 78 05"), bytes("08 01 78 05 50 03 72 01 41")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message message = c.make();
        ASSERT_TRUE(message->ParseFromString(c.input));
        // In the third case the input order is 1, 10, 14, 15. Fields 1 and 15 are declared and
        // come first, then 10 and 14 follow in the order in which they were read.
        EXPECT_EQ(hex(message->SerializeAsString()), hex(c.reserialized));
    }
}

// input must be refused by the type that make creates; no expected content is given, since the
// return value is what counts.
struct BadCase {
    const char* name;
    std::function<Message()> make;
    std::string input;
};

TEST(SchemaParse, MalformedBytesFailAsAWhole) {
    // The envelope of the TM_SYS_Init case, 35 bytes long. The head ends after 23 bytes and the
    // body after 33, so cuts at 10 and 30 leave each with fewer bytes than its length promises.
    const std::string envelope = bytes(
        "0A 15 08 05 12 02 08 01 1A 05 08 64 10 C8 01 20 80 E2 CF AA 06 28 01 12 08 12 06 "
        "0A 00 12 02 0A 00 1A 00");
    auto payload = [] { return Message(new tirm::response::Payload); };
    // The first six rows break the wire format: lengths past the end, a varint of eleven bytes
    // where ten is the limit, field number 0, and the end of a group that never began. The others
    // are well formed but hold text that is no UTF-8: FF and FE never occur in it, 80 lacks a lead
    // byte, and C3 needs a continuation byte that 28 is not.
    const std::vector<BadCase> cases = {
        {"envelope cut inside its head", payload, envelope.substr(0, 10)},
        {"envelope cut inside its body", payload, envelope.substr(0, 30)},
        {"length past the end", payload, bytes("0A 05 08")},
        {"varint of eleven bytes", payload, bytes("0A 0C 08 FF FF FF FF FF FF FF FF FF FF 01")},
        {"tag 0", payload, bytes("00 00")},
        {"group end marker", payload, bytes("0C")},
        {"engine tensor name", [] { return Message(new engine::Meta); }, bytes("0A 01 FF")},
        {"engine version text", [] { return Message(new engine::response::Body); },
         bytes("1A 02 C3 28")},
        {"model version text", [] { return Message(new engine::response::Body); },
         bytes("2A 01 80")},
        {"shell command", [] { return Message(new system::request::Shell); }, bytes("0A 01 FF")},
        {"shell argument", [] { return Message(new system::request::Shell); }, bytes("12 01 C3")},
        {"shell output", [] { return Message(new system::response::Shell); }, bytes("12 01 FF")},
        {"log name", [] { return Message(new system::response::Log); }, bytes("0A 01 FE")},
        {"worker source path", [] { return Message(new usrwork::request::Body); },
         bytes("0A 01 FF")},
        {"worker destination path", [] { return Message(new usrwork::request::Body); },
         bytes("12 01 FF")},
        {"worker program path", [] { return Message(new usrwork::request::Body); },
         bytes("22 01 FF")},
        {"worker argument", [] { return Message(new usrwork::request::Body); }, bytes("2A 01 C3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh message per case keeps one refused input from affecting the next.
        EXPECT_FALSE(c.make()->ParseFromString(c.input));
    }
}

TEST(SchemaParse, BytesFieldsTakeAnyData) {
    system::response::Log log;
    // FF would be refused in a text field, but a bytes field is not checked as UTF-8. The zero
    // byte also counts, so the content has two bytes.
    ASSERT_TRUE(log.ParseFromString(bytes("12 02 FF 00")));
    EXPECT_EQ(log.content(), bytes("FF 00"));
}

// Writing and reading treat bad text differently: SerializeAsString still returns the bytes, and
// the error appears at the receiver, whose parse fails. A sender therefore cannot take a finished
// serialization as proof that its text is valid.
TEST(SchemaWire, InvalidUtf8StillSerializesAndThePeerRefusesIt) {
    system::response::Shell shell;
    shell.set_output("\xFF");
    const std::string wire = shell.SerializeAsString();
    EXPECT_EQ(hex(wire), "12 01 FF");
    EXPECT_FALSE(system::response::Shell().ParseFromString(wire));
}

// Gives the generated functions of each enumeration one common shape. name_of takes an int, while
// the generated name functions are called with their own enumeration type.
struct CommandTable {
    const char* name;
    bool (*is_valid)(int);
    int max;
    const std::string& (*name_of)(int);
    int expected_count;
};

// The lambdas capture nothing, so they convert to plain function pointers. Their return type must
// be spelled out: without it a lambda would return a std::string by value and no longer match the
// pointer type.
std::vector<CommandTable> command_tables() {
    return {
        {"SYS", module::sys::SYS_API_IsValid, module::sys::SYS_API_MAX,
         [](int v) -> const std::string& {
             return module::sys::SYS_API_Name(static_cast<module::sys::SYS_API>(v));
         },
         53},
        {"VDEC", module::vdec::VDEC_API_IsValid, module::vdec::VDEC_API_MAX,
         [](int v) -> const std::string& {
             return module::vdec::VDEC_API_Name(static_cast<module::vdec::VDEC_API>(v));
         },
         36},
        {"VENC", module::venc::VENC_API_IsValid, module::venc::VENC_API_MAX,
         [](int v) -> const std::string& {
             return module::venc::VENC_API_Name(static_cast<module::venc::VENC_API>(v));
         },
         45},
        {"IVPS", module::ivps::IVPS_API_IsValid, module::ivps::IVPS_API_MAX,
         [](int v) -> const std::string& {
             return module::ivps::IVPS_API_Name(static_cast<module::ivps::IVPS_API>(v));
         },
         82},
        {"IVE", module::ive::IVE_API_IsValid, module::ive::IVE_API_MAX,
         [](int v) -> const std::string& {
             return module::ive::IVE_API_Name(static_cast<module::ive::IVE_API>(v));
         },
         35},
        {"ENGINE", module::engine::ENGINE_API_IsValid, module::engine::ENGINE_API_MAX,
         [](int v) -> const std::string& {
             return module::engine::ENGINE_API_Name(static_cast<module::engine::ENGINE_API>(v));
         },
         22},
        {"DMADIM", module::dmadim::DMADIM_API_IsValid, module::dmadim::DMADIM_API_MAX,
         [](int v) -> const std::string& {
             return module::dmadim::DMADIM_API_Name(static_cast<module::dmadim::DMADIM_API>(v));
         },
         9},
        {"DSP", module::dsp::DSP_API_IsValid, module::dsp::DSP_API_MAX,
         [](int v) -> const std::string& {
             return module::dsp::DSP_API_Name(static_cast<module::dsp::DSP_API>(v));
         },
         7},
    };
}

// Walks from 0 to the largest value of each table, counts the valid numbers and compares the
// count, so an added or removed command is noticed even when the maximum stays the same.
TEST(SchemaCommands, EveryModuleHasItsCommandsBelow256) {
    int total = 0;
    for (const auto& table : command_tables()) {
        SCOPED_TRACE(table.name);
        int count = 0;
        // The upper end is included because max is itself a command. The numbering has gaps, which
        // is_valid filters out: IVPS has 82 commands but goes up to 119.
        for (int value = 0; value <= table.max; ++value) {
            if (!table.is_valid(value))
                continue;
            ++count;
            // Every command is named after its module's interface functions.
            EXPECT_EQ(table.name_of(value).rfind("TM_", 0), 0u) << value;
        }
        EXPECT_EQ(count, table.expected_count);
        // An absent api field reads as 0, so 0 has to be a command in each table.
        EXPECT_TRUE(table.is_valid(0));
        // Below 256 a command number fits one byte.
        EXPECT_LT(table.max, 256);
        total += count;
    }
    // The sum of the counts above: 53 + 36 + 45 + 82 + 35 + 22 + 9 + 7. Adding a command means
    // changing its table's count and this total.
    EXPECT_EQ(total, 289);
}

TEST(SchemaCommands, SpotValuesAndGaps) {
    EXPECT_EQ(module::ivps::IVPS_API_Name(module::ivps::IVPS_API(119)),
              "TM_IVPS_FisheyePointQuerySrc2Dst");
    EXPECT_EQ(module::ivps::IVPS_API_MAX, 119);
    // The name does not contain the module's own name, and neither does TM_DMA_CheckSum below,
    // which is why the general check asks for no more than the TM_ prefix.
    EXPECT_EQ(module::ivps::IVPS_API_Name(module::ivps::IVPS_API(113)), "TM_PyraLite_Rcn");
    // 35 lies inside the range but is no command, as is 18 for SYS below. Numbers in a gap must
    // stay invalid, so a range check alone cannot replace IsValid.
    EXPECT_FALSE(module::ivps::IVPS_API_IsValid(35));
    EXPECT_EQ(module::sys::SYS_API_Name(module::sys::SYS_API(105)), "TM_SYS_UnregisterEventCb");
    EXPECT_EQ(module::sys::SYS_API_MAX, 105);
    EXPECT_FALSE(module::sys::SYS_API_IsValid(18));
    EXPECT_EQ(module::sys::SYS_API_Name(module::sys::SYS_API(31)), "TM_SYS_Link");
    EXPECT_EQ(module::ive::IVE_API_Name(module::ive::IVE_API(31)), "TM_IVE_MAU_MatMul");
    EXPECT_EQ(module::vdec::VDEC_API_Name(module::vdec::VDEC_API(35)), "TM_VDEC_GetVuiParam");
    EXPECT_EQ(module::venc::VENC_API_Name(module::venc::VENC_API(44)), "TM_VENC_JpegGetThumbnail");
    EXPECT_EQ(module::dmadim::DMADIM_API_Name(module::dmadim::DMADIM_API(8)), "TM_DMA_CheckSum");
}

}  // namespace
