/*
 * Tests copies that the card asks the host to run, from the request to the wake-up of the card's
 * waiter. The host first records a copy with expect_copy. A framed request from the card that
 * falls within a recorded copy is served; one that does not match gives the host a result of 0 and
 * leaves the card's waiter to time out. card_asks plays one such exchange on an open pair, with a
 * listener thread at each end. The other tests cover announcements of the wrong size, user-data
 * links, and the waiters alone, up to their end when the instance closes.
 */
#include <gtest/gtest.h>

#include "comm_pair.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/wait.h"

namespace {

using namespace tirm::comm;
using namespace tirm::comm::test;
using tirm::pkg::memcpy_package;

// In milliseconds. Kept short because each refused case has to sit through it: no completion comes
// to end the card's wait early.
constexpr std::int32_t k_refused_wait = 300;

// The card asks the host for a copy; the host's framed receive (its listen
// thread) serves it when it is expected, and the card's framed receive runs its
// half and wakes the card's waiter.
struct card_request_run {
    // 57, the size of the package, when the copy was served, and 0 when it was refused.
    std::uint64_t host_result;
    memcpy_package host_package;
    bool card_woken;
};

// Joins both listeners before it returns, so the next request finds no receive of this one still
// pending on the link. The same wait bounds the two receives and the card's waiter; they overlap,
// so a refusal does not cost the sum of the three.
card_request_run card_asks(comm_pair& p, const memcpy_package& request, std::int32_t wait) {
    // The waiter has to exist before the request goes out: a wait for a head that was never
    // registered returns false, whatever became of the copy.
    EXPECT_TRUE(p.card->memcpy_async(&request.hd, MEMCPY_ASYNC_REGISTER, 0));
    auto host_listen = std::async(std::launch::async, [&p, wait] {
        void* out = nullptr;
        const std::uint64_t n = p.host->recv(&out, 1, wait);
        memcpy_package package{};
        // If the receive hands over no buffer, out is still null and the caller gets a zeroed
        // package. Otherwise the package is copied here, before the buffer goes back to the
        // transport.
        if (out) {
            std::memcpy(&package, out, sizeof(package));
        }
        p.host->free_buffer(out);
        return std::make_pair(n, package);
    });
    auto card_listen = std::async(std::launch::async, [&p, wait] {
        void* out = nullptr;
        const std::uint64_t n = p.card->recv(&out, 1, wait);
        p.card->free_buffer(out);
        return n;
    });
    EXPECT_EQ(p.card->send(&request, sizeof(request), SEND_MODE_FRAMED, k_timeout), 57u);
    const bool woken = p.card->memcpy_async(&request.hd, MEMCPY_ASYNC_WAIT, wait);
    card_listen.get();
    const auto host = host_listen.get();
    return card_request_run{host.first, host.second, woken};
}

// Takes the copy by value, so the caller keeps the PKG_TYPE_MEMCPY package it gave to expect_copy
// while the card sends the same fields under the request type.
memcpy_package as_request(memcpy_package copy) {
    copy.hd.type = tirm::pkg::PKG_TYPE_MEMCPY_REQUEST;
    return copy;
}

// The device number 4 has to agree between the pair, the attached card memory and the packages the
// tests build, since a request that names another device is refused. Both buffers hold 3 MiB,
// three times the pair's default dma_buf_size.
class copy_request_test : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pair.open()); }
    comm_pair pair{4};
    card_memory card{4, 3 << 20};
    std::vector<std::uint8_t> host = std::vector<std::uint8_t>(3 << 20);
};

