#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tirm::os {

// The user's own runtime folder, where per-user files that no other user may
// plant or read belong: $XDG_RUNTIME_DIR when it holds an absolute path,
// otherwise /tmp/tirm-<uid>, made with mode 0700. The /tmp form is used only
// when it is a real folder (not a link), owned by this user and closed to
// others' writes, since a folder someone else made could hold planted files;
// "" when it is not. Inline, so that the logger library, which this library
// links, uses the same folder without linking back.
inline std::string user_runtime_folder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const uid_t uid = ::geteuid();
    const std::string folder = "/tmp/tirm-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return folder;
}

}  // namespace tirm::os
