// Compiled into every shared library of the system (tirm_shared_library): its
// process-wide objects go with it at its unload (detail::library_objects).

#include "tirm/process_static.h"

namespace {

// Run from the library's .fini_array before crtbegin's entry there, which runs
// the exit handlers the library registered (__cxa_finalize): at dlclose the
// library is marked as unloading before its process-wide objects go, so that
// everything it made goes with them; at exit this runs after them.
__attribute__((destructor)) void unload_begins() {
    tirm::detail::made_here.unload_begins();
}

// Run after crtbegin's entry: an entry with a priority comes before every
// plain one in the array, which runs from its end.
__attribute__((destructor(101))) void unload_ends() {
    tirm::detail::made_here.unload_ends();
}

}  // namespace
