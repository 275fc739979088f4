#include "safe_file_sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "tirm/os/runtime_folder.h"

namespace tirm::logging {
namespace {

// Runs write, a write of the logger (retried when a signal cuts it short),
// with SIGXFSZ blocked in the calling thread, and gives back what it returned,
// with its errno. A write that starts at the process's file size limit fails
// with EFBIG and raises SIGXFSZ, which would end the process (unless the
// program ignores it): the signal it raised is taken before the thread's mask
// is restored, so that the write only fails, and a line is lost as too large.
// A log file may reach the limit between any look at it and the write (a
// process whose wait for the lock ran out appends at any moment), and
// standard error may be a file at the limit too: every write goes here. A
// SIGXFSZ the program itself had pending stays pending: a write's merges with
// it, and none is taken then.
template <typename Write>
ssize_t without_file_size_signal(Write write) {
    sigset_t file_size;
    ::sigemptyset(&file_size);
    ::sigaddset(&file_size, SIGXFSZ);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &file_size, &before);
    // Only a blocked signal can be pending: another would have been delivered.
    const bool blocked_before = ::sigismember(&before, SIGXFSZ) == 1;
    sigset_t pending;
    const bool pending_before =
        blocked_before && ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGXFSZ) == 1;
    ssize_t n = 0;
    while ((n = write()) < 0 && errno == EINTR) {
    }
    const int error = errno;
    if (n < 0 && error == EFBIG && !pending_before) {
        const timespec no_wait{};
        while (::sigtimedwait(&file_size, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    if (!blocked_before) {
        ::pthread_sigmask(SIG_UNBLOCK, &file_size, nullptr);
    }
    errno = error;
    return n;
}

// One line on standard error, in one write.
void report(const std::string& line) {
    const std::string text = "tirm logger: " + line + "\n";
    without_file_size_signal([&] { return ::write(STDERR_FILENO, text.data(), text.size()); });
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
// following a link; returns the directory handle, or -1 and why not. The
// checks on what the handle holds come with every open of the file.
int open_log_folder(const std::string& folder, std::string* why, bool* gives_way) {
    if (!make_folders(folder)) {
        *why = failure("cannot create log folder", folder, errno);
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        *gives_way =
            ::lstat(folder.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || !trusted_owner(st));
        if (!*gives_way) {
            *why = failure("cannot open log folder", folder, error);
        } else if (S_ISLNK(st.st_mode)) {
            *why = failure("refusing log folder", folder, "a symbolic link");
        } else if (!S_ISDIR(st.st_mode)) {
            *why = failure("refusing log folder", folder, "not a folder");
        } else {
            // A folder of another user that this one may not even read.
            *why = failure("refusing log folder owned by another user", folder, EPERM);
        }
    }
    return fd;
}

// How long a line waits for the lock on the file. Other writers hold it for one
// line or one rotation, far shorter, and waiting those out keeps the file
// within its size: a line written beside them could take it past, and leave
// the rotation due undone. A holder that keeps the lock (another user's reader
// of a file that its user made readable to others, a reader of this user's
// that locks while it reads, a writer stopped in the middle of a line) costs
// the process this wait once: the lines after it do not wait until the lock
// is had again or the file is another.
constexpr std::chrono::milliseconds k_lock_wait{250};

// How many times one line opens the file under its name again (after a
// rotation, this process's or another's) before it is written into the file
// it has: this bounds a line that keeps finding its file rotated away.
constexpr int k_opens_per_line = 64;

// The pauses between tries at the lock on the file: short at first, as
// another process holds it for one line only, then longer, for one that holds
// it on and on.
constexpr std::chrono::microseconds k_first_pause{50};
constexpr std::chrono::microseconds k_longest_pause{1000};

// How many times a line is written: once, and once more after a write that the
// file took only the start of, which the file then takes whole or refuses with
// the reason. A file that takes only part of it again has no room for it.
constexpr int k_writes_per_line = 2;

}  // namespace

std::shared_ptr<safe_file_sink> safe_file_sink::open(const std::string& path,
                                                     std::uint64_t max_size,
                                                     std::uint64_t max_files) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string folder = parent.empty() ? "/" : parent;
    // A relative folder is the current folder's at the open: a folder removed
    // later is made again there, wherever the program has gone since.
    if (folder.front() != '/') {
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (!ec) {
            folder = (current / folder).lexically_normal().string();
            if (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
        }
    }
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        report(failure("log path names no file", path, EINVAL));
        return nullptr;
    }
    std::shared_ptr<safe_file_sink> sink(
        new safe_file_sink(base, max_size == 0 ? 1 : max_size, max_files));
    refusal why;
    if (sink->open_in(folder, path, &why)) {
        return sink;
    }
    // Another user's folder holds that user's logs, not this one's, and a
    // folder or file that others could have planted is not trusted: this user
    // logs into a folder of its own, under the same checks.
    if (why.gives_way || owned_by_another_user(folder)) {
        return sink->give_way(why.why) ? sink : nullptr;
    }
    report(why.why);
    return nullptr;
}

safe_file_sink::safe_file_sink(std::string base, std::uint64_t max_size, std::uint64_t max_files)
    : base_(std::move(base)), max_size_(max_size), max_files_(max_files) {}

bool safe_file_sink::writes_same_file(const safe_file_sink& other) const {
    return folder_device_ == other.folder_device_ && folder_inode_ == other.folder_inode_ &&
           base_ == other.base_;
}

safe_file_sink::~safe_file_sink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
}

void safe_file_sink::before_fork() {
    mutex_.lock();
}

void safe_file_sink::after_fork_in_parent() {
    mutex_.unlock();
}

void safe_file_sink::after_fork_in_child() {
    leave_inherited_file();
    mutex_.unlock();
}

void safe_file_sink::leave_inherited_file() {
    // Only closed: a release of the lock would release the forebear's, which
    // is held on the same open file description.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The forebear's notices are the forebear's to write.
    refused_.reset();
    dropped_lines_ = 0;
    drop_told_ = false;
    owner_ = process_owner();
}

bool safe_file_sink::open_in(const std::string& folder, const std::string& path, refusal* why) {
    const int dir_fd = open_log_folder(folder, &why->why, &why->gives_way);
    if (dir_fd < 0) {
        return false;
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
    dir_fd_ = dir_fd;
    folder_ = folder;
    path_ = path;
    return open_current(why);
}

bool safe_file_sink::give_way(const std::string& why) {
    gave_way_ = true;
    std::string refused;
    const std::string own = os::user_runtime_folder(&refused);
    if (own.empty()) {
        report(why + "; nor into this user's own folder: " + refused);
        return false;
    }
    const std::string own_path = own + "/" + base_;
    refusal own_why;
    if (!open_in(own, own_path, &own_why)) {
        report(why + "; nor into this user's own folder: " + own_why.why);
        return false;
    }
    // A daemon's standard error leads nowhere: the file tells it as well.
    const std::string told = why + "; logging to " + own_path + " instead";
    report(told);
    refused_ = notice{spdlog::log_clock::now(), __func__, __LINE__, told};
    return true;
}

bool safe_file_sink::open_current(refusal* why) {
    struct stat st {};
    if (::fstat(dir_fd_, &st) != 0) {
        *why = {failure("cannot inspect log folder", folder_, errno)};
        return false;
    }
    folder_device_ = st.st_dev;
    folder_inode_ = st.st_ino;
    if (!trusted_owner(st)) {
        *why = {failure("refusing log folder owned by another user", folder_, EPERM), true};
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Whoever may write the folder may plant what stands at the log's name.
        *why = {failure("refusing log folder writable by another user", folder_, EPERM), true};
        return false;
    }
    const auto not_regular = [&] {
        return refusal{failure("refusing log file", path_, "not a regular file"), true};
    };
    // O_NONBLOCK: a FIFO planted at the name would otherwise hold the open
    // until someone reads it (without a reader the open fails with ENXIO, as
    // it does for a socket or a device without a driver).
    const int fd =
        ::openat(dir_fd_, base_.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            // O_NOFOLLOW: the name itself is a link, to whatever it leads.
            *why = {failure("refusing log file", path_, "a symbolic link"), true};
        } else if (errno == ENXIO || errno == EISDIR) {
            *why = not_regular();
        } else {
            *why = {failure("cannot open log file", path_, errno)};
        }
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        *why = {failure("cannot open log file", path_, errno)};
    } else if (!S_ISREG(st.st_mode)) {
        *why = not_regular();
    } else if (st.st_uid != ::geteuid()) {
        // Another user reads what is written there, and may have put it there
        // for that.
        *why = {failure("refusing log file owned by another user", path_, EPERM), true};
    } else {
        // Of the status flags only O_APPEND stays: writes to a regular file
        // never wait anyway, and the handle keeps ordinary blocking semantics.
        ::fcntl(fd, F_SETFL, O_APPEND);
        fd_ = fd;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        lock_waited_out_ = false;
        return true;
    }
    ::close(fd);
    return false;
}

bool safe_file_sink::reopen() {
    refusal why;
    // A removed folder is made again at its name, as at the first open; one
    // that cannot be made gives way like a refused one, so that no line is
    // lost.
    const bool removed = folder_removed();
    if (removed ? open_in(folder_, path_, &why) : open_current(&why)) {
        return true;
    }
    if (!why.gives_way && !removed) {
        // Not a refusal (no handles left, a full file system, say): this line
        // is lost, and the next one tries again.
        drop(why.why);
        return false;
    }
    if (gave_way_) {
        report(why.why + "; dropping its lines from now on");
        dropping_ = true;
    } else {
        dropping_ = !give_way(why.why);
    }
    return !dropping_;
}

bool safe_file_sink::lock_current(std::size_t line) {
    // One wait for the whole line, however many files it opens on the way.
    const auto deadline = std::chrono::steady_clock::now() + k_lock_wait;
    for (int opens = 1;; ++opens) {
        if (fd_ < 0 && !reopen()) {
            return false;
        }
        const bool locked = take_lock(deadline);
        if (opens == k_opens_per_line) {
            return locked;
        }
        struct stat st {};
        if (!names_open_file(&st)) {
            // Another process rotated the file away.
            close_file();
            continue;
        }
        // Without the lock another process may be rotating the file: the line
        // goes into the file as it is, and a later line rotates it.
        if (!locked || st.st_size == 0 ||
            static_cast<std::uint64_t>(st.st_size) + notices_size() + line <= max_size_) {
            return locked;
        }
        rotate();
    }
}

bool safe_file_sink::take_lock(std::chrono::steady_clock::time_point deadline) {
    auto pause = k_first_pause;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || lock_waited_out_) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lock_waited_out_ = true;
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, k_longest_pause);
    }
    lock_waited_out_ = false;
    return true;
}

