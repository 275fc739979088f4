#ifndef TIRM_RT_LATENCY_H
#define TIRM_RT_LATENCY_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends size bytes to the card of the calling thread's current context, which
 * sends them back, and waits without limit for the echo. send_mode: 0 one
 * message, 1 framed, -1 chosen by the size of the whole package. data may be
 * null when size is 0. 0x80300981 when the echo has another length, or, with
 * perform_check, other bytes; 0x80300908 when the request cannot be encoded,
 * 0x80300909 when the answer cannot be decoded; context, stream and task
 * statuses pass through. */
TIRM_EXPORT tirmrtStatus tirmrtLatencyLoopback(const void* data, uint32_t size, bool perform_check,
                                               int32_t send_mode);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_LATENCY_H */
