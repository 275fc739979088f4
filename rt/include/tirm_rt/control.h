#ifndef TIRM_RT_CONTROL_H
#define TIRM_RT_CONTROL_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The card's mirror of contexts, streams and events, shell commands and PCIe
 * sub ids. Calls without a stream go on the calling thread's current context's
 * default stream and return its look-up status when there is none. The
 * context, stream and event calls with a context id return 0x80300981 when it
 * is not the id of the stream's context. Further statuses: 0x80300908 (encode),
 * 0x80300909 (decode), 0x8030090a (answer for another command), task statuses. */
TIRM_EXPORT tirmrtStatus tirmrtControlCreateContext(uint32_t context);
TIRM_EXPORT tirmrtStatus tirmrtControlDestroyContext(uint32_t context);
/* Runs a command on the card's shell. Without output the call returns once the
 * package is sent. With output, the text stays in a buffer of the calling
 * thread until its next command with output (an empty output leaves *output
 * as it was). The time-out is in milliseconds, negative for none; a time-out
 * of 0 returns 0x80300405 and sends nothing, with or without output.
 * 0x80300902 for a null command, 0x8030090c when the command fails on the
 * card. */
TIRM_EXPORT tirmrtStatus tirmrtControlExecuteShellCmd(const char* cmd, const char** args,
                                                      uint64_t count, const char** output,
                                                      int32_t timeout);
/* 0x8030090c when the card refuses. */
TIRM_EXPORT tirmrtStatus tirmrtControlChangePCIeSubId(uint32_t sub_vendor_id,
                                                      uint32_t sub_device_id);
TIRM_EXPORT tirmrtStatus tirmrtControlCreateStream(uint32_t context, tirmrtStream stream);
TIRM_EXPORT tirmrtStatus tirmrtControlDestroyStream(uint32_t context, tirmrtStream stream);
/* The card's own status for the stream (0 when its work is done), or the
 * failure of the exchange. */
TIRM_EXPORT tirmrtStatus tirmrtControlSyncStream(uint32_t context, tirmrtStream stream,
                                                 int32_t timeout);
TIRM_EXPORT tirmrtStatus tirmrtControlCreateEvent(uint32_t event);
TIRM_EXPORT tirmrtStatus tirmrtControlDestroyEvent(uint32_t event);
/* Sent in the stream's order without waiting for an answer. */
TIRM_EXPORT tirmrtStatus tirmrtControlRecordEvent(tirmrtStream stream, uint32_t event);
TIRM_EXPORT tirmrtStatus tirmrtControlStreamWaitEvent(tirmrtStream stream, uint32_t event,
                                                      int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_CONTROL_H */
