/*
 * Collects the text of the log lines written while a log_capture lives, so that a test can search
 * them. The constructor hooks a private sink into the site logger's distributing sink and the
 * destructor takes it out again. In between, threads that log append to the sink's list, while the
 * queries search a copy of it, taken under the same mutex.
 */
#include "tirm/test/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "tirm/log.h"

namespace tirm::test {

class log_capture::sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> guard(mutex_);
        return m_lines;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        m_lines.clear();
    }

  protected:
    // The base sink already holds mutex_ when it calls this. Locking here again would deadlock,
    // whereas copy() and clear() are entered from outside and must lock for themselves.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view of the bare message without the logger's pattern, and may not
        // outlive the call, so its characters are copied.
        m_lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> m_lines;
};

namespace {

// The site's lines fan out through its one distributing sink. A capture joins
// and leaves that sink, whose list is guarded by its own lock, and never the
// logger's list of sinks, which the threads that log at that moment read
// without a lock.
spdlog::sinks::dist_sink_mt& site_fan_out() {
    auto& sinks = tirm::log::site()->sinks();
    auto fan_out = sinks.size() == 1
                       ? std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(sinks.front())
                       : nullptr;
    if (!fan_out) {
        std::fprintf(stderr, "log_capture: the log site has no distributing sink\n");
        std::abort();
    }
    return *fan_out;
}

}  // namespace

log_capture::log_capture() : m_sink(std::make_shared<sink>()) {
    site_fan_out().add_sink(m_sink);
}

log_capture::~log_capture() {
    site_fan_out().remove_sink(m_sink);
}

std::vector<std::string> log_capture::lines() const {
    return m_sink->copy();
}

bool log_capture::has(const std::string& tag, const std::string& function,
                      const std::string& message) const {
    const std::string prefix = "[" + tag + "][" + function + "][";
    const std::string suffix = "]: " + message;
    for (const std::string& line : lines()) {
        // Tag "package", function "f" and message "m" match "[package][f][42]: m". The length test
        // comes first so that prefix and suffix cannot overlap and the subtractions cannot wrap;
        // the last test lets only digits stand between them.
        if (line.size() >= prefix.size() + suffix.size() &&
            line.compare(0, prefix.size(), prefix) == 0 &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            line.find_first_not_of("0123456789", prefix.size()) == line.size() - suffix.size()) {
            return true;
        }
    }
    return false;
}

bool log_capture::has(const std::string& function, const std::string& message) const {
    return has("package", function, message);
}

int log_capture::count(const std::string& message_part) const {
    int n = 0;
    for (const std::string& line : lines()) {
        n += line.find(message_part) != std::string::npos ? 1 : 0;
    }
    return n;
}

void log_capture::clear() {
    m_sink->clear();
}

}  // namespace tirm::test
