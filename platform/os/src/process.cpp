#include "tirm/os/process.h"

#include <unistd.h>

#include <atomic>
#include <climits>

#include "tirm/process_static.h"

namespace tirm::os {

namespace {

// The target of a link under /proc ("" when it cannot be read).
std::string proc_link(const std::string& link) {
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), path, sizeof(path));
    // A target that fills the buffer may have been cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(path)) {
        return {};
    }
    return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

std::string program_path() {
    return proc_link("/proc/self/exe");
}

std::string program_folder() {
    const std::string path = program_path();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::string process_image_path(std::uint32_t pid) {
    return proc_link("/proc/" + std::to_string(pid) + "/exe");
}

std::uint32_t thread_id() {
    return current_thread_id();
}

namespace {
// The identity (process_identity) of the process whose exit leaves the
// objects, or 0: a child forked while its parent exits is not told so.
std::atomic<unsigned long> g_objects_left_by{0};
}  // namespace

void leave_objects_at_exit() {
    g_objects_left_by.store(process_identity::current(), std::memory_order_release);
}

bool objects_go_at_exit() {
    return g_objects_left_by.load(std::memory_order_acquire) != process_identity::current();
}

}  // namespace tirm::os
