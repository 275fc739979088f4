#pragma once

// Test control of the simulated cards. A card runs while the driver stand-in
// lists it (this library hands the driver its launcher when it is loaded);
// these calls reach a running card by its id.
//
// Faults: a card can be told to misbehave for its next answers. Only packages
// that the card answers count; a fault set again replaces the one before.
// TIRM_SIM_FAULT arms a fault, hitting without end, in every card as it
// starts, for whole program runs; it names the kind: "compare_equal".

#include <cstdint>

#include "tirm/export.h"

namespace tirm::sim::card {

enum class fault_kind : std::uint8_t {
    drop,         // the answer is not sent
    delay,        // the answer is sent delay_ms late (later work of its stream waits too)
    truncate,     // only the first `length` bytes of the answer are sent
    corrupt_api,  // the answer names another API of its module
    corrupt_cmd,  // a control answer names another command
    corrupt_seq,  // the answer's header carries another sequence number
    lose_link,    // instead of the answer, the card's link goes down
    // Memory comparisons find the two ranges equal whatever they hold; it hits
    // comparisons (queued ones too), not answers.
    compare_equal,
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

struct state {
    bool connected = false;      // a host has shaken hands and not gone yet
    bool waiting = false;        // the card waits for a host's handshake
    std::uint32_t sessions = 0;  // handshakes answered since the card started
    std::uint64_t answers = 0;   // answers sent (faults included)
    std::uint64_t memory_size = 0;
    std::uint64_t memory_in_use = 0;
    std::uint32_t allocations = 0;
    std::uint32_t contexts = 0;
    std::uint32_t streams = 0;  // card streams with a worker
    std::uint32_t events = 0;
};

TIRM_EXPORT bool get_state(std::uint32_t card, state* out);

}  // namespace tirm::sim::card
