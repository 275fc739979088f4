// A 1 MiB bit stream sent to a decoder group, which carries it in the call's
// package, against a runtime copy of 1 MiB from host to card memory. Runs
// against one simulated card and prints the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "baselines.h"
#include "tirm_rt.h"
#include "tirm_vdec.h"

namespace {

constexpr std::int32_t k_card = 1;
constexpr std::int32_t k_group = 0;
constexpr std::size_t k_stream = 1 << 20;
constexpr std::int32_t k_wait_ms = 1000;

void* g_block = nullptr;

void BM_copy_1MiB_host_to_card(benchmark::State& state) {
    const std::vector<std::uint8_t> host(k_stream, 0x5A);
    for (auto _ : state) {
        if (tirmrtMemcpy(g_block, host.data(), k_stream, TIRM_MEMCPY_HOST_TO_DEVICE) != TIRM_SUCC) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_stream));
}

// The group previews: each stream becomes a small picture that replaces the
// one before, so the card's queue never fills.
void BM_send_stream_1MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> stream(k_stream, 0x3C);
    TM_VDEC_STREAM_T s{};
    s.pu8Addr = stream.data();
    s.u32StreamPackLen = static_cast<std::uint32_t>(k_stream);
    s.bEndOfFrame = 1;
    for (auto _ : state) {
        if (TIRM_VDEC_SendStream(k_group, &s, k_wait_ms) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        ++s.u64PTS;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_stream));
}

// Other work on the machine moves single runs a lot: the medians of several
// runs, each taken in turn, are compared.
constexpr int k_repetitions = 5;
BENCHMARK(BM_copy_1MiB_host_to_card)
    ->UseRealTime()
    ->Repetitions(k_repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_send_stream_1MiB)
    ->UseRealTime()
    ->Repetitions(k_repetitions)
    ->ReportAggregatesOnly(true);

// The card active on the main thread with the copy's memory and a started
// decoder group of small pictures.
bool start_card() {
    if (tirmInit(nullptr) != TIRM_SUCC || tirmrtSetDevice(k_card) != TIRM_SUCC ||
        tirmrtMalloc(&g_block, k_stream, 0) != TIRM_SUCC || TIRM_VDEC_Init(nullptr) != 0) {
        return false;
    }
    TM_VDEC_GRP_ATTR_T attr{};
    attr.enCodecType = TM_PT_H264;
    attr.u32MaxPicWidth = 64;
    attr.u32MaxPicHeight = 48;
    attr.u32StreamBufSize = k_stream;
    const TM_VDEC_RECV_PIC_PARAM_T recv{-1};
    return TIRM_VDEC_CreateGrp(k_group, &attr) == 0 &&
           TIRM_VDEC_SetDisplayMode(k_group, TM_VDEC_DISPLAY_MODE_PREVIEW) == 0 &&
           TIRM_VDEC_StartRecvStream(k_group, &recv) == 0;
}

void stop_card() {
    TIRM_VDEC_StopRecvStream(k_group);
    TIRM_VDEC_DestroyGrp(k_group);
    TIRM_VDEC_Deinit();
    tirmrtFree(g_block);
    tirmrtResetDevice(k_card);
    tirmFinalize();
}

}  // namespace

int main(int argc, char** argv) {
    return tirm::bench::run_against_one_card(
        argc, argv, start_card, stop_card, [](tirm::bench::goals& goals) {
            tirm::bench::ratio_reporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            goals.at_most("1 MiB VDEC SendStream / 1 MiB host->card copy, medians",
                          reporter.ratio("BM_copy_1MiB_host_to_card/repeats:5/real_time_median",
                                         "BM_send_stream_1MiB/repeats:5/real_time_median"),
                          2);
        });
}
