#ifndef TIRM_RT_CONTEXT_H
#define TIRM_RT_CONTEXT_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A working space on one card with its streams. Handles of contexts that are
 * gone are recognised and refused. */
typedef void* tirmrtContext;

/* Builds a context on the card (activating it for the calling thread when no
 * thread has) and binds the calling thread to it. 0x80300202 for a null
 * pointer, 0x80300281 when it cannot be built, or the activation's status. */
TIRM_EXPORT tirmrtStatus tirmrtCreateContext(tirmrtContext* context, int32_t device);
/* 0x80300282 for the default context or a context that is gone. Every thread
 * bound to the context loses its binding. */
TIRM_EXPORT tirmrtStatus tirmrtDestroyContext(tirmrtContext context);
/* 0x80300203 for a context that is gone. */
TIRM_EXPORT tirmrtStatus tirmrtGetContextId(tirmrtContext context, uint32_t* id);
/* 0x80300284 when the calling thread is bound to no context. */
TIRM_EXPORT tirmrtStatus tirmrtGetCurrentContext(tirmrtContext* context);
/* The card's default context; 0x80300183 when the card is not active. */
TIRM_EXPORT tirmrtStatus tirmrtGetDefaultContext(tirmrtContext* context, int32_t device);
/* Binds the calling thread to the context (its card binding stays).
 * 0x80300283 for a context that is gone. */
TIRM_EXPORT tirmrtStatus tirmrtSetCurrentContext(tirmrtContext context);

/* A new stream in the calling thread's current context, announced to the card.
 * 0x80300302 for a null pointer, 0x80300381 when it cannot be built, or the
 * status of tirmrtGetCurrentContext. */
TIRM_EXPORT tirmrtStatus tirmrtCreateStream(tirmrtStream* stream);
/* The context's default stream. 0x80300302 for a null argument or a context
 * that is gone. */
TIRM_EXPORT tirmrtStatus tirmrtGetDefaultStream(tirmrtContext context, tirmrtStream* stream);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_CONTEXT_H */
