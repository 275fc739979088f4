#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include <spdlog/sinks/base_sink.h>

namespace tirm::logging {

// A rotating file sink that never follows a symbolic link nor waits on what
// stands at the file's name: the folder is created with mode 0700 (an existing
// folder that is a link, that another user owns or that group or others can
// write, is refused), held open as a directory handle, and the files inside it
// are opened relative to that handle with O_NOFOLLOW and O_NONBLOCK; anything
// but a regular file there (a FIFO, a socket, a device, a folder) is refused.
// When another user owns what stands at the folder's name, the folder is open
// to others' writes or the file is not a regular one, the file is written,
// under the same checks, into this user's own runtime folder
// (tirm::os::user_runtime_folder) instead, and the line on standard error says
// where.
//
// Several processes may write one file: each line is written under a lock on
// the folder, rotation decides by the file's size on disk, and a process whose
// file another process rotated away opens the new one first.
class safe_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Returns null (after one line on standard error) when the file cannot be
    // opened safely.
    static std::shared_ptr<safe_file_sink> open(const std::string& path, std::uint64_t max_size,
                                                std::uint64_t max_files);
    ~safe_file_sink() override;
    // Both sinks write the file of one name in one folder.
    bool writes_same_file(const safe_file_sink& other) const;

  private:
    // The file base in folder (shown as path), or null and why not (and, set
    // but never cleared, whether this user's own folder takes the lines
    // instead).
    static std::shared_ptr<safe_file_sink> open_in(const std::string& folder,
                                                   const std::string& base, const std::string& path,
                                                   std::uint64_t max_size, std::uint64_t max_files,
                                                   std::string* why, bool* gives_way);
    safe_file_sink(int dir_fd, std::string base, std::uint64_t max_size, std::uint64_t max_files);
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
    enum class opening { opened, failed, not_regular };
    // Opens the file under the name as fd_, creating it; failed leaves the
    // reason in errno. Every open of the file, rotation's too, goes here.
    opening open_current();
    // Under the folder lock: the file under the name is the one open here, or
    // is opened now; false when none can be.
    bool follow_current(std::uint64_t* size);
    void rotate();
    std::string rotated_name(std::uint64_t index) const;

    int dir_fd_;
    int fd_ = -1;
    std::string base_;
    std::uint64_t max_size_;
    std::uint64_t max_files_;
    // The folder held as dir_fd_.
    dev_t folder_device_ = 0;
    ino_t folder_inode_ = 0;
    // The file open as fd_.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace tirm::logging
