#ifndef TIRM_RT_BASE_H
#define TIRM_RT_BASE_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of the runtime's calls: TIRM_SUCC, or 0x8030MMCC with MM the runtime
 * part and CC the cause; the tables of both are in tirm/status.h (a C++
 * header), the card's own return codes in tirm/sim/codes.h.
 *
 * In a child of a fork of a process whose runtime was started when the fork
 * took effect (tirmInit not yet balanced by its last tirmFinalize; a fork
 * called during the first tirmInit may wait for it), every call that reaches
 * the runtime or a card, the module libraries' calls too, returns 0x80300189
 * at once (a call that returns a value: its failure value), with one log line
 * that names the call: only the parent's threads serve what the child
 * inherited.
 *
 * Once the process exits (exit(), or a return from main), such a call that
 * starts returns 0x8030018a (or its failure value) with one log line; the
 * calls still running end first (their cards go offline, 0x8030040c for a
 * call waiting for one), and the runtime's objects go only after them. */
typedef uint32_t tirmrtStatus;

#ifdef __cplusplus
}
#endif

/* Success. A constant, not a macro, so that the name survives where a
 * caller's code is quoted (test frameworks print the text of a check). */
#ifdef __cplusplus
constexpr tirmrtStatus TIRM_SUCC = 0;
#else
enum { TIRM_SUCC = 0 };
#endif

#endif /* TIRM_RT_BASE_H */
