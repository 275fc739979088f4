// Drives simulated card 1, started by the driver stand-in, through a host-role
// transport over the card's ports, with requests built from the schema.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tirm/comm/icomm.h"
#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/host/native.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"
#include "tirm/sim/card.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/driver.h"
#include "tirm/test/child.h"
#include "tirm/test/sanitizers.h"
#include "tirm/test/wait.h"

namespace {

using namespace std::chrono_literals;
namespace comm = tirm::comm;
namespace pkg = tirm::pkg;
namespace card = tirm::sim::card;
namespace mem = tirm::runtime::memory;
namespace sys = tirm::runtime::system;
using tirm::sim::driver;

constexpr std::uint32_t k_card = 1;
constexpr std::int32_t k_timeout = 3000;
// The tests use this stream without creating it first.
constexpr std::uint32_t k_default_stream = 1;

// Lists card 1 with the driver, which then starts it, for the whole program.
class driver_environment : public ::testing::Environment {
  public:
    // The handle stays open for the whole run. Asking for the state here makes a card that did not
    // start fail at once, before any test runs.
    void SetUp() override {
        host_device = tirm::os::open_device(tirm::driver::k_host_device_path);
        ASSERT_NE(host_device, tirm::os::k_invalid_handle);
        card::state s;
        ASSERT_TRUE(card::get_state(k_card, &s));
    }
    void TearDown() override { tirm::os::close_device(host_device); }
    tirm::os::handle host_device = tirm::os::k_invalid_handle;
};
// Registered during static initialization, before the tests run; the variable is there so that the
// call is made. GoogleTest owns the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new driver_environment);

// Takes a snapshot: the card goes on working, so a value that is still settling has to be polled
// with card_reaches.
card::state card_state() {
    card::state s;
    EXPECT_TRUE(card::get_state(k_card, &s));
    return s;
}

// Polls the card's state until `holds` is true.
template <typename Holds>
bool card_reaches(Holds holds) {
    // Each round takes a fresh snapshot, and the result is false when the state never came about
    // in the time allowed.
    return tirm::test::eventually([&] { return holds(card_state()); });
}

// One decoded answer.
struct answer {
    pkg::head hd{};
    tirm::response::Payload payload;
    // The length as received, header included. It is set even when the bytes are too few to hold a
    // header, and the other fields then stay empty.
    std::uint64_t size = 0;

    // Protobuf returns a default message for a part that is absent, so these accessors can be used
    // on any answer; a test that needs a part to be there checks its has_ function.
    const tirm::runtime::response::Body& runtime() const {
        return payload.body().runtime_payload().body();
    }
    const mem::response::Payload& memory() const { return runtime().memory_payload(); }
    const sys::response::Control& control() const {
        return runtime().system_payload().body().control();
    }
};

// The host's end: a transport in the host's role over card 1's ports.
class host {
  public:
    // Opens a new session and returns once the card has counted it and serves
    // it, so that a test reads the card's state of this session.
    bool open() {
        // A host that comes back before the card has closed its side of the
        // last session is hung up by that close: wait until the card listens.
        if (!card_reaches([](const card::state& s) { return s.waiting; })) {
            return false;
        }
        // Read before connecting, so that the new session is known by its number: with 4 sessions
        // so far, the state must show 5.
        const std::uint32_t sessions = card_state().sessions;
        link = tirm_create_comm_instance(comm::COMM_TYPE_PCIE);
        const comm::attr_value size(std::uint32_t{0x100000});
        link->set_attr(comm::k_dma_buf_size, &size);
        comm::open_attr attr;
        attr.handshake = 1;
        attr.target = static_cast<std::int32_t>(k_card);
        const auto ports = driver::card_ports(k_card);
        std::copy(ports.begin(), ports.end(), attr.ports);
        // The transport can be open before the card has counted the session, so the open alone is
        // not enough. Both conditions are needed: the count tells this session from the last one.
        return link->open(attr) && card_reaches([sessions](const card::state& s) {
                   return s.connected && s.sessions == sessions + 1;
               });
    }
    // Does nothing before the first open. The link object is kept, so a test can still ask whether
    // it is closed.
    void close() {
        if (link) {
            link->close();
        }
    }

    pkg::head head_for(std::uint32_t type, std::uint32_t context, std::uint32_t stream,
                       std::uint32_t command = 0) {
        // Every header takes a new sequence number, starting with 1, even if it is never sent.
        // queue_copy_to_card has to allow for this.
        return pkg::head{type, ++seq, k_card, context, stream, command};
    }

    // Sends header and envelope: as one message, or framed when larger.
    pkg::head send(const tirm::request::Payload& p, std::uint32_t type, std::uint32_t context,
                   std::uint32_t stream, std::uint32_t command = 0) {
        const pkg::head hd = head_for(type, context, stream, command);
        // One buffer holds the header and, right behind it, the serialized envelope; receive takes
        // answers apart in the same way.
        std::vector<std::uint8_t> bytes(sizeof(hd) + p.ByteSizeLong());
        std::memcpy(bytes.data(), &hd, sizeof(hd));
        p.SerializeToArray(bytes.data() + sizeof(hd), static_cast<int>(bytes.size() - sizeof(hd)));
        send_package(bytes.data(), bytes.size());
        return hd;
    }
    void send_package(const void* bytes, std::uint64_t size) {
        // The total size decides, header included: 1024 bytes still go as a message, 1025 go
        // framed.
        const std::int64_t mode = size <= 1024 ? comm::SEND_MODE_MESSAGE : comm::SEND_MODE_FRAMED;
        EXPECT_EQ(link->send(bytes, size, mode, k_timeout), size);
    }

    // Receives one answer in the given mode; nothing on a time-out.
    std::optional<answer> receive(std::int32_t timeout = k_timeout,
                                  std::int64_t mode = comm::SEND_MODE_MESSAGE) {
        void* buffer = nullptr;
        const std::uint64_t n = link->recv(&buffer, mode, timeout);
        if (n == 0) {
            return std::nullopt;
        }
        answer a;
        a.size = n;
        // A shorter answer is still returned, with a zeroed header and its size, so that a test
        // can tell it from no answer at all.
        if (n >= sizeof(a.hd)) {
            std::memcpy(&a.hd, buffer, sizeof(a.hd));
            // The result of the parse is not checked here: an answer cut short still reaches the
            // test, which looks at its size.
            a.payload.ParseFromArray(static_cast<std::uint8_t*>(buffer) + sizeof(a.hd),
                                     static_cast<int>(n - sizeof(a.hd)));
        }
        // The buffer belongs to the transport and goes back only after the header and payload have
        // been copied out of it.
        link->free_buffer(buffer);
        return a;
    }

