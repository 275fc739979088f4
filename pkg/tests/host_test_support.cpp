/*
 * Builds the inputs of the package tests and records what the code under test logs. runtime_answer
 * gives an envelope that a test completes, and package puts a header from make_head in front of
 * its serialized form. A log_capture adds its sink to the log site when constructed and removes it
 * when destroyed; the query methods work on a copy of the recorded lines.
 */
#include "host_test_support.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>

#include "tirm/log.h"
#include "tirm/runtime/response.pb.h"

namespace tirm::pkg::test {

bytes hex(const std::string& text) {
    std::istringstream in(text);
    bytes out;
    std::string byte;
    while (in >> byte) {
        // Each token between blanks is one byte in base 16, so the blanks are needed. Text that is
        // no number makes std::stoul throw.
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

bytes to_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// The base class holds mutex_ while it calls sink_it_, so copy and clear take the same lock
// themselves and sink_it_ must not.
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
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Stores the bare message, without the pattern that spdlog puts around it. The text is
        // copied because the payload is just a view.
        m_lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

  private:
    std::vector<std::string> m_lines;
};

log_capture::log_capture() : m_sink(std::make_shared<sink>()) {
    tirm::log::site()->sinks().push_back(m_sink);
}

log_capture::~log_capture() {
    auto& sinks = tirm::log::site()->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        // Compares pointers, so other sinks stay in place. The loop must stop after erase, which
        // invalidates the iterator.
        if (*it == m_sink) {
            sinks.erase(it);
            break;
        }
    }
}

std::vector<std::string> log_capture::lines() const {
    return m_sink->copy();
}

bool log_capture::has(const std::string& tag, const std::string& function,
                      const std::string& message) const {
    const std::string prefix = "[" + tag + "][" + function + "][";
    const std::string suffix = "]: " + message;
    for (const std::string& line : lines()) {
        // The length test comes first so that the subtractions cannot wrap. For "[package][f][12]:
        // bad" the prefix has 13 characters and the suffix 6 of 21, so the first non-digit from 13
        // on must be at 15.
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
        // A line counts once, however often it contains the text.
        n += line.find(message_part) != std::string::npos ? 1 : 0;
    }
    return n;
}

void log_capture::clear() {
    m_sink->clear();
}

tirm::response::Payload runtime_answer(int module) {
    tirm::response::Payload envelope;
    envelope.mutable_head()->set_module(tirm::RUNTIME);
    // Calling the mutable accessor is enough to make an empty message present, here and for the
    // body below.
    envelope.mutable_tail();
    auto* runtime = envelope.mutable_body()->mutable_runtime_payload();
    runtime->mutable_head()->set_module(static_cast<tirm::runtime::MODULE>(module));
    runtime->mutable_body();
    return envelope;
}

bytes package(const tirm::response::Payload& envelope, std::uint64_t seq_num) {
    const head hd = make_head(0, seq_num);
    const std::string body = envelope.SerializeAsString();
    bytes out(k_head_size + body.size());
    std::memcpy(out.data(), &hd, k_head_size);
    std::memcpy(out.data() + k_head_size, body.data(), body.size());
    return out;
}

head make_head(std::uint32_t type, std::uint64_t seq_num) {
    // The braces zero the fields that are not assigned below.
    head hd{};
    hd.type = type;
    hd.seq_num = seq_num;
    hd.device = 1;
    hd.context = 2;
    hd.stream = 3;
    return hd;
}

std::uint64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tirm::pkg::test
