#ifndef TIRM_RT_H
#define TIRM_RT_H

/* The C interface of the runtime library. */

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

/* Configuration. The argument is a JSON file path or inline JSON text (text
 * whose first non-blank character is '{' or '['). Returns TIRM_SUCC, also for a
 * null argument and while a configuration is loaded, or 0x80300681 when the
 * load fails; a failed load changes no setting. */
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
 * its work is done) or the failure of the exchange. 0x80300302 for a null
 * stream; 0xFFFFFFFF for a default stream or a stream its context does not hold. */
TIRM_EXPORT tirmrtStatus tirmrtSynchronizeStream(tirmrtStream stream);
/* As tirmrtSynchronizeStream, waiting at most timeout ms (negative: no limit). */
TIRM_EXPORT tirmrtStatus tirmrtSynchronizeStreamWithTimeout(tirmrtStream stream, int32_t timeout);

/* Tasks: one encoded package sent on a stream, and the card's answer. */
typedef void* tirmrtTask;

/* Queues the package (header and envelope, size bytes) on the stream with a
 * time-out in ms (negative: no limit), whether an answer is expected, and a send
 * mode (0 one message, 1 framed, -1 chosen by size). The package is not copied:
 * it stays valid until tirmrtDestoryTask. 0x80300402 for a null out pointer or
 * stream, 0x80300407 when allocation fails, 0x80300481 when the stream no
 * longer runs. */
TIRM_EXPORT tirmrtStatus tirmrtCreateTask(tirmrtTask* task, tirmrtStream stream, uint64_t seq_num,
                                          const void* data, uint64_t size, int32_t timeout,
                                          bool expect_reply, int64_t send_mode);
/* Waits for the send and, when expected, the answer, at most the task's
 * time-out from this call. 0x80300402 for a null task, 0x80300405 when the
 * time-out ends first, 0x8030040c when the package could not be sent or no
 * answer can come any more (stream destroyed, card offline). */
TIRM_EXPORT tirmrtStatus tirmrtWaitTaskFinish(tirmrtTask task);
/* The answer, the whole received package header first, owned by the task until
 * tirmrtDestoryTask. 0x80300403 for a null argument or a task without answer. */
TIRM_EXPORT tirmrtStatus tirmrtGetTaskResponse(tirmrtTask task, void** data, uint32_t* size);
/* Cancels the task and frees the handle; when the package is being sent it
 * returns after the send, so the package may be freed at once. 0x80300402 for a
 * null task. */
TIRM_EXPORT tirmrtStatus tirmrtDestoryTask(tirmrtTask task);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_H */
