#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

namespace tirm::rt {

// The runtime's settings: host log path, host and card log levels, DMA bounce
// buffer size. Built with defaults; a JSON document (a file path or inline text)
// replaces them. The getters take no lock and may run beside a load.
class config {
  public:
    static constexpr std::uint32_t k_default_dma_buf_size = 0x400000;
    // Smaller "dma buf size" values are ignored.
    static constexpr std::uint32_t k_min_dma_buf_size = 0x100000;
    static constexpr std::int32_t k_default_log_level = 2;
    static constexpr std::uint32_t k_status_load_failed = 0x80300681;

    config();
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // The process-wide configuration behind the C interface.
    static config& instance();

    // Text whose first non-blank character is '{' or '[' is JSON; anything else
    // is a file path, opened exactly as given. A null source, or a load while
    // loaded, returns 0 and reads nothing. A failed load changes nothing and
    // returns k_status_load_failed.
    std::uint32_t load(const char* source);
    // Clears the loaded flag; the values stay.
    void unload();

    // Around a fork: before it the lock of loads is taken, after it released.
    void before_fork() { lock_.lock(); }
    void after_fork() { lock_.unlock(); }

    // Selector 0: the host level; anything else: the card level.
    std::int32_t get_log_level(std::int32_t selector) const;
    // Stays valid for the life of the configuration, across later loads.
    const char* get_log_path() const;
    std::uint32_t get_dma_buf_size() const;

  private:
    struct settings {
        std::string log_path;
        std::int32_t host_log_level;
        std::int32_t device_log_level;
        std::uint32_t dma_buf_size;
    };

    void apply(const settings& values);

    std::mutex lock_;
    bool loaded_ = false;
    // Every log path ever in force, so that a pointer handed out earlier is never
    // freed under its reader; a path that comes back reuses its entry.
    std::list<std::string> log_paths_;
    std::atomic<const char*> log_path_;
    std::atomic<std::int32_t> host_log_level_{k_default_log_level};
    std::atomic<std::int32_t> device_log_level_{k_default_log_level};
    std::atomic<std::uint32_t> dma_buf_size_{k_default_dma_buf_size};
};

}  // namespace tirm::rt
