#pragma once

#include <cstdint>

#include "tirm/pkg/head.h"

namespace google::protobuf {
class MessageLite;
}
namespace tirm::request {
class Payload;
}

namespace tirm::pkg::device {

// Base of every host request the card reads: parses the envelope behind the
// 28-byte header and checks that it carries the part its Head names. Never
// throws; every failure is a false decode after an error line. Each decode
// starts from an empty envelope.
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
    // The envelope check that decode runs last.
    bool check_payload() const;

    // Read from the last decoded envelope; 0 or all zero before any decode.
    std::uint64_t get_seq_num() const;
    std::uint64_t get_timestamp() const;
    version get_version() const;
    environment get_env() const;

  protected:
    tirm::request::Payload& envelope() { return *m_payload; }
    const tirm::request::Payload& envelope() const { return *m_payload; }

  private:
    tirm::request::Payload* m_payload;
};

}  // namespace tirm::pkg::device
