// A once that the first-use check refuses: std::call_once, which runs
// pthread_once.

#include <mutex>

namespace {
std::once_flag g_once;
int g_value = 0;
}  // namespace

__attribute__((visibility("default"))) int probe_once() {
    std::call_once(g_once, [] { g_value = 1; });
    return g_value;
}
