#include "tirm/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tirm::os {
namespace {

// The user's runtime folder, or "" when there is none that is safe to use.
std::string runtime_folder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const uid_t uid = ::getuid();
    const std::string folder = "/tmp/tirm-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // A folder someone else made, or one others may write into, could hold a
    // planted lock file: not used.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return folder;
}

}  // namespace

instance_lock::instance_lock(const std::string& name) {
    const std::string folder = runtime_folder();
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
