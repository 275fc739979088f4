#ifndef TIRM_RT_BASE_H
#define TIRM_RT_BASE_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of the runtime's calls: TIRM_SUCC, or 0x8030MMCC with MM the runtime
 * part and CC the cause. */
typedef uint32_t tirmrtStatus;

#define TIRM_SUCC 0

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_BASE_H */
