#include "services/sandboxes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "tirm/log.h"
#include "tirm/os/runtime_folder.h"
#include "tirm/process_static.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";
// The sandbox root's name in the user's runtime folder.
constexpr const char* k_root_name = "cards";
constexpr std::string_view k_prefix = "tirm-card";
// A sandbox's name ends in six characters of these, drawn at random.
constexpr std::size_t k_unique_size = 6;
constexpr std::string_view k_unique_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Deeper folders in a sandbox than this are not removed.
constexpr int k_max_depth = 64;
// How many sandboxes a card makes at most when a sweep in another process
// takes each one before the card has its lock.
constexpr int k_make_tries = 8;
// How many names a new sandbox tries when each is taken already.
constexpr int k_name_tries = 100;
constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What set_start_hook set.
std::atomic<void (*)(start_step)> g_start_hook{nullptr};

void call_start_hook(start_step step) {
    if (void (*const hook)(start_step) = g_start_hook.load(std::memory_order_acquire)) {
        hook(step);
    }
}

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

// True when name is "tirm-card<card>-<pid>-" and six unique characters.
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
        if (k_unique_characters.find(c) == std::string_view::npos) {
            return false;
        }
    }
    owner->pid = static_cast<pid_t>(pid);
    return true;
}

std::string leaf_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// What stat says of a folder's owner.
std::string owner_of(const struct stat& st) {
    return "owned by user " + std::to_string(st.st_uid);
}

// The entry name of the folder dir_fd opened as a folder without following a
// link, known by path; when it is not valid, errno says why.
open_folder open_folder_at(int dir_fd, const std::string& name, std::string path) {
    const int fd = ::openat(dir_fd, name.c_str(), k_folder_flags);
    const int error = errno;
    open_folder folder(std::move(path), fd);
    errno = error;
    return folder;
}

// Where an open folder is: its file system and its mount. A bind mount of the
// same file system has the same st_dev, so only the mount id tells it apart
// (0 when the kernel gives none, and then st_dev alone decides).
struct place {
    dev_t dev = 0;
    std::uint64_t mount = 0;

    bool operator==(const place& other) const { return dev == other.dev && mount == other.mount; }
    bool operator!=(const place& other) const { return !(*this == other); }
};

place place_of(int fd, const struct stat& st) {
    struct statx extended {};
    const bool known = ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
                       (extended.stx_mask & STATX_MNT_ID) != 0;
    return {st.st_dev, known ? extended.stx_mnt_id : 0};
}

