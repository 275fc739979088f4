#ifndef TIRM_RT_DEVICE_H
#define TIRM_RT_DEVICE_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TIRM_MAX_DEVICES 256

typedef struct tirmrtDeviceList {
    uint32_t num; /* valid entries of devices */
    int32_t devices[TIRM_MAX_DEVICES];
} tirmrtDeviceList;

/* The card's PCI address. */
typedef struct tirmrtDeviceBusInfo {
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    uint32_t function;
} tirmrtDeviceBusInfo;

/* The processes that use a card. pids is allocated with malloc by the runtime
 * and freed by the caller with free; null when num is 0. */
typedef struct tirmrtDevicePidInfo {
    uint32_t device;
    uint32_t num;
    uint32_t* pids;
} tirmrtDevicePidInfo;

/* What the card reports about itself; units are those the card prints. */
typedef struct tirmrtDeviceProperties {
    char version[64];
    uint64_t uid;
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    int32_t temperature;
    uint32_t mem_total;
    uint32_t mem_free;
    uint32_t cmm_total;
    uint32_t cmm_remain;
    int32_t cpu_loading; /* hundredths of a percent */
    int32_t npu_loading; /* hundredths of a percent */
    uint8_t reserved[128];
} tirmrtDeviceProperties;

/* The card bound to the calling thread. 0x80300102 for a null pointer,
 * 0x80300185 (and a negative id) when the thread has none. */
TIRM_EXPORT tirmrtStatus tirmrtGetDevice(int32_t* device);
/* The number of cards the runtime holds (0 before tirmInit). */
TIRM_EXPORT tirmrtStatus tirmrtGetDeviceCount(uint32_t* count);
/* Every card id, ascending. */
TIRM_EXPORT tirmrtStatus tirmrtGetDeviceList(tirmrtDeviceList* list);
/* Activates the card for the calling thread, opening it on its first
 * activation. Only the card's first activation in the process makes its
 * default context the calling thread's current context (a property query,
 * which opens the card for a moment, does not count, even while it runs);
 * every later activation (from another thread, or after the card was reset
 * and opened again) binds the thread to the card but to no context. Such a thread
 * gets one with tirmrtGetDefaultContext and tirmrtSetCurrentContext, or
 * creates its own with tirmrtCreateContext, before the calls that use the
 * current context (memory, streams, the module libraries). 0x80300184 for an
 * unknown id, 0x80300186 when the driver grants no ports, 0x8030010b when the
 * card cannot be opened. */
TIRM_EXPORT tirmrtStatus tirmrtSetDevice(int32_t device);
/* Releases one activation and the calling thread's card binding; the last
 * release gives the ports back and closes the card. 0x80300183 for a card
 * that is not active, 0x80300184 for an unknown id, 0x80300188 when the driver
 * refuses the ports back. */
TIRM_EXPORT tirmrtStatus tirmrtResetDevice(int32_t device);
TIRM_EXPORT tirmrtStatus tirmrtGetDeviceBusInfo(int32_t device, tirmrtDeviceBusInfo* info);
/* The processes that use the card: the driver is asked for their count, then
 * for their ids. 0x80300102 for a null info, 0x80300180 when the driver refuses
 * either query (an unknown id too), 0x80300107 when the list cannot be
 * allocated. On every failure num is 0 and pids null, also when the count was
 * read: a count beside no list would invite reading a list that is not there. */
TIRM_EXPORT tirmrtStatus tirmrtGetDevicePidInfo(int32_t device, tirmrtDevicePidInfo* info);
/* Asks the card for its properties (opening it for the call when it is not
 * open); the calling thread's card and context bindings are as before. The
 * status of the first step that fails; the fields read so far stay. */
TIRM_EXPORT tirmrtStatus tirmrtGetDeviceProperties(int32_t device,
                                                   tirmrtDeviceProperties* properties);
/* Not supported on this host: always 0x80300104. */
TIRM_EXPORT tirmrtStatus tirmrtRebootDevice(int32_t device);
/* Waits until no stream of any open card awaits an answer. */
TIRM_EXPORT tirmrtStatus tirmrtSynchronizeDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_DEVICE_H */
