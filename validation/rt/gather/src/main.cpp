// tirm_ut_rt_gather: the card-to-card bandwidth of an all-gather. For each
// transfer size every rank runs the engine's bandwidth test on its own card at
// the same moment; one table shows every rank's figures at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "bw_table.h"
#include "tirm/validation/multi_card.h"
#include "tirm_rt.h"
#include "tirm_rt/init_guard.hpp"

using tirm::init_guard;
using namespace tirm::validation;

namespace {

std::uint32_t g_test_mode = 32;

// What the workers of one size share.
struct bw_sched {
    start_signal start;
    rank_flags flags;
    // Refers to the run's own vector, which has one slot per rank before a worker starts. Each
    // worker writes only its own slot, so the figures need no lock.
    std::vector<bw_figures>& figures;
};

void run_bw_worker(bw_sched& sched, std::uint32_t rank, std::uint32_t mode, std::uint64_t size) {
    const std::uint32_t device = g_rank_devices[rank];
    init_guard<tirmrtContext> context = rank_context(device);
    if (context.get() == nullptr) {
        // Without a context the thread ends before the wait, and its flag marks the rank as
        // failed.
        sched.flags[rank] = false;
        return;
    }
    tirmrtEngineP2pBwResult record{};
    // The wait comes after the context and the record are ready, so that their set-up does not
    // delay this rank's test once the signal is given.
    sched.start.wait();
    const tirmrtStatus ret = tirmrtEngineP2pBwTest(&record, mode, size);
    if (ret != TIRM_SUCC) {
        std::cout << "[ERROR] thread: " << std::this_thread::get_id()
                  << " thread bw test size: " << size
                  << " failed: " << static_cast<std::int32_t>(ret) << "." << std::endl;
        // The rank's figures are left alone and so keep the zeros they were given at the start.
        sched.flags[rank] = false;
        return;
    }
    sched.flags[rank] = true;
    // The record has room for more figures than the table shows.
    const std::uint32_t kept = std::min<std::uint32_t>(record.count, k_bw_figures);
    for (std::uint32_t i = 0; i < kept; ++i) {
        // Takes over the bits of the result as a float, without a numeric conversion.
        std::memcpy(&sched.figures[rank][i], &record.results[i], sizeof(float));
    }
}

}  // namespace

class tirmrtDeviceTest : public ::testing::Test {};

TEST_F(tirmrtDeviceTest, Case01_TIRM_EngineAllGather) {
    const std::size_t ranks = g_rank_devices.size();
    std::vector<bw_size_run> runs;
    // All runs are set up before the first test, so the vector no longer grows when the workers
    // hold references into its elements.
    for (std::uint64_t size : bw_sizes(static_cast<std::uint32_t>(ranks))) {
        bw_size_run run;
        run.size = size;
        run.figures.assign(ranks, bw_figures{});
        runs.push_back(std::move(run));
    }
    for (bw_size_run& run : runs) {
        std::cout << "[INFO] testing size: " << run.size << std::endl;
        // Each size gets its own signal, flags and threads, so the sizes are tested one after
        // another and share nothing but the table.
        bw_sched sched{{}, rank_flags(ranks), run.figures};
        std::vector<std::thread> workers;
        for (std::uint32_t r = 0; r < ranks; ++r) {
            // std::thread copies its arguments, so the shared state needs std::ref. It outlives
            // the workers because they are joined within the same round.
            workers.emplace_back(run_bw_worker, std::ref(sched), r, g_test_mode, run.size);
        }
        // Has to come after the last worker is created and before the joins: joining first would
        // wait for threads that are themselves waiting for this signal.
        sched.start.release_after_pause();
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (std::size_t j = 0; j < ranks; ++j) {
            // The flags are read only after every worker has been joined, so no thread can still
            // be writing them.
            run.passed.push_back(sched.flags[j]);
        }
        for (bool one : run.passed) {
            EXPECT_TRUE(one);
            if (!one) {
                std::cout << "[ERROR] bw test failed." << std::endl;
                // One failed rank is enough for the message, so it appears once per size. The
                // remaining sizes are still tested and the table is still printed.
                break;
            }
        }
    }
    std::fputs(bw_table(runs, g_rank_devices).c_str(), stdout);
    std::cout << "[INFO] all bw test done." << std::endl;
}

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    multi_card_program program;
    program.declare = [](cmdline::parser& options, std::uint32_t cards) {
        // At least two ranks are asked for, since the table's rate counts the bytes from the other
        // ranks. The upper bound is the smaller of the card count and k_max_world_size.
        options.add<unsigned int>("count", 'c', "world size", false, 2,
                                  cmdline::range(2u, std::min(cards, k_max_world_size)));
        options.add<unsigned int>("mode", 'm', "test mode", false, 32, cmdline::range(1u, 63u));
    };
    program.configure = [](const cmdline::parser& options) {
        // The mode goes to the case through the global, while the world size is handed back as the
        // return value.
        g_test_mode = options.get<unsigned int>("mode");
        return options.get<unsigned int>("count");
    };
    return multi_card_main(argc, argv, program);
}
