// Process-wide objects of a library of their own, one of each kind, made by
// probe_make: destroyed at exit (d), left at exit (l), and kept by a child and
// left at exit, as the logger is (k). Each tells the note it was given, with
// its name, when it is destroyed.

#include "tirm/export.h"
#include "tirm/process_static.h"

namespace {

void (*g_note)(char) = nullptr;

struct named {
    char name = 'k';
    ~named() { g_note(name); }
};

tirm::process_static<named> g_destroyed_at_exit([](const named*) { return new named{'d'}; });
tirm::process_static<named> g_left_at_exit([](const named*) { return new named{'l'}; },
                                           tirm::left_at_exit);
tirm::process_static<named> g_kept_by_a_child(&tirm::process_static<named>::keep_inherited,
                                              tirm::left_at_exit);

}  // namespace

extern "C" TIRM_EXPORT void probe_make(void (*note)(char)) {
    g_note = note;
    *g_destroyed_at_exit;
    *g_left_at_exit;
    *g_kept_by_a_child;
}
