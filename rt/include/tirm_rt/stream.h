#ifndef TIRM_RT_STREAM_H
#define TIRM_RT_STREAM_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Streams. A stream runs the packages given to it in order; its handle stays
 * the caller's to pass until the stream is destroyed. Handles of streams that
 * are gone are recognised and refused. */
typedef void* tirmrtStream;

/* The ids that address a stream in every package header. */
typedef struct stream_env {
    uint32_t device;
    uint32_t context;
    uint32_t stream;
} stream_env;

/* Destroys a stream other than its context's default stream, once none of its
 * tasks awaits an answer. 0x80300302 for a null stream, 0x80300382 when the
 * stream cannot be destroyed. */
TIRM_EXPORT tirmrtStatus tirmrtDestroyStream(tirmrtStream stream);
/* As tirmrtDestroyStream, without waiting for answers still awaited. */
TIRM_EXPORT tirmrtStatus tirmrtDestroyStreamForce(tirmrtStream stream);
/* Device, context and stream ids of the stream. 0x80300302 for a null or
 * unknown stream or a null out pointer. */
TIRM_EXPORT tirmrtStatus tirmrtGetEnviromentByStream(tirmrtStream stream, stream_env* env);
/* Synchronises the stream on the card: the card's status for the stream (0 when
 * its work is done) or the failure of the exchange, for a live stream of any
 * context. 0x80300302 for a null stream; 0xFFFFFFFF for a default stream or a
 * destroyed one. */
TIRM_EXPORT tirmrtStatus tirmrtSynchronizeStream(tirmrtStream stream);
/* As tirmrtSynchronizeStream, waiting at most timeout ms (negative: no limit). */
TIRM_EXPORT tirmrtStatus tirmrtSynchronizeStreamWithTimeout(tirmrtStream stream, int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_STREAM_H */
