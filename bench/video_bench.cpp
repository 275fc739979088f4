// A 1 MiB bit stream sent to a decoder group, which carries it in the call's
// package, against a runtime copy of 1 MiB from host to card memory; and an
// encoded stream of about 1 MiB taken to the host (GetStream, the copy of its
// bytes from card memory, ReleaseStream) against a runtime copy of 1 MiB from
// card to host memory. Runs against one simulated card and prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "baselines.h"
#include "tirm_rt.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"
#include "video_channels.h"

namespace {

constexpr std::int32_t k_card = 1;
constexpr std::int32_t k_group = 0;
constexpr std::size_t k_stream = 1 << 20;
constexpr std::int32_t k_wait_ms = 1000;
constexpr std::int32_t k_channel = 0;

void* g_block = nullptr;
void* g_picture = nullptr;
TM_VIDEO_FRAME_INFO_T g_frame{};
TM_VENC_MOD_ATTR_T g_venc{};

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

void BM_copy_1MiB_card_to_host(benchmark::State& state) {
    std::vector<std::uint8_t> host(k_stream);
    for (auto _ : state) {
        if (tirmrtMemcpy(host.data(), g_block, k_stream, TIRM_MEMCPY_DEVICE_TO_HOST) != TIRM_SUCC) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_stream));
}

// Each stream is encoded from the picture outside the timing; what is timed is
// what a host program does to have it: take it, copy its bytes and give it back.
void BM_get_stream_1MiB(benchmark::State& state) {
    std::vector<std::uint8_t> host(k_stream);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool sent = TIRM_VENC_SendFrame(k_channel, &g_frame, k_wait_ms) == 0;
        state.ResumeTiming();
        TM_VENC_STREAM_T stream{};
        if (!sent || TIRM_VENC_GetStream(k_channel, &stream, k_wait_ms) != 0 ||
            stream.stPack.u32Len > host.size() ||
            tirmrtMemcpy(
                host.data(),
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(stream.stPack.u64PhyAddr)),
                stream.stPack.u32Len, TIRM_MEMCPY_DEVICE_TO_HOST) != TIRM_SUCC ||
            TIRM_VENC_ReleaseStream(k_channel, &stream) != 0) {
            state.SkipWithError("stream failed");
            break;
        }
        bytes += stream.stPack.u32Len;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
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
BENCHMARK(BM_copy_1MiB_card_to_host)
    ->UseRealTime()
    ->Repetitions(k_repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_get_stream_1MiB)
    ->UseRealTime()
    ->Repetitions(k_repetitions)
    ->ReportAggregatesOnly(true);

// The card active on the main thread with the copies' memory, a started
// decoder group of small pictures and a started encoder channel.
bool start_card() {
    return tirmInit(nullptr) == TIRM_SUCC && tirmrtSetDevice(k_card) == TIRM_SUCC &&
           tirmrtMalloc(&g_block, k_stream, 0) == TIRM_SUCC && TIRM_VENC_Init(&g_venc) == 0 &&
           tirm::bench::start_encoder(k_channel, 4 * k_stream, &g_picture, &g_frame) &&
           TIRM_VDEC_Init(nullptr) == 0 && tirm::bench::start_decoder(k_group, k_stream);
}

void stop_card() {
    TIRM_VDEC_StopRecvStream(k_group);
    TIRM_VDEC_DestroyGrp(k_group);
    TIRM_VDEC_Deinit();
    TIRM_VENC_StopRecvFrame(k_channel);
    TIRM_VENC_DestroyChn(k_channel);
    TIRM_VENC_Deinit();
    tirmrtFree(g_picture);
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
                          1.5);
            goals.at_most("1 MiB VENC GetStream, copy and release / 1 MiB card->host copy, medians",
                          reporter.ratio("BM_copy_1MiB_card_to_host/repeats:5/real_time_median",
                                         "BM_get_stream_1MiB/repeats:5/real_time_median"),
                          1.5);
        });
}
