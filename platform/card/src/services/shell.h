#pragma once

// The card's shell: a table of the command texts the host sends, each answered
// with text built from the card's state; two of them carry a number (a host
// process id, a CPU frequency). Nothing is ever run, and any other text gets
// the status a shell gives a command it cannot find.
//
// The shell keeps what the card's operating system would between commands:
// the CPU frequency, and a CPU load, NPU load and temperature that follow the
// card's work with some lag, as measured figures do.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tirm::sim::card_detail {

// The memory the NPU engine holds for one loaded model.
struct npu_block {
    std::uint64_t model = 0;
    std::uint32_t owner = 0;     // the host process that loaded it
    std::uint64_t cmm_size = 0;  // bytes of card memory
    std::uint64_t sys_size = 0;  // bytes of the card's system memory
};

// What the shell's answers report: a read-only picture of the card.
struct card_facts {
    std::uint32_t card = 0;
    std::uint64_t cmm_total = 0;  // bytes
    std::uint64_t cmm_used = 0;   // bytes the host allocated
    std::uint32_t allocations = 0;
    std::uint32_t streams = 0;
    std::uint32_t busy_streams = 0;  // the stream asking included
    std::uint32_t workers = 0;       // user workers running
    std::uint64_t answers = 0;       // answers sent since the card started
    std::uint64_t engine_runs = 0;   // model runs since the card started
    std::vector<npu_block> npu_blocks;
};

struct shell_result {
    std::int32_t status = 0;
    std::string output;
};

// The status of a command the card does not know, as a shell reports it.
inline constexpr std::int32_t k_unknown_command = 127;
// The status of a known command that fails.
inline constexpr std::int32_t k_command_failed = 1;

// The CPU frequencies the card runs at, in kHz; it starts at the highest.
inline constexpr std::uint32_t k_cpu_frequencies[] = {1200000, 1400000, 1700000};

class card_shell {
  public:
    using clock = std::chrono::steady_clock;

    explicit card_shell(clock::time_point start = clock::now());
    card_shell(const card_shell&) = delete;
    card_shell& operator=(const card_shell&) = delete;

    // Answers one command from the card's facts at `now`; the measured
    // figures move from where the previous command left them. Safe to call
    // from any thread.
    shell_result run(const std::string& command, const card_facts& facts,
                     clock::time_point now = clock::now());

  private:
    // Moves the measured figures towards what the facts make them at `now`.
    void advance(const card_facts& facts, clock::time_point now);

    std::mutex lock_;
    bool started_ = false;  // the first command only sets the starting point
    clock::time_point last_;
    std::uint64_t last_answers_ = 0;
    std::uint64_t last_runs_ = 0;
    double cpu_ = 0;           // percent
    double npu_ = 0;           // percent
    double load_[3] = {};      // 1, 5 and 15 minute load averages
    double millidegrees_ = 0;  // SoC temperature
    std::uint32_t cpu_khz_ = 0;
};

}  // namespace tirm::sim::card_detail