// True when name in the open folder root_fd still names the folder held, and
// not one put in its place since.
bool still_named(int root_fd, const std::string& name, const struct stat& held) {
    struct stat named {};
    return ::fstatat(root_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

int remove_contents(const open_folder& folder, const place& home, int depth);

// Removes the entry name of folder: a link itself, never what it points to,
// and a folder only when it opens as a folder that is no link and is in the
// same place (home) as the sandbox. 0, or the errno of the first failure
// (ENOENT once another process removed it, EXDEV for another file system).
int remove_entry(const open_folder& folder, const char* name, const place& home, int depth) {
    struct stat st {};
    if (::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(folder.fd(), name, 0) == 0 ? 0 : errno;
    }
    const open_folder sub = open_folder_at(folder.fd(), name, folder.path() + "/" + name);
    if (!sub.valid() || ::fstat(sub.fd(), &st) != 0) {
        return errno;
    }
    if (place_of(sub.fd(), st) != home) {
        TIRM_LOG_WARN(k_tag, "{} is on another file system or mount: left in place", sub.path());
        return EXDEV;
    }
    if (const int failure = remove_contents(sub, home, depth + 1)) {
        return failure;
    }
    return ::unlinkat(folder.fd(), name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Removes everything in folder that can go; 0, or the errno of the first
// failure. An entry that another process removed meanwhile is no failure.
int remove_contents(const open_folder& folder, const place& home, int depth) {
    if (depth > k_max_depth) {
        return ELOOP;
    }
    // The listing takes a descriptor of its own, which closedir closes.
    const int listed = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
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
            failure = failure != 0 ? failure : errno;
            break;
        }
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const int entry_failure = remove_entry(folder, name, home, depth);
        if (failure == 0 && entry_failure != ENOENT) {
            failure = entry_failure;
        }
    }
    ::closedir(dir);
    return failure;
}

// Removes the sandbox name of root, open as sandbox and locked by the caller:
// everything in it, then the folder itself. ENOENT, with nothing touched, when
// the name no longer names that folder (another process swept it); otherwise
// 0 or the errno of the first failure.
int remove_held_sandbox(const open_folder& root, const std::string& name,
                        const open_folder& sandbox) {
    struct stat held {};
    if (::fstat(sandbox.fd(), &held) != 0) {
        return errno;
    }
    if (!still_named(root.fd(), name, held)) {
        return ENOENT;
    }
    if (const int failure = remove_contents(sandbox, place_of(sandbox.fd(), held), 0)) {
        return failure;
    }
    return ::unlinkat(root.fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Makes a new folder of mode 0700 in the open folder root, named prefix and
// six unique characters, under a name nobody else holds, and returns its name;
// "" with errno set when none can be made. It is made through root's
// descriptor: a folder moved to root's path meanwhile gets nothing.
std::string make_unique_folder(const open_folder& root, const std::string& prefix) {
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, k_unique_characters.size() - 1);
    for (int tries = 0; tries < k_name_tries; ++tries) {
        std::string name = prefix;
        for (std::size_t i = 0; i < k_unique_size; ++i) {
            name += k_unique_characters[pick(entropy)];
        }
        if (::mkdirat(root.fd(), name.c_str(), 0700) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

}  // namespace

// A sweep (of another process, or of another thread of this one) may take a
// sandbox between its making and its lock: the card then makes another. A
// sweep lists its folder once, before it takes any: it takes no sandbox made
// after its listing.
open_folder make_held_sandbox(const open_folder& root, std::uint32_t card, std::string* why) {
    int failure = 0;
    for (int tries = 0; tries < k_make_tries; ++tries) {
        const std::string name = make_unique_folder(root, sandbox_prefix(card, ::getpid()));
        if (name.empty()) {
            *why = "make a sandbox in " + root.path() + ": " + std::strerror(errno);
            return {};
        }
        open_folder sandbox = open_folder_at(root.fd(), name, root.path() + "/" + name);
        struct stat held {};
        if (!sandbox.valid() || ::flock(sandbox.fd(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(sandbox.fd(), &held) != 0) {
            failure = errno;
            continue;
        }
        if (still_named(root.fd(), name, held)) {
            return sandbox;
        }
        failure = ENOENT;
    }
    *why = "no sandbox in " + root.path() + " could be held: " + std::strerror(failure);
    return {};
}

open_folder::~open_folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

open_folder::open_folder(open_folder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

open_folder& open_folder::operator=(open_folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

open_folder open_sandbox_root(const std::string& runtime_folder, std::string* why) {
    const std::string path = runtime_folder + "/" + k_root_name;
    // Whoever else may write the runtime folder could move another folder of
    // this user's to the root's name; in a sticky folder nobody moves what is
    // not theirs.
    const int runtime_fd = ::open(runtime_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const open_folder runtime(runtime_folder, runtime_fd);
    struct stat st {};
    if (!runtime.valid() || ::fstat(runtime.fd(), &st) != 0) {
        *why = "cannot open runtime folder " + runtime_folder + ": " + std::strerror(errno);
        return {};
    }
    const std::string refused = "refusing runtime folder " + runtime_folder + ": ";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *why = refused + owner_of(st) + ", neither this user (" + std::to_string(::geteuid()) +
               ") nor the system";
        return {};
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        *why = refused + "others may move what is in it (writable, not sticky)";
        return {};
    }
    if (::mkdirat(runtime.fd(), k_root_name, 0700) != 0 && errno != EEXIST) {
        *why = "make " + path + ": " + std::strerror(errno);
        return {};
    }
    open_folder root = open_folder_at(runtime.fd(), k_root_name, path);
    if (!root.valid()) {
        // A link (or anything but a folder) fails the open as "not a folder"
        // or as "too many links": say what stands there instead.
        const int error = errno;
        const bool link = ::fstatat(runtime.fd(), k_root_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        *why = path + ": " + (link ? "a symbolic link" : std::strerror(error));
        return {};
    }
    if (::fstat(root.fd(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = path + ": not a folder of this user closed to others' writes";
        return {};
    }
    return root;
}

std::string sandbox_prefix(std::uint32_t card, pid_t pid) {
    return std::string(k_prefix) + std::to_string(card) + "-" + std::to_string(pid) + "-";
}

void set_start_hook(void (*hook)(start_step)) {
    g_start_hook.store(hook, std::memory_order_release);
}

bool sweep_mark::claim() {
    const unsigned long mine = process_identity::current();
    unsigned long seen = swept_by_.load(std::memory_order_relaxed);
    // seen is 0, a forebear's identity or this process's.
    while (seen != mine) {
        if (swept_by_.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

std::size_t sweep_ended_sandboxes(const open_folder& root) {
    struct stat root_st {};
    if (!root.valid() || ::fstat(root.fd(), &root_st) != 0) {
        return 0;
    }
    call_start_hook(start_step::sweeping);
    const place home = place_of(root.fd(), root_st);
    // The listing is read whole before anything in it is removed.
    struct named {
        std::string name;
        sandbox_owner owner;
    };
    std::vector<named> found;
    const int listed = ::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* const dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        TIRM_LOG_WARN(k_tag, "list sandbox folder {} fail: {}", root.path(), std::strerror(errno));
        if (listed >= 0) {
            ::close(listed);
        }
        return 0;
    }
    while (const dirent* const entry = ::readdir(dir)) {
        sandbox_owner owner;
        if (read_sandbox_name(entry->d_name, &owner)) {
            found.push_back({entry->d_name, owner});
        }
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const named& n : found) {
        const open_folder sandbox = open_folder_at(root.fd(), n.name, root.path() + "/" + n.name);
        struct stat st {};
        if (!sandbox.valid() || ::fstat(sandbox.fd(), &st) != 0 || st.st_uid != ::geteuid() ||
            place_of(sandbox.fd(), st) != home) {
            continue;  // a link, a file, another user's folder or a mount point
        }
        if (::flock(sandbox.fd(), LOCK_EX | LOCK_NB) != 0) {
            continue;  // held: its card runs
        }
        const int failure = remove_held_sandbox(root, n.name, sandbox);
        if (failure == ENOENT) {
            continue;  // another card process swept it first
        }
        if (failure != 0) {
            TIRM_LOG_WARN(k_tag, "card {}: sandbox {} of ended process {} not removed: {}",
                          n.owner.card, sandbox.path(), n.owner.pid, std::strerror(failure));
            continue;
        }
        ++removed;
        TIRM_LOG_INFO(k_tag, "card {}: sandbox {} of ended process {} removed", n.owner.card,
                      sandbox.path(), n.owner.pid);
    }
    return removed;
}

namespace {

// True on the thread that runs the fork handler of a child, while it takes
// over the list its parent's fork handler locked.
thread_local bool t_handing_over = false;

}  // namespace

// The sandboxes of this process's cards. A child of a fork inherits the
// descriptors that hold their locks, and would keep them held after its parent
// ended; it gives them up at the fork, and keeps the list, emptied. A sandbox
// is made and listed under the lock, which the fork takes, so that no child
// inherits one held but not yet listed. A child made without fork handlers
// (by _Fork or a raw clone) keeps the list and the descriptors in it, and
// holds those sandboxes until it ends; when the lock was taken at the fork,
// by a thread the child does not have, it makes a list of its own instead.
// Left at exit: a card may stop while the process exits.
struct held_sandboxes {
    std::mutex lock;
    std::set<card_sandbox*> listed;

    static held_sandboxes& get() {
        static process_static<held_sandboxes> sandboxes(&make, left_at_exit);
        return *sandboxes;
    }

    static held_sandboxes* make(const held_sandboxes* inherited) {
        auto* const kept = const_cast<held_sandboxes*>(inherited);
        if (kept == nullptr) {
            return new held_sandboxes;
        }
        if (t_handing_over) {
            return kept;
        }
        if (kept->lock.try_lock()) {
            kept->lock.unlock();
            return kept;
        }
        return new held_sandboxes;
    }

    // The fork handler of a child, which takes over the list whose lock its
    // parent's fork handler took: the child's only thread holds it. The
    // descriptors close; the sandboxes stay, their parent's to remove.
    static void hand_over_in_child() {
        t_handing_over = true;
        held_sandboxes& held = get();
        t_handing_over = false;
        for (card_sandbox* sandbox : held.listed) {
            sandbox->folder_ = open_folder();
            sandbox->root_ = open_folder();
        }
        held.listed.clear();
        held.lock.unlock();
    }
};

// Registered once, as the library loads, and not by the making of the list: a
// fork may then wait for a making under way, which never waits for the fork.
[[maybe_unused]] const int g_sandbox_fork_handlers = ::pthread_atfork(
    [] { held_sandboxes::get().lock.lock(); }, [] { held_sandboxes::get().lock.unlock(); },
    &held_sandboxes::hand_over_in_child);

card_sandbox::card_sandbox(std::uint32_t card, sweep_mark& swept) : card_(card) {
    std::string why;
    const std::string runtime_folder = os::user_runtime_folder(&why);
    if (!runtime_folder.empty()) {
        root_ = open_sandbox_root(runtime_folder, &why);
    }
    if (root_.valid()) {
        if (swept.claim()) {
            sweep_ended_sandboxes(root_);
        }
        held_sandboxes& held = held_sandboxes::get();
        std::lock_guard<std::mutex> guard(held.lock);
        call_start_hook(start_step::making);
        folder_ = make_held_sandbox(root_, card, &why);
        if (folder_.valid()) {
            held.listed.insert(this);
        }
    }
    if (!folder_.valid()) {
        TIRM_LOG_ERROR(k_tag, "card {}: no sandbox folder: {}", card, why);
        // Once for the process on standard error too (a child of a fork is a
        // process of its own): the file calls of its cards fail, and the log
        // may not be where its user looks.
        static std::atomic<pid_t> reported_by{0};
        if (reported_by.exchange(::getpid()) != ::getpid()) {
            std::fprintf(stderr, "tirm card: no sandbox folder: %s\n", why.c_str());
        }
    }
}

card_sandbox::~card_sandbox() {
    if (!folder_.valid()) {
        return;
    }
    {
        held_sandboxes& held = held_sandboxes::get();
        std::lock_guard<std::mutex> guard(held.lock);
        held.listed.erase(this);
    }
    if (const int failure = remove_held_sandbox(root_, leaf_of(folder_.path()), folder_)) {
        TIRM_LOG_WARN(k_tag, "card {}: sandbox {} not removed: {}", card_, folder_.path(),
                      std::strerror(failure));
    }
}

}  // namespace tirm::sim::card_detail
