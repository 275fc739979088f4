#ifndef TIRM_TEST_ENTRY_HOOKS_H
#define TIRM_TEST_ENTRY_HOOKS_H

/* The calls that code compiled with -finstrument-functions makes at every
 * function entry and return (a build with TIRM_FORK_SWEEP): they do nothing
 * until a program installs its own. */

#ifdef __cplusplus
extern "C" {
#endif

/* Called with the address of the function entered, or returned from. */
typedef void (*tirm_entry_hook)(void* function);

/* Installs the two calls (null: none). Called before the threads that they
 * watch start. */
void tirm_entry_hooks_install(tirm_entry_hook enter, tirm_entry_hook leave);

/* Whether instrumented code has called the hooks in this process so far
 * (the libraries' start-up as they load does): 0 in a build without the
 * instrumentation. */
int tirm_entry_hooks_called(void);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_TEST_ENTRY_HOOKS_H */
