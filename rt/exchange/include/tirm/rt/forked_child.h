#pragma once

// A child of a fork made while the runtime was started (by tirmInit, not yet
// balanced by the last tirmFinalize) inherits the runtime's objects, but none
// of the threads that serve them, and the cards, channels and ports it names
// are its parent's: a call there would wait for ever on threads that do not
// exist, or answer 0 for work that does not happen. Every call of the SDK that
// reaches the runtime's state or a card refuses in such a child, at once and
// before it looks at its arguments, with one status and one line that names
// the call and the cause. A child of a process whose runtime was not started
// at the fork (never, or finalized) starts a runtime of its own on cards it
// opens itself.

#include <cstdint>

#include "tirm/export.h"
#include "tirm/status.h"

namespace tirm::rt {

// 0x80300189.
inline constexpr std::uint32_t k_status_forked_child =
    rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 9);

// 0 in any process but a child of a fork (of any depth) of a process whose
// runtime was started at the fork; there, writes the refusal's line
// "[tag][function][source_line]: a forked child cannot use the runtime its
// parent started; exec, or start the runtime only in the child" and returns
// k_status_forked_child. The runtime exports it for the SDK's own libraries,
// whose exported calls name themselves in the line with their own tag; no
// installed header declares it.
TIRM_EXPORT std::uint32_t refusal_in_forked_child(const char* tag, const char* function,
                                                  int source_line);

}  // namespace tirm::rt
