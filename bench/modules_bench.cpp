// One module call of each of the system, DMA and DSP libraries against the
// runtime's 64-byte memset, made beside it in the same run: a module call adds
// its packing and one parameter list to the same road, so each should cost at
// most 1.2 times the memset. Runs against one simulated card and prints the
// ratios with their verdicts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "baselines.h"
#include "report.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_rt.h"
#include "tirm_sys.h"

namespace {

using tirm::bench::k_small_message;

constexpr std::int32_t k_card = 1;
constexpr double k_goal = 1.2;

// Card memory for the whole run, allocated once the card is active.
void* g_small = nullptr;

bool memset_small() {
    return tirmrtMemset(g_small, 0x5A, k_small_message) == TIRM_SUCC;
}

// The time of the module calls and of the memsets made beside them.
struct pair_time {
    double call = 0;
    double memset = 0;
};
std::map<std::string, pair_time> g_times;

// Each iteration makes one module call and one memset, in turns first, and
// times both: the load of the machine changes alike for the two, so their
// ratio holds where runs one after the other would drift apart. The
// iteration's time is the module call's.
template <typename Call>
void beside_memset(benchmark::State& state, const char* name, Call call) {
    using clock = std::chrono::steady_clock;
    pair_time total;
    bool call_first = true;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const bool first = call_first ? call() : memset_small();
        const auto t1 = clock::now();
        const bool second = call_first ? memset_small() : call();
        const auto t2 = clock::now();
        if (!first || !second) {
            state.SkipWithError("a call failed");
            break;
        }
        const std::chrono::duration<double> a = t1 - t0;
        const std::chrono::duration<double> b = t2 - t1;
        const double call_time = call_first ? a.count() : b.count();
        total.call += call_time;
        total.memset += call_first ? b.count() : a.count();
        state.SetIterationTime(call_time);
        call_first = !call_first;
    }
    g_times[name] = total;
}

void BM_sys_get_cur_pts(benchmark::State& state) {
    std::uint64_t pts = 0;
    beside_memset(state, "TIRM_SYS_GetCurPTS", [&pts] { return TIRM_SYS_GetCurPTS(&pts) == 0; });
}

void BM_dma_check_sum(benchmark::State& state) {
    const auto phy = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(g_small));
    std::uint32_t sum = 0;
    beside_memset(state, "TIRM_DMA_CheckSum of 64 bytes",
                  [phy, &sum] { return TIRM_DMA_CheckSum(&sum, phy, k_small_message) == 0; });
}

void BM_dsp_query(benchmark::State& state) {
    TM_DSP_QUERY_RESULT_T result{};
    beside_memset(state, "TIRM_DSP_Query",
                  [&result] { return TIRM_DSP_Query(0, 0, &result, 0) == 0; });
}

BENCHMARK(BM_sys_get_cur_pts)->UseManualTime();
BENCHMARK(BM_dma_check_sum)->UseManualTime();
BENCHMARK(BM_dsp_query)->UseManualTime();

bool start_card() {
    return tirmInit(nullptr) == TIRM_SUCC && tirmrtSetDevice(k_card) == TIRM_SUCC &&
           tirmrtMalloc(&g_small, k_small_message, 0) == TIRM_SUCC;
}

void stop_card() {
    tirmrtFree(g_small);
    tirmrtResetDevice(k_card);
    tirmFinalize();
}

}  // namespace

int main(int argc, char** argv) {
    return tirm::bench::run_against_one_card(
        argc, argv, start_card, stop_card, [](tirm::bench::goals& goals) {
            benchmark::ConsoleReporter reporter(tirm::bench::console_options());
            benchmark::RunSpecifiedBenchmarks(&reporter);
            for (const auto& [call, time] : g_times) {
                goals.at_most(call + " / 64-byte memset beside it",
                              time.memset == 0 ? 0 : time.call / time.memset, k_goal);
            }
        });
}
