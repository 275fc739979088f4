#pragma once

#include <cstdint>

#include "tirm/byte_runs.h"
#include "tirm/pkg/head.h"

namespace google::protobuf {
class MessageLite;
}
namespace tirm::pkg::envelope_level {
struct trailing_bytes;
}

namespace tirm::pkg::device {

// Base of every answer the card sends: owns the answer envelope (stamped with
// the protocol version and the time of construction) and encodes the given
// header plus the serialized envelope into one buffer that it keeps. Answers of
// up to 1024 bytes are built inline; larger ones in a heap buffer that is
// reused while it fits and shrinks back after one over 64 KiB. The envelope
// keeps its content between encodes.
class request {
  public:
    request();
    virtual ~request();
    request(const request&) = delete;
    request& operator=(const request&) = delete;

    // The header followed by the envelope, or null with len 0 (seq_num 0,
    // envelope too large, no memory). The bytes belong to this object and stay
    // valid until its next encode or its destruction.
    virtual const std::uint8_t* encode(const head& hd, std::uint32_t& len);

    // The answer in two runs: the front one in this object's buffer, the back
    // one bytes the answer carries from where they lie (none for most
    // answers). front is null as encode's result is.
    virtual byte_runs encode_runs(const head& hd);

    // Selects the part the answer carries: 0 gives the runtime part
    // (tirm::runtime::response::Payload), 1 the native part
    // (tirm::native::response::Payload); any other value gives null.
    google::protobuf::MessageLite* select(std::uint8_t module);

    std::uint64_t get_seq_num() const;
    std::uint64_t get_timestamp() const;
    version get_version() const;
    environment get_env() const;
    void set_env(const environment& env);
    // 0 stands for now, in whole seconds since 1970.
    void set_timestamp(std::uint64_t seconds);

  protected:
    // As encode, with bytes that follow the envelope and decode as part of it.
    const std::uint8_t* encode_with_trailing(const head& hd, std::uint32_t& len,
                                             const envelope_level::trailing_bytes& trailing);
    // As encode_runs, with the trailing bytes as the back run.
    byte_runs encode_runs_with_trailing(const head& hd,
                                        const envelope_level::trailing_bytes& trailing);

  private:
    struct impl;
    impl* m_impl;
    // Answers of up to 1024 bytes are built here, without touching the heap.
    alignas(8) std::uint8_t m_inline[1024];
};

}  // namespace tirm::pkg::device
