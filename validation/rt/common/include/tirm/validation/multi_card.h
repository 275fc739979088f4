#pragma once

// The start-up and the worker release of the validation programs that run one
// worker per card (rank) over a P2P unit of those cards.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cmdline.h"
#include "tirm_rt.h"
#include "tirm_rt/init_guard.hpp"

namespace tirm::validation {

// The cards of the ranks: rank r runs on entry r, the first world-size ids of
// the device list in list order. Written by multi_card_main before the tests
// run, read-only afterwards.
extern std::vector<std::uint32_t> g_rank_devices;

// A P2P unit holds at most this many cards, so no world size goes beyond it.
inline constexpr std::uint32_t k_max_world_size = 8;
// The card memory every card gives to the P2P unit.
inline constexpr std::uint32_t k_p2p_unit_bytes = 0x800000;

// The description of a P2P unit over the cards `devices` (the first
// k_max_world_size of them) that each give k_p2p_unit_bytes.
tirmrtP2PUnitDesc p2p_unit_of(const std::vector<std::uint32_t>& devices);

// A new context on `device` for the calling worker, made current for it and
// destroyed when the guard ends; null (after an "[ERROR] thread id: ..."
// line with the status) when it cannot be made.
init_guard<tirmrtContext> rank_context(std::uint32_t device);

// One success flag per rank, each written by its own worker while the others
// write theirs, read by the test body after joining every worker.
class rank_flags {
  public:
    // Every flag starts set.
    explicit rank_flags(std::size_t ranks);
    std::atomic<bool>& operator[](std::size_t rank) { return flags_[rank]; }
    const std::atomic<bool>& operator[](std::size_t rank) const { return flags_[rank]; }
    std::size_t size() const { return size_; }
    // Whether every flag is set.
    bool all() const;

  private:
    std::size_t size_;
    std::unique_ptr<std::atomic<bool>[]> flags_;
};

// The common start of the workers: they wait until the test body releases
// them all. A worker that comes to the wait after the release runs at once.
class start_signal {
  public:
    void wait();
    // Sleeps 100 ms, so that the workers can make ready, then releases them.
    void release_after_pause();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
};

// A program's part of the start-up.
struct multi_card_program {
    // Prints "[INFO] tirm finalize." after the runtime is finalised.
    bool announce_finalize = false;
    // Declares the options; `cards` is the number of cards listed.
    std::function<void(cmdline::parser&, std::uint32_t cards)> declare;
    // Reads the parsed options (stores the program's settings) and gives the
    // world size.
    std::function<std::uint32_t(const cmdline::parser&)> configure;
    // Optional: prepares the run after the options are read; false (having
    // said why) ends the program with 1.
    std::function<bool()> prepare;
};

// The `main` of these programs after googletest took its flags: starts the
// runtime, lists the cards (ending with 2 when there are fewer than two),
// parses the command line (the kit's usage and statuses, with the runtime
// finalised first), prepares, creates a P2P unit over the ranks' cards (3 when it cannot
// be made), runs every test and prints the result banner. The unit is
// destroyed and the runtime finalised before it returns. 1 when the runtime
// does not start, else the tests' result.
int multi_card_main(int argc, char* argv[], const multi_card_program& program);

}  // namespace tirm::validation
