#ifndef TIRM_RT_TASK_H
#define TIRM_RT_TASK_H

#include <stdbool.h>
#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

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
 * answer can come any more (stream destroyed, card offline, task destroyed
 * from another thread). */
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

#endif /* TIRM_RT_TASK_H */
