#pragma once

// A capture of the lines written to the system's log site, for tests that
// check what was logged.

#include <memory>
#include <string>
#include <vector>

namespace tirm::test {

// Collects the lines written to the log site while it lives, from any thread.
class log_capture {
  public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const;
    // True when a line "[<tag>][<function>][<any line>]: <message>" was written.
    bool has(const std::string& tag, const std::string& function, const std::string& message) const;
    // The same with the package tag.
    bool has(const std::string& function, const std::string& message) const;
    // The number of lines that contain message_part.
    int count(const std::string& message_part) const;
    void clear();

  private:
    class sink;
    std::shared_ptr<sink> m_sink;
};

}  // namespace tirm::test
