#pragma once

#include <cstdint>

#include "tirm/pkg/head.h"
#include "tirm/pkg/host/runtime.h"

namespace tirm::runtime::memory::request {
class Payload;
}
namespace tirm::runtime::memory::response {
class Payload;
}

namespace tirm::pkg::host {

// One card-memory operation. A copy between host and card memory encoded with
// a header of type PKG_TYPE_MEMCPY becomes the raw 57-byte copy package
// instead of an envelope.
//
// Sizes are taken as 64-bit values: one request covers at most 0xFFFFFFFF
// bytes, and encode refuses a request whose size is larger rather than
// sending a shortened one.
class memory_request : public runtime_request {
  public:
    memory_request();
    ~memory_request() override;

    const std::uint8_t* encode(const head& hd, std::uint32_t& len) override;

    // cached: 0 non-cached, 1 cached.
    void malloc(std::uint64_t size, std::uint32_t policy, std::uint8_t cached);
    void free(std::uint64_t address);
    void flush(std::uint64_t address, std::uint64_t size);
    void invalidate(std::uint64_t address, std::uint64_t size);
    // async: 0 when the sender waits for the card, 1 when queued on a stream.
    void memset(std::uint64_t address, std::uint8_t value, std::uint64_t size, std::uint32_t async);
    // dir as in memcpy_dir: 1 host virtual, 3 host physical source.
    void memcpy_h2d(std::uint64_t src, std::uint64_t dst, std::uint64_t size, std::uint8_t dir,
                    std::uint32_t async);
    // dir as in memcpy_dir: 0 host virtual, 2 host physical destination.
    void memcpy_d2h(std::uint64_t src, std::uint64_t dst, std::uint64_t size, std::uint8_t dir,
                    std::uint32_t async);
    void memcpy_d2d(std::uint64_t src, std::uint64_t dst, std::uint64_t size, std::uint32_t async);
    void memcmp(std::uint64_t first, std::uint64_t second, std::uint64_t size, std::uint32_t async);

    std::int32_t get_api() const;

  private:
    void set_api(int api);
    void set_size(std::uint64_t size);

    tirm::runtime::memory::request::Payload* m_payload;
    // A size that the request cannot carry, kept so that encode refuses it; 0 when none.
    std::uint64_t m_oversize = 0;
    memcpy_package m_raw{};
};

// The card's answer to one memory operation. get_api gives the API the answer
// is for (127 until an answer passes the check) for the sender to compare.
class memory_response : public runtime_response {
  public:
    memory_response();
    ~memory_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    std::int32_t get_api() const { return m_api; }
    std::int32_t get_status() const;
    std::uint64_t get_address() const;

  private:
    bool check_payload();

    const tirm::runtime::memory::response::Payload* m_payload;
    std::int32_t m_api;
};

}  // namespace tirm::pkg::host
