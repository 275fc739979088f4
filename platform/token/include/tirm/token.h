#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The sequence number of the next package: never 0, never repeated within a
// process, safe from any thread.
__attribute__((visibility("default"))) uint64_t tirmrtGetToken(void);

#ifdef __cplusplus
}
#endif
