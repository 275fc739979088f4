/*
 * Logs the refusal of a call made in a forked child of a started runtime and hands back the status
 * the call returns.
 */
#include "forked_child.h"

#include "tirm/log.h"

namespace tirm::rt {

namespace {

std::uint32_t refuse(const char* tag, const char* function, int source_line) {
    log::line(spdlog::level::err, tag, function, source_line,
              "a forked child cannot use the runtime its parent started; exec, or start the "
              "runtime only in the child");
    return k_status_forked_child;
}

}  // namespace

std::uint32_t refuse_in_forked_child(const char* function, int source_line) {
    return refuse("runtime", function, source_line);
}

// 0 lets the caller go on; the line is written only on a refusal.
std::uint32_t refusal_in_forked_child(const char* tag, const char* function, int source_line) {
    return runtime_started_by_parent() ? refuse(tag, function, source_line) : 0;
}

}  // namespace tirm::rt
