#pragma once

// The card's worker processes and its files. Workers are simulated: an exec
// starts a thread that opens the worker's four user ports in the card's role
// and sends back every block it receives; nothing is ever run on the host.
// The card's files live in a sandbox folder of its own (made per process and
// card in the folder "cards" of the user's runtime folder, mode 0700, locked
// while the card runs and removed when it stops; those whose process ended
// without stopping its card are removed when the first card of a process
// starts, sandboxes.h);
// card paths are relative to it, and a path that would leave it (absolute,
// "..", or through a symbolic link) is refused.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/sandboxes.h"

namespace tirm::sim::card_detail {

class user_workers {
  public:
    // More workers than this at once are refused.
    static constexpr std::size_t k_max_workers = 64;
    // Files of this size or more are refused.
    static constexpr std::uint64_t k_max_file_size = 1ULL << 30;

    explicit user_workers(std::uint32_t card);
    // Ends every worker (their threads joined) and removes the sandbox.
    ~user_workers();
    user_workers(const user_workers&) = delete;
    user_workers& operator=(const user_workers&) = delete;

    // Each returns 0 or a negative errno value, as the card's C library does.
    std::int32_t exec(const std::string& path, const std::vector<std::uint32_t>& ports,
                      std::uint32_t* pid);
    std::int32_t kill(std::uint32_t pid);
    // The workers running now.
    std::size_t running() const;

    std::int32_t put_file(const std::string& path, const std::uint8_t* data, std::size_t size);
    std::int32_t get_file(const std::string& path, std::string* data);
    std::int32_t copy_file(const std::string& src, const std::string& dst);
    std::int32_t remove_file(const std::string& path);

  private:
    class worker;
    // The folder holding the leaf of path, opened without following links
    // (created when create is set), or a negative errno value.
    int open_parent(const std::string& path, bool create, std::string* leaf) const;

    const std::uint32_t card_;
    // Invalid when it could not be made; removed after the workers ended.
    card_sandbox sandbox_;

    mutable std::mutex lock_;
    std::map<std::uint32_t, std::unique_ptr<worker>> workers_;
};

}  // namespace tirm::sim::card_detail