    // Sends and waits for the answer, which must echo the request's header.
    answer call(const tirm::request::Payload& p, std::uint32_t type, std::uint32_t context,
                std::uint32_t stream, std::uint32_t command = 0) {
        const pkg::head hd = send(p, type, context, stream, command);
        // Takes whatever answer comes next, so a test must have received the earlier ones. A stray
        // or late answer shows up as a header that does not match.
        std::optional<answer> a = receive();
        EXPECT_TRUE(a.has_value());
        if (!a) {
            return answer{};
        }
        // The whole header is compared byte by byte, so the type, context, stream and command must
        // come back as well as the sequence number.
        EXPECT_EQ(std::memcmp(&a->hd, &hd, sizeof(hd)), 0);
        EXPECT_TRUE(a->payload.has_head() && a->payload.has_body() && a->payload.has_tail());
        return *a;
    }

    // Runs a raw copy: the transport moves the data by DMA; nothing is answered.
    bool raw_copy(std::uint8_t dir, std::uint64_t card_address, void* host_buffer,
                  std::uint32_t size) {
        pkg::memcpy_package c{};
        c.hd = head_for(pkg::PKG_TYPE_MEMCPY, 1, k_default_stream);
        c.dir = dir;
        (dir == pkg::MEMCPY_HOST_TO_DEVICE ? c.dst_phy : c.src_phy) = card_address;
        // The card's address went into the field for the card's side of the copy; the host's
        // buffer always goes here, whichever way the data moves. The buffer must stay in place
        // until the copy is done.
        c.host_ptr = reinterpret_cast<std::uint64_t>(host_buffer);
        c.size = size;
        // Sent framed in spite of its small size, where send_package would choose a message.
        return link->send(&c, sizeof(c), comm::SEND_MODE_FRAMED, k_timeout) == sizeof(c);
    }

    std::shared_ptr<comm::icomm> link;
    std::uint64_t seq = 0;
};

// Builds the outer layers that all runtime requests share. The mutable_ calls mark a part as
// present even when it stays empty, so the body and tail are sent too; the callers fill in the
// module's own payload.
tirm::request::Payload envelope(tirm::runtime::MODULE module) {
    tirm::request::Payload p;
    p.mutable_head()->set_module(tirm::RUNTIME);
    p.mutable_head()->mutable_version()->set_major(1);
    auto* runtime = p.mutable_body()->mutable_runtime_payload();
    runtime->mutable_head()->set_module(module);
    runtime->mutable_body();
    p.mutable_tail();
    return p;
}

// The order of the fields matters, because the tests fill them by position: {a, 4096, 0, 0x5a}
// sets 4096 bytes at a to 0x5a, with no source.
struct memory_args {
    std::uint64_t dst = 0;
    std::uint32_t size = 0;
    std::uint64_t src = 0;
    std::uint32_t value = 0;
    std::uint32_t dir = 0;
    bool async = false;
};

tirm::request::Payload memory_request(mem::API api, const memory_args& a) {
    tirm::request::Payload p = envelope(tirm::runtime::MEMORY);
    auto* m = p.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_memory_payload();
    m->mutable_head()->set_api(api);
    auto* b = m->mutable_body();
    // All fields are set, zeros included, so each of them is present in the request whatever the
    // API uses.
    b->set_dst(a.dst);
    b->set_size(a.size);
    b->set_src(a.src);
    b->set_value(a.value);
    b->set_dir(a.dir);
    b->set_async(a.async ? 1 : 0);
    return p;
}

constexpr std::uint32_t memory_type(mem::API api) {
    return pkg::make_type(pkg::KIND_RUNTIME, tirm::runtime::MEMORY, static_cast<std::uint8_t>(api));
}

tirm::request::Payload control_request(sys::COMMAND cmd, std::uint32_t context,
                                       std::uint32_t stream, std::uint32_t event = 0) {
    tirm::request::Payload p = envelope(tirm::runtime::SYSTEM);
    auto* s = p.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
    s->mutable_head()->set_api(sys::CONTROL);
    auto* c = s->mutable_body()->mutable_control();
    c->set_cmd(cmd);
    c->set_context(context);
    c->set_stream(stream);
    c->set_event(event);
    // Recording and waiting for an event are queued and get no answer of their own; the event test
    // counts on this when it takes the next answer for that of its sync.
    c->set_async(cmd == sys::RECORD_EVENT || cmd == sys::WAIT_EVENT ? 1 : 0);
    // The fields the host's control requests carry besides.
    if (cmd == sys::CREATE_CONTEXT || cmd == sys::DESTROY_CONTEXT) {
        c->set_pid(1);
        c->set_tid(1);
    } else if (cmd == sys::SYNC_STREAM || cmd == sys::WAIT_EVENT) {
        // The card refuses a sync without this field with -22, as a later test shows by clearing
        // it.
        c->set_timeout(-1);
    } else if (cmd == sys::SHELL) {
        // Marks the shell part as present with an empty command; the shell helper fills in the
        // text.
        c->mutable_shell();
    }
    return p;
}

// The API number sits from bit 16 up. The single control command is not part of the type; it
// travels in the header's command field and in the body.
constexpr std::uint32_t k_control_type = sys::CONTROL << 16;

namespace host_pkg = tirm::pkg::host;

// A module call built by the host's module class, sent with a header naming
// `module` (the class's own unless told otherwise), and its answer as the host
// reads it; false when no answer decodes.
template <typename Request, typename Response, typename... Args>
bool native_call(host& h, Response& answer, std::int32_t api, std::uint8_t module,
                 const Args&... args) {
    Request request;
    EXPECT_TRUE(request.pack(api, args...));
    // The module comes from the argument, not from Request, so a test can send one module's call
    // under another module's header.
    const pkg::head hd =
        h.head_for(pkg::make_type(pkg::KIND_NATIVE, module, static_cast<std::uint8_t>(api)), 1,
                   k_default_stream);
    std::uint32_t size = 0;
    const std::uint8_t* bytes = request.encode(hd, size);
    EXPECT_NE(bytes, nullptr);
    h.send_package(bytes, size);
    void* buffer = nullptr;
    const std::uint64_t n = h.link->recv(&buffer, comm::SEND_MODE_MESSAGE, k_timeout);
    // With nothing received the decoder is not run, and the result is false. A received buffer is
    // given back whether or not it decoded.
    const bool decoded = n != 0 && answer.decode(buffer, static_cast<std::uint32_t>(n));
    if (n != 0) {
        h.link->free_buffer(buffer);
    }
    return decoded;
}

// True when the answer to `api` holds the return code and these outputs, and nothing more.
template <typename Response, typename... Outputs>
bool answer_holds(Response& answer, std::int32_t api, std::int32_t* rc, Outputs*... outputs) {
    // Place 0 holds the return code and the outputs follow from 1, so with one output place 2 must
    // be empty. An answer with something extra fails here.
    pkg::array beyond;
    return answer.unpack(api, rc, outputs...) &&
           !answer.get_array(static_cast<std::int32_t>(1 + sizeof...(Outputs)), beyond);
}

// A call of an API that the module has no handler for, on every module: the
// engine module, and every module the card does not model yet.
template <typename Request, typename Response>
void expect_not_served(host& h) {
    constexpr std::int32_t k_api = 0xEE;
    Response answer;
    SCOPED_TRACE(static_cast<int>(Request::module_id));
    // The inner parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    ASSERT_TRUE(
        (native_call<Request, Response>(h, answer, k_api, Request::module_id, std::uint32_t{1})));
    std::int32_t rc = 0;
    EXPECT_TRUE(answer_holds(answer, k_api, &rc));
    // This is -EOPNOTSUPP on Linux. The refusal must still decode as the module's own answer, with
    // the return code and no outputs.
    EXPECT_EQ(rc, -95);
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Seeded with the size, so a failing test sees the same bytes on every run. Two calls with the
    // same size return equal data.
    std::mt19937 engine(static_cast<std::uint32_t>(n));
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(engine());
    }
    return v;
}

