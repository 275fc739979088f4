#pragma once

// The cards' sandbox folders, one per process and card, in the folder "cards"
// of the user's runtime folder (tirm::os::user_runtime_folder), which nobody
// but the user can write. A sandbox is named "tirm-card<card>-<pid>-" and six
// random letters or digits (the pid is there for people reading the name,
// nothing goes by it) and the card that made it holds an exclusive
// flock on it for its whole life, which the kernel drops however the process
// ends. A child of a fork gives up the descriptors of its parent's sandboxes
// at the fork, so that it does not hold them once its parent ended. A sandbox
// that nobody holds is one whose card's process ended without stopping it:
// the sweep removes those. A removal never follows a link and
// never enters another file system or mount.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tirm::sim::card_detail {

// A folder opened by its path; the descriptor is closed when it goes.
class open_folder {
  public:
    open_folder() = default;
    open_folder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~open_folder();
    open_folder(open_folder&& other) noexcept;
    open_folder& operator=(open_folder&& other) noexcept;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// The folder the sandboxes live in: "cards" in runtime_folder, made with mode
// 0700 when missing. runtime_folder must be this user's or the system's, and
// sticky where group or others may write it, so that nobody else can move a
// folder to that name. "cards" is opened without following a link and kept only
// when the descriptor shows a folder of this user that group and others cannot
// write; otherwise none is returned and *why names the folder refused, its
// owner where that is what is wrong, and why.
open_folder open_sandbox_root(const std::string& runtime_folder, std::string* why);

// The name of a sandbox of a card of process pid but its last six characters:
// the one place that names a sandbox.
std::string sandbox_prefix(std::uint32_t card, pid_t pid);

// A new sandbox of card of this process in root, made and opened through
// root's descriptor, and locked; invalid, with *why, when none can be had.
open_folder make_held_sandbox(const open_folder& root, std::uint32_t card, std::string* why);

// Removes from root each folder named as a sandbox that nobody holds, owned by
// this user and on root's own mount, with everything in it. Every other entry
// of root is left alone. One line for each folder removed; returns how many
// were.
std::size_t sweep_ended_sandboxes(const open_folder& root);

// For tests: where a card start calls the function that set_start_hook sets,
// so that a test can hold a card start there.
enum class start_step {
    sweeping,  // in the sweep, before it lists the folder
    making,    // before the card makes its sandbox, under the lock that a fork takes
};
// Null (the default) calls none.
void set_start_hook(void (*hook)(start_step));

// Which process has swept, so that each process sweeps once, at its first card
// start: the identity (tirm::process_identity) of the process one of whose
// threads claimed the sweep. A child of a fork, also one of _Fork or of a raw
// clone, which run no fork handler, finds a forebear's identity there and
// claims a sweep of its own. A claim is a compare-exchange: no thread of the
// process, and no child, waits for a sweep under way. Constant-initialised.
class sweep_mark {
  public:
    constexpr sweep_mark() = default;
    sweep_mark(const sweep_mark&) = delete;
    sweep_mark& operator=(const sweep_mark&) = delete;

    // True for the one thread of this process that is to sweep.
    bool claim();

  private:
    std::atomic<unsigned long> swept_by_{0};
};

struct held_sandboxes;

// The sandbox of a card of this process, held (locked) while the object lives
// and removed when it goes.
class card_sandbox {
  public:
    // Opens the sandbox root of this user's runtime folder, sweeps it when
    // this thread claims the sweep of its process (swept), then makes the
    // card's sandbox and takes its lock. A card that does not claim the sweep
    // goes on while another thread sweeps: the sweep takes no sandbox that a
    // card holds. Without a usable root there is neither sweep nor sandbox:
    // one error line says why, and the first such card of the process says it
    // on standard error too.
    card_sandbox(std::uint32_t card, sweep_mark& swept);
    // Removes the sandbox while still holding its lock, then lets go of it.
    ~card_sandbox();
    card_sandbox(const card_sandbox&) = delete;
    card_sandbox& operator=(const card_sandbox&) = delete;

    bool valid() const { return folder_.valid(); }
    // The sandbox folder, open; -1 when there is none.
    int fd() const { return folder_.fd(); }
    const std::string& path() const { return folder_.path(); }

  private:
    friend struct held_sandboxes;

    const std::uint32_t card_;
    open_folder root_;
    open_folder folder_;
};

}  // namespace tirm::sim::card_detail
