#ifndef TIRM_RT_USRWORK_H
#define TIRM_RT_USRWORK_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Worker programs on the card, their data channels and file transfers. Exec,
 * kill and transfer go on the calling thread's current context and wait for the
 * card without a time-out; they return its look-up status when there is none.
 * Further statuses: 0x80300c08 (encode), 0x80300c09 (decode), 0x80300c0a
 * (answer for another API), 0x80300c0c (the card refused), task statuses. */

/* Starts the program at path on the card of the current context with the
 * strings argv[0] to argv[*argc - 1] (null entries skipped; none without argc or
 * argv) and opens the worker's data channel over four user ports of that card.
 * The worker's pid goes to *pid when pid is given. 0x80300c02 without path,
 * 0x80300c0c when the card answers without a pid or fewer than four user ports
 * were granted, 0x80300c85 when the channel does not open. */
TIRM_EXPORT tirmrtStatus tirmrtExecWorker(const char* path, const int32_t* argc,
                                          const char* const* argv, int32_t* pid);
/* Kills a worker this process started, on its card, and closes its channel.
 * 0x80300c83 for pid 0 and for a pid this process did not start (nothing is
 * sent then). */
TIRM_EXPORT tirmrtStatus tirmrtKillWorker(int32_t pid);
/* Sends one block of size bytes to the worker, waiting at most timeout ms.
 * Blocks are plain data whatever their content. 0x80300c02 for no data or size
 * 0, 0x80300c83 for an unknown pid, 0x80300c85 when the channel is closed,
 * 0x80300c86 when not every byte was sent (also for blocks of 1 to 3 bytes),
 * 0x8030040c once the worker's card is offline. */
TIRM_EXPORT tirmrtStatus tirmrtWorkerSend(int32_t pid, const void* data, uint32_t size,
                                          int32_t timeout);
/* Takes the next block the worker sent, waiting at most timeout ms (negative:
 * without limit, 0: not at all), and copies it into buffer; its length goes to
 * *received when given. 0x80300c02 for no buffer or size 0, 0x80300c83 for an
 * unknown pid, 0x80300c05 when no block came, 0x80300c87 when the block is
 * larger than size (its first size bytes are copied; the block is consumed),
 * 0x8030040c once the worker's card is offline and no block it sent before is
 * left: a receive that waits ends with it when the card goes offline. */
TIRM_EXPORT tirmrtStatus tirmrtWorkerRecv(int32_t pid, void* buffer, uint32_t size,
                                          uint32_t* received, int32_t timeout);

/* What tirmrtTransferFile does; other values go to the card as they are. */
typedef enum tirmrtFileTransferPolicy {
    TIRM_FILE_TRANSFER_FROM_HOST_TO_DEVICE = 0, /* host file src to card path dst */
    TIRM_FILE_TRANSFER_FROM_DEVICE_TO_HOST = 1, /* card path src to host file dst */
    TIRM_FILE_TRANSFER_WITHIN_DEVICE = 2,       /* card path src to card path dst */
    TIRM_FILE_TRANSFER_REMOVE_FROM_DEVICE = 3,  /* removes card path src; dst may be null */
} tirmrtFileTransferPolicy;

/* Moves a whole file in one request. Host paths are opened as given; a host
 * destination's missing directories are created. 0x80300c02 without src, or
 * without dst for a policy other than 3; 0x80300c81 when a host file does not
 * open, read or write completely; 0x80300c82 for an empty source file;
 * 0x80300c03 for a source of 1 GiB or more; 0x80300c84 for equal card paths
 * (letter case ignored) under policy 2; 0x80300c0c when the card sends no data
 * under policy 1. */
TIRM_EXPORT tirmrtStatus tirmrtTransferFile(const char* src, const char* dst, int32_t policy);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_USRWORK_H */
