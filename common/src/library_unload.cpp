// Compiled into every shared library of the system (tirm_objects_go_at_unload):
// its process-wide objects go with it at its unload (detail::library_objects).

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>

#include "tirm/process_static.h"

namespace {

// Whether the frame is in the C library's exit(). Its return address lies
// just past its call, which may be the last instruction of a function (exit's
// call of the exit handlers is), so the address before it is looked up.
_Unwind_Reason_Code find_exit(_Unwind_Context* frame, void* found) {
    int before_instruction = 0;
    const std::uintptr_t address = _Unwind_GetIPInfo(frame, &before_instruction);
    if (address == 0) {
        return _URC_NO_REASON;
    }
    const std::uintptr_t in_call = before_instruction != 0 ? address : address - 1;
    Dl_info where{};
    void* entry = nullptr;
    const bool named =
        ::dladdr1(reinterpret_cast<void*>(in_call), &where, &entry, RTLD_DL_SYMENT) != 0;
    const auto* const symbol = static_cast<const ElfW(Sym)*>(entry);
    if (named && symbol != nullptr && where.dli_sname != nullptr &&
        std::strcmp(where.dli_sname, "exit") == 0 &&
        in_call < reinterpret_cast<std::uintptr_t>(where.dli_saddr) + symbol->st_size) {
        *static_cast<bool*>(found) = true;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// True while the calling thread runs exit(), which calls the exit handlers.
bool thread_exits_process() {
    bool found = false;
    _Unwind_Backtrace(&find_exit, &found);
    return found;
}

// Run from the library's .fini_array before crtbegin's entry there, which runs
// the exit handlers the library registered (__cxa_finalize). At dlclose this
// marks the library as unloading before its process-wide objects go, so that
// everything it made goes with them. At exit it marks nothing: there a
// library loaded with the program runs its handlers from that same entry,
// inside exit(), and one loaded later has run them before any .fini_array.
__attribute__((destructor)) void unload_begins() {
    if (!thread_exits_process()) {
        tirm::detail::made_here.unload_begins();
    }
}

// Run after crtbegin's entry: an entry with a priority comes before every
// plain one in the array, which runs from its end.
__attribute__((destructor(101))) void unload_ends() {
    tirm::detail::made_here.unload_ends();
}

}  // namespace
