#pragma once

// Helpers of the host package tests: a capture of the package log lines, hex
// byte strings, and building answer packages from envelope messages.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "tirm/pkg/head.h"
#include "tirm/response.pb.h"

namespace tirm::pkg::test {

using bytes = std::vector<std::uint8_t>;

// "0A 02 08 01" -> {0x0A, 0x02, 0x08, 0x01}.
bytes hex(const std::string& text);
bytes to_bytes(const std::string& s);

// Collects the lines written to the log site while it lives.
class log_capture {
  public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    const std::vector<std::string>& lines() const;
    // True when a line "[package][<function>][<any line>]: <message>" was written.
    bool has(const std::string& function, const std::string& message) const;
    void clear();

  private:
    class sink;
    std::shared_ptr<sink> m_sink;
};

// A response envelope with Head, Body and Tail, module RUNTIME and a runtime
// part with its Head set to module and an empty Body.
tirm::response::Payload runtime_answer(int module);

// The 28-byte header followed by the serialized envelope.
bytes package(const tirm::response::Payload& envelope, std::uint64_t seq_num = 1);

// Encodes with a header of the given type and sequence number.
head make_head(std::uint32_t type, std::uint64_t seq_num = 1);

}  // namespace tirm::pkg::test