class card_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fault left over from an earlier test would otherwise hit the first answer of this one.
        card::clear_fault(k_card);
        ASSERT_TRUE(h.open());
    }
    // Card memory outlives the session: whatever a test still holds is freed.
    void TearDown() override {
        // Must come before the frees: a fault still set could drop or change their answers.
        card::clear_fault(k_card);
        // A closed link cannot carry the frees, so they are skipped then.
        if (h.link && !h.link->is_closed()) {
            for (const std::uint64_t address : blocks_) {
                EXPECT_EQ(memory_status(mem::MEM_FREE, {address}), 0);
            }
        }
        h.close();
    }

    std::int32_t memory_status(mem::API api, const memory_args& a, std::uint32_t context = 1,
                               std::uint32_t stream = k_default_stream) {
        const answer r = h.call(memory_request(api, a), memory_type(api), context, stream);
        // The answer must name the API it was asked for, even when the status is an error; tests
        // of refusals rely on this too.
        EXPECT_EQ(r.memory().head().api(), api);
        return r.memory().body().status();
    }
    std::uint64_t malloc_card(std::uint32_t size) {
        // The address field is sent as 0, since the card chooses the address.
        const answer r = h.call(memory_request(mem::MEM_MALLOC, {0, size}),
                                memory_type(mem::MEM_MALLOC), 1, k_default_stream);
        EXPECT_TRUE(r.memory().body().has_address());
        EXPECT_EQ(r.memory().body().status(), 0);
        const std::uint64_t address = r.memory().body().address();
        // Only a real address is noted; TearDown frees the noted blocks that the test has not
        // freed itself.
        if (address != 0) {
            blocks_.push_back(address);
        }
        return address;
    }
    std::int32_t free_card(std::uint64_t address) {
        const std::int32_t status = memory_status(mem::MEM_FREE, {address});
        const auto held = std::find(blocks_.begin(), blocks_.end(), address);
        // A block is forgotten only once the card has really freed it. Freeing the same address
        // again finds no entry and just returns the card's status.
        if (status == 0 && held != blocks_.end()) {
            blocks_.erase(held);
        }
        return status;
    }
    answer control(sys::COMMAND cmd, std::uint32_t context, std::uint32_t stream,
                   std::uint32_t event = 0) {
        // The command goes into both the header and the body.
        return h.call(control_request(cmd, context, stream, event), k_control_type, context, stream,
                      cmd);
    }
    answer shell(const std::string& command) {
        tirm::request::Payload p = control_request(sys::SHELL, 1, k_default_stream);
        p.mutable_body()
            ->mutable_runtime_payload()
            ->mutable_body()
            ->mutable_system_payload()
            ->mutable_body()
            ->mutable_control()
            ->mutable_shell()
            ->set_cmd(command);
        return h.call(p, k_control_type, 1, k_default_stream, sys::SHELL);
    }
    // Queues a copy of the bytes to card address `to`, registered with the
    // host's transport first so that the host serves the card's request for it.
    pkg::head queue_copy_to_card(std::uint64_t to, std::vector<std::uint8_t>& bytes) {
        pkg::memcpy_package expected{};
        expected.hd = h.head_for(memory_type(mem::MEM_COPY_H2D), 1, k_default_stream);
        expected.dir = pkg::MEMCPY_HOST_TO_DEVICE;
        expected.dst_phy = to;
        expected.host_ptr = reinterpret_cast<std::uint64_t>(bytes.data());
        expected.size = static_cast<std::uint32_t>(bytes.size());
        // Must come before the send, because the card may ask for the data as soon as it has the
        // request. The bytes have to stay in place until the copy has been served.
        EXPECT_TRUE(h.link->expect_copy(expected));
        // If the header took number 6, seq goes back to 5 and send makes 6 again. Without this the
        // request would carry 7, and the card's copy would not match the one registered.
        h.seq = expected.hd.seq_num - 1;  // the request carries the registered header
        h.send(memory_request(mem::MEM_COPY_H2D, {to, expected.size, expected.host_ptr, 0,
                                                  pkg::MEMCPY_HOST_TO_DEVICE, true}),
               expected.hd.type, 1, k_default_stream);
        return expected.hd;
    }
    std::vector<std::uint8_t> read_card(std::uint64_t address, std::uint32_t size) {
        // The copy must be complete when raw_copy returns, since the bytes are handed on at once.
        std::vector<std::uint8_t> bytes(size);
        EXPECT_TRUE(h.raw_copy(pkg::MEMCPY_DEVICE_TO_HOST, address, bytes.data(), size));
        return bytes;
    }

    host h;

  private:
    std::vector<std::uint64_t> blocks_;  // allocated by the test and not freed yet
};

TEST_F(card_test, answers_a_new_handshake_after_the_host_closed) {
    const card::state before = card_state();
    EXPECT_TRUE(before.connected);
    h.close();
    ASSERT_TRUE(h.open());
    // Exactly one more session: neither the close nor the wait for the card may count as one.
    EXPECT_EQ(card_state().sessions, before.sessions + 1);
    // A state that says connected is not enough; a real call shows that the new session is served.
    EXPECT_EQ(shell("cat /proc/tm_proc/chip_type").control().shell().status(), 0);
}

