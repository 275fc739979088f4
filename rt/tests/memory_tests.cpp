// The memory service against a fake card: the real streams and tasks over a
// transport that answers memory requests as the test sets.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "stream_fixture.h"
#include "tirm/log.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/response.pb.h"

namespace memory_tests {
namespace {

using namespace tirm::rt;
using namespace tirm::rt::testing;
using tirm::pkg::memcpy_package;

constexpr tirmrtStatus k_ok = 0;
constexpr tirmrtStatus k_nil = 0x80300502;
constexpr tirmrtStatus k_invalid_value = 0x80300503;
constexpr tirmrtStatus k_decode = 0x80300509;
constexpr tirmrtStatus k_other_api = 0x8030050a;
constexpr tirmrtStatus k_card_failed = 0x8030050c;
constexpr tirmrtStatus k_not_allocated = 0x80300581;
// What a call gives when the transport takes none of its bytes, which a test brings about with
// send_result = 0.
constexpr tirmrtStatus k_not_sent = 0x8030040c;
constexpr std::uint64_t k_4gib = 0x100000000;

// The values go into the protocol's API field unchanged and form the upper half of a package's
// type: H2D is 5, so its type is 5 << 16 | 0x100 = 0x50100. The log lines that the tests look for
// name the same numbers.
enum api : int {
    MALLOC = 0,
    FREE = 1,
    FLUSH = 2,
    INVALIDATE = 3,
    SET = 4,
    H2D = 5,
    D2H = 6,
    D2D = 7,
    CMP = 8
};

using memory_body = tirm::runtime::memory::request::Body;

// The fields of a raw copy package, read out of the packed record.
struct copy_fields {
    std::uint32_t device;
    unsigned dir;
    std::uint64_t src_phy, dst_phy, host_ptr;
    std::uint32_t size;
};

// Returns plain copies, because gtest and the containers take their arguments by reference, and a
// reference cannot bind to a field of a packed record.
copy_fields fields_of(const memcpy_package& p) {
    return {p.hd.device, p.dir, p.src_phy, p.dst_phy, p.host_ptr, p.size};
}

// A package as the card sees it: the header, and the raw copy or the memory
// part of an envelope.
struct seen_package {
    std::uint32_t type;
    std::uint64_t seq_num;
    std::uint32_t device;
    std::uint32_t stream;
    std::int64_t mode;
    std::size_t size;
    // Set only for a package of the copy type that has exactly the record's size; for such a
    // package api stays -1 and body stays empty.
    std::optional<copy_fields> raw;
    // Stays -1 for a raw copy and for an envelope that does not parse. memory_card::send answers
    // only from 0 up, so neither of these gets an answer.
    int api = -1;
    memory_body body;
    tirm::pkg::head header;  // echoed in the answer
};

// Reads the head first, since its type decides how the rest is read: as a packed copy record, or
// as an envelope whose memory part gives the API and the body.
seen_package read_package(const fake_comm::sent_package& p) {
    const tirm::pkg::head hd = head_of(p.data.data());
    seen_package seen{hd.type,       hd.seq_num, hd.device, hd.stream, p.mode,
                      p.data.size(), {},         -1,        {},        hd};
    // The size is compared as well as the type, so that the memcpy below reads one whole record
    // and nothing beyond the package.
    if (seen.type == tirm::pkg::PKG_TYPE_MEMCPY && p.data.size() == sizeof(memcpy_package)) {
        memcpy_package raw;
        std::memcpy(&raw, p.data.data(), sizeof(raw));
        seen.raw = fields_of(raw);
        return seen;
    }
    tirm::request::Payload envelope;
    // The envelope starts after the head, so the start moves forward by k_head_size and the length
    // shrinks by as much.
    if (envelope.ParseFromArray(p.data.data() + tirm::pkg::k_head_size,
                                static_cast<int>(p.data.size() - tirm::pkg::k_head_size))) {
        const auto& part = envelope.body().runtime_payload().body().memory_payload();
        seen.api = part.head().api();
        seen.body = part.body();
    }
    return seen;
}

// Answers every memory request that waits for its answer: status, address and
// API as the test sets them. Records the copies registered and forgotten, in
// order with the sends.
class memory_card : public fake_comm {
  public:
    // Atomic because the test's thread sets it while a send on another thread may be building an
    // answer from it.
    std::atomic<std::int32_t> status{0};
    std::optional<int> answer_api;  // default: the request's
    bool with_address = true;
    // Moves on by 0x1000 with each address given: 0x40000000, then 0x40001000. Blocks of up to 4
    // KiB therefore do not overlap, and a test can tell its allocations apart.
    std::uint64_t next_address = 0x40000000;

