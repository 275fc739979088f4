#pragma once

// Every call of the SDK that reaches the runtime's state or a card is admitted
// first, before it looks at its arguments, and is counted as running until it
// returns. Two calls are refused at once, with one status and one line that
// names the call and the cause:
// - in a child of a fork made while the runtime was started (by tirmInit, not
//   yet balanced by the last tirmFinalize): the child inherits the runtime's
//   objects, but none of the threads that serve them, and the cards, channels
//   and ports it names are its parent's, so a call there would wait for ever
//   on threads that do not exist, or answer 0 for work that does not happen. A
//   child of a process whose runtime was not started at the fork (never, or
//   finalized) starts a runtime of its own on cards it opens itself;
// - once the process exits (exit(), or a return from main): the runtime's
//   objects are about to go. The calls still running then end (their cards go
//   offline for them) before any object is destroyed.

#include <cstdint>

#include "tirm/export.h"
#include "tirm/status.h"

namespace tirm::rt {

// 0x80300189: a forked child of a started runtime.
inline constexpr std::uint32_t k_status_forked_child =
    rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 9);
// 0x8030018a: the process exits.
inline constexpr std::uint32_t k_status_process_exiting =
    rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 10);

// 0 when the call is admitted: it counts as running until end_call. Else the
// refusal's status after its line, "[tag][function][source_line]: a forked
// child cannot use the runtime its parent started; exec, or start the runtime
// only in the child" (k_status_forked_child) or "[tag][function][source_line]:
// the process exits; no call of the runtime starts now"
// (k_status_process_exiting). The runtime exports both for the SDK's own
// libraries, whose exported calls name themselves in the line with their own
// tag; no installed header declares them.
TIRM_EXPORT std::uint32_t admit_call(const char* tag, const char* function, int source_line);
TIRM_EXPORT void end_call();

// One call's admission, ended with the scope when it was admitted.
class admitted_call {
  public:
    admitted_call(const char* tag, const char* function, int source_line)
        : status_(admit_call(tag, function, source_line)) {}
    ~admitted_call() {
        if (status_ == 0) {
            end_call();
        }
    }
    admitted_call(const admitted_call&) = delete;
    admitted_call& operator=(const admitted_call&) = delete;

    explicit operator bool() const { return status_ == 0; }
    // 0, or the refusal's status.
    std::uint32_t status() const { return status_; }

  private:
    std::uint32_t status_;
};

}  // namespace tirm::rt