TEST_F(card_test, allocates_sets_compares_and_frees) {
    // Measured against this value and not against 0, as memory may be in use already when the test
    // starts.
    const std::uint64_t in_use = card_state().memory_in_use;
    const std::uint64_t a = malloc_card(5000);
    const std::uint64_t b = malloc_card(8192);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a % 0x1000, 0u);
    EXPECT_EQ(b % 0x1000, 0u);
    // Sizes are rounded up to whole pages of 4096 bytes: 5000 takes 8192, and 8192 takes no more
    // than itself.
    EXPECT_EQ(card_state().memory_in_use, in_use + 8192 + 8192);

    EXPECT_EQ(memory_status(mem::MEM_SET, {a, 4096, 0, 0x5a}), 0);
    EXPECT_EQ(memory_status(mem::MEM_SET, {b, 4096, 0, 0x5a}), 0);
    EXPECT_EQ(memory_status(mem::MEM_CMP, {b, 4096, a}), 0);
    // Changes only the last byte of the compared range, so the compare has to reach offset 4095 to
    // see the difference.
    EXPECT_EQ(memory_status(mem::MEM_SET, {b + 4095, 1, 0, 0x00}), 0);
    EXPECT_NE(memory_status(mem::MEM_CMP, {b, 4096, a}), 0);
    EXPECT_EQ(memory_status(mem::MEM_FLUSH, {a, 4096}), 0);
    EXPECT_EQ(memory_status(mem::MEM_INVALIDATE, {a, 4096}), 0);

    EXPECT_EQ(free_card(a), 0);
    EXPECT_EQ(free_card(b), 0);
    // A second free of the same address must be refused, and must not lower the memory in use
    // below.
    EXPECT_NE(free_card(b), 0);
    EXPECT_EQ(card_state().memory_in_use, in_use);
}

// No bytes is a size the card refuses; more than its memory is a size it has no room for.
TEST_F(card_test, refuses_an_allocation_of_no_bytes_as_invalid) {
    const std::uint64_t in_use = card_state().memory_in_use;
    struct {
        std::uint32_t size;
        std::int32_t status;
    } const cases[] = {
        {0, tirm::sim::codes::k_card_invalid},
        {0xFFFFFFFF, tirm::sim::codes::k_card_no_memory},
    };
    for (const auto& c : cases) {
        // Called directly because malloc_card expects success and would fail the test on a
        // refusal.
        const answer r = h.call(memory_request(mem::MEM_MALLOC, {0, c.size}),
                                memory_type(mem::MEM_MALLOC), 1, k_default_stream);
        EXPECT_EQ(r.memory().body().status(), c.status) << "size " << c.size;
        EXPECT_EQ(r.memory().body().address(), 0u) << "size " << c.size;
    }
    // A refused request must not leave anything counted as in use.
    EXPECT_EQ(card_state().memory_in_use, in_use);
}

