// The runtime's small waiting call against the bare-port round trip, its
// copies between host and card against memcpy, and how the rate of small calls
// grows with threads. Runs against one simulated card and prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "baselines.h"
#include "tirm_rt.h"

namespace {

using tirm::bench::k_copy_block;
using tirm::bench::k_small_message;

constexpr std::int32_t k_card = 1;
constexpr int k_max_threads = 8;

// Card memory for the whole run, allocated once the card is active.
void* g_small = nullptr;
void* g_block = nullptr;
// One context per benchmark thread, each with a default stream of its own.
std::vector<tirmrtContext> g_contexts;

void BM_memcpy(benchmark::State& state) {
    tirm::bench::memcpy_block(state);
}

void BM_roundtrip_bare_ports(benchmark::State& state) {
    tirm::bench::bare_port_round_trip(state, 1014, 1015);
}

void BM_memset_small(benchmark::State& state) {
    for (auto _ : state) {
        if (tirmrtMemset(g_small, 0x5A, k_small_message) != TIRM_SUCC) {
            state.SkipWithError("memset failed");
            break;
        }
    }
}

void copy(benchmark::State& state, tirmrtMemcpyKind kind) {
    std::vector<std::uint8_t> host(k_copy_block, 0x5A);
    const bool to_card = kind == TIRM_MEMCPY_HOST_TO_DEVICE;
    void* destination = to_card ? g_block : host.data();
    const void* source = to_card ? static_cast<const void*>(host.data()) : g_block;
    for (auto _ : state) {
        if (tirmrtMemcpy(destination, source, k_copy_block, kind) != TIRM_SUCC) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_copy_block));
}
void BM_copy_host_to_card(benchmark::State& state) {
    copy(state, TIRM_MEMCPY_HOST_TO_DEVICE);
}
void BM_copy_card_to_host(benchmark::State& state) {
    copy(state, TIRM_MEMCPY_DEVICE_TO_HOST);
}

// Every thread makes waiting 64-byte memsets in a context of its own, so each
// has its own stream (the context's default stream) and a call is counted only
// once the card has answered it. Queued calls would count what the host hands
// to the transport, not what the card has done.
void BM_small_calls(benchmark::State& state) {
    if (tirmrtSetCurrentContext(g_contexts[state.thread_index()]) != TIRM_SUCC) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        if (tirmrtMemset(g_small, 0x5A, k_small_message) != TIRM_SUCC) {
            state.SkipWithError("memset failed");
            break;
        }
    }
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_roundtrip_bare_ports)->UseRealTime();
BENCHMARK(BM_memset_small)->UseRealTime();
BENCHMARK(BM_memcpy)->UseRealTime();
BENCHMARK(BM_copy_host_to_card)->UseRealTime();
BENCHMARK(BM_copy_card_to_host)->UseRealTime();
BENCHMARK(BM_small_calls)->ThreadRange(1, k_max_threads)->UseRealTime();

// The card active on the main thread with the run's memory and contexts.
bool start_card() {
    if (tirmInit(nullptr) != TIRM_SUCC || tirmrtSetDevice(k_card) != TIRM_SUCC ||
        tirmrtMalloc(&g_small, k_small_message, 0) != TIRM_SUCC ||
        tirmrtMalloc(&g_block, k_copy_block, 0) != TIRM_SUCC) {
        return false;
    }
    tirmrtContext main_context = nullptr;
    if (tirmrtGetCurrentContext(&main_context) != TIRM_SUCC) {
        return false;
    }
    g_contexts.assign(k_max_threads, nullptr);
    for (tirmrtContext& context : g_contexts) {
        if (tirmrtCreateContext(&context, k_card) != TIRM_SUCC) {
            return false;
        }
    }
    return tirmrtSetCurrentContext(main_context) == TIRM_SUCC;
}

void stop_card() {
    for (tirmrtContext context : g_contexts) {
        tirmrtDestroyContext(context);
    }
    tirmrtFree(g_block);
    tirmrtFree(g_small);
    tirmrtResetDevice(k_card);
    tirmFinalize();
}

}  // namespace

int main(int argc, char** argv) {
    return tirm::bench::run_against_one_card(
        argc, argv, start_card, stop_card, [](tirm::bench::goals& goals) {
            tirm::bench::ratio_reporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            goals.at_most(
                "64-byte memset / bare-port round trip",
                reporter.ratio("BM_roundtrip_bare_ports/real_time", "BM_memset_small/real_time"),
                2.5);
            goals.at_least("copy host->card bandwidth / memcpy bandwidth",
                           reporter.ratio("BM_copy_host_to_card/real_time", "BM_memcpy/real_time"),
                           0.4);
            goals.at_least("copy card->host bandwidth / memcpy bandwidth",
                           reporter.ratio("BM_copy_card_to_host/real_time", "BM_memcpy/real_time"),
                           0.4);
            // With n threads the time per iteration is the real time over all threads'
            // calls, so one thread's time over n threads' time is the scaling factor.
            // The goal is for the most threads; fewer only show the trend.
            for (int threads = 2; threads <= k_max_threads; threads *= 2) {
                const std::string what =
                    "small calls, " + std::to_string(threads) + " threads / 1 thread";
                const double ratio =
                    reporter.ratio("BM_small_calls/real_time/threads:" + std::to_string(threads),
                                   "BM_small_calls/real_time/threads:1");
                if (threads == k_max_threads) {
                    goals.at_least(what, ratio, 4);
                } else {
                    std::printf("%s: %.3f\n", what.c_str(), ratio);
                }
            }
        });
}
