#ifndef TIRM_NPU_H
#define TIRM_NPU_H

/* The NPU engine of the card of the calling thread's current context. Every
 * function is one call to the card and waits for its answer without a limit.
 *
 * Status: the card's return code, or 0x80300708 when the request cannot be
 * packed, 0x80300709 when the answer lacks what the function reads,
 * 0x80300707 when the host runs out of memory, 0x81300502 for a null pointer
 * argument (nothing is sent), or the status of the runtime's call path. */

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_native/tm_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine version text, kept per thread (asked of the card once per thread
 * until it gives a non-empty text); null on failure. */
TIRM_EXPORT const char* TIRM_ENGINE_GetVersion(void);
TIRM_EXPORT void TIRM_ENGINE_NPUReset(void);
TIRM_EXPORT int32_t TIRM_ENGINE_Init(TM_ENGINE_NPU_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_ENGINE_GetVNPUAttr(TM_ENGINE_NPU_ATTR_T* attr);
TIRM_EXPORT int32_t TIRM_ENGINE_Deinit(void);

/* data is the card address of a model image of size bytes. */
TIRM_EXPORT int32_t TIRM_ENGINE_GetModelType(const void* data, uint32_t size,
                                             TM_ENGINE_MODEL_TYPE_T* type);
TIRM_EXPORT int32_t TIRM_ENGINE_CreateHandle(TM_ENGINE_HANDLE* handle, const void* data,
                                             uint32_t size);
/* A null extra is exactly TIRM_ENGINE_CreateHandle. */
TIRM_EXPORT int32_t TIRM_ENGINE_CreateHandleV2(TM_ENGINE_HANDLE* handle, const void* data,
                                               uint32_t size, TM_ENGINE_HANDLE_EXTRA_T* extra);
/* Also frees the IO information kept for the handle on the card of the call. */
TIRM_EXPORT int32_t TIRM_ENGINE_DestroyHandle(TM_ENGINE_HANDLE handle);

/* The IO information of the model (group 0) or of one shape group. Records
 * are kept per card: one handle value on two cards names two models. A record
 * belongs to the library until TIRM_ENGINE_DestroyHandle of its handle on its
 * card, or until that card gives the handle's value to a new model (a card
 * started anew numbers its models from 1 again); the first successful query
 * of a handle and group on a card decides the record that later queries
 * return. TIRM_ENGINE_GetIOInfo takes at least one second. */
TIRM_EXPORT int32_t TIRM_ENGINE_GetIOInfo(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_INFO_T** info);
TIRM_EXPORT int32_t TIRM_ENGINE_GetGroupIOInfoCount(TM_ENGINE_HANDLE handle, uint32_t* count);
TIRM_EXPORT int32_t TIRM_ENGINE_GetGroupIOInfo(TM_ENGINE_HANDLE handle, uint32_t group,
                                               TM_ENGINE_IO_INFO_T** info);
TIRM_EXPORT int32_t TIRM_ENGINE_GetHandleModelType(TM_ENGINE_HANDLE handle,
                                                   TM_ENGINE_MODEL_TYPE_T* type);

TIRM_EXPORT int32_t TIRM_ENGINE_CreateContext(TM_ENGINE_HANDLE handle);
TIRM_EXPORT int32_t TIRM_ENGINE_CreateContextV2(TM_ENGINE_HANDLE handle,
                                                TM_ENGINE_CONTEXT_T* context);

/* Runs the model on the card buffers of io; a buffer has at most 8 strides. */
TIRM_EXPORT int32_t TIRM_ENGINE_RunSync(TM_ENGINE_HANDLE handle, TM_ENGINE_IO_T* io);
TIRM_EXPORT int32_t TIRM_ENGINE_RunSyncV2(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                          TM_ENGINE_IO_T* io);
TIRM_EXPORT int32_t TIRM_ENGINE_RunGroupIOSync(TM_ENGINE_HANDLE handle, TM_ENGINE_CONTEXT_T context,
                                               uint32_t group, TM_ENGINE_IO_T* io);

TIRM_EXPORT int32_t TIRM_ENGINE_SetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T set);
TIRM_EXPORT int32_t TIRM_ENGINE_GetAffinity(TM_ENGINE_HANDLE handle, TM_ENGINE_NPU_SET_T* set);
/* usage is written only when the card's return code is 0. */
TIRM_EXPORT int32_t TIRM_ENGINE_GetCMMUsage(TM_ENGINE_HANDLE handle, TM_ENGINE_CMM_INFO_T* usage);
/* The text of the tools that built the model, per thread; null on failure. */
TIRM_EXPORT const char* TIRM_ENGINE_GetModelToolsVersion(TM_ENGINE_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NPU_H */
