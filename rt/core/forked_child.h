#pragma once

// Whether this process is a child of a fork of a process whose runtime was
// started, and the refusal of the runtime's own calls there
// (tirm/rt/forked_child.h).

#include <atomic>

#include "tirm/process_static.h"
#include "tirm/rt/forked_child.h"

namespace tirm::rt {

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

// Writes the refusal's line for the runtime's call and returns
// k_status_forked_child.
std::uint32_t refuse_in_forked_child(const char* function, int source_line);

}  // namespace tirm::rt

// The first statement of a call that reaches the runtime's state: in a forked
// child of a started runtime, the refusal's line and `failed`, the failure
// value of a call that returns a value instead of a status.
#define TIRM_RT_REFUSE_IN_FORKED_CHILD_WITH(failed)                 \
    do {                                                            \
        if (::tirm::rt::runtime_started_by_parent()) {              \
            ::tirm::rt::refuse_in_forked_child(__func__, __LINE__); \
            return failed;                                          \
        }                                                           \
    } while (0)
// The same for a call that returns a status: 0x80300189.
#define TIRM_RT_REFUSE_IN_FORKED_CHILD() \
    TIRM_RT_REFUSE_IN_FORKED_CHILD_WITH(::tirm::rt::k_status_forked_child)
