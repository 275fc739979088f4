#pragma once

// A child of a fork made while the runtime was started (by tirmInit, not yet
// balanced by the last tirmFinalize) inherits the runtime's objects, but none
// of the threads that serve them, and the cards, channels and ports it names
// are its parent's: a call there would wait for ever on threads that do not
// exist, or answer 0 for work that does not happen. Every call of the runtime
// that reaches its state refuses in such a child, at once, with one status and
// one line that names the cause. A child of a process whose runtime was not
// started at the fork (never, or finalized) starts a runtime of its own on
// cards it opens itself.

#include <atomic>
#include <cstdint>

#include "tirm/process_static.h"
#include "tirm/status.h"

namespace tirm::rt {

// 0x80300189.
inline constexpr std::uint32_t k_status_forked_child =
    rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 9);

namespace detail {
// The identity (process_identity) of the process the runtime is started in;
// 0 while it is not started. A child inherits it as it was at the fork.
inline std::atomic<unsigned long>& started_in() {
    static std::atomic<unsigned long> identity{0};
    return identity;
}
}  // namespace detail

// The first tirmInit of the process, and the tirmFinalize that balances the
// last.
inline void mark_runtime_started() {
    detail::started_in().store(process_identity::current(), std::memory_order_release);
}
inline void mark_runtime_stopped() {
    detail::started_in().store(0, std::memory_order_release);
}

// True in a child of a fork (of any depth) of a process whose runtime was
// started at the fork: two memory reads.
inline bool runtime_started_by_parent() {
    const unsigned long started = detail::started_in().load(std::memory_order_acquire);
    return started != 0 && started != process_identity::current();
}

// Writes the refusal's line for the call and returns k_status_forked_child.
std::uint32_t refuse_in_forked_child(const char* function, int source_line);

}  // namespace tirm::rt

// The first statement of a call that reaches the runtime's state.
#define TIRM_RT_REFUSE_IN_FORKED_CHILD()                                   \
    do {                                                                   \
        if (::tirm::rt::runtime_started_by_parent()) {                     \
            return ::tirm::rt::refuse_in_forked_child(__func__, __LINE__); \
        }                                                                  \
    } while (0)
