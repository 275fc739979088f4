#ifndef TIRM_RT_RUNTIME_H
#define TIRM_RT_RUNTIME_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the runtime. config may be null or empty; otherwise it is a JSON file
 * path or inline JSON text, loaded first (a failed load keeps the settings in
 * force and the start-up goes on). Calls are counted: every successful
 * tirmInit needs one tirmFinalize. 0x8030010b when the host driver cannot be
 * opened, 0x80300180 when it refuses the card list, 0x80300181 when it lists
 * no card, 0x80300104 for an unsupported card family. */
TIRM_EXPORT tirmrtStatus tirmInit(const char* config);
/* Balances one successful tirmInit; the last one stops the link watch, closes
 * every open card and the driver. Always TIRM_SUCC, also without tirmInit. */
TIRM_EXPORT tirmrtStatus tirmFinalize(void);
/* Sets the host log level (0 trace .. 6 off). Always TIRM_SUCC. */
TIRM_EXPORT tirmrtStatus tirmSetLogLevel(int32_t level);
/* Writes one application line ("[APP][tag][func][line]: message", tag and func
 * optional) into the runtime's log; the message is cut to 1023 characters.
 * 0, also for a line that a full file system drops, or -1 when the format
 * fails; an empty message writes nothing. */
TIRM_EXPORT int32_t tirmAppLog(int32_t level, const char* tag, const char* func, int32_t line,
                               const char* format, ...) __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_RUNTIME_H */
