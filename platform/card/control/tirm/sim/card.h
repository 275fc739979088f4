#pragma once

// The simulated cards: how the driver stand-in starts one, and the test
// control calls that reach a running card by its id. The card knows nothing of
// the driver: what it needs from it comes with the wiring at its start.
//
// Faults: a card can be told to misbehave for the next calls the host waits
// for: each package that the card answers, and each raw copy (the synchronous
// copies between host and card memory, which the host waits for through their
// DMA exchange). Each of them uses up one of the fault's answers, whether or
// not the kind changes it. Queued work (queued memory work, event records and
// waits, and the data copies that the card itself asks the host for) has no
// answer and takes none. A fault set again replaces the one before.
//
// What each kind acts on (a raw copy is carried out unchanged under every kind):
//   drop, delay, hold, truncate, corrupt_seq, lose_link: every answer (memory,
//     system control, latency, log and alive, engine, P2P, user-worker and
//     native module packages).
//   corrupt_api: the answers of the runtime modules (memory, system, engine,
//     P2P, user worker); native module answers are sent unchanged.
//   corrupt_cmd: system control answers; every other answer is sent unchanged.
//   compare_equal: memory comparisons (queued ones too), not answers.
//   flip_output: runs of the runtime's engine requests, not answers.
//   short_echo: latency echoes, not answers.
// TIRM_SIM_FAULT arms a fault, hitting without end, in every card as it
// starts, for whole program runs; it names the kind: "compare_equal",
// "flip_output" or "short_echo".

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tirm/export.h"

namespace tirm::sim::card {

// What the driver hands a card it starts.
struct wiring {
    std::uint32_t id = 0;
    // Its four message ports, in the order the driver grants them to a host.
    std::array<std::uint32_t, 4> ports{};
    // Marks the card's link dead, as a lost link would; false when the driver
    // no longer lists the card.
    std::function<bool()> lose_link;
};

// A running card; destroying it stops the card.
class TIRM_EXPORT running_card {
  public:
    virtual ~running_card();
    // A card waits for a host's handshake on its ports from its start, on a
    // thread of its own. stop_listening ends a host's session, if there is
    // one, and that thread: the card keeps its memory and its modules' state,
    // but runs no thread and no host reaches it until listen lets it wait for
    // one again. Each does nothing when the card already does as it asks.
    virtual void stop_listening();
    virtual void listen();
};

// Starts the card described by the wiring: its memory, its link thread, and
// its entry for the calls below. Null, with the reason in *why, when it cannot.
TIRM_EXPORT std::unique_ptr<running_card> start(const wiring& w, std::string* why);

enum class fault_kind : std::uint8_t {
    drop,         // the answer is not sent
    delay,        // the answer is sent delay_ms late (later work of its stream waits too)
    hold,         // the answer is kept back until released (later work of its stream waits too)
    truncate,     // only the first `length` bytes of the answer are sent
    corrupt_api,  // the answer names another API of its module
    corrupt_cmd,  // a control answer names another command
    corrupt_seq,  // the answer's header carries another sequence number
    lose_link,    // instead of the answer, the card's link goes down
    // Memory comparisons find the two ranges equal whatever they hold; it hits
    // comparisons (queued ones too), not answers.
    compare_equal,
    // A model run that succeeds has the first byte of its first output
    // inverted; it hits runs of engine requests, not answers.
    flip_output,
    // A latency echo carries one byte fewer than it was sent (none of an
    // empty payload); it hits latency requests, not their answers.
    short_echo,
};

struct fault {
    fault_kind kind = fault_kind::drop;
    std::uint32_t answers = 1;  // how many answers it hits; 0: every answer until cleared
    std::uint32_t delay_ms = 0;
    std::uint32_t length = 0;
};

// False when no card of that id runs.
TIRM_EXPORT bool set_fault(std::uint32_t card, const fault& f);
TIRM_EXPORT bool clear_fault(std::uint32_t card);
// Sends every answer that a hold keeps back, and the work queued behind each
// goes on (answers of different streams go in no set order). The fault goes on
// holding the answers it hits next until its count is spent. clear_fault sends
// what is held too (setting another fault does not). Answers held when their
// host's session ends, or when the card stops, are dropped. False when no card
// of that id runs.
TIRM_EXPORT bool release_held(std::uint32_t card);

struct state {
    bool connected = false;      // a host has shaken hands and not gone yet
    bool waiting = false;        // the card waits for a host's handshake
    std::uint32_t sessions = 0;  // handshakes answered since the card started
    std::uint64_t answers = 0;   // answers sent (faults included)
    // Answers that a hold keeps back now: a test waits for this count to know
    // that the card holds the answer it means, then releases it.
    std::uint32_t held = 0;
    // Raw copies from the host that the card has taken (faults included). The
    // card takes a copy once its data has moved, a moment after the host's copy
    // has returned: a test waits for this count before its next call when a
    // fault is meant for the copy.
    std::uint64_t copies = 0;
    std::uint64_t memory_size = 0;
    std::uint64_t memory_in_use = 0;
    std::uint32_t allocations = 0;
    std::uint32_t contexts = 0;
    std::uint32_t streams = 0;  // card streams with a worker
    std::uint32_t events = 0;
};

TIRM_EXPORT bool get_state(std::uint32_t card, state* out);

// The commands that the card's native module of that id has a handler for, in
// ascending order; the card answers every other command of the module
// k_card_not_supported (tirm/sim/codes.h). False when no card of that id runs
// or no native module has that id.
TIRM_EXPORT bool get_served_commands(std::uint32_t card, std::uint32_t module,
                                     std::vector<std::int32_t>* commands);

}  // namespace tirm::sim::card
