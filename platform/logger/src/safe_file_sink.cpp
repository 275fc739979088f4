#include "safe_file_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tirm/os/runtime_folder.h"

namespace tirm::logging {
namespace {

void report(const std::string& line) {
    std::fprintf(stderr, "tirm logger: %s\n", line.c_str());
}

// "what: path (reason)", as the line on standard error shows a failure.
std::string failure(const std::string& what, const std::string& path, const std::string& reason) {
    return what + ": " + path + " (" + reason + ")";
}

std::string failure(const std::string& what, const std::string& path, int error) {
    return failure(what, path, std::strerror(error));
}

// Creates every missing component of the folder with mode 0700.
bool make_folders(const std::string& folder) {
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        prefix = folder.substr(0, pos);
        if (prefix.empty()) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// The folder's owner is this user or the system.
bool trusted_owner(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// What stands at the folder's name, folder or not, belongs to another user.
bool owned_by_another_user(const std::string& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

// Creates the folder (and missing parents) with mode 0700 and opens it without
// following a link; returns the directory handle, or -1 and why not (and
// whether this user's own folder takes the lines instead).
int open_log_folder(const std::string& folder, std::string* why, bool* gives_way) {
    if (!make_folders(folder)) {
        *why = failure("cannot create log folder", folder, errno);
        return -1;
    }
    struct stat st {};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A folder of another user that this one may not even read.
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !trusted_owner(st)) {
            *why = failure("refusing log folder owned by another user", folder, EPERM);
        } else {
            *why = failure(error == ELOOP || error == ENOTDIR
                               ? "refusing log folder (not a plain folder)"
                               : "cannot open log folder",
                           folder, error);
        }
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        *why = failure("cannot inspect log folder", folder, errno);
    } else if (!trusted_owner(st)) {
        *why = failure("refusing log folder owned by another user", folder, EPERM);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Whoever may write the folder may plant what stands at the log's name.
        *why = failure("refusing log folder writable by another user", folder, EPERM);
        *gives_way = true;
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

std::shared_ptr<safe_file_sink> safe_file_sink::open(const std::string& path,
                                                     std::uint64_t max_size,
                                                     std::uint64_t max_files) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string folder = parent.empty() ? "/" : parent;
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        report(failure("log path names no file", path, EINVAL));
        return nullptr;
    }
    const std::uint64_t size = max_size == 0 ? 1 : max_size;
    std::string why;
    bool gives_way = false;
    std::shared_ptr<safe_file_sink> sink =
        open_in(folder, base, path, size, max_files, &why, &gives_way);
    if (sink || !(gives_way || owned_by_another_user(folder))) {
        if (!sink) {
            report(why);
        }
        return sink;
    }
    // Another user's folder holds that user's logs, not this one's, and a
    // folder or file that others could have planted is not trusted: this user
    // logs into a folder of its own, under the same checks.
    const std::string own = os::user_runtime_folder();
    if (own.empty()) {
        report(why + "; no runtime folder of this user's own to log to instead");
        return nullptr;
    }
    const std::string own_path = own + "/" + base;
    std::string own_why;
    sink = open_in(own, base, own_path, size, max_files, &own_why, &gives_way);
    report(sink ? why + "; logging to " + own_path + " instead"
                : why + "; nor into this user's own folder: " + own_why);
    return sink;
}

std::shared_ptr<safe_file_sink> safe_file_sink::open_in(
    const std::string& folder, const std::string& base, const std::string& path,
    std::uint64_t max_size, std::uint64_t max_files, std::string* why, bool* gives_way) {
    const int dir_fd = open_log_folder(folder, why, gives_way);
    if (dir_fd < 0) {
        return nullptr;
    }
    std::shared_ptr<safe_file_sink> sink(new safe_file_sink(dir_fd, base, max_size, max_files));
    const opening file = sink->open_current();
    if (file == opening::opened) {
        return sink;
    }
    if (file == opening::not_regular) {
        *why = failure("refusing log file", path, "not a regular file");
        *gives_way = true;
    } else {
        *why = failure("cannot open log file", path, errno);
    }
    return nullptr;
}

safe_file_sink::safe_file_sink(int dir_fd, std::string base, std::uint64_t max_size,
                               std::uint64_t max_files)
    : dir_fd_(dir_fd), base_(std::move(base)), max_size_(max_size), max_files_(max_files) {
    struct stat st {};
    if (::fstat(dir_fd_, &st) == 0) {
        folder_device_ = st.st_dev;
        folder_inode_ = st.st_ino;
    }
}

bool safe_file_sink::writes_same_file(const safe_file_sink& other) const {
    return folder_device_ == other.folder_device_ && folder_inode_ == other.folder_inode_ &&
           base_ == other.base_;
}

safe_file_sink::~safe_file_sink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    ::close(dir_fd_);
}

safe_file_sink::opening safe_file_sink::open_current() {
    // O_NONBLOCK: a FIFO planted at the name would otherwise hold the open
    // until someone reads it (without a reader the open fails with ENXIO, as
    // it does for a socket or a device without a driver).
    fd_ = ::openat(dir_fd_, base_.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        return errno == ENXIO || errno == EISDIR ? opening::not_regular : opening::failed;
    }
    struct stat st {};
    const bool inspected = ::fstat(fd_, &st) == 0;
    if (inspected && S_ISREG(st.st_mode)) {
        // Of the status flags only O_APPEND stays: writes to a regular file
        // never wait anyway, and the handle keeps ordinary blocking semantics.
        ::fcntl(fd_, F_SETFL, O_APPEND);
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return opening::opened;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return inspected ? opening::not_regular : opening::failed;
}

bool safe_file_sink::follow_current(std::uint64_t* size) {
    struct stat st {};
    const bool same = fd_ >= 0 &&
                      ::fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_dev == device_ && st.st_ino == inode_;
    if (!same) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (open_current() != opening::opened || ::fstat(fd_, &st) != 0) {
            return false;
        }
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// "name.txt" rotates to "name.1.txt", "name.2.txt", ...
std::string safe_file_sink::rotated_name(std::uint64_t index) const {
    const std::size_t dot = base_.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return base_ + "." + std::to_string(index);
    }
    return base_.substr(0, dot) + "." + std::to_string(index) + base_.substr(dot);
}

void safe_file_sink::rotate() {
    ::close(fd_);
    fd_ = -1;
    if (max_files_ <= 1) {
        ::unlinkat(dir_fd_, base_.c_str(), 0);
    } else {
        for (std::uint64_t i = max_files_ - 1; i > 1; --i) {
            ::renameat(dir_fd_, rotated_name(i - 1).c_str(), dir_fd_, rotated_name(i).c_str());
        }
        ::renameat(dir_fd_, base_.c_str(), dir_fd_, rotated_name(1).c_str());
    }
    open_current();
}

void safe_file_sink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Other processes writing the same file take the same lock; a line is
    // still written when the lock cannot be had.
    int locked = -1;
    while ((locked = ::flock(dir_fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    std::uint64_t size = 0;
    if (follow_current(&size) && size > 0 && size + formatted.size() > max_size_) {
        rotate();
    }
    const char* data = formatted.data();
    std::size_t left = fd_ >= 0 ? formatted.size() : 0;
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (locked == 0) {
        ::flock(dir_fd_, LOCK_UN);
    }
}

}  // namespace tirm::logging
