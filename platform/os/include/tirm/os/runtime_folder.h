#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tirm::os {

// Why folder (whose lstat is st) cannot be the runtime folder of user uid:
// "" when it is a real folder (not a link), owned by uid and closed to
// others' writes; otherwise the folder, its owner and what is wrong, as the
// lines that report it say it.
inline std::string runtime_folder_refusal(const std::string& folder, const struct stat& st,
                                          uid_t uid) {
    const std::string refused = "refusing runtime folder " + folder + ": ";
    if (S_ISLNK(st.st_mode)) {
        return refused + "a symbolic link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return refused + "not a folder";
    }
    if (st.st_uid != uid) {
        return refused + "owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
               std::to_string(uid) + ")";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refused + "others may write to it (mode " + mode + ")";
    }
    return {};
}

// The user's own runtime folder, where per-user files that no other user may
// plant or read belong: $XDG_RUNTIME_DIR when it holds an absolute path,
// otherwise /tmp/tirm-<uid>, made with mode 0700. The /tmp form is used only
// when it is a real folder (not a link), owned by this user and closed to
// others' writes, since a folder someone else made could hold planted files;
// "" when it is not, and then *why (when given) names the folder, its owner
// and what is wrong with it. Inline, so that the logger library, which this
// library links, uses the same folder without linking back.
inline std::string user_runtime_folder(std::string* why = nullptr) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const uid_t uid = ::geteuid();
    const std::string folder = "/tmp/tirm-" + std::to_string(uid);
    std::string refusal;
    struct stat info {};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refusal = "cannot make runtime folder " + folder + ": " + std::strerror(errno);
    } else if (::lstat(folder.c_str(), &info) != 0) {
        refusal = "cannot inspect runtime folder " + folder + ": " + std::strerror(errno);
    } else {
        refusal = runtime_folder_refusal(folder, info, uid);
    }
    if (refusal.empty()) {
        return folder;
    }
    if (why != nullptr) {
        *why = refusal;
    }
    return {};
}

}  // namespace tirm::os
