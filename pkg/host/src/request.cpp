/*
 * Owns the outer envelope of a request and turns it into the bytes of a package: the raw head
 * followed by the serialized protobuf payload. The constructor fills in version and time, select
 * opens the body part for a module and hands it to the derived request to fill, and encode comes
 * last. Encoded bytes stay in a buffer of the request, inline for small packages and on the heap
 * for larger ones.
 */
#include "tirm/pkg/host/request.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "tirm/log.h"
#include "tirm/request.pb.h"

namespace tirm::pkg::host {

namespace {

// A heap buffer that grew past this is given back on the next package that fits in it.
constexpr std::uint64_t k_shrink_limit = 0x10000;

// Whole seconds since 1970-01-01 UTC, truncated.
std::uint64_t seconds_since_epoch() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

struct request::impl {
    tirm::request::Payload payload;
    std::unique_ptr<std::uint8_t[]> heap;
    std::uint64_t capacity = 0;

    // The heap buffer for a package of len bytes, or null when no memory is left.
    std::uint8_t* heap_for(std::uint32_t len) {
        // Reallocates when the buffer is missing, too small, or far larger than needed. After
        // 100000 bytes, a package of 70000 reuses the buffer, while one of 60000 replaces it with
        // 60000 bytes. Packages that fit m_inline do not come here and leave it alone.
        if (!heap || len > capacity || (len <= k_shrink_limit && capacity > k_shrink_limit)) {
            // Released before the new allocation, so both are not held at once; capacity goes to 0
            // so that a failure leaves a consistent empty state.
            heap.reset();
            capacity = 0;
            heap.reset(new (std::nothrow) std::uint8_t[len]);
            if (!heap) {
                return nullptr;
            }
            capacity = len;
        }
        return heap.get();
    }
};

request::request() : m_impl(new impl) {
    tirm::request::Head* hd = m_impl->payload.mutable_head();
    tirm::Version* v = hd->mutable_version();
    v->set_major(PROTOCOL_VERSION.major);
    v->set_minor(PROTOCOL_VERSION.minor);
    v->set_patch(PROTOCOL_VERSION.patch);
    // The time of creation. encode does not renew it, so a reused request keeps it until
    // set_timestamp is called.
    hd->set_timestamp(seconds_since_epoch());
    m_impl->payload.mutable_body();
    m_impl->payload.mutable_tail();
}

request::~request() {
    delete m_impl;
}

// The returned bytes belong to the request and last until the next encode or its destruction. On
// failure the result is null and len is 0.
const std::uint8_t* request::encode(const head& hd, std::uint32_t& len) {
    len = 0;
    if (hd.seq_num == 0) {
        TIRM_LOG_ERROR("package", "encode package fail, seq num is 0");
        return nullptr;
    }
    tirm::request::Payload& payload = m_impl->payload;
    payload.mutable_head()->set_seq_num(hd.seq_num);
    payload.mutable_tail()->set_reserved(0);

    // Fields must be final by now: this call caches the sizes that the serialization below relies
    // on.
    const std::size_t envelope_size = payload.ByteSizeLong();
    // Subtracting on the right avoids an overflow in the sum, and keeps head and envelope together
    // within INT_MAX.
    if (envelope_size > static_cast<std::size_t>(INT_MAX) - k_head_size) {
        TIRM_LOG_ERROR("package", "encode request module {} message fail",
                       static_cast<int>(payload.head().module()));
        return nullptr;
    }
    const auto total = static_cast<std::uint32_t>(envelope_size + k_head_size);
    std::uint8_t* buffer = total <= sizeof(m_inline) ? m_inline : m_impl->heap_for(total);
    if (buffer == nullptr) {
        TIRM_LOG_ERROR("package", "allocate encode buffer of {} bytes fail", total);
        return nullptr;
    }
    std::memcpy(buffer, &hd, k_head_size);
    // The sizes were computed just above; serializing with them walks the message once.
    payload.SerializeWithCachedSizesToArray(buffer + k_head_size);
    len = total;
    return buffer;
}

// Sets the module in the head together with opening its body part, so the two agree. The returned
// message stays owned by the envelope.
google::protobuf::MessageLite* request::select(std::uint8_t module) {
    tirm::request::Payload& payload = m_impl->payload;
    switch (module) {
        case tirm::RUNTIME:
            payload.mutable_head()->set_module(tirm::RUNTIME);
            return payload.mutable_body()->mutable_runtime_payload();
        case tirm::NATIVE:
            payload.mutable_head()->set_module(tirm::NATIVE);
            return payload.mutable_body()->mutable_native_payload();
        default:
            TIRM_LOG_ERROR("package", "unknown package module {}", module);
            TIRM_ASSERT_LINE("unknown package module %d", module);
            return nullptr;
    }
}

void request::set_env(const environment& env) {
    tirm::Environment* e = m_impl->payload.mutable_head()->mutable_env();
    e->set_pid(env.pid);
    e->set_tid(env.tid);
}

environment request::get_env() const {
    const tirm::Environment& e = m_impl->payload.head().env();
    return {e.pid(), e.tid()};
}

void request::set_timestamp(std::uint64_t seconds) {
    // 0 means now, so it cannot be stored as a time.
    m_impl->payload.mutable_head()->set_timestamp(seconds != 0 ? seconds : seconds_since_epoch());
}

std::uint64_t request::get_timestamp() const {
    return m_impl->payload.head().timestamp();
}

std::uint64_t request::get_seq_num() const {
    // Written by encode, so it holds the field's default before the first one.
    return m_impl->payload.head().seq_num();
}

version request::get_version() const {
    const tirm::Version& v = m_impl->payload.head().version();
    return {v.major(), v.minor(), v.patch()};
}

}  // namespace tirm::pkg::host
