#pragma once

// The admission of the runtime's own calls (tirm/rt/admission.h): refused in a
// child of a fork of a process whose runtime was started, and once the process
// exits; counted as running otherwise.

#include <atomic>

#include "tirm/process_static.h"
#include "tirm/rt/admission.h"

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

// What the runtime asks at exit, on the exiting thread, before its objects
// go: the gate closes (every call from then on is refused), the calls still
// running end (their cards go offline, which ends every wait for a card's
// answer), and true once none runs. False when some still run 2 s later: then
// the runtime and the stand-ins below it leave every object as it is, for
// those calls (os::leave_objects_at_exit), and the process ends with them.
// The calls of the exiting thread itself are not waited for.
bool calls_end_before_exit();

// The steps of an admitted call that run on a thread of their own, which the
// call joins before it returns (a P2P test block): for the scope, the thread's
// calls are that call's steps, admitted whether or not the process exits
// meanwhile, as the steps on the call's own thread are. The exit waits for
// them through the call.
class call_steps {
  public:
    call_steps();
    ~call_steps();
    call_steps(const call_steps&) = delete;
    call_steps& operator=(const call_steps&) = delete;
};

}  // namespace tirm::rt

// The first statement of a call that reaches the runtime's state: the call is
// admitted for the rest of its scope, or returns `failed` (the failure value
// of a call that returns a value instead of a status) after the refusal's line.
#define TIRM_RT_ADMIT_CALL_WITH(failed)                                                   \
    const ::tirm::rt::admitted_call tirm_rt_admitted_call("runtime", __func__, __LINE__); \
    if (!tirm_rt_admitted_call) {                                                         \
        return failed;                                                                    \
    }                                                                                     \
    static_cast<void>(0)
// The same for a call that returns a status: the refusal's own.
#define TIRM_RT_ADMIT_CALL() TIRM_RT_ADMIT_CALL_WITH(tirm_rt_admitted_call.status())