// Each range leaves the block or card memory whatever lies next to the block.
TEST_F(card_test, refuses_ranges_outside_an_allocation) {
    const std::uint64_t a = malloc_card(4096);
    // The card's memory is shorter than this distance from any block in it, so the address lies
    // past its end wherever the block was placed.
    const std::uint64_t past_memory = a + card_state().memory_size;
    // Each case breaks one rule. a + 4000 with 97 bytes ends one byte past the block, and a source
    // at a + 4090 with 16 bytes ends 10 past it. Freeing a + 8 names the inside of a block. ~0ull
    // - 8 plus 16 wraps around to 7, so a check that only compared the sum would pass it.
    struct {
        mem::API api;
        memory_args args;
    } const cases[] = {
        {mem::MEM_SET, {a + 4000, 97}},  {mem::MEM_SET, {a - 1, 2}},
        {mem::MEM_SET, {0, 16}},         {mem::MEM_COPY_D2D, {a, 16, a + 4090}},
        {mem::MEM_CMP, {a, 4097, a}},    {mem::MEM_FREE, {past_memory}},
        {mem::MEM_FREE, {a + 8}},        {mem::MEM_FLUSH, {~0ull - 8, 16}},
        {mem::MEM_SET, {a, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        EXPECT_NE(memory_status(c.api, c.args), 0) << "api " << c.api << " dst " << c.args.dst;
    }
    // The block must come through all the refusals and still be there to free.
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, copies_between_host_and_card_and_on_the_card) {
    // The extra 123 bytes leave an uneven last piece, so a copy that handles only whole chunks
    // fails.
    constexpr std::uint32_t k_size = 3 * 1024 * 1024 + 123;  // several DMA chunks
    const std::uint64_t a = malloc_card(k_size);
    const std::uint64_t b = malloc_card(k_size);
    std::vector<std::uint8_t> data = random_bytes(k_size);
    ASSERT_TRUE(h.raw_copy(pkg::MEMCPY_HOST_TO_DEVICE, a, data.data(), k_size));
    // The data goes from the host to a, then to b on the card, and back to the host from b, so all
    // three kinds of copy must work for the final comparison to hold.
    EXPECT_EQ(memory_status(mem::MEM_COPY_D2D, {b, k_size, a}), 0);
    EXPECT_EQ(memory_status(mem::MEM_CMP, {b, k_size, a}), 0);
    EXPECT_EQ(read_card(b, k_size), data);
    EXPECT_EQ(free_card(a), 0);
    EXPECT_EQ(free_card(b), 0);
}

// The card's memory is not the parent's to copy on write after a fork: once a
// child of each kind has come and gone, the card sets every page of a block it
// had set before with hardly a page fault, not one for each page.
TEST_F(card_test, memory_stays_writable_across_a_fork) {
#ifdef TIRM_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer's shadow of the memory is copied on write";
#endif
    constexpr std::uint32_t k_size = 8 << 20;
    // With pages of 4096 bytes this is 2048, so the limit below is 512 faults; copying on write
    // would cost about one for each page.
    const long pages = k_size / sysconf(_SC_PAGESIZE);
    const std::uint64_t a = malloc_card(k_size);
    // Touches every page before the first fork, so that the faults counted later are not those of
    // memory used for the first time.
    ASSERT_EQ(memory_status(mem::MEM_SET, {a, k_size, 0, 0x5a}), 0);
    for (const auto& maker : tirm::test::k_child_makers) {
        const long faults = tirm::test::faults_after_a_child(maker, [&] {
            // Runs on the card's own thread, so it must be the faults of the whole process that
            // count and not those of the calling thread.
            EXPECT_EQ(memory_status(mem::MEM_SET, {a, k_size, 0, 0x3c}), 0);
        });
        EXPECT_GE(faults, 0) << maker.what;
        EXPECT_LT(faults, pages / 4) << maker.what;
    }
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, queued_copy_is_asked_of_the_host_and_not_answered) {
    constexpr std::uint32_t k_size = 1536 * 1024;
    const std::uint64_t a = malloc_card(k_size);
    std::vector<std::uint8_t> data = random_bytes(k_size);
    const pkg::head queued = queue_copy_to_card(a, data);
    // The host's framed receiver serves the card's request as a raw copy.
    const std::optional<answer> served = h.receive(k_timeout, comm::SEND_MODE_FRAMED);
    ASSERT_TRUE(served.has_value());
    // What arrives is the card's request for the data, not an answer: its type is a raw copy, but
    // it keeps the sequence number of the queued request.
    EXPECT_EQ(served->hd.type, pkg::PKG_TYPE_MEMCPY);
    EXPECT_EQ(std::uint64_t{served->hd.seq_num}, std::uint64_t{queued.seq_num});
    EXPECT_EQ(read_card(a, k_size), data);
    // The copy is done by now, so an answer to it would arrive within this short wait.
    EXPECT_FALSE(h.receive(200).has_value());
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, runs_a_stream_in_order_and_syncs_after_its_work) {
    constexpr std::uint32_t k_stream = 7;
    constexpr std::uint32_t k_size = 8 * 1024 * 1024;
    const std::uint64_t a = malloc_card(k_size);
    EXPECT_EQ(control(sys::CREATE_STREAM, 1, k_stream).control().stream(), k_stream);
    // Eight large sets of the same block are queued without waiting. Only when they run in order
    // does the block end up holding 8.
    for (std::uint32_t value = 1; value <= 8; ++value) {
        h.send(memory_request(mem::MEM_SET, {a, k_size, 0, value, 0, true}),
               memory_type(mem::MEM_SET), 1, k_stream);
    }
    // The call accepts only the sync's own header, so an answer to any of the queued sets would
    // fail it too.
    const answer synced = control(sys::SYNC_STREAM, 1, k_stream);
    EXPECT_TRUE(synced.control().has_status());
    EXPECT_EQ(synced.control().status(), 0);
    // The end of the block is looked at, which a set working upwards fills last: a sync answered
    // too early would find an older value there.
    EXPECT_EQ(read_card(a + k_size - 16, 16), std::vector<std::uint8_t>(16, 8));
    EXPECT_EQ(control(sys::DESTROY_STREAM, 1, k_stream).control().cmd(), sys::DESTROY_STREAM);
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, event_wait_holds_later_work_until_the_record) {
    constexpr std::uint32_t k_event = 41;
    const std::uint64_t a = malloc_card(4096);
    // Gives the block a known value, so that the test can tell whether the later set has run.
    EXPECT_EQ(memory_status(mem::MEM_SET, {a, 4096, 0, 0x00}), 0);
    EXPECT_EQ(control(sys::CREATE_EVENT, 1, k_default_stream, k_event).control().event(), k_event);
    const card::state with_event = card_state();

    // Stream 2 gets three jobs: the wait, a set behind it, and a sync. All three stay stuck until
    // another stream records the event.
    h.send(control_request(sys::WAIT_EVENT, 1, 2, k_event), k_control_type, 1, 2, sys::WAIT_EVENT);
    h.send(memory_request(mem::MEM_SET, {a, 4096, 0, 0x22, 0, true}), memory_type(mem::MEM_SET), 1,
           2);
    const pkg::head sync =
        h.send(control_request(sys::SYNC_STREAM, 1, 2), k_control_type, 1, 2, sys::SYNC_STREAM);
    EXPECT_FALSE(h.receive(300).has_value()) << "stream 2 must wait for the event";
    // The set has not run either. The raw copy used to look at the block does not go through
    // stream 2, so it is not held up by the wait.
    EXPECT_EQ(read_card(a, 1), std::vector<std::uint8_t>(1, 0x00));

    // Recorded on stream 3, because on stream 2 the record would stand behind the very wait it has
    // to end.
    h.send(control_request(sys::RECORD_EVENT, 1, 3, k_event), k_control_type, 1, 3,
           sys::RECORD_EVENT);
    const std::optional<answer> synced = h.receive();
    ASSERT_TRUE(synced.has_value());
    // Neither the wait, the set nor the record is answered, so the first answer to arrive is the
    // sync's.
    EXPECT_EQ(std::uint64_t{synced->hd.seq_num}, std::uint64_t{sync.seq_num});
    EXPECT_EQ(read_card(a, 1), std::vector<std::uint8_t>(1, 0x22));

    EXPECT_EQ(control(sys::DESTROY_EVENT, 1, k_default_stream, k_event).control().status(), 0);
    // Compared with the state taken after the event was created, so exactly one event must be
    // gone.
    EXPECT_EQ(card_state().events, with_event.events - 1);
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, keeps_contexts_and_their_streams) {
    const card::state before = card_state();
    const answer created = control(sys::CREATE_CONTEXT, 9, 1);
    EXPECT_TRUE(created.control().has_pid() && created.control().has_tid());
    EXPECT_EQ(created.control().context(), 9u);
    control(sys::CREATE_STREAM, 9, 2);
    card::state now = card_state();
    EXPECT_EQ(now.contexts, before.contexts + 1);
    // Two more streams although only one was created by name: the other comes with the context.
    EXPECT_EQ(now.streams, before.streams + 2);
    // The streams are not destroyed first; destroying the context must take both with it.
    control(sys::DESTROY_CONTEXT, 9, 1);
    now = card_state();
    EXPECT_EQ(now.contexts, before.contexts);
    EXPECT_EQ(now.streams, before.streams);
}

TEST_F(card_test, shell_answers_the_host_commands_from_its_state) {
    // Some memory must be in use, so that the total and the remainder reported below differ.
    const std::uint64_t a = malloc_card(1024 * 1024);
    struct {
        const char* command;
        const char* contains;
    } const cases[] = {
        {"cat /proc/tm_proc/version", "V3.10.2"},
        {"cat /proc/tm_proc/uid", "tm_uid: 0x"},
        {"cat /sys/class/thermal/thermal_zone0/temp", "\n"},
        {"cat /proc/meminfo | grep -E \"MemTotal|MemFree\"", "MemFree:"},
        {"cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"", "total size=262144KB"},
        {"top -bn1 | grep -E \"CPU:\" | grep -v \"grep\"", "% nic"},
        {"cat /proc/tm_proc/npu/top", "utilization:0\n"},
        {"cat /proc/tm_proc/chip_type", "TM310N"},
    };
    for (const auto& c : cases) {
        const answer r = shell(c.command);
        ASSERT_TRUE(r.control().has_shell()) << c.command;
        EXPECT_EQ(r.control().shell().status(), 0) << c.command;
        EXPECT_NE(r.control().shell().output().find(c.contains), std::string::npos)
            << c.command << ": " << r.control().shell().output();
    }
    // The version text has 37 bytes with its newline, and must stay below 64.
    EXPECT_LT(shell("cat /proc/tm_proc/version").control().shell().output().size(), 64u);
    // The answer must begin with a number in millidegrees. The card's lowest value is 45000, so
    // 20000 leaves room below it.
    EXPECT_GE(std::stoi(shell(cases[2].command).control().shell().output()), 20000);

    const std::string cmm = shell(cases[4].command).control().shell().output();
    unsigned total = 0, remain = 0;
    // The fields marked with * are read but neither stored nor counted, so a complete match gives
    // 2.
    ASSERT_EQ(
        std::sscanf(cmm.c_str(), "total size=%uKB,used=%*uKB(%*u%%),remain=%u", &total, &remain),
        2);
    // The answer is in KB and the state in bytes. The card reports the total less the used part,
    // so the difference gives back the used part.
    EXPECT_EQ(total - remain, card_state().memory_in_use / 1024);

    float usr, sys_load, nic, idle;
    const std::string top = shell(cases[5].command).control().shell().output();
    // The blank before each number also skips the padding that short values such as " 1.0" carry.
    // All four numbers must be read.
    EXPECT_EQ(std::sscanf(top.c_str(), "CPU: %f%% usr %f%% sys %f%% nic %f%% idle", &usr, &sys_load,
                          &nic, &idle),
              4);
    EXPECT_EQ(free_card(a), 0);
}

TEST_F(card_test, shell_refuses_commands_it_does_not_know) {
    // The second command is a known one with a trailing blank, so a match that trims the text or
    // compares only its beginning fails here.
    for (const char* command : {"rm -rf /", "cat /proc/tm_proc/version ", "", "ls"}) {
        const answer r = shell(command);
        EXPECT_NE(r.control().shell().status(), 0) << command;
        EXPECT_TRUE(r.control().shell().output().empty()) << command;
    }
}

TEST_F(card_test, echoes_latency_data_small_and_framed) {
    for (std::size_t size : {std::size_t{16}, std::size_t{256 * 1024}}) {
        tirm::request::Payload p = envelope(tirm::runtime::SYSTEM);
        auto* s =
            p.mutable_body()->mutable_runtime_payload()->mutable_body()->mutable_system_payload();
        s->mutable_head()->set_api(sys::LATENCY);
        const std::vector<std::uint8_t> data = random_bytes(size);
        s->mutable_body()->mutable_latency()->set_data(data.data(), data.size());
        const pkg::head hd = h.send(p, sys::LATENCY << 16, 1, k_default_stream);
        // The receiver has to choose the mode that fits the answer: 16 bytes with their envelope
        // fit a message, 256 KB come framed.
        const std::optional<answer> r =
            h.receive(k_timeout, size > 1000 ? comm::SEND_MODE_FRAMED : comm::SEND_MODE_MESSAGE);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(std::uint64_t{r->hd.seq_num}, std::uint64_t{hd.seq_num});
        const std::string& echoed = r->runtime().system_payload().body().latency().data();
        // Compared by content and length, so a piece lost at a frame's edge would show.
        EXPECT_EQ(std::vector<std::uint8_t>(echoed.begin(), echoed.end()), data);
    }
}

TEST_F(card_test, misbehaves_for_the_next_answers_only) {
    // The command text is empty, so the card answers that it does not know it. That is enough
    // here: the answer still has an API, a command and a sequence number to spoil.
    const tirm::request::Payload chip = control_request(sys::SHELL, 1, k_default_stream);
    // The values after the kind are the number of answers to hit, the delay in milliseconds and
    // the length to cut to: {delay, 1, 300} holds one answer for 300 ms, {truncate, 1, 0, 20} cuts
    // one to 20 bytes.
    struct {
        card::fault f;
        const char* what;
    } const cases[] = {
        {{card::fault_kind::drop, 1}, "drop"},
        {{card::fault_kind::delay, 1, 300}, "delay"},
        {{card::fault_kind::truncate, 1, 0, 20}, "truncate"},
        {{card::fault_kind::corrupt_api, 1}, "api"},
        {{card::fault_kind::corrupt_cmd, 1}, "cmd"},
        {{card::fault_kind::corrupt_seq, 1}, "seq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(card::set_fault(k_card, c.f));
        // Taken before the send, so that the time measured covers the whole delay.
        const auto start = std::chrono::steady_clock::now();
        // Sent without call, because call would fail the test on the very answers that the faults
        // are meant to spoil.
        const pkg::head hd = h.send(chip, k_control_type, 1, k_default_stream, sys::SHELL);
        // Longer than the 300 ms delay, so a delayed answer still arrives, while a dropped one
        // runs into the time-out.
        const std::optional<answer> r = h.receive(1000);
        const auto waited = std::chrono::steady_clock::now() - start;
        switch (c.f.kind) {
            case card::fault_kind::drop:
                EXPECT_FALSE(r.has_value());
                break;
            case card::fault_kind::delay:
                ASSERT_TRUE(r.has_value());
                EXPECT_GE(waited, 300ms);
                break;
            case card::fault_kind::truncate:
                ASSERT_TRUE(r.has_value());
                EXPECT_EQ(r->size, 20u);
                break;
            case card::fault_kind::corrupt_api:
                ASSERT_TRUE(r.has_value());
                EXPECT_NE(r->runtime().system_payload().head().api(), sys::CONTROL);
                break;
            case card::fault_kind::corrupt_cmd:
                ASSERT_TRUE(r.has_value());
                EXPECT_NE(r->control().cmd(), sys::SHELL);
                break;
            default:
                ASSERT_TRUE(r.has_value());
                EXPECT_NE(std::uint64_t{r->hd.seq_num}, std::uint64_t{hd.seq_num});
                break;
        }
        // The fault was for one answer: the next one is sound.
        const answer sound = h.call(chip, k_control_type, 1, k_default_stream, sys::SHELL);
        EXPECT_EQ(sound.control().cmd(), sys::SHELL);
    }
}

TEST_F(card_test, fault_without_count_lasts_until_cleared) {
    // A count of 0 means no limit, not no answers.
    ASSERT_TRUE(card::set_fault(k_card, {card::fault_kind::drop, 0}));
    const tirm::request::Payload chip = control_request(sys::SHELL, 1, k_default_stream);
    // More than one round is needed to tell a lasting fault from one that hits a single answer.
    for (int i = 0; i < 3; ++i) {
        h.send(chip, k_control_type, 1, k_default_stream, sys::SHELL);
        EXPECT_FALSE(h.receive(150).has_value());
    }
    ASSERT_TRUE(card::clear_fault(k_card));
    // The call checks the header it gets back, so a dropped answer that turned up late would fail
    // here.
    EXPECT_EQ(control(sys::SYNC_STREAM, 1, k_default_stream).control().status(), 0);
}

// A hold keeps each answer it hits back, and the work of the stream behind it
// waits, until the test releases it; the fault goes on with its count, and
// clearing it or the end of the host's session lets what it holds go.
TEST_F(card_test, holds_answers_until_they_are_released) {
    const tirm::request::Payload chip = control_request(sys::SHELL, 1, k_default_stream);
    const auto send_chip = [&] {
        return h.send(chip, k_control_type, 1, k_default_stream, sys::SHELL);
    };
    // Polled, because the card reaches the held answer only some time after the request was sent.
    const auto holds = [](std::uint32_t held) {
        return card_reaches([held](const card::state& s) { return s.held == held; });
    };
    const auto answered = [&](const pkg::head& hd) {
        const std::optional<answer> r = h.receive();
        return r.has_value() && std::uint64_t{r->hd.seq_num} == std::uint64_t{hd.seq_num};
    };
    ASSERT_TRUE(card::set_fault(k_card, {card::fault_kind::hold, 2}));
    const pkg::head first = send_chip();
    const pkg::head second = send_chip();
    // Two requests are sent but only one answer is held: the second request waits behind the first
    // on the same stream and has not run yet.
    ASSERT_TRUE(holds(1));
    // The answer is known to be held by now, so a look without waiting is enough.
    EXPECT_FALSE(h.receive(0).has_value());
    ASSERT_TRUE(card::release_held(k_card));
    EXPECT_TRUE(answered(first));
    // The second answer, run behind the first, is the fault's second.
    ASSERT_TRUE(holds(1));
    EXPECT_FALSE(h.receive(0).has_value());
    // Here clearing the fault takes the place of the release: it must let the held answer go as
    // well.
    ASSERT_TRUE(card::clear_fault(k_card));
    EXPECT_EQ(card_state().held, 0u);
    EXPECT_TRUE(answered(second));
    EXPECT_EQ(control(sys::SYNC_STREAM, 1, k_default_stream).control().status(), 0);

    // A host that leaves while the card holds its answer leaves no stream stuck.
    ASSERT_TRUE(card::set_fault(k_card, {card::fault_kind::hold, 1}));
    send_chip();
    ASSERT_TRUE(holds(1));
    // The host leaves while an answer is held. After the reopen nothing may be held, and the same
    // stream must serve the new session.
    h.close();
    ASSERT_TRUE(h.open());
    EXPECT_EQ(card_state().held, 0u);
    EXPECT_EQ(control(sys::SYNC_STREAM, 1, k_default_stream).control().status(), 0);
    // Card 9 is not the card this program runs, so there is nothing to release and the call must
    // say so.
    EXPECT_FALSE(card::release_held(9));
}

// A raw copy has no answer but uses up a fault like an answered call: the copy
// runs as ever and the next answer is sound. The copies the card asks the host
// for itself take nothing.
TEST_F(card_test, raw_copies_take_a_fault_and_the_cards_own_copies_do_not) {
    constexpr std::uint32_t k_size = 4096;
    const std::uint64_t a = malloc_card(k_size);
    // A raw copy, once the card has taken it: the card counts it a moment after
    // the host's copy returned.
    const auto copy = [&](std::uint8_t dir, std::vector<std::uint8_t>& bytes) {
        // The count is read before the copy and must go up by exactly one, which shows that the
        // card has dealt with the copy before the test goes on.
        const std::uint64_t copies = card_state().copies;
        return h.raw_copy(dir, a, bytes.data(), k_size) &&
               card_reaches([copies](const card::state& s) { return s.copies == copies + 1; });
    };
    std::vector<std::uint8_t> data = random_bytes(k_size);
    for (const card::fault_kind kind :
         {card::fault_kind::drop, card::fault_kind::delay, card::fault_kind::hold,
          card::fault_kind::truncate, card::fault_kind::corrupt_api, card::fault_kind::corrupt_cmd,
          card::fault_kind::corrupt_seq, card::fault_kind::lose_link}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The delay and length are filled in for every kind, and the kinds that do not need them
        // ignore them.
        ASSERT_TRUE(card::set_fault(k_card, {kind, 1, 2000, 10}));
        ASSERT_TRUE(copy(pkg::MEMCPY_HOST_TO_DEVICE, data));
        // Matters for the kind that loses the link: a raw copy must use up even that fault without
        // the link going down.
        EXPECT_TRUE(driver::instance().link_alive(k_card));
        // The next answer must be sound, which shows that the copy used up the fault's single
        // count.
        const answer sound = control(sys::SYNC_STREAM, 1, k_default_stream);
        EXPECT_EQ(sound.control().cmd(), sys::SYNC_STREAM);
        EXPECT_EQ(sound.control().status(), 0);
    }
    std::vector<std::uint8_t> back(k_size);
    // No fault is set any more; reading the block back shows that the data of the copies arrived
    // whole.
    ASSERT_TRUE(copy(pkg::MEMCPY_DEVICE_TO_HOST, back));
    EXPECT_EQ(back, data);

    // The card's own copy of a queued request leaves the fault to the next answer.
    std::vector<std::uint8_t> fresh(data.rbegin(), data.rend());
    ASSERT_TRUE(card::set_fault(k_card, {card::fault_kind::drop, 1}));
    // Taken before the queued copy, so that the counts below cover both the copy and the sync.
    const card::state before = card_state();
    queue_copy_to_card(a, fresh);
    // Receiving is what serves the card's request; without it the copy would not finish, and the
    // sync queued behind it would not run.
    ASSERT_TRUE(h.receive(k_timeout, comm::SEND_MODE_FRAMED).has_value());
    h.send(control_request(sys::SYNC_STREAM, 1, k_default_stream), k_control_type, 1,
           k_default_stream, sys::SYNC_STREAM);
    // The sync's answer took the drop: counted, and nothing sent.
    ASSERT_TRUE(
        card_reaches([&](const card::state& s) { return s.answers == before.answers + 1; }));
    EXPECT_FALSE(h.receive(0).has_value());
    // The copies the card asks for itself are not counted as raw copies.
    EXPECT_EQ(card_state().copies, before.copies);
    ASSERT_TRUE(copy(pkg::MEMCPY_DEVICE_TO_HOST, back));
    EXPECT_EQ(back, fresh);
}

TEST_F(card_test, loses_the_link_instead_of_answering) {
    const std::uint32_t sessions = card_state().sessions;
    ASSERT_TRUE(card::set_fault(k_card, {card::fault_kind::lose_link, 1}));
    h.send(control_request(sys::SYNC_STREAM, 1, k_default_stream), k_control_type, 1,
           k_default_stream, sys::SYNC_STREAM);
    // No answer comes because the link is gone, not because the time ran out; the next check tells
    // the two apart.
    EXPECT_FALSE(h.receive(1000).has_value());
    EXPECT_TRUE(h.link->is_closed());
    EXPECT_FALSE(driver::instance().link_alive(k_card));

    // The link has to be brought up again before the open, which waits for the card to listen.
    ASSERT_TRUE(driver::instance().set_link_alive(k_card, true));
    h.close();
    ASSERT_TRUE(h.open());
    EXPECT_EQ(card_state().sessions, sessions + 1);
    EXPECT_EQ(control(sys::SYNC_STREAM, 1, k_default_stream).control().status(), 0);
}

TEST_F(card_test, every_module_refuses_a_call_it_has_no_handler_for_in_its_answer_shape) {
    // Eight modules in all. Each response class decodes only its own shape, so a refusal in a
    // common shape would fail.
    expect_not_served<host_pkg::sys_request, host_pkg::sys_response>(h);
    expect_not_served<host_pkg::vdec_request, host_pkg::vdec_response>(h);
    expect_not_served<host_pkg::venc_request, host_pkg::venc_response>(h);
    expect_not_served<host_pkg::ivps_request, host_pkg::ivps_response>(h);
    expect_not_served<host_pkg::ive_request, host_pkg::ive_response>(h);
    expect_not_served<host_pkg::npu_request, host_pkg::npu_response>(h);
    expect_not_served<host_pkg::dmadim_request, host_pkg::dmadim_response>(h);
    expect_not_served<host_pkg::dsp_request, host_pkg::dsp_response>(h);
}

// Parameters that are not exactly the handler's get the invalid code, with the
// outputs of the answer in place (zero) so that the host reads its answer.
TEST_F(card_test, module_call_whose_parameters_do_not_read_is_refused_with_its_outputs) {
    namespace api = tirm::native::module::engine;
    using call = host_pkg::npu_request;
    using reply = host_pkg::npu_response;
    constexpr std::uint8_t k_engine = tirm::native::ENGINE;
    // The type decides how many bytes a parameter takes: narrow packs as 4 and wide as 8, although
    // both hold 7.
    const std::uint32_t narrow = 7;
    const std::uint64_t wide = 7;
    // Each case packs other argument types, which are template arguments, so a case holds a
    // function and not a list of values. The lambdas capture nothing and therefore convert to
    // plain function pointers.
    struct affinity_case {
        const char* what;
        bool (*send)(host&, reply&);
    } const affinity_cases[] = {
        {"none",
         [](host& c, reply& r) {
             return native_call<call, reply>(c, r, api::TM_ENGINE_GetAffinity, k_engine);
         }},
        {"handle of 4 bytes",
         [](host& c, reply& r) {
             return native_call<call, reply>(c, r, api::TM_ENGINE_GetAffinity, k_engine,
                                             std::uint32_t{7});
         }},
        {"one too many",
         [](host& c, reply& r) {
             return native_call<call, reply>(c, r, api::TM_ENGINE_GetAffinity, k_engine,
                                             std::uint64_t{7}, std::uint32_t{1});
         }},
    };
    for (const auto& c : affinity_cases) {
        SCOPED_TRACE(c.what);
        reply r;
        ASSERT_TRUE(c.send(h, r));
        std::int32_t rc = 0;
        // Starts with all bits set, so the 0 expected below must have come from the answer.
        std::uint32_t set = 0xFFFFFFFF;
        EXPECT_TRUE(answer_holds(r, api::TM_ENGINE_GetAffinity, &rc, &set));
        // This is -EINVAL, and not the -95 of an API without a handler: the API is known here and
        // only its parameters are wrong.
        EXPECT_EQ(rc, -22);
        EXPECT_EQ(set, 0u);
    }
    // A run whose buffer list is cut short, and a handle request with the size missing.
    reply run;
    const std::uint8_t entry[95] = {};
    ASSERT_TRUE((native_call<call, reply>(h, run, api::TM_ENGINE_RunSync, k_engine, wide,
                                          pkg::array{entry, sizeof(entry)}, narrow, pkg::array{},
                                          std::uint32_t{0}, narrow, narrow)));
    std::int32_t rc = 0;
    // This call has no outputs, so the refusal holds the return code alone.
    EXPECT_TRUE(answer_holds(run, api::TM_ENGINE_RunSync, &rc));
    EXPECT_EQ(rc, -22);
    reply handle;
    ASSERT_TRUE((native_call<call, reply>(h, handle, api::TM_ENGINE_CreateHandle, k_engine, wide)));
    // Starts at 1 for the same reason as the affinity above: only the answer can make it 0.
    std::uint64_t id = 1;
    EXPECT_TRUE(answer_holds(handle, api::TM_ENGINE_CreateHandle, &rc, &id));
    EXPECT_EQ(rc, -22);
    EXPECT_EQ(id, 0u);
}

// A package that does not decode as what its header names is refused in the
// shape of that: a module call with the header's command, a runtime request
// with the header's API or command.
TEST_F(card_test, request_that_does_not_decode_as_its_header_says_is_refused) {
    // An engine call under a header that names the system module.
    host_pkg::sys_response refused;
    // The body is an engine call, but the answer is read as the system module's, so the card has
    // to take the shape from the header.
    ASSERT_TRUE((native_call<host_pkg::npu_request, host_pkg::sys_response>(
        h, refused, 4, tirm::native::SYS, std::uint32_t{1})));
    std::int32_t rc = 0;
    EXPECT_TRUE(answer_holds(refused, 4, &rc));
    EXPECT_EQ(rc, -22);

    // A stream sync without its time-out.
    tirm::request::Payload sync = control_request(sys::SYNC_STREAM, 1, k_default_stream);
    sync.mutable_body()
        ->mutable_runtime_payload()
        ->mutable_body()
        ->mutable_system_payload()
        ->mutable_body()
        ->mutable_control()
        ->clear_timeout();
    // The refusal must still echo the header and name the sync command, though the request's body
    // could not be used.
    const answer synced = h.call(sync, k_control_type, 1, k_default_stream, sys::SYNC_STREAM);
    EXPECT_EQ(synced.control().cmd(), sys::SYNC_STREAM);
    EXPECT_EQ(synced.control().status(), -22);

    // A memory request whose envelope is a sound engine request.
    tirm::request::Payload other = memory_request(mem::MEM_FREE, {});
    // Turns the inner module into the engine while the header sent below still names a memory
    // free, so the two disagree and the header must win.
    auto* runtime = other.mutable_body()->mutable_runtime_payload();
    runtime->mutable_head()->set_module(tirm::runtime::ENGINE);
    runtime->mutable_body()->mutable_engine_payload()->mutable_head();
    const answer freed = h.call(other, memory_type(mem::MEM_FREE), 1, k_default_stream);
    EXPECT_EQ(freed.memory().head().api(), mem::MEM_FREE);
    // Address 0 was never freed: the status is the one for a request that does not decode, and
    // comes in the memory answer's own field.
    EXPECT_EQ(freed.memory().body().status(), -22);
}

}  // namespace