bool safe_file_sink::names_open_file(struct stat* st) const {
    return ::fstatat(dir_fd_, base_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st->st_dev == device_ && st->st_ino == inode_;
}

bool safe_file_sink::folder_removed() const {
    struct stat st {};
    return ::fstat(dir_fd_, &st) == 0 && st.st_nlink == 0;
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
    if (max_files_ <= 1) {
        ::unlinkat(dir_fd_, base_.c_str(), 0);
    } else {
        for (std::uint64_t i = max_files_ - 1; i > 1; --i) {
            ::renameat(dir_fd_, rotated_name(i - 1).c_str(), dir_fd_, rotated_name(i).c_str());
        }
        ::renameat(dir_fd_, base_.c_str(), dir_fd_, rotated_name(1).c_str());
    }
    // Only now: the file's lock keeps other processes from renaming as well.
    close_file();
}

void safe_file_sink::close_file() {
    // A child made without fork handlers that has not logged yet holds the
    // same open file description, and with it the lock, after the close.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

int safe_file_sink::append_whole(const char* text, std::size_t size) {
    for (int writes = 1;; ++writes) {
        const ssize_t n = without_file_size_signal([&] { return ::write(fd_, text, size); });
        if (n == static_cast<ssize_t>(size)) {
            return 0;
        }
        if (n <= 0) {
            return n == 0 ? EIO : errno;
        }
        // The file took the start of the text only. Another writer may have
        // appended a line behind it by now, or may at any moment, which a cut
        // of the file would take along: the start stays, ended.
        if (const int error = end_cut_line()) {
            return error;
        }
        if (writes == k_writes_per_line) {
            return ENOSPC;
        }
    }
}

int safe_file_sink::end_cut_line() {
    // The file is opened to append: a write leaves the offset where it ended,
    // whatever other writers appended before it, and the byte before is the
    // cut text's own, whatever they append after it (the open file
    // description, and with it the offset, is this process's alone: a child
    // opens its own). O_APPEND would put the
    // newline at the end: the flag is off for this one write.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::fcntl(fd_, F_SETFL, 0) != 0) {
        return errno;
    }
    without_file_size_signal([&] { return ::pwrite(fd_, "\n", 1, end - 1); });
    if (::fcntl(fd_, F_SETFL, O_APPEND) != 0) {
        // Without O_APPEND the next line would overwrite the file: it opens
        // the file again.
        const int error = errno;
        close_file();
        return error;
    }
    return 0;
}

void safe_file_sink::format_notices(spdlog::memory_buf_t& out) {
    const auto format = [&](const notice& n) {
        const std::string text = "[logger][" + std::string(n.function) + "][" +
                                 std::to_string(n.source_line) + "]: " + n.text;
        formatter_->format(spdlog::details::log_msg(n.time, {}, {}, spdlog::level::warn, text),
                           out);
    };
    if (refused_) {
        format(*refused_);
    }
    if (dropped_lines_ > 0) {
        notice counted = first_dropped_;
        counted.text = "dropped " + std::to_string(dropped_lines_) +
                       (dropped_lines_ == 1 ? " line: " : " lines: ") + first_dropped_.text;
        format(counted);
    }
}

std::size_t safe_file_sink::notices_size() {
    if (!refused_ && dropped_lines_ == 0) {
        return 0;
    }
    spdlog::memory_buf_t notices;
    format_notices(notices);
    return notices.size();
}

void safe_file_sink::drop(const std::string& why) {
    if (dropped_lines_++ == 0) {
        first_dropped_ = notice{spdlog::log_clock::now(), __func__, __LINE__, why};
    }
    // Once: a full file system would otherwise cost a line on every line. A
    // child, made with fork handlers or without, tells its own.
    if (!drop_told_) {
        drop_told_ = true;
        report(why + "; dropping its lines while it cannot be written");
    }
}

void safe_file_sink::sink_it_(const spdlog::details::log_msg& msg) {
    // A child made without fork handlers (_Fork, a raw clone) comes here with
    // its forebear's file; a child of fork() left it in the fork handler.
    if (!owner_.in_this_memory()) {
        leave_inherited_file();
    }
    if (dropping_) {
        return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Other processes writing the same file take the same lock; a line is
    // still written when the lock cannot be had, in one write to the end of
    // the file, which the kernel keeps whole beside other writers' lines.
    const bool locked = lock_current(formatted.size());
    if (fd_ < 0) {
        return;
    }
    // The notices go in the same write as the line: both arrive, or neither.
    spdlog::memory_buf_t with_notices;
    format_notices(with_notices);
    if (with_notices.size() > 0) {
        with_notices.append(formatted.data(), formatted.data() + formatted.size());
    }
    const spdlog::memory_buf_t& text = with_notices.size() > 0 ? with_notices : formatted;
    if (const int error = append_whole(text.data(), text.size())) {
        drop(failure("cannot write log file", path_, error));
    } else {
        refused_.reset();
        dropped_lines_ = 0;
    }
    if (locked && fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
    }
}

}  // namespace tirm::logging
