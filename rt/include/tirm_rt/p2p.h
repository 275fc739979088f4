#ifndef TIRM_RT_P2P_H
#define TIRM_RT_P2P_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Peer-to-peer units: a group of cards that hold a region of their memory and
 * a table of each other's PCI addresses, for direct transfers between cards. */
#define TIRM_P2P_MAX_DEVICES 8
#define TIRM_P2P_MAX_TESTS 8
#define TIRM_P2P_MAX_PEERS 7

/* The handle of a unit, from tirmrtCreateP2PUnit until tirmrtDestoryP2PUnit. */
typedef void* tirmrtP2PUnit;

/* The cards of a unit and how many bytes of card memory each gives to it;
 * entries beyond count are not read. */
typedef struct tirmrtP2PUnitAttr {
    uint32_t count;
    uint32_t devices[TIRM_P2P_MAX_DEVICES];
    uint32_t cmm_sizes[TIRM_P2P_MAX_DEVICES];
} tirmrtP2PUnitAttr;
typedef tirmrtP2PUnitAttr tirmrtP2PUnitDesc;

/* One peer of a test block: the card to send to, how many transfers, the pause
 * between them and the bytes of each; passed to the card unchanged. */
typedef struct tirmrtP2PTarget {
    uint32_t target_id;
    uint32_t loop_count;
    uint32_t loop_interval;
    uint32_t chunk_size;
} tirmrtP2PTarget;

/* One test block: the card that sends, its peers and its time-out in ms (sent
 * to the card; the host waits 3000 ms longer). */
typedef struct tirmrtP2PTest {
    uint32_t device;
    uint32_t count;
    int32_t timeout;
    union {
        tirmrtP2PTarget configs[TIRM_P2P_MAX_PEERS];
        tirmrtP2PTarget targets[TIRM_P2P_MAX_PEERS];
    };
} tirmrtP2PTest;
typedef tirmrtP2PTest tirmrtP2PSource;

/* The card's figures of one test block: time of one transfer in microseconds. */
typedef struct tirmrtP2PTestResult {
    uint32_t target_id;
    uint64_t avg;
    uint64_t min;
    uint64_t max;
} tirmrtP2PTestResult;

/* A bandwidth test: count blocks that run at the same time, each on a thread of
 * its own; result i belongs to block i and is written only when it succeeds. */
typedef struct tirmrtP2PTestConfig {
    int32_t count;
    union {
        tirmrtP2PTest tests[TIRM_P2P_MAX_TESTS];
        tirmrtP2PSource sources[TIRM_P2P_MAX_TESTS];
    };
    tirmrtP2PTestResult results[TIRM_P2P_MAX_TESTS];
} tirmrtP2PTestConfig;
typedef tirmrtP2PTestConfig tirmrtP2PTestDesc;

/* Activates every card of the unit, allocates its memory, reads the cards' PCI
 * addresses from the driver's peer-to-peer device and sends every card the
 * whole table. The calling thread is left on the last card and its default
 * context. 0x80300b02 for a null argument, 0x80300b03 for more than 8 cards,
 * 0x80300b0b when any step fails: what was obtained is released and *unit
 * set to null. */
TIRM_EXPORT tirmrtStatus tirmrtCreateP2PUnit(const tirmrtP2PUnitAttr* attr, tirmrtP2PUnit* unit);
/* Withdraws the table from every card, frees the memory and releases the
 * cards: the status of the last card's release (failures of earlier steps are
 * logged). A null unit gives 0; 0x80300b03 for a handle that is not a live
 * unit. */
TIRM_EXPORT tirmrtStatus tirmrtDestoryP2PUnit(tirmrtP2PUnit unit);
/* Runs the test blocks of config at the same time and waits for all; unit is
 * not read. A count below 1 gives 0 at once. The last non-zero status of the
 * blocks in order, or 0: 0x80300b0c when a request cannot be encoded, an
 * answer cannot be decoded or the card reports a failure; context and task
 * statuses pass through. 0x80300b02 for a null config, 0x80300b03 for more
 * than 8 blocks or a block with more than 7 peers (nothing is run). */
TIRM_EXPORT tirmrtStatus tirmrtP2PTriggerTest(tirmrtP2PUnit unit, tirmrtP2PTestConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_P2P_H */
