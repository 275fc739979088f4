#pragma once

#include <string>

#include "tirm/export.h"

namespace tirm::os {

// A named lock that one process of the user holds at a time, so that a program
// can refuse to run twice. It is an advisory lock on the file "<name>.lock" in
// the user's runtime folder ($XDG_RUNTIME_DIR when it is set, otherwise
// /tmp/tirm-<uid>, made with mode 0700 and used only when it is the user's own
// and closed to others). The kernel drops the lock when the holding process
// ends, however it ends, so a crashed holder never leaves it behind. The lock
// is not passed on to programs the holder starts.
class TIRM_EXPORT instance_lock {
  public:
    enum class outcome {
        held,            // this object holds the lock
        held_elsewhere,  // another holder has it
        unavailable,     // the lock file cannot be used: nothing is held
    };

    explicit instance_lock(const std::string& name);
    ~instance_lock();
    instance_lock(const instance_lock&) = delete;
    instance_lock& operator=(const instance_lock&) = delete;

    outcome result() const { return result_; }

  private:
    int fd_ = -1;
    outcome result_ = outcome::unavailable;
};

}  // namespace tirm::os