TEST_F(copy_request_test, expected_copies_run_in_both_directions) {
    const auto data = random_block(host.size(), 9);
    std::copy(data.begin(), data.end(), card.bytes.begin());
    // Direction 0 moves data from card to host: src_phy is the card address and the host side is
    // given by host_ptr, so dst_phy stays 0.
    const auto to_host = make_copy(0, card.base, 0, host.data(), host.size(), 4, 21);
    ASSERT_TRUE(pair.host->expect_copy(to_host));
    const card_request_run run = card_asks(pair, as_request(to_host), k_timeout);
    EXPECT_EQ(run.host_result, 57u);
    // The card sent the request type, yet the host's receive reports the package as a plain copy,
    // with the sequence number kept.
    EXPECT_EQ(run.host_package.hd.type, tirm::pkg::PKG_TYPE_MEMCPY);
    EXPECT_EQ(unpacked(run.host_package.hd.seq_num), 21u);
    EXPECT_TRUE(run.card_woken);
    EXPECT_EQ(host, data);

    // The card may ask for part of the waiting copy, here host to card.
    std::fill(card.bytes.begin(), card.bytes.end(), 0);
    const auto to_card = make_copy(1, 0, card.base, host.data(), host.size(), 4, 22);
    ASSERT_TRUE(pair.host->expect_copy(to_card));
    // Host pointer and card address move by the same 100 bytes, so the part keeps the pairing of
    // the waiting copy. It covers bytes 100 to 5099 of the 3 MiB.
    auto part = to_card;
    part.host_ptr += 100;
    part.dst_phy += 100;
    part.size = 5000;
    EXPECT_TRUE(card_asks(pair, as_request(part), k_timeout).card_woken);
    EXPECT_TRUE(std::equal(data.begin() + 100, data.begin() + 5100, card.bytes.begin() + 100));
    // The card memory was cleared beforehand, so a zero just below the part shows that the copy
    // did not start too early.
    EXPECT_EQ(card.bytes[99], 0);
    // Serving a part does not use up the expectation: the first call still finds the copy to
    // remove, and the second finds nothing.
    EXPECT_TRUE(pair.host->forget_copy(to_card.hd));
    EXPECT_FALSE(pair.host->forget_copy(to_card.hd));
}

