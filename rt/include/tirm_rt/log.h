#ifndef TIRM_RT_LOG_H
#define TIRM_RT_LOG_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fetches the logs that type selects (a mask the card reads: 0x01 daemon, 0x02
 * worker, 0x10 system, 0x20 kernel, -1 all) from the card of the calling
 * thread's current context as one archive, and writes it into the folder path
 * (null: the current folder, created with its parents when missing) as
 * "dev<id>_<name>", name being the card's name of the archive. A name that
 * would leave the folder is refused; an existing symbolic link is never
 * followed. 0x80300881 when the folder cannot be made, the package cannot be
 * encoded or decoded, the name is refused, or the file cannot be opened or
 * written in full; context, stream and task statuses pass through. */
TIRM_EXPORT tirmrtStatus tirmrtLog(int32_t type, int32_t flag, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_LOG_H */
