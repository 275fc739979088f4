#pragma once

namespace tirm::os::detail {

// Records the calling thread's last error and gives false, for one-line failures.
bool fail(int error);

}  // namespace tirm::os::detail
