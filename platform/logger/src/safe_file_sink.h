#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include <spdlog/sinks/base_sink.h>

#include "tirm/process_static.h"

namespace tirm::logging {

// A rotating file sink that never follows a symbolic link nor waits on what
// stands at the file's name: the folder is created with mode 0700, held open
// as a directory handle, and the files inside it are opened relative to that
// handle with O_NOFOLLOW and O_NONBLOCK. Every open of the file, the first one
// and each one after a rotation or a rename alike, checks that the folder
// (through the handle) is owned by this user or the system and closed to
// group's and others' writes, and that the file is a regular one (not a FIFO,
// a socket, a device or a folder) owned by this user. A refused folder or file
// (a symbolic link at the folder's name or at the file's, and anything but a
// folder at the folder's name, included) gives way, under the same checks, to
// the file of the same name in this user's own runtime folder
// (tirm::os::user_runtime_folder), and one line on standard error says where;
// when that is refused as well the lines are dropped, after one line on
// standard error. The refusal is written into that file too, as a line of the
// logger's own in front of the next line written there. A folder that cannot
// be created is no refusal: one line on standard error, and no file.
//
// Several processes may write one file. Each line is one write of the whole
// line to the file opened with O_APPEND, which the kernel keeps whole beside
// the lines of the other writers of a regular file (a short write is finished
// by more). The processes take turns on a lock on the file itself (flock; the
// file is created with mode 0600, so that no other user can open it and hold
// the lock, as anyone who may read the folder could on the folder). Under the
// lock a line checks the file's size on disk and, when the line would take the
// file past max_size, first rotates it, after checking that the name still
// names the open file (another process may just have rotated it); a process
// whose file another process rotated away opens the new one first. Other
// writers hold the lock for one line or one rotation, and a line waits for it,
// at most k_lock_wait (250 ms) in all, whatever files it opens on the way, so
// that the files stay within their size. When
// that wait runs out, the line is written without the lock, and so are the
// next lines, which try for it without waiting, until one has it again or the
// process opens another file: a holder that keeps the lock costs the process
// one wait, not one per line. A line without the lock never rotates: the file
// grows past max_size until a line has the lock.
//
// A line that the file does not take whole (a full file system, a quota, a
// file size limit) leaves nothing of itself that a later line could join: what
// the file took of it is ended with a newline in place of its last byte, and
// the line is written again, whole, or lost when the file does not take it
// then either. The file is never cut back: a writer whose wait for the lock ran
// out may append a line behind the cut one at any moment, which no look at the
// file before a cut rules out, and the cut would take that line along. The
// first line the file loses is told in one line on standard error, by each
// process; the next line that reaches the file follows a line of the logger's
// own that counts the lines lost in between. No write ends the process at its
// file size limit (SIGXFSZ): a write that starts there fails, and its line is
// lost as too large.
//
// A child made without exec shares its parent's open file description, its
// offset and its flags, and so the lock on it: the child opens the file anew,
// under the same checks, before its first line, so that its lines and
// rotations take turns with its parent's. A child of fork() leaves its
// parent's file in the fork handler, and one made without fork handlers
// (_Fork, a raw clone) at its first line, which tells it by the process
// identity. Such a child of a parent with one thread finds the sink's lock
// free: no other thread of the parent was in a line at the fork (a child of a
// parent with threads may make only async-signal-safe calls, which a line is
// not). A folder removed while it is held (a cleaner of old folders) is
// made again at its name, under the checks of a first open, by the first line
// that finds its file gone; what stands there instead may be refused and give
// way like any other.
class safe_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Returns null (after one line on standard error) when the file cannot be
    // opened safely.
    static std::shared_ptr<safe_file_sink> open(const std::string& path, std::uint64_t max_size,
                                                std::uint64_t max_files);
    ~safe_file_sink() override;
    // Both sinks write the file of one name in one folder.
    bool writes_same_file(const safe_file_sink& other) const;
    // Around a fork: before it the sink's lock is taken, so that no line is
    // half way through the sink; after it the lock is released, in the child
    // after it left its parent's file (leave_inherited_file).
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

