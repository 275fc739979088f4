#ifndef TIRM_RT_CONFIG_H
#define TIRM_RT_CONFIG_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration. The argument is a JSON file path or inline JSON text (text
 * whose first non-blank character is '{' or '['). Returns TIRM_SUCC, also for a
 * null argument and while a configuration is loaded, or 0x80300681 when the
 * load fails; a load that fails on the
 * "dma buf size" keeps the log settings it read before it. */
TIRM_EXPORT tirmrtStatus tirmrtConfigLoad(const char* config);
/* Marks the configuration unloaded so that the next load reads again; the
 * settings stay. Always TIRM_SUCC. */
TIRM_EXPORT tirmrtStatus tirmrtConfigUnLoad(void);
/* Selector 0: the host log level; any other value: the card log level. */
TIRM_EXPORT int32_t tirmrtConfigGetLogLevel(int32_t selector);
/* The host log file path; the string stays valid until the library unloads. */
TIRM_EXPORT const char* tirmrtConfigGetLogPath(void);
/* Size in bytes of the DMA bounce buffers. */
TIRM_EXPORT uint32_t tirmrtConfigGetDmaBufSize(void);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_CONFIG_H */