    // The base class records the package, which is then read back from its list. The event is
    // noted even when the send fails, so a refused copy still shows as expect, send, forget. A
    // waiting request is answered from inside this call, before the sender gets its result.
    std::uint64_t send(const void* data, std::uint64_t size, std::int64_t mode,
                       std::int32_t timeout) override {
        const std::uint64_t sent = fake_comm::send(data, size, mode, timeout);
        const seen_package seen = read_package(fake_comm::sent().back());
        {
            // The lock covers only the list and is let go before feed(), so that the answer is not
            // handed on while events_lock_ is held.
            std::lock_guard<std::mutex> lock(events_lock_);
            events_.push_back("send " + std::to_string(seen.seq_num));
        }
        // Three cases get no answer: a send that was not taken whole, a package without a memory
        // request (api -1, as for a raw copy), and a queued request, whose async is 1 and whose
        // caller does not wait.
        if (sent == size && seen.api >= 0 && seen.body.async() == 0) {
            feed(0, answer(seen));
        }
        return sent;
    }
    // The sequence number in the event is the one that the request's head carries later, which
    // lets a test pair "expect 7" with "send 7" and "forget 7".
    bool expect_copy(const memcpy_package& copy) override {
        std::lock_guard<std::mutex> lock(events_lock_);
        events_.push_back("expect " + std::to_string(copy.hd.seq_num));
        expected_.push_back(fields_of(copy));
        return true;
    }
    bool forget_copy(const tirm::pkg::head& hd) override {
        std::lock_guard<std::mutex> lock(events_lock_);
        events_.push_back("forget " + std::to_string(hd.seq_num));
        return true;
    }

    // Parses the whole list again at each call, so the result is a snapshot: a test that wants
    // later packages must call it again.
    std::vector<seen_package> packages() {
        std::vector<seen_package> out;
        for (const auto& p : sent()) {
            out.push_back(read_package(p));
        }
        return out;
    }
    int count(int api) {
        const auto all = packages();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const seen_package& p) { return p.api == api; }));
    }
    // Gives a copy made under the lock, so the caller may compare it while other threads still add
    // events.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(events_lock_);
        return events_;
    }
    std::vector<copy_fields> expected() {
        std::lock_guard<std::mutex> lock(events_lock_);
        return expected_;
    }

  private:
    // Builds head and envelope as one block. The request's own head goes in front unchanged and
    // its sequence number is repeated inside the envelope, so the answer names its request in both
    // places.
    bytes answer(const seen_package& request) {
        tirm::response::Payload reply;
        reply.mutable_head()->set_seq_num(request.seq_num);
        reply.mutable_head()->mutable_version()->set_major(1);
        reply.mutable_head()->set_module(tirm::RUNTIME);
        auto* runtime = reply.mutable_body()->mutable_runtime_payload();
        runtime->mutable_head()->set_module(tirm::runtime::MEMORY);
        auto* part = runtime->mutable_body()->mutable_memory_payload();
        // A test that sets answer_api makes the answer name another API than the request: with D2D
        // set, a SET request (4) is answered as 7.
        part->mutable_head()->set_api(
            static_cast<tirm::runtime::memory::API>(answer_api.value_or(request.api)));
        part->mutable_body()->set_status(status);
        // Without with_address the field is left out, which is not the same as carrying 0; a test
        // gets a carried 0 by setting next_address to 0. The count moves on only when an address
        // was given.
        if (request.api == MALLOC && with_address) {
            part->mutable_body()->set_address(next_address);
            next_address += 0x1000;
        }
        // Reaching for the tail marks it as present in the envelope, even though its one value is
        // 0.
        reply.mutable_tail()->set_reserved(0);
        const std::string envelope = reply.SerializeAsString();
        bytes out(tirm::pkg::k_head_size + envelope.size());
        std::memcpy(out.data(), &request.header, tirm::pkg::k_head_size);
        std::memcpy(out.data() + tirm::pkg::k_head_size, envelope.data(), envelope.size());
        return out;
    }

    // Guards events_ and expected_, which the sending threads fill while the test reads them.
    std::mutex events_lock_;
    std::vector<std::string> events_;
    std::vector<copy_fields> expected_;
};