// One waiting copy of 4096 bytes stays recorded throughout, and each case bends a fresh request
// away from it in one respect.
TEST_F(copy_request_test, anything_but_an_expected_copy_is_refused) {
    const auto waiting = make_copy(0, card.base, 0, host.data(), 4096, 4, 31);
    ASSERT_TRUE(pair.host->expect_copy(waiting));
    struct refusal {
        const char* name;
        std::function<void(memcpy_package&)> change;
    };
    // The range cases miss by little: 4097 bytes end one past the waiting copy, host_ptr - 1
    // starts one before it, and src_phy + 8 ends eight bytes past its card range. That last range
    // still lies inside the attached 3 MiB, so the refusal has to come from the comparison with
    // the waiting copy and not from an unmapped address.
    const refusal cases[] = {
        {"unknown sequence number", [](memcpy_package& c) { c.hd.seq_num = 99; }},
        {"other stream", [](memcpy_package& c) { c.hd.stream = 9; }},
        {"other device", [](memcpy_package& c) { c.hd.device = 5; }},
        {"other direction",
         [](memcpy_package& c) {
             // With direction 1 the card address is read from dst_phy, so it is moved there too;
             // otherwise the request would also be wrong in its address.
             c.dir = 1;
             c.dst_phy = c.src_phy;
         }},
        {"past the host range", [](memcpy_package& c) { c.size = 4097; }},
        {"before the host range", [](memcpy_package& c) { c.host_ptr -= 1; }},
        {"outside the card range", [](memcpy_package& c) { c.src_phy += 8; }},
    };
    // The card memory holds zeros, so a copy to the host that ran after all would show up against
    // this pattern.
    std::fill(host.begin(), host.end(), 0xEE);
    for (const refusal& r : cases) {
        memcpy_package request = as_request(waiting);
        r.change(request);
        const card_request_run run = card_asks(pair, request, k_refused_wait);
        EXPECT_EQ(run.host_result, 0u) << r.name;
        EXPECT_FALSE(run.card_woken) << r.name;
    }
    EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

// The sizes are all different from the 57 bytes of a real request: 56 is one short, and 2000 is
// well beyond it.
TEST(copy_request, a_short_announcement_is_dropped_and_the_link_stays_in_step) {
    comm_pair pair(5);
    ASSERT_TRUE(pair.open());
    // Raw messages are needed here because the announced size is chosen by hand, apart from the
    // transport's own send.
    const raw_end card_end{0};
    for (std::uint32_t size : {1u, 3u, 56u, 2000u}) {
        auto host_listen = std::async(std::launch::async, [&pair] {
            void* out = nullptr;
            return pair.host->recv(&out, 1, 500);
        });
        std::vector<std::uint8_t> payload(size, 0x41);
        // The payload has exactly the announced length and follows on the same port. The host has
        // to take it off the link even though it drops the request, or the block sent after the
        // loop would not arrive whole.
        card_end.write(pair.given(1),
                       control_msg(TRANSFER_REQUEST, tirm::pkg::PKG_TYPE_MEMCPY_REQUEST, size));
        card_end.write(pair.given(1), payload.data(), payload.size());
        EXPECT_EQ(host_listen.get(), 0u) << size;
    }
    // The next framed block arrives whole.
    auto host_listen = std::async(std::launch::async, [&pair] {
        void* out = nullptr;
        const std::uint64_t n = pair.host->recv(&out, 1, k_timeout);
        pair.host->free_buffer(out);
        return n;
    });
    const auto block = random_block(100, 3);
    EXPECT_EQ(pair.card->send(block.data(), block.size(), SEND_MODE_FRAMED, k_timeout), 100u);
    EXPECT_EQ(host_listen.get(), 100u);
}

TEST(copy_request, user_data_instances_never_serve_copies) {
    comm_pair pair(6, true);
    ASSERT_TRUE(pair.open());
    card_memory card(6, 4096);
    std::vector<std::uint8_t> host(4096, 0xEE);
    const auto copy = make_copy(0, card.base, 0, host.data(), 4096, 6, 41);
    // The copy is recorded and the request matches it exactly, so on an ordinary pair it would be
    // served; only the user-data setting makes the difference.
    ASSERT_TRUE(pair.host->expect_copy(copy));
    const memcpy_package request = as_request(copy);
    // Worker data whose first word looks like a copy request travels as data.
    auto host_listen = std::async(std::launch::async, [&pair] {
        void* out = nullptr;
        const std::uint64_t n = pair.host->recv(&out, 1, k_timeout);
        memcpy_package package{};
        std::memcpy(&package, out, std::min<std::uint64_t>(n, sizeof(package)));
        pair.host->free_buffer(out);
        return std::make_pair(n, package);
    });
    EXPECT_EQ(pair.card->send(&request, sizeof(request), SEND_MODE_FRAMED, k_timeout), 57u);
    const auto received = host_listen.get();
    EXPECT_EQ(received.first, 57u);
    // The type arrives unchanged, whereas a served request is reported as PKG_TYPE_MEMCPY.
    EXPECT_EQ(received.second.hd.type, tirm::pkg::PKG_TYPE_MEMCPY_REQUEST);
    EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t b) { return b == 0xEE; }));

    // And a host block that starts with the copy word is data as well.
    auto card_listen = std::async(std::launch::async, [&pair] {
        void* out = nullptr;
        const std::uint64_t n = pair.card->recv(&out, 1, k_timeout);
        pair.card->free_buffer(out);
        return n;
    });
    EXPECT_EQ(pair.host->send(&copy, sizeof(copy), SEND_MODE_FRAMED, k_timeout), 57u);
    EXPECT_EQ(card_listen.get(), 57u);
}