  private:
    // Why the file cannot be opened, as the line on standard error says it,
    // and whether this user's own folder takes the lines instead.
    struct refusal {
        std::string why;
        bool gives_way = false;
    };
    safe_file_sink(std::string base, std::uint64_t max_size, std::uint64_t max_files);
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
    // Writes the file base in folder (shown as path) from now on; false and
    // why not when it cannot be opened.
    bool open_in(const std::string& folder, const std::string& path, refusal* why);
    // After the refusal why, writes the file of the same name in this user's
    // own folder; reports the outcome in one line on standard error.
    bool give_way(const std::string& why);
    // Opens the file under the name as fd_, creating it, after the checks on
    // the folder and the file. Every open of the file goes here.
    bool open_current(refusal* why);
    // open_current as a line needs it: a refusal gives way to this user's own
    // folder once, and one there drops every line from then on.
    bool reopen();
    // Makes fd_ the file under the name, locked when take_lock has the lock,
    // and then rotated first when the line of the given size, behind the
    // notices, would take it past max_size_; returns whether the lock is held
    // (fd_ is -1 when no file can be opened).
    bool lock_current(std::size_t line);
    // Takes the lock on fd_, waiting for it until the line's deadline; not
    // waiting at all once such a wait has run out, until the lock is had again
    // or fd_ is another file.
    bool take_lock(std::chrono::steady_clock::time_point deadline);
    // The name still refers to the file open as fd_, whose status goes to st.
    bool names_open_file(struct stat* st) const;
    // The folder held as dir_fd_ has been removed.
    bool folder_removed() const;
    // Renames the files one place on, the current one away, and closes it.
    void rotate();
    // Releases the lock on fd_ and closes it.
    void close_file();
    // In a child: closes the file its forebear opened, whose open file
    // description (its offset and its flags) and lock it would share, so that
    // its next line opens one of its own, and forgets the forebear's notices.
    void leave_inherited_file();
    std::string rotated_name(std::uint64_t index) const;
    // Writes the text to the end of fd_ in one write; when the file takes
    // only its start, ends that start with a newline in place of its last
    // byte and writes the text again. Returns 0, or the error that cut it.
    int append_whole(const char* text, std::size_t size);
    // Ends the text that the last write to fd_ left cut short, with a newline
    // in place of its last byte, written at that byte; returns 0 or the error.
    int end_cut_line();
    // A line of the logger's own that goes in front of the next line written
    // into the file, in the layout of the file's lines, behind
    // "[logger][function][source line]: ".
    struct notice {
        spdlog::log_clock::time_point time;
        const char* function = "";
        int source_line = 0;
        std::string text;
    };
    // The notices waiting for the next line: the refusal that led here, and
    // the count of the lines lost since the last one that arrived.
    void format_notices(spdlog::memory_buf_t& out);
    std::size_t notices_size();
    // Counts a line lost for the reason why; the first one of the file is
    // told on standard error.
    void drop(const std::string& why);

    int dir_fd_ = -1;
    int fd_ = -1;
    // The folder held as dir_fd_, and the file's name there, as reported.
    std::string folder_;
    std::string path_;
    std::string base_;
    std::uint64_t max_size_;
    std::uint64_t max_files_;
    // The lines go to this user's own folder after a refusal.
    bool gave_way_ = false;
    // Refused there as well: the lines are dropped.
    bool dropping_ = false;
    dev_t folder_device_ = 0;
    ino_t folder_inode_ = 0;
    // The file open as fd_.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // A wait for the lock on it ran out, and the lock has not been had since.
    bool lock_waited_out_ = false;
    // The refusal that led to this file, until a line brings it there.
    std::optional<notice> refused_;
    // The lines lost since the last line that arrived, and the notice of the
    // first of them.
    std::uint64_t dropped_lines_ = 0;
    notice first_dropped_;
    // This process has told standard error of a lost line.
    bool drop_told_ = false;
    // The process whose file and notices these are.
    process_owner owner_;
};

}  // namespace tirm::logging
