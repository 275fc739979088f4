// The latency loopback's round trip for 64 B, 4 KiB, 1 MiB and 8 MiB in each
// send mode, against the round trip of a small message over the bare fabric
// ports and against memcpy of the bytes that travel (there and back). Runs
// against one simulated card and prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "baselines.h"
#include "tirm_rt.h"

namespace {

using tirm::bench::k_copy_block;

constexpr std::int32_t k_card = 1;

struct mode {
    std::int32_t value;
    const char* name;
    std::uint32_t largest;  // the largest payload the mode carries
};
// One message holds a package of at most 1024 bytes.
const mode k_modes[] = {{0, "message", 512}, {1, "framed", 8 << 20}, {-1, "auto", 8 << 20}};
const std::uint32_t k_sizes[] = {64, 4 << 10, 1 << 20, 8 << 20};

void BM_memcpy(benchmark::State& state) {
    tirm::bench::memcpy_block(state);
}

void BM_roundtrip_bare_ports(benchmark::State& state) {
    tirm::bench::bare_port_round_trip(state, 1016, 1017);
}

void BM_loopback(benchmark::State& state, std::int32_t send_mode, std::uint32_t size) {
    std::vector<std::uint8_t> data(size, 0x5A);
    for (auto _ : state) {
        if (tirmrtLatencyLoopback(data.data(), size, false, send_mode) != TIRM_SUCC) {
            state.SkipWithError("loopback failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

std::string run_name(const mode& m, std::uint32_t size) {
    return "BM_loopback/" + std::string(m.name) + "/" + std::to_string(size) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setenv("TIRM_SIM_CARDS", "1", 1);
    if (tirmInit(nullptr) != TIRM_SUCC || tirmrtSetDevice(k_card) != TIRM_SUCC) {
        std::fprintf(stderr, "the simulated card could not be started\n");
        tirmFinalize();
        return 1;
    }
    benchmark::RegisterBenchmark("BM_roundtrip_bare_ports", BM_roundtrip_bare_ports)->UseRealTime();
    benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->UseRealTime();
    for (const mode& m : k_modes) {
        for (std::uint32_t size : k_sizes) {
            if (size <= m.largest) {
                const std::string name =
                    "BM_loopback/" + std::string(m.name) + "/" + std::to_string(size);
                benchmark::RegisterBenchmark(name.c_str(), BM_loopback, m.value, size)
                    ->UseRealTime();
            }
        }
    }
    tirm::bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string bare = "BM_roundtrip_bare_ports/real_time";
    const std::string copy = "BM_memcpy/real_time";
    for (const mode& m : k_modes) {
        for (std::uint32_t size : k_sizes) {
            if (size > m.largest) {
                std::printf("%-8s %8u B: does not fit one message\n", m.name, size);
                continue;
            }
            // memcpy of the bytes there and back, scaled from the measured block.
            const double copies = 2.0 * size / static_cast<double>(k_copy_block);
            std::printf(
                "%-8s %8u B: loopback / bare-port round trip %9.2f, "
                "loopback / memcpy of both ways %9.2f\n",
                m.name, size, reporter.ratio(bare, run_name(m, size)),
                reporter.ratio(copy, run_name(m, size)) / copies);
        }
    }
    tirm::bench::goals().print_summary();
    tirmrtResetDevice(k_card);
    tirmFinalize();
    benchmark::Shutdown();
    return 0;
}