// Collects the lines written to the log site while it lives.
class log_capture : public spdlog::sinks::base_sink<std::mutex> {
  public:
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

  protected:
    // The base class calls this with mutex_ held, so it must not lock again. The payload is only a
    // view that ends with the call, hence the copy into a string; it is the bare message, without
    // the time or level that a formatter adds.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

// The fixture is itself the card access that the memory service works through: the service gets
// its default stream and its transport from the overrides below, and the channel and the streams
// between them are the real ones.
class MemoryTest : public ::testing::Test, public card_access {
  protected:
    static constexpr std::uint32_t k_device = 5;
    static constexpr std::uint32_t k_context = 1;

    // Builds from the bottom up: the channel needs the card, and the manager keeps to a channel
    // that has started. The log sink goes in first, so that it also catches what the start writes.
    void SetUp() override {
        tirm::log::site()->sinks().push_back(log);
        card = std::make_shared<memory_card>();
        ch = std::make_unique<channel>(card);
        ASSERT_TRUE(ch->start());
        manager = std::make_unique<stream_manager>(k_device, k_context, *ch, control);
        ASSERT_NE(manager->default_stream(), nullptr);
    }
    // Held sends are let go first, or a thread still inside one would block the shutdown. The
    // manager goes before the channel it was built on. The allocation records live outside the
    // fixture and must be dropped, since the next test's card gives out the same addresses from
    // 0x40000000 again.
    void TearDown() override {
        card->hold_sends = false;
        card->send_release.set();
        manager.reset();
        ch->offline();
        card->close();
        ch->stop();
        memory_on_devices_forgotten();
        auto& sinks = tirm::log::site()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
    }

    std::uint32_t default_stream(tirmrtStream* out) override {
        *out = manager->default_stream();
        return k_ok;
    }
    // Only k_device has a card; for any other number the service finds no transport.
    std::shared_ptr<tirm::comm::icomm> transport(std::uint32_t device) override {
        return device == k_device ? card : nullptr;
    }

    // A new object for every call. An address from one call's malloc is still known to another's
    // free, so the records are not kept in the object.
    memory call() { return memory(*this); }
    // A failed allocation is reported but does not stop the test; the address returned is then 0.
    std::uint64_t allocate(std::uint64_t size = 64) {
        void* address = nullptr;
        EXPECT_EQ(call().malloc(&address, size, 0), k_ok);
        return reinterpret_cast<std::uintptr_t>(address);
    }
    tirmrtStream default_handle() { return manager->default_stream(); }

