/*
 * Tries once, without waiting, to take an flock on a file in the user's runtime folder, and keeps
 * the descriptor open for as long as the lock is held.
 */
#include "tirm/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tirm/os/runtime_folder.h"

namespace tirm::os {

instance_lock::instance_lock(const std::string& name) {
    const std::string folder = user_runtime_folder();
    // A slash would let the name lead to another folder.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) {
        return;
    }
    const std::string path = folder + "/" + name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return;
    }
    int ret = 0;
    do {
        ret = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (ret != 0 && errno == EINTR);
    if (ret == 0) {
        result_ = outcome::held;
        return;
    }
    // errno must be read before close, which may change it.
    result_ = errno == EWOULDBLOCK ? outcome::held_elsewhere : outcome::unavailable;
    ::close(fd_);
    fd_ = -1;
}

instance_lock::~instance_lock() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file releases the lock.
        ::close(fd_);
    }
}

}  // namespace tirm::os
