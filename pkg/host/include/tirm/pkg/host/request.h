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

namespace tirm::pkg::host {

// Base of every package the host sends: owns the request envelope (stamped with
// the protocol version and the time of construction) and encodes the caller's
// header plus the serialized envelope into one buffer that it keeps. Packages
// of up to 1024 bytes are built inline; larger ones in a heap buffer that is
// reused while it fits and shrinks back after a package over 64 KiB.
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

    // The package in two runs: the front one in this object's buffer, the
    // back one bytes the package carries from where the caller keeps them
    // (none for most packages). front is null as encode's result is.
    virtual byte_runs encode_runs(const head& hd);

    // Selects the part the envelope carries: 0 gives the runtime part
    // (tirm::runtime::request::Payload), 1 the native part
    // (tirm::native::request::Payload); any other value gives null.
    google::protobuf::MessageLite* select(std::uint8_t module);

    void set_env(const environment& env);
    environment get_env() const;
    // 0 stands for now, in whole seconds since 1970.
    void set_timestamp(std::uint64_t seconds);
    std::uint64_t get_timestamp() const;
    std::uint64_t get_seq_num() const;
    version get_version() const;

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
    // Packages of up to 1024 bytes are built here, without touching the heap.
    alignas(8) std::uint8_t m_inline[1024];
};

}  // namespace tirm::pkg::host
