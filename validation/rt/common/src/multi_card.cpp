// The start-up and the worker release of the multi-card validation programs.

#include "tirm/validation/multi_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "tirm_rt/init_guard.hpp"

namespace tirm::validation {

std::vector<std::uint32_t> g_rank_devices;

tirmrtP2PUnitDesc p2p_unit_of(const std::vector<std::uint32_t>& devices) {
    tirmrtP2PUnitDesc desc{};
    // Ten devices give a count of 8, which keeps the loop below within the first k_max_world_size
    // entries.
    desc.count = std::min(static_cast<std::uint32_t>(devices.size()), k_max_world_size);
    for (std::uint32_t i = 0; i < desc.count; ++i) {
        desc.devices[i] = devices[i];
        desc.cmm_sizes[i] = k_p2p_unit_bytes;
    }
    return desc;
}

init_guard<tirmrtContext> rank_context(std::uint32_t device) {
    return init_guard<tirmrtContext>(
        [device] {
            tirmrtContext ctx = nullptr;
            const tirmrtStatus ret = tirmrtCreateContext(&ctx, device);
            if (ret != TIRM_SUCC) {
                std::cout << "[ERROR] thread id: " << std::this_thread::get_id()
                          << " create device: " << device
                          << " context failed: " << static_cast<std::int32_t>(ret) << std::endl;
                // Spelled with its type so that both returns of the lambda deduce tirmrtContext;
                // the release function skips this null.
                return tirmrtContext{nullptr};
            }
            return ctx;
        },
        [](tirmrtContext& ctx) {
            if (ctx != nullptr) {
                tirmrtDestroyContext(ctx);
            }
        });
}

rank_flags::rank_flags(std::size_t ranks)
    : size_(ranks), flags_(std::make_unique<std::atomic<bool>[]>(ranks)) {
    for (std::size_t i = 0; i < size_; ++i) {
        // A worker therefore only has to clear its flag on failure, and one that reports nothing
        // counts as a success. With zero ranks, all() is true.
        flags_[i] = true;
    }
}

bool rank_flags::all() const {
    for (std::size_t i = 0; i < size_; ++i) {
        if (!flags_[i]) {
            return false;
        }
    }
    return true;
}

void start_signal::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate handles spurious wake-ups and lets a worker that arrives after the release
    // pass without sleeping. Nothing sets started_ back, so one signal serves one release.
    changed_.wait(guard, [this] { return started_; });
}

void start_signal::release_after_pause() {
    // The pause only makes a simultaneous start likelier; a slower worker still gets through by
    // the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        // Setting the flag under the lock keeps a worker from testing it, missing the notification
        // and then sleeping for good. The notification follows after the unlock, so woken workers
        // need not wait for this thread.
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
    }
    changed_.notify_all();
}

int multi_card_main(int argc, char* argv[], const multi_card_program& program) {
    // Declared before the P2P guard and so destroyed after it: on every return below, the unit
    // goes first and the runtime is finalised last.
    init_guard<bool> tirm_guard(
        [] {
            const tirmrtStatus ret = tirmInit("");
            if (ret != TIRM_SUCC) {
                std::printf("[ERROR] tirm init fail, ret = 0x%x\n", ret);
                return false;
            }
            return true;
        },
        [&program](bool& started) {
            // A start that failed leaves nothing to finalise.
            if (started) {
                tirmFinalize();
                if (program.announce_finalize) {
                    std::printf("[INFO] tirm finalize.\n");
                }
            }
        });
    EXPECT_TRUE(tirm_guard.get());
    if (!tirm_guard.get()) {
        return 1;
    }

    tirmrtDeviceList list{};
    const tirmrtStatus listed = tirmrtGetDeviceList(&list);
    if (listed != TIRM_SUCC || list.num == 0) {
        std::printf("[ERROR] no device is connected.\n");
        // Whatever a failed read left in the list is discarded, so the count prints as 0 and the
        // check below ends the program with 2.
        list.num = 0;
    }
    std::printf("[INFO] device num: %d.\n", static_cast<int>(list.num));
    if (list.num < 2) {
        std::printf("[ERROR] device num is less than 2.\n");
        return 2;
    }

    cmdline::parser options;
    program.declare(options, list.num);
    // Returning the status, rather than exiting inside the parser, lets the guard finalise the
    // runtime.
    if (const std::optional<int> status = options.parse_status(argc, argv)) {
        return *status;
    }
    const std::uint32_t world_size = program.configure(options);
    if (program.prepare && !program.prepare()) {
        return 1;
    }
    // The world size must not exceed list.num, since this copies that many entries without a
    // check. It has to come before the P2P guard, whose creation function reads g_rank_devices.
    g_rank_devices.assign(list.devices, list.devices + world_size);

    init_guard<tirmrtP2PUnit> p2p_guard(
        [] {
            const tirmrtP2PUnitDesc desc = p2p_unit_of(g_rank_devices);
            tirmrtP2PUnit unit = nullptr;
            const tirmrtStatus ret = tirmrtCreateP2PUnit(&desc, &unit);
            if (ret != TIRM_SUCC) {
                std::printf("[ERROR] tirm init p2p unit fail, ret = 0x%x\n", ret);
                return tirmrtP2PUnit{nullptr};
            }
            std::cout << "[INFO] p2p unit created." << std::endl;
            return unit;
        },
        [](tirmrtP2PUnit& unit) {
            if (unit != nullptr) {
                tirmrtDestoryP2PUnit(unit);
                std::printf("[INFO] p2p unit destroyed.\n");
            }
        });
    EXPECT_TRUE(p2p_guard.get());
    // The expectation above does not stop the function, so this return keeps the tests from
    // running without a unit.
    if (p2p_guard.get() == nullptr) {
        return 3;
    }

    const int result = RUN_ALL_TESTS();
    std::cout << (result == 0 ? "============= UT PASS ============="
                              : "============= UT FAIL =============")
              << std::endl;
    return result;
}

}  // namespace tirm::validation
