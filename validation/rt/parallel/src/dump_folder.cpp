// The dump folder of the tensor-parallel program.

#include "dump_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace tirm::validation {

std::string dump_folder_refusal(const struct stat& st, uid_t user) {
    if (st.st_uid != user && st.st_uid != 0) {
        return "owned by user " + std::to_string(st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("other users may write to it (mode ") + mode + ")";
    }
    return {};
}

dump_folder::dump_folder(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // 0755: whatever the umask, nobody else may write to a folder made here.
    if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = std::strerror(errno);
        return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        refused_ = ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        why_ = refused_ ? "a symbolic link" : std::strerror(error);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why_ = std::strerror(errno);
    } else {
        why_ = dump_folder_refusal(st, ::geteuid());
        refused_ = !why_.empty();
    }
    if (!why_.empty()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

dump_folder::~dump_folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool dump_folder::write(const std::string& name, const char* data, std::size_t size) const {
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
        return false;
    }
    // O_EXCL: a file of its own, never what stands at the name by now; a link
    // or FIFO put there since is refused, not opened.
    const int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno != EINTR) {
            break;
        }
        written += n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && written == size;
}

}  // namespace tirm::validation
