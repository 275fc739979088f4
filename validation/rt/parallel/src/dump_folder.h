#pragma once

// The folder that takes a run's dumps of the card's outputs, held open for the
// run: every dump is made through its handle, so what the folder's name leads
// to later does not matter.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace tirm::validation {

// Why a folder (st: the status of its open handle) may not take the dumps of
// the user `user`: "" when it may, being owned by that user or by root and
// closed to the writes of others, so that nobody else can have planted what
// stands at a dump's name or plant it while the run writes.
std::string dump_folder_refusal(const struct stat& st, uid_t user);

class dump_folder {
  public:
    // Makes `path` when it is missing (its parents too), and opens it without
    // following a link.
    explicit dump_folder(std::filesystem::path path);
    ~dump_folder();
    dump_folder(const dump_folder&) = delete;
    dump_folder& operator=(const dump_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether the dumps can go here.
    bool usable() const { return fd_ >= 0; }
    // Whether the folder is there but may not take the dumps: a link, or
    // another user's, or open to others' writes.
    bool refused() const { return refused_; }
    // Why the folder is not usable.
    const std::string& why() const { return why_; }

    // Writes `size` bytes as the file `name` of the folder, mode 0600. What
    // stood at the name is replaced, never written through: an earlier dump
    // may have other names, and a link or FIFO is removed, not followed. False
    // when the file cannot be made or written.
    bool write(const std::string& name, const char* data, std::size_t size) const;

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool refused_ = false;
    std::string why_;
};

}  // namespace tirm::validation
