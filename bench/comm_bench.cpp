// Transport bandwidth against memcpy, and the single-message round trip
// against the same round trip over the bare fabric ports. Prints both ratios.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "baselines.h"
#include "tirm/comm/icomm.h"

namespace {

using namespace tirm::comm;

using tirm::bench::k_copy_block;
using tirm::bench::k_small_message;
// Milliseconds a send or a receive in the timed loops may wait; the helper threads pass -1 instead
// and end only when their link closes.
constexpr std::int32_t k_wait = 5000;

// The buffer size is set before any open. At 0x400000 it is 4 MiB, so one 8 MiB block of the
// bandwidth runs is twice as large as the buffer size set here.
std::shared_ptr<icomm> make_instance() {
    std::shared_ptr<icomm> c = tirm_create_comm_instance(COMM_TYPE_PCIE);
    const attr_value size(std::uint32_t{0x400000});
    c->set_attr(k_dma_buf_size, &size);
    return c;
}

// A host instance and its card-role peer on their own four ports.
struct link {
    // Uses ports base to base + 3, so links need bases at least 4 apart: 1000, 1004 and 1008 here.
    explicit link(std::uint32_t base) : host(make_instance()), card(make_instance()) {
        open_attr host_attr, card_attr;
        host_attr.handshake = card_attr.handshake = 1;
        host_attr.target = 1;
        for (std::uint32_t i = 0; i < 4; ++i) {
            host_attr.ports[i] = card_attr.ports[i] = base + i;
        }
        // Both ends ask for a handshake, so the card opens on its own thread while the host opens
        // on this one.
        auto card_open = std::async(std::launch::async, [&] { return card->open(card_attr); });
        // If the host's open fails, get() is skipped, but the future's destructor still waits for
        // the card's open. The attributes that the task holds by reference therefore outlive it.
        ok = host->open(host_attr) && card_open.get();
    }
    // Also runs after a failed open, and after a benchmark that has already closed one or both
    // ends itself.
    ~link() {
        host->close();
        card->close();
    }
    std::shared_ptr<icomm> host;
    std::shared_ptr<icomm> card;
    bool ok = false;
};

// Receives and drops framed blocks until stopped by a closed link.
void drain(icomm& receiver, std::int64_t mode) {
    void* out = nullptr;
    // A timeout of -1 leaves the receive waiting until a block comes or the link closes; a result
    // of 0 ends the loop. Each received buffer is given back before the next receive.
    while (receiver.recv(&out, mode, -1) > 0) {
        receiver.free_buffer(out);
    }
}

void framed(benchmark::State& state, bool to_card) {
    link l(1000 + (to_card ? 0 : 4));
    if (!l.ok) {
        state.SkipWithError("open failed");
        return;
    }
    icomm& sender = to_card ? *l.host : *l.card;
    icomm& receiver = to_card ? *l.card : *l.host;
    std::vector<std::uint8_t> block(k_copy_block, 0x5A);
    // The receiver drains on its own thread while this one sends, so the timed loop covers the
    // sends only, not the release of the last block.
    std::thread sink([&] { drain(receiver, 1); });
    for (auto _ : state) {
        if (sender.send(block.data(), block.size(), 1, k_wait) != block.size()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    // Reached after a failed send too. The sink may be waiting without a timeout, so the close has
    // to come before the join, and the join before the link goes out of scope.
    l.host->close();
    l.card->close();
    sink.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_copy_block));
}

void BM_memcpy(benchmark::State& state) {
    tirm::bench::memcpy_block(state);
}
void BM_framed_host_to_card(benchmark::State& state) {
    framed(state, true);
}
void BM_framed_card_to_host(benchmark::State& state) {
    framed(state, false);
}

void BM_roundtrip_transport(benchmark::State& state) {
    link l(1008);
    if (!l.ok) {
        state.SkipWithError("open failed");
        return;
    }
    // Plays the card: every message goes back with the length it came with, in mode 0, and its
    // buffer is freed only after the send has used it.
    std::thread echo([&] {
        void* out = nullptr;
        std::uint64_t n = 0;
        while ((n = l.card->recv(&out, 0, -1)) > 0) {
            l.card->send(out, n, 0, k_wait);
            l.card->free_buffer(out);
        }
    });
    std::uint8_t message[k_small_message] = {1};
    for (auto _ : state) {
        void* out = nullptr;
        l.host->send(message, sizeof(message), 0, k_wait);
        // The result of the send above is not looked at; a lost message shows here, as a receive
        // that does not return 64 bytes within the wait.
        if (l.host->recv(&out, 0, k_wait) != sizeof(message)) {
            state.SkipWithError("no echo");
            break;
        }
        l.host->free_buffer(out);
    }
    // Closing the card's end is enough to release the echo thread; the host's end is closed by the
    // link's destructor.
    l.card->close();
    echo.join();
}

void BM_roundtrip_bare_ports(benchmark::State& state) {
    // Ports 1014 and 1015 lie outside the ranges of the links above, which end at 1011.
    tirm::bench::bare_port_round_trip(state, 1014, 1015);
}

// Wall-clock time is used because part of the work runs in other threads. UseRealTime also adds
// "/real_time" to the run's name, which main needs for its lookups.
BENCHMARK(BM_memcpy)->UseRealTime();
BENCHMARK(BM_framed_host_to_card)->UseRealTime();
BENCHMARK(BM_framed_card_to_host)->UseRealTime();
BENCHMARK(BM_roundtrip_transport)->UseRealTime();
BENCHMARK(BM_roundtrip_bare_ports)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tirm::bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Bandwidth ratio = memcpy time / transfer time; latency ratio = transport / bare.
    tirm::bench::goals goals;
    // ratio(a, b) is the time of b over that of a. Both move 8 MiB per iteration, so times give
    // bandwidth directly: memcpy at 1 ms and a transfer at 2 ms make 0.5, above the goal of 0.45.
    goals.at_least("framed host->card bandwidth / memcpy bandwidth",
                   reporter.ratio("BM_framed_host_to_card/real_time", "BM_memcpy/real_time"), 0.45);
    goals.at_least("framed card->host bandwidth / memcpy bandwidth",
                   reporter.ratio("BM_framed_card_to_host/real_time", "BM_memcpy/real_time"), 0.45);
    // The bare ports come first here, so the ratio is transport over bare: 14 us against 10 us
    // gives 1.4, within the limit of 1.5.
    goals.at_most(
        "64-byte round trip transport / bare ports",
        reporter.ratio("BM_roundtrip_bare_ports/real_time", "BM_roundtrip_transport/real_time"),
        1.5);
    goals.print_summary();
    benchmark::Shutdown();
    return 0;
}
