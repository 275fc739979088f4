#ifndef TIRM_NATIVE_TM_LAYOUT_H
#define TIRM_NATIVE_TM_LAYOUT_H

/* TM_LAYOUT(cond): a compile-time check of a chip structure's size or field
 * offset, in C and in C++. */

#ifdef __cplusplus
#define TM_LAYOUT(cond) static_assert(cond, #cond)
#else
#define TM_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

#endif /* TIRM_NATIVE_TM_LAYOUT_H */
