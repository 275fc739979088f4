/*
 * Builds memory requests, from allocation to copy and compare, and reads their answers. The
 * setters of memory_request fill a protobuf payload; encode then passes it to the base class or,
 * for the copy package type, writes the same fields into the fixed record m_raw. Sizes go through
 * set_size, which remembers one that is too large so that encode can refuse it. A memory_response
 * parses the bytes, checks module and API range, and keeps the API it accepted.
 */
#include "tirm/pkg/host/memory.h"

#include <cstdint>

#include "tirm/log.h"
#include "tirm/pkg/kind.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/memory/request.pb.h"
#include "tirm/runtime/memory/response.pb.h"
#include "tirm/runtime/response.pb.h"

namespace tirm::pkg::host {

namespace {

using tirm::runtime::memory::response::Payload;

// The largest size a request can carry, since set_size stores it as a 32-bit value.
constexpr std::uint64_t k_max_size = UINT32_MAX;
// Held by m_api in a response until the API of an answer has been accepted.
constexpr std::int32_t k_no_api = 127;

constexpr kind::lines k_lines{
    runtime::MEMORY, "current module {} is not memory module",
    "current module %d is not memory module",
    "check runtime memory response payload fail, has head {} has body {}"};

}  // namespace

memory_request::memory_request()
    : m_payload(static_cast<tirm::runtime::memory::request::Payload*>(
          runtime_request::select(runtime::MEMORY))) {
    m_payload->mutable_head();
    m_payload->mutable_body();
}

memory_request::~memory_request() = default;

void memory_request::set_api(int api) {
    m_payload->mutable_head()->set_api(static_cast<runtime::memory::API>(api));
}

// The setters return nothing, so a size that does not fit is kept in m_oversize and encode fails
// while that is not 0. A plain cast would cut the value instead: 4294967296 would go out as 0.
void memory_request::set_size(std::uint64_t size) {
    if (size > k_max_size) {
        m_oversize = size;
        // Drops the size of an earlier call, so the body does not pair new arguments with an old
        // length.
        m_payload->mutable_body()->clear_size();
        return;
    }
    // A size that fits, up to 4294967295, lifts the refusal, and the request can be encoded again.
    m_oversize = 0;
    m_payload->mutable_body()->set_size(static_cast<std::uint32_t>(size));
}

void memory_request::malloc(std::uint64_t size, std::uint32_t policy, std::uint8_t cached) {
    set_api(runtime::memory::MEM_MALLOC);
    set_size(size);
    auto* body = m_payload->mutable_body();
    body->set_cached(static_cast<runtime::memory::MEM_TYPE>(cached));
    body->set_policy(policy);
}

// The address to release goes into dst, the field flush, invalidate and memset also use for their
// address.
void memory_request::free(std::uint64_t address) {
    set_api(runtime::memory::MEM_FREE);
    m_payload->mutable_body()->set_dst(address);
}

void memory_request::flush(std::uint64_t address, std::uint64_t size) {
    set_api(runtime::memory::MEM_FLUSH);
    m_payload->mutable_body()->set_dst(address);
    set_size(size);
}

void memory_request::invalidate(std::uint64_t address, std::uint64_t size) {
    set_api(runtime::memory::MEM_INVALIDATE);
    m_payload->mutable_body()->set_dst(address);
    set_size(size);
}

void memory_request::memset(std::uint64_t address, std::uint8_t value, std::uint64_t size,
                            std::uint32_t async) {
    set_api(runtime::memory::MEM_SET);
    auto* body = m_payload->mutable_body();
    body->set_dst(address);
    body->set_value(value);
    set_size(size);
    body->set_async(async);
}

// src and dst are stored as plain numbers. For a raw package, encode later uses dir to decide
// whether src is put into the host pointer or the source slot, so dir must match what src is.
void memory_request::memcpy_h2d(std::uint64_t src, std::uint64_t dst, std::uint64_t size,
                                std::uint8_t dir, std::uint32_t async) {
    set_api(runtime::memory::MEM_COPY_H2D);
    auto* body = m_payload->mutable_body();
    body->set_src(src);
    body->set_dst(dst);
    // No part of the system gives this field a meaning; it carries the record's
    // last source slot, 0 for a fresh request.
    body->set_phy_addr(m_raw.src_phy);
    set_size(size);
    body->set_dir(dir);
    body->set_async(async);
}

// Here it is dst whose slot in the raw package depends on dir.
void memory_request::memcpy_d2h(std::uint64_t src, std::uint64_t dst, std::uint64_t size,
                                std::uint8_t dir, std::uint32_t async) {
    set_api(runtime::memory::MEM_COPY_D2H);
    auto* body = m_payload->mutable_body();
    body->set_src(src);
    body->set_dst(dst);
    // As for memcpy_h2d, with the record's last destination slot.
    body->set_phy_addr(m_raw.dst_phy);
    set_size(size);
    body->set_dir(dir);
    body->set_async(async);
}

void memory_request::memcpy_d2d(std::uint64_t src, std::uint64_t dst, std::uint64_t size,
                                std::uint32_t async) {
    set_api(runtime::memory::MEM_COPY_D2D);
    auto* body = m_payload->mutable_body();
    body->set_src(src);
    body->set_dst(dst);
    set_size(size);
    body->set_async(async);
}

// A compare writes to neither side; src and dst merely carry the first and second address.
void memory_request::memcmp(std::uint64_t first, std::uint64_t second, std::uint64_t size,
                            std::uint32_t async) {
    set_api(runtime::memory::MEM_CMP);
    auto* body = m_payload->mutable_body();
    body->set_src(first);
    body->set_dst(second);
    set_size(size);
    body->set_async(async);
}

std::int32_t memory_request::get_api() const {
    return m_payload->head().api();
}

// Gives null and a len of 0 when it refuses. On the raw route the result points at m_raw inside
// this object, so it must be used before the request is destroyed or encoded again.
const std::uint8_t* memory_request::encode(const head& hd, std::uint32_t& len) {
    len = 0;
    // Tested before the package type, so an oversized length is stopped on both routes.
    if (m_oversize != 0) {
        TIRM_LOG_ERROR("package", "encode package fail, size {} of memory api {} exceeds {}",
                       m_oversize, get_api(), k_max_size);
        return nullptr;
    }
    if (hd.type != PKG_TYPE_MEMCPY) {
        return runtime_request::encode(hd, len);
    }
    // The raw copy package, built from the same fields; slots that the
    // direction does not use keep what they held.
    const auto& body = m_payload->body();
    const int api = get_api();
    switch (api) {
        case runtime::memory::MEM_COPY_H2D:
            // The destination slot is fixed for this API; only the source varies. With src 0x1000,
            // dst 0x2000 and dir MEMCPY_HOST_TO_DEVICE, host_ptr becomes 0x1000 and dst_phy
            // 0x2000; with another dir, 0x1000 goes into src_phy.
            m_raw.dst_phy = body.dst();
            if (body.dir() == MEMCPY_HOST_TO_DEVICE) {
                m_raw.host_ptr = body.src();
            } else {
                m_raw.src_phy = body.src();
            }
            break;
        case runtime::memory::MEM_COPY_D2H:
            // The mirror case: the source slot is fixed and dir picks the slot for the
            // destination.
            m_raw.src_phy = body.src();
            if (body.dir() == MEMCPY_DEVICE_TO_HOST) {
                m_raw.host_ptr = body.dst();
            } else {
                m_raw.dst_phy = body.dst();
            }
            break;
        default:
            // Only the two APIs above have a raw form. A MEM_COPY_D2D request with this package
            // type ends here, with len still 0.
            TIRM_LOG_ERROR("package", "unsupport api {}", api);
            return nullptr;
    }
    // Filled in only after the switch has accepted the API, so a refused one leaves the head,
    // direction and size of the record as they were.
    m_raw.hd = hd;
    m_raw.dir = static_cast<std::uint8_t>(body.dir());
    m_raw.size = body.size();
    len = sizeof(m_raw);
    return reinterpret_cast<const std::uint8_t*>(&m_raw);
}

memory_response::memory_response() : m_payload(&Payload::default_instance()), m_api(k_no_api) {}

memory_response::~memory_response() = default;

bool memory_response::decode(const void* data, std::uint32_t size) {
    // Both members are reset before parsing, so after a failed parse the getters show defaults and
    // not the previous answer.
    m_payload = &Payload::default_instance();
    m_api = k_no_api;
    if (!runtime_response::decode(data, size) ||
        !kind::select(k_lines, runtime_part().head().module())) {
        return false;
    }
    m_payload = &runtime_part().body().memory_payload();
    return check_payload();
}

bool memory_response::check_payload() {
    if (!kind::check_payload(k_lines, *m_payload)) {
        return false;
    }
    const int api = m_payload->head().api();
    // Relies on MEM_MALLOC and MEM_CMP being the lowest and highest API numbers; one added beyond
    // them is refused until the bounds move.
    if (api < runtime::memory::MEM_MALLOC || api > runtime::memory::MEM_CMP) {
        TIRM_LOG_ERROR("package", "unknown api {} of runtime memory response", api);
        return false;
    }
    // Set before the address test, so a malloc answer that fails for lack of an address still
    // leaves its API here.
    m_api = api;
    // A new allocation must come with its address.
    return api != runtime::memory::MEM_MALLOC || m_payload->body().has_address();
}

std::int32_t memory_response::get_status() const {
    return m_payload->body().status();
}

std::uint64_t memory_response::get_address() const {
    return m_payload->body().address();
}

}  // namespace tirm::pkg::host
