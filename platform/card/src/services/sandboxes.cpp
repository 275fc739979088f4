#include "services/sandboxes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "tirm/log.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";
constexpr std::string_view k_prefix = "tirm-card";
// The characters mkdtemp puts in place of "XXXXXX".
constexpr std::size_t k_unique_size = 6;
// Deeper folders in a sandbox than this are not removed.
constexpr int k_max_depth = 64;

// The card and process a sandbox folder's name gives.
struct sandbox_owner {
    std::uint32_t card = 0;
    pid_t pid = 0;
};

// A decimal number at the front of text, taken off it; false when there is
// none or it does not fit.
template <typename T>
bool take_number(std::string_view& text, T* value) {
    const char* const end = text.data() + text.size();
    const auto [past, error] = std::from_chars(text.data(), end, *value);
    if (error != std::errc() || past == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(past - text.data()));
    return true;
}

bool take_dash(std::string_view& text) {
    if (text.empty() || text.front() != '-') {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

bool mkdtemp_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when name is "tirm-card<card>-<pid>-" and mkdtemp's six characters.
bool read_sandbox_name(std::string_view name, sandbox_owner* owner) {
    if (name.substr(0, k_prefix.size()) != k_prefix) {
        return false;
    }
    name.remove_prefix(k_prefix.size());
    std::uint32_t pid = 0;
    if (!take_number(name, &owner->card) || !take_dash(name) || !take_number(name, &pid) ||
        pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) ||
        !take_dash(name) || name.size() != k_unique_size) {
        return false;
    }
    for (const char c : name) {
        if (!mkdtemp_character(c)) {
            return false;
        }
    }
    owner->pid = static_cast<pid_t>(pid);
    return true;
}

// No such process: a process that exists but is not ours to signal (EPERM)
// is not gone.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

int remove_contents(int fd, int depth);

// Removes the entry name of the open folder fd: a link itself, never what it
// points to, and a folder only when it opens as a folder that is no link. 0,
// or the errno of the first failure (ENOENT once another process removed it).
int remove_entry(int fd, const char* name, int depth) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(fd, name, 0) == 0 ? 0 : errno;
    }
    const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        return errno;
    }
    const int failure = remove_contents(sub, depth + 1);
    ::close(sub);
    if (failure != 0) {
        return failure;
    }
    return ::unlinkat(fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Removes everything in the open folder fd; 0, or the errno of the first
// failure. An entry that another process removed meanwhile is no failure.
int remove_contents(int fd, int depth) {
    if (depth > k_max_depth) {
        return ELOOP;
    }
    // The listing takes a descriptor of its own, which closedir closes.
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return errno;
    }
    DIR* const dir = ::fdopendir(listed);
    if (dir == nullptr) {
        const int failure = errno;
        ::close(listed);
        return failure;
    }
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(dir);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        failure = remove_entry(fd, name, depth);
        if (failure == ENOENT) {
            failure = 0;
        }
        if (failure != 0) {
            break;
        }
    }
    ::closedir(dir);
    return failure;
}

// True when the entry name of root_fd is a folder of this user, not a link.
bool own_folder(int root_fd, const char* name, struct stat* st) {
    return ::fstatat(root_fd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st->st_mode) &&
           st->st_uid == ::geteuid();
}

// Removes the folder name of root_fd, the one that was looked at (named) and
// not one put in its place since; 0, or the errno of the first failure.
int remove_folder(int root_fd, const char* name, const struct stat& named) {
    const int fd = ::openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat opened {};
    int failure = ::fstat(fd, &opened) != 0 ? errno : 0;
    if (failure == 0 && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
        failure = ESTALE;
    }
    if (failure == 0) {
        failure = remove_contents(fd, 0);
    }
    ::close(fd);
    if (failure == 0 && ::unlinkat(root_fd, name, AT_REMOVEDIR) != 0) {
        failure = errno;
    }
    return failure;
}

}  // namespace

std::string sandbox_root() {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : root.string();
}

std::string sandbox_template(const std::string& root, std::uint32_t card, pid_t pid) {
    return (std::filesystem::path(root) /
            (std::string(k_prefix) + std::to_string(card) + "-" + std::to_string(pid) + "-XXXXXX"))
        .string();
}

std::size_t sweep_ended_sandboxes(const std::string& root) {
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        TIRM_LOG_WARN(k_tag, "open temporary folder {} fail: {}", root, std::strerror(errno));
        return 0;
    }
    // The listing is read whole before anything in it is removed.
    struct ended {
        std::string name;
        sandbox_owner owner;
    };
    std::vector<ended> found;
    const int listed = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    DIR* const dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        TIRM_LOG_WARN(k_tag, "list temporary folder {} fail: {}", root, std::strerror(errno));
        if (listed >= 0) {
            ::close(listed);
        }
        ::close(root_fd);
        return 0;
    }
    while (const dirent* const entry = ::readdir(dir)) {
        sandbox_owner owner;
        if (read_sandbox_name(entry->d_name, &owner) && process_gone(owner.pid)) {
            found.push_back({entry->d_name, owner});
        }
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const ended& e : found) {
        struct stat named {};
        if (!own_folder(root_fd, e.name.c_str(), &named)) {
            continue;  // a link, a file or another user's folder
        }
        const std::string path = (std::filesystem::path(root) / e.name).string();
        if (const int failure = remove_folder(root_fd, e.name.c_str(), named)) {
            if (failure == ENOENT) {
                continue;  // another card process swept it first
            }
            TIRM_LOG_WARN(k_tag, "card {}: sandbox {} of ended process {} not removed: {}",
                          e.owner.card, path, e.owner.pid, std::strerror(failure));
            continue;
        }
        ++removed;
        TIRM_LOG_INFO(k_tag, "card {}: sandbox {} of ended process {} removed", e.owner.card, path,
                      e.owner.pid);
    }
    ::close(root_fd);
    return removed;
}

}  // namespace tirm::sim::card_detail