    std::shared_ptr<log_capture> log = std::make_shared<log_capture>();
    std::shared_ptr<memory_card> card;
    std::unique_ptr<channel> ch;
    fake_stream_control control;
    std::unique_ptr<stream_manager> manager;
};

// Host and card buffers of the copy tests: only their addresses travel.
constexpr std::uint64_t k_host = 0x7f0000001000;
// Neither address comes from malloc. The copies accept them all the same, while free, flush and
// invalidate refuse an address that is not recorded as allocated.
constexpr std::uint64_t k_card = 0x40002000;

// Each row is copied twice, waiting and then queued, so its two packages stand at before and
// before + 1 in the card's list.
TEST_F(MemoryTest, EveryCopyKindTravelsItsOwnWay) {
    struct row {
        tirmrtMemcpyKind kind;
        std::uint64_t dst, src;
        int api;   // of the queued form, and of the waiting one unless raw
        bool raw;  // the waiting form is a raw copy package
        int dir;   // -1: none
        std::uint64_t src_phy, dst_phy, host_ptr;  // raw package slots
    };
    // For DEVICE_TO_HOST_PHY the waiting form carries dir 2, k_card as source, 0x9000 as
    // destination and no host pointer, while the queued form has type 6 << 16 | 0x100 = 0x60100.
    // Kind 7 must travel just as DEVICE_TO_DEVICE does.
    const row rows[] = {
        {TIRM_MEMCPY_HOST_TO_DEVICE, k_card, k_host, H2D, true, 1, 0, k_card, k_host},
        {TIRM_MEMCPY_HOST_PHY_TO_DEVICE, k_card, 0x9000, H2D, true, 3, 0x9000, k_card, 0},
        {TIRM_MEMCPY_DEVICE_TO_HOST, k_host, k_card, D2H, true, 0, k_card, 0, k_host},
        {TIRM_MEMCPY_DEVICE_TO_HOST_PHY, 0x9000, k_card, D2H, true, 2, k_card, 0x9000, 0},
        {TIRM_MEMCPY_DEVICE_TO_DEVICE, k_card, k_card + 0x100, D2D, false, -1, 0, 0, 0},
        {7, k_card, k_card + 0x100, D2D, false, -1, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        const std::size_t before = card->sent().size();
        ASSERT_EQ(call().memcpy(r.dst, r.src, 300, r.kind), k_ok);
        ASSERT_EQ(call().memcpy_async(r.dst, r.src, 300, r.kind, default_handle()), k_ok);
        const std::vector<seen_package> sent = card->packages();
        ASSERT_EQ(sent.size(), before + 2);
        const seen_package& waiting = sent[before];
        const seen_package& queued = sent[before + 1];
        EXPECT_EQ(waiting.device, k_device);
        EXPECT_EQ(waiting.stream, 1u);
        if (r.raw) {
            ASSERT_TRUE(waiting.raw.has_value());
            // read_package has already matched the size with sizeof; the literal pins the packed
            // layout itself, so a field added or padded fails here.
            EXPECT_EQ(waiting.size, 57u);
            EXPECT_EQ(waiting.mode, 1);
            EXPECT_EQ(waiting.raw->dir, static_cast<unsigned>(r.dir));
            EXPECT_EQ(+waiting.raw->size, 300u);
            // A fresh request leaves the slots that the direction does not use at 0.
            EXPECT_EQ(+waiting.raw->src_phy, r.src_phy);
            EXPECT_EQ(+waiting.raw->dst_phy, r.dst_phy);
            EXPECT_EQ(+waiting.raw->host_ptr, r.host_ptr);
        } else {
            EXPECT_EQ(waiting.type, static_cast<std::uint32_t>(r.api) << 16 | 0x100);
            EXPECT_EQ(waiting.mode, 0);
            EXPECT_EQ(waiting.api, r.api);
            EXPECT_EQ(waiting.body.async(), 0u);
        }
        // The queued form is always a memory request in one message, not answered.
        EXPECT_EQ(queued.type, static_cast<std::uint32_t>(r.api) << 16 | 0x100);
        EXPECT_EQ(queued.mode, 0);
        EXPECT_EQ(queued.api, r.api);
        EXPECT_EQ(queued.body.async(), 1u);
        EXPECT_EQ(queued.body.src(), r.src);
        EXPECT_EQ(queued.body.dst(), r.dst);
        EXPECT_EQ(queued.body.size(), 300u);
        // The device-to-device rows have no direction (-1), so nothing is claimed about theirs.
        if (r.dir >= 0) {
            EXPECT_EQ(queued.body.dir(), static_cast<std::uint32_t>(r.dir));
        }
    }
}

TEST_F(MemoryTest, QueuedHostCopyIsExpectedBeforeItsRequestUntilItsStreamIsSynchronised) {
    const std::uint64_t before_copy = memory_queued_copies_mark(k_device);
    ASSERT_EQ(
        call().memcpy_async(k_card, k_host, 4096, TIRM_MEMCPY_HOST_TO_DEVICE, default_handle()),
        k_ok);
    const std::uint64_t seq = card->packages().back().seq_num;
    const std::string s = std::to_string(seq);
    ASSERT_EQ(card->expected().size(), 1u);
    const copy_fields expected = card->expected().front();
    EXPECT_EQ(expected.dir, 1u);
    EXPECT_EQ(expected.host_ptr, k_host);
    EXPECT_EQ(expected.dst_phy, k_card);
    EXPECT_EQ(expected.size, 4096u);
    EXPECT_EQ(expected.device, k_device);
    // The order matters: once the request is out the card may act on it, and the copy must be
    // known by then.
    EXPECT_EQ(card->events(), (std::vector<std::string>{"expect " + s, "send " + s}));

    // A synchronisation queued before the copy (by another thread) leaves it.
    memory_on_stream_synchronized({k_device, k_context, 1}, before_copy);
    // Two events are the expect and the send; a third would be a forget that came too early.
    EXPECT_EQ(card->events().size(), 2u);
    // Another stream's synchronisation leaves it; its own ends it.
    const std::uint64_t after_copy = memory_queued_copies_mark(k_device);
    memory_on_stream_synchronized({k_device, k_context, 2}, after_copy);
    EXPECT_EQ(card->events().size(), 2u);
    memory_on_stream_synchronized({k_device, k_context, 1}, after_copy);
    EXPECT_EQ(card->events().back(), "forget " + s);
}

TEST_F(MemoryTest, QueuedHostCopiesOfADestroyedStreamAreForgotten) {
    ASSERT_EQ(
        call().memcpy_async(k_card, k_host, 4096, TIRM_MEMCPY_HOST_TO_DEVICE, default_handle()),
        k_ok);
    const std::string s = std::to_string(card->packages().back().seq_num);
    memory_on_stream_destroyed({k_device, k_context, 2});
    EXPECT_EQ(card->events().size(), 2u);
    memory_on_stream_destroyed({k_device, k_context, 1});
    EXPECT_EQ(card->events().back(), "forget " + s);
}

TEST_F(MemoryTest, QueuedHostCopiesOfADestroyedContextAreForgottenOnEveryStream) {
    ASSERT_EQ(
        call().memcpy_async(k_card, k_host, 4096, TIRM_MEMCPY_HOST_TO_DEVICE, default_handle()),
        k_ok);
    const std::string s = std::to_string(card->packages().back().seq_num);
    // The call names no stream, so only the device and the context choose which copies go; the
    // next context's number must leave this one alone.
    memory_on_context_destroyed(k_device, k_context + 1);
    EXPECT_EQ(card->events().size(), 2u);
    memory_on_context_destroyed(k_device, k_context);
    EXPECT_EQ(card->events().back(), "forget " + s);
}

TEST_F(MemoryTest, QueuedHostCopyThatIsNotSentIsForgotten) {
    card->send_result = 0;
    EXPECT_EQ(call().memcpy_async(k_host, k_card, 64, TIRM_MEMCPY_DEVICE_TO_HOST, default_handle()),
              k_not_sent);
    const std::vector<std::string> events = card->events();
    // The middle event is the failed send, which the card notes too. The copy was registered
    // before it, so the failure has to take the registration back.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].rfind("expect ", 0), 0u);
    EXPECT_EQ(events[2].rfind("forget ", 0), 0u);
}

TEST_F(MemoryTest, ZeroByteHostCopiesSendNothing) {
    for (tirmrtMemcpyKind kind : {1u, 2u, 4u, 5u}) {
        EXPECT_EQ(call().memcpy(k_card, k_host, 0, kind), k_ok) << kind;
    }
    // Checked before the queued copy below, because only the waiting form is held to sending
    // nothing.
    EXPECT_TRUE(card->sent().empty());
    // Queued, the card moves nothing and asks for nothing: no copy to expect.
    EXPECT_EQ(call().memcpy_async(k_card, k_host, 0, 1, default_handle()), k_ok);
    EXPECT_TRUE(card->expected().empty());
}

TEST_F(MemoryTest, NullAddressesAreRefused) {
    const tirmrtStream s = default_handle();
    const std::uint32_t results[] = {
        call().malloc(nullptr, 64, 0),
        call().malloc_cached(nullptr, 64, 0),
        call().free(0),
        call().flush(0, 64),
        call().invalidate(0, 64),
        call().memset(0, 1, 64),
        call().memset_async(0, 1, 64, s),
        call().memcmp(k_card, 0, 64),
        call().memcmp_async(0, k_card, 64, s),
        call().memcpy(0, k_host, 64, TIRM_MEMCPY_HOST_TO_DEVICE),
        call().memcpy(k_host, 0, 64, TIRM_MEMCPY_HOST_TO_HOST),
        call().memcpy_async(k_card, 0, 64, TIRM_MEMCPY_DEVICE_TO_DEVICE, s),
    };
    for (std::uint32_t r : results) {
        EXPECT_EQ(r, k_nil);
    }
    EXPECT_TRUE(log->has("[memory][free]["));
    EXPECT_TRUE(card->sent().empty());
}

TEST_F(MemoryTest, SizesOf4GiBAndMoreAreRefusedNotCut) {
    // A real allocation, so that flush and invalidate can be refused only for the size and not for
    // an unknown address.
    const std::uint64_t address = allocate();
    const std::size_t before = card->sent().size();
    void* out = nullptr;
    const tirmrtStream s = default_handle();
    // Cut to 32 bits, 0x100000000 would become 0 and 0x100000001 would become 1: the card would do
    // almost nothing and the call would still succeed.
    const std::uint32_t results[] = {
        call().malloc(&out, k_4gib, 0),
        call().flush(address, k_4gib),
        call().invalidate(address, k_4gib + 1),
        call().memset(address, 1, k_4gib),
        call().memset_async(address, 1, k_4gib, s),
        call().memcmp(address, address, k_4gib),
        call().memcmp_async(address, address, k_4gib, s),
        call().memcpy(address, k_host, k_4gib, TIRM_MEMCPY_HOST_TO_DEVICE),
        call().memcpy(address, address, ~0ull, TIRM_MEMCPY_DEVICE_TO_DEVICE),
        call().memcpy_async(k_host, address, k_4gib, TIRM_MEMCPY_DEVICE_TO_HOST, s),
    };
    for (std::uint32_t r : results) {
        EXPECT_EQ(r, k_invalid_value);
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(card->sent().size(), before);
    // The largest size one request carries goes out whole.
    EXPECT_EQ(call().memset(address, 1, 0xFFFFFFFF), k_ok);
    EXPECT_EQ(card->packages().back().body.size(), 0xFFFFFFFFu);
}

TEST_F(MemoryTest, FreeReachesTheCardOnlyForAnAllocatedAddress) {
    EXPECT_EQ(call().free(0x1234), k_not_allocated);
    EXPECT_TRUE(log->has("memory 0x1234 is not allocated by device 5"));
    EXPECT_EQ(call().flush(0x1234, 16), k_not_allocated);
    EXPECT_EQ(call().invalidate(0x1234, 16), k_not_allocated);
    EXPECT_TRUE(card->sent().empty());

    const std::uint64_t address = allocate();
    EXPECT_EQ(call().flush(address, 16), k_ok);
    EXPECT_EQ(call().free(address), k_ok);
    EXPECT_EQ(call().free(address), k_not_allocated);
    EXPECT_EQ(card->count(FREE), 1);
}

TEST_F(MemoryTest, FreeThatTheCardRefusesKeepsTheAddress) {
    const std::uint64_t address = allocate();
    card->status = -14;
    // The address must go back into the records after the refusal. Otherwise the second free would
    // answer k_not_allocated and the card would count one FREE instead of two.
    EXPECT_EQ(call().free(address), k_card_failed);
    EXPECT_TRUE(log->has("request api 1 return fail, status: -14"));
    card->status = 0;
    EXPECT_EQ(call().free(address), k_ok);
    EXPECT_EQ(card->count(FREE), 2);
}

TEST_F(MemoryTest, ConcurrentFreesOfOneAddressReachTheCardOnce) {
    const std::uint64_t address = allocate();
    // Set only after allocate(), whose own request would otherwise be held as well.
    card->hold_sends = true;
    auto first = std::async(std::launch::async, [&] { return call().free(address); });
    ASSERT_TRUE(card->send_entered.wait(2000));
    // The first release holds the address while the card works on it: the
    // second is refused without reaching the card.
    auto second = std::async(std::launch::async, [&] { return call().free(address); });
    const bool refused_at_once =
        second.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // The sends go on before any result is read: first.get() would wait without end while its send
    // is held, and so would the second if it had wrongly reached the card.
    card->hold_sends = false;
    card->send_release.set();
    EXPECT_TRUE(refused_at_once);
    EXPECT_EQ(second.get(), k_not_allocated);
    EXPECT_EQ(first.get(), k_ok);
    EXPECT_EQ(card->count(FREE), 1);
}

TEST_F(MemoryTest, AllocationAnswerWithoutAddressRecordsNothing) {
    const std::uint64_t offered = card->next_address;
    for (bool carries_zero : {false, true}) {
        // No address at all, or address 0, which no release could name.
        card->with_address = carries_zero;
        // In the first pass the address is not sent, so next_address stays at the offered one; in
        // the second it is sent as 0. The 0x77 in out shows that a failed allocation leaves the
        // caller's pointer untouched.
        card->next_address = carries_zero ? 0 : offered;
        void* out = reinterpret_cast<void*>(0x77);
        EXPECT_EQ(call().malloc(&out, 64, 0), k_decode);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x77));
    }
    EXPECT_EQ(call().free(offered), k_not_allocated);
}

TEST_F(MemoryTest, AnswersAreChecked) {
    const std::uint64_t address = allocate();
    card->answer_api = D2D;
    EXPECT_EQ(call().memset(address, 7, 64), k_other_api);
    EXPECT_TRUE(log->has("response api 7 is not equal to request api 4"));
    card->answer_api.reset();
    card->status = -22;
    EXPECT_EQ(call().memset(address, 7, 64), k_card_failed);
    // Of the waiting copies this kind shows the card's status, because it goes as a memory request
    // that is answered; the raw ones get no answer from this card.
    EXPECT_EQ(call().memcpy(address, address + 64, 64, TIRM_MEMCPY_DEVICE_TO_DEVICE),
              k_card_failed);
    void* out = nullptr;
    EXPECT_EQ(call().malloc_cached(&out, 64, 0), k_card_failed);
    EXPECT_EQ(out, nullptr);
}

TEST_F(MemoryTest, ComparisonGivesTheCardsStatusUnchanged) {
    const std::uint64_t address = allocate();
    for (std::int32_t result : {0, 1, -1}) {
        card->status = result;
        // The status is the result of the comparison and not an error: -1 comes back as
        // 0xFFFFFFFF, and no failure is logged for it.
        EXPECT_EQ(call().memcmp(address, address + 8, 8), static_cast<std::uint32_t>(result));
    }
    EXPECT_FALSE(log->has("request api 8 return fail"));
    EXPECT_EQ(card->packages().back().body.async(), 0u);
    // Queued, only the send counts.
    EXPECT_EQ(call().memcmp_async(address, address + 8, 8, default_handle()), k_ok);
}

TEST_F(MemoryTest, ClosingTheCardListsWhatIsLeftAndKeepsItReleasable) {
    const std::uint64_t first = allocate(0x40);
    const std::uint64_t second = allocate(0x80);
    memory_on_device_close(k_device);
    EXPECT_TRUE(log->has("[device][print]["));
    EXPECT_TRUE(log->has("allocated device memories: 2"));
    char line[64];
    // With the first address at 0x40000000 the line reads "[0x40000000] : 0x40 bytes".
    std::snprintf(line, sizeof(line), "[%#llx] : 0x40 bytes",
                  static_cast<unsigned long long>(first));
    EXPECT_TRUE(log->has(line));
    // The card keeps its memory across a close: the caller may still release it.
    EXPECT_EQ(call().free(first), k_ok);
    // Once the devices are forgotten nothing of theirs is listed.
    memory_on_devices_forgotten();
    EXPECT_EQ(call().free(second), k_not_allocated);
}

// Through the C interface, with no context at all.
TEST_F(MemoryTest, HostToHostCopiesNeedNoCard) {
    // Fifteen characters and the closing zero fill the array, so the string comparison covers the
    // whole copy.
    char source[16] = "fifteen bytes..";
    char destination[16] = {};
    EXPECT_EQ(tirmrtMemcpy(destination, source, sizeof(source), TIRM_MEMCPY_HOST_TO_HOST), k_ok);
    EXPECT_STREQ(destination, source);
    EXPECT_EQ(
        tirmrtMemcpyAsync(destination, source, sizeof(source), TIRM_MEMCPY_HOST_TO_HOST, nullptr),
        4u);
    EXPECT_TRUE(log->has("[memory][tirmrtMemcpyAsync]["));
    EXPECT_TRUE(log->has("Async memcpy does not support HOST_TO_HOST"));
    void* host = nullptr;
    EXPECT_EQ(tirmrtMallocHost(nullptr, 8), k_nil);
    ASSERT_EQ(tirmrtMallocHost(&host, 8), k_ok);
    EXPECT_NE(host, nullptr);
    EXPECT_EQ(tirmrtFreeHost(host), k_ok);
}

// Card memory handed to tirmrtFreeHost never reaches the C library's free: its
// start and any byte inside it are refused, and it stays the card's to use and
// to release.
TEST_F(MemoryTest, FreeHostRefusesCardMemoryAndKeepsIt) {
    const std::uint64_t address = allocate(0x100);
    // The first byte, one inside and the last one: the block is 0x100 bytes long, so address +
    // 0xFF still belongs to it and a look-up by start address alone would miss it.
    for (const std::uint64_t inside : {address, address + 0x10, address + 0xFF}) {
        SCOPED_TRACE(inside);
        EXPECT_EQ(tirmrtFreeHost(reinterpret_cast<void*>(static_cast<std::uintptr_t>(inside))),
                  k_invalid_value);
        char line[80];
        std::snprintf(line, sizeof(line), "memory %#llx is allocated by device 5, not host memory",
                      static_cast<unsigned long long>(inside));
        EXPECT_TRUE(log->has(line));
    }
    EXPECT_TRUE(log->has("[memory][tirmrtFreeHost]["));
    // Host memory still goes back to the C library (a leak would show under
    // the address sanitizer).
    void* host = nullptr;
    ASSERT_EQ(tirmrtMallocHost(&host, 0x100), k_ok);
    EXPECT_EQ(tirmrtFreeHost(host), k_ok);
    EXPECT_EQ(call().memset(address, 1, 0x100), k_ok);
    // The release must still succeed and be the only FREE the card has seen, which shows that the
    // refused calls neither dropped the record nor asked the card.
    EXPECT_EQ(call().free(address), k_ok);
    EXPECT_EQ(card->count(FREE), 1);
}

}  // namespace
}  // namespace memory_tests
