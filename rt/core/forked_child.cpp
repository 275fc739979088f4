#include "forked_child.h"

#include "tirm/log.h"

namespace tirm::rt {

std::uint32_t refuse_in_forked_child(const char* function, int source_line) {
    log::line(spdlog::level::err, "runtime", function, source_line,
              "a forked child cannot use the runtime its parent started; exec, or start the "
              "runtime only in the child");
    return k_status_forked_child;
}

}  // namespace tirm::rt
