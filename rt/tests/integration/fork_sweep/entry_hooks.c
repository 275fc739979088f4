/* The hooks of -finstrument-functions, in a library of their own that every
 * library and program of an instrumented build links: each calls what a
 * program installed, if anything. This library is not instrumented. */

#include "entry_hooks.h"

#include <stdatomic.h>

#define TIRM_HOOK __attribute__((visibility("default"), no_instrument_function))

static _Atomic(tirm_entry_hook) g_enter;
static _Atomic(tirm_entry_hook) g_leave;
static atomic_int g_called;

TIRM_HOOK void tirm_entry_hooks_install(tirm_entry_hook enter, tirm_entry_hook leave) {
    atomic_store_explicit(&g_enter, enter, memory_order_release);
    atomic_store_explicit(&g_leave, leave, memory_order_release);
}

TIRM_HOOK int tirm_entry_hooks_called(void) {
    return atomic_load_explicit(&g_called, memory_order_relaxed);
}

TIRM_HOOK void __cyg_profile_func_enter(void* function, void* call_site) {
    const tirm_entry_hook enter = atomic_load_explicit(&g_enter, memory_order_acquire);
    if (enter != 0) {
        enter(function);
    } else {
        atomic_store_explicit(&g_called, 1, memory_order_relaxed);
    }
}

TIRM_HOOK void __cyg_profile_func_exit(void* function, void* call_site) {
    const tirm_entry_hook leave = atomic_load_explicit(&g_leave, memory_order_acquire);
    if (leave != 0) {
        leave(function);
    }
}
