#pragma once

#include <cstdint>

#include "tirm/pkg/head.h"

namespace google::protobuf {
class MessageLite;
}
namespace tirm::response {
class Payload;
}

namespace tirm::pkg::host {

// Base of every answer the host reads: parses the envelope behind the 28-byte
// header and checks that it carries the part its Head names. Never throws;
// every failure is a false decode after an error line.
class response {
  public:
    response();
    virtual ~response();
    response(const response&) = delete;
    response& operator=(const response&) = delete;

    // data is the whole package, header included.
    virtual bool decode(const void* data, std::uint32_t size);
    // The payload message of this object's level (here the envelope).
    virtual const google::protobuf::MessageLite* get_payload() const;

    std::uint64_t get_seq_num() const;
    version get_version() const;
    environment get_env() const;
    std::uint64_t get_timestamp() const;

  protected:
    tirm::response::Payload& envelope() { return *m_payload; }
    const tirm::response::Payload& envelope() const { return *m_payload; }

  private:
    bool check_payload() const;

    tirm::response::Payload* m_payload;
};

}  // namespace tirm::pkg::host
