#ifndef TIRM_RT_EVENT_H
#define TIRM_RT_EVENT_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A marker on the card of the calling thread, recorded in a stream and waited
 * for by streams; the host keeps no state of it. */
typedef void* tirmrtEvent;

/* Every function: 0x80300302 for a null argument, or the status of
 * tirmrtGetDevice when the calling thread has no card. An event is found by
 * its id on the calling thread's card. */
/* 0x80300381 when it cannot be built. */
TIRM_EXPORT tirmrtStatus tirmrtCreateEvent(tirmrtEvent* event);
/* 0x80300382 for an unknown event. */
TIRM_EXPORT tirmrtStatus tirmrtDestroyEvent(tirmrtEvent event);
/* Records the event in the stream's order, without waiting for the card.
 * 0x80300383 for an unknown event or a stream of another card. */
TIRM_EXPORT tirmrtStatus tirmrtRecordEvent(tirmrtEvent event, tirmrtStream stream);
/* Makes the stream's later work wait on the card until the event is recorded,
 * without waiting on the host. 0x80300384 for an unknown event or a stream of
 * another card. */
TIRM_EXPORT tirmrtStatus tirmrtStreamWaitEvent(tirmrtStream stream, tirmrtEvent event);
/* As tirmrtStreamWaitEvent; the card waits at most timeout ms. */
TIRM_EXPORT tirmrtStatus tirmrtStreamWaitEventWithTimeout(tirmrtStream stream, tirmrtEvent event,
                                                          int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_EVENT_H */