TEST(memcpy_async, waiters_follow_register_wait_and_time_out) {
    pcie card;
    set_u32(card, k_dma_buf_size, 0x100000);
    // Handshake 0 lets the card open without a peer, as these tests only need its table of
    // waiters.
    ASSERT_TRUE(card.open(make_attr(0, k_card_target, next_port_base())));
    tirm::pkg::head hd{tirm::pkg::PKG_TYPE_MEMCPY_REQUEST, 5, 1, 2, 3, 0};
    EXPECT_FALSE(card.memcpy_async(&hd, MEMCPY_ASYNC_WAIT, 0));  // never registered
    EXPECT_FALSE(card.memcpy_async(nullptr, MEMCPY_ASYNC_REGISTER, 0));
    EXPECT_FALSE(card.memcpy_async(&hd, 2, 0));
    ASSERT_TRUE(card.memcpy_async(&hd, MEMCPY_ASYNC_REGISTER, 0));
    // Only type and command differ from hd. They are not part of what identifies a waiter, so both
    // heads lead to the same one.
    tirm::pkg::head same = hd;
    same.type = 0;
    same.command = 9;
    ASSERT_TRUE(card.memcpy_async(&same, MEMCPY_ASYNC_REGISTER, 0));  // the same waiter
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(card.memcpy_async(&hd, MEMCPY_ASYNC_WAIT, 100));
    // Shows that the wait really lasted; the 5 ms below the requested 100 allow for timer
    // rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_FALSE(card.memcpy_async(&same, MEMCPY_ASYNC_WAIT, 100));  // removed by the time-out
    // Neither a direction other than 0 or 1 nor a size of zero is accepted as an expected copy.
    EXPECT_FALSE(card.expect_copy(tirm::comm::test::make_copy(4, 1, 1, nullptr, 8, 1)));
    EXPECT_FALSE(card.expect_copy(tirm::comm::test::make_copy(1, 1, 1, nullptr, 0, 1)));
    card.close();
}

// No copy completes once the instance is closed: close ends every wait at once
// with false, also for a copy registered but not waited for yet, and a wait on
// a closed instance does not wait.
TEST(memcpy_async, close_wakes_every_waiter_at_once) {
    tirm::test::log_capture log;
    pcie card;
    set_u32(card, k_dma_buf_size, 0x100000);
    ASSERT_TRUE(card.open(make_attr(0, k_card_target, next_port_base())));
    const tirm::pkg::head waited[2] = {{tirm::pkg::PKG_TYPE_MEMCPY_REQUEST, 1, 1, 2, 3, 0},
                                       {tirm::pkg::PKG_TYPE_MEMCPY_REQUEST, 2, 1, 2, 3, 0}};
    const tirm::pkg::head registered{tirm::pkg::PKG_TYPE_MEMCPY_REQUEST, 3, 1, 2, 3, 0};
    for (const auto* hd : {&waited[0], &waited[1], &registered}) {
        ASSERT_TRUE(card.memcpy_async(hd, MEMCPY_ASYNC_REGISTER, 0));
    }
    std::vector<std::future<bool>> waits;
    for (const auto& hd : waited) {
        // hd is a reference to an element of waited, so the captured reference outlives the loop
        // step and stays valid until the test ends.
        waits.push_back(std::async(std::launch::async, [&card, &hd] {
            return card.memcpy_async(&hd, MEMCPY_ASYNC_WAIT, 10000);
        }));
    }
    // Both waits have begun (a wait that begins after the close ends at once too).
    ASSERT_TRUE(tirm::test::eventually([&] { return log.count("[1] memcpy_async pkg->hd") == 2; }));
    const auto start = std::chrono::steady_clock::now();
    card.close();
    for (auto& w : waits) {
        EXPECT_FALSE(w.get());
    }
    EXPECT_FALSE(card.memcpy_async(&registered, MEMCPY_ASYNC_WAIT, 10000));
    // Registering still succeeds after the close; it is the wait that then returns false without
    // delay.
    ASSERT_TRUE(card.memcpy_async(&registered, MEMCPY_ASYNC_REGISTER, 0));
    EXPECT_FALSE(card.memcpy_async(&registered, MEMCPY_ASYNC_WAIT, 10000));
    // Far below the waits' own time-outs, with a margin for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

}  // namespace
