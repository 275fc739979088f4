#ifndef TIRM_RT_VERSION_H
#define TIRM_RT_VERSION_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime's version, "V3.10.2"; owned by the library. */
TIRM_EXPORT const char* tirmrtGetFullVersion(void);
/* The version as three numbers. Returns 2 (not a runtime status) when any
 * pointer is null, writing nothing; otherwise 0. */
TIRM_EXPORT tirmrtStatus tirmrtGetVersion(int32_t* major, int32_t* minor, int32_t* patch);
/* The chip name of the card of the calling thread's current context: "TM310N",
 * "TM4410", "TM310A" or "UNKNOWN" (also when the card cannot be asked). */
TIRM_EXPORT const char* tirmrtGetSocName(void);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_VERSION_H */
