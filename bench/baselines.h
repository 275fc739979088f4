#pragma once

// The plain baselines the benchmarks compare against (memcpy of a block, the
// round trip of one small message over the bare fabric ports) and the reporter
// that keeps every run's time for the ratios printed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "tirm/pcie/msg.h"

namespace tirm::bench {

constexpr std::size_t k_copy_block = 8 << 20;
constexpr std::size_t k_small_message = 64;

inline void memcpy_block(benchmark::State& state) {
    std::vector<std::uint8_t> from(k_copy_block, 0x5A), to(k_copy_block);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), k_copy_block);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_copy_block));
}

// A small message to the card's end of to_card, echoed back by a card-side
// thread over to_host; the ports must be free for the run.
inline void bare_port_round_trip(benchmark::State& state, std::uint32_t to_card,
                                 std::uint32_t to_host) {
    constexpr std::int32_t k_wait_ms = 5000;
    for (std::uint32_t port : {to_card, to_host}) {
        TM_PCIe_OpenMsgPort(0, port);
        TM_PCIe_OpenMsgPort(1, port);
    }
    std::thread echo([&] {
        std::uint8_t buffer[1024];
        std::int64_t n = 0;
        while ((n = TM_PCIe_ReadMsg(0, to_card, buffer, sizeof(buffer), -1)) > 0) {
            TM_PCIe_WriteMsg(0, to_host, buffer, static_cast<std::uint64_t>(n));
        }
    });
    std::uint8_t message[k_small_message] = {1};
    std::uint8_t buffer[1024];
    for (auto _ : state) {
        TM_PCIe_WriteMsg(1, to_card, message, sizeof(message));
        if (TM_PCIe_ReadMsg(1, to_host, buffer, sizeof(buffer), k_wait_ms) != k_small_message) {
            state.SkipWithError("no echo");
            break;
        }
    }
    TM_PCIe_CloseMsgPort(0, to_card);
    echo.join();
    for (std::uint32_t port : {to_card, to_host}) {
        TM_PCIe_CloseMsgPort(0, port);
        TM_PCIe_CloseMsgPort(1, port);
    }
}

// Keeps the real time per iteration of every run that succeeded.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : ConsoleReporter(console_options()) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Time of run b over time of run a; 0 when either is missing.
    double ratio(const std::string& a, const std::string& b) const {
        auto x = seconds_.find(a), y = seconds_.find(b);
        return x == seconds_.end() || y == seconds_.end() || x->second == 0 ? 0
                                                                            : y->second / x->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

// The main of a benchmark program against one simulated card: `start` brings
// the card up (`stop` undoes it, after a failed start too), `run` runs the
// benchmarks and sets the goals they are judged by. The program's exit status.
template <typename Run>
int run_against_one_card(int argc, char** argv, bool (*start)(), void (*stop)(), Run run) {
    benchmark::Initialize(&argc, argv);
    setenv("TIRM_SIM_CARDS", "1", 1);
    if (!start()) {
        std::fprintf(stderr, "the simulated card could not be started\n");
        stop();
        return 1;
    }
    goals judged;
    run(judged);
    judged.print_summary();
    stop();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tirm::bench
