#pragma once

// The envelope steps both ends of the link run the same way: the host builds
// its packages and the card its answers with `writer`, and each reads the
// other's with `decode` and `check_payload`. A side instantiates them with
// its own generated messages (tirm::request or tirm::response). The steps
// carry the names that the log lines show as their function.

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <google/protobuf/io/coded_stream.h>

#include "tirm/byte_runs.h"
#include "tirm/log.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/pkg/packer.h"
#include "tirm/tirm.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace tirm::pkg::envelope_level {

// Whole seconds since 1970-01-01 UTC, truncated.
inline std::uint64_t seconds_since_epoch() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

template <typename Head>
version version_of(const Head& hd) {
    const tirm::Version& v = hd.version();
    return {v.major(), v.minor(), v.patch()};
}

template <typename Head>
environment env_of(const Head& hd) {
    const tirm::Environment& e = hd.env();
    return {e.pid(), e.tid()};
}

// Bytes that follow the envelope in a package as one more occurrence of the
// messages on their path: the field numbers from the envelope down to a bytes
// field. A parser merges repeated occurrences of a message field, so the
// package decodes exactly as if that field held the bytes, while they go from
// where they lie into the package in one copy instead of through the message.
struct trailing_bytes {
    const std::uint32_t* path = nullptr;
    std::size_t depth = 0;  // at most k_max_trailing_depth
    const void* data = nullptr;
    std::uint64_t size = 0;

    bool empty() const { return data == nullptr || size == 0; }
};

inline constexpr std::size_t k_max_trailing_depth = 8;
// Room for the wrap of any path: a tag of at most 5 bytes and a length of at
// most 10 per level.
inline constexpr std::size_t k_trailing_wrap_room = k_max_trailing_depth * 15;

// The tag of a length-delimited field (a message or bytes) of that number.
constexpr std::uint32_t length_delimited_tag(std::uint32_t field) {
    return (field << 3) | 2;
}

// The tags and lengths that wrap t's bytes in the messages of its path,
// outermost first, written to out (room for k_trailing_wrap_room bytes);
// their count. 0 for a path of no level or too many, or when the wrapped
// bytes would exceed limit.
inline std::size_t wrap_trailing(const trailing_bytes& t, std::uint8_t* out, std::uint64_t limit) {
    using google::protobuf::io::CodedOutputStream;
    if (t.depth == 0 || t.depth > k_max_trailing_depth) {
        return 0;
    }
    // lengths[i] is what the field path[i] holds: the bytes at the last level,
    // the next level's tag, length and content above it.
    std::uint64_t lengths[k_max_trailing_depth];
    std::uint64_t inner = t.size;
    for (std::size_t i = t.depth; i-- > 0;) {
        lengths[i] = inner;
        inner += CodedOutputStream::VarintSize32(length_delimited_tag(t.path[i])) +
                 CodedOutputStream::VarintSize64(inner);
        if (inner > limit) {
            return 0;
        }
    }
    std::uint8_t* cursor = out;
    for (std::size_t i = 0; i < t.depth; ++i) {
        cursor = CodedOutputStream::WriteVarint32ToArray(length_delimited_tag(t.path[i]), cursor);
        cursor = CodedOutputStream::WriteVarint64ToArray(lengths[i], cursor);
    }
    return static_cast<std::size_t>(cursor - out);
}

// Where the trailing bytes of an envelope lie, counted from its start: the
// envelope's last field holds exactly them along their path, as the writer
// puts them, behind `prefix` bytes of the rest of the envelope.
struct trailing_span {
    std::size_t prefix = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The trailing bytes along path of the size-byte envelope at data, when its
// last field holds exactly them; nothing for an envelope built any other way,
// which decodes the ordinary way.
inline std::optional<trailing_span> find_trailing(const std::uint8_t* data, std::size_t size,
                                                  const std::uint32_t* path, std::size_t depth) {
    using google::protobuf::io::CodedInputStream;
    if (data == nullptr || depth == 0 || size > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int total = static_cast<int>(size);
    // The top level, field by field, each skipped by its wire type, up to the
    // start of the last one.
    CodedInputStream top(data, total);
    int last = -1;
    while (top.CurrentPosition() < total) {
        const int start = top.CurrentPosition();
        const std::uint32_t tag = top.ReadTag();
        if (tag == 0) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        std::uint32_t length = 0;
        bool skipped = false;
        switch (tag & 7) {
            case 0:
                skipped = top.ReadVarint64(&value);
                break;
            case 1:
                skipped = top.Skip(8);
                break;
            case 2:
                skipped = top.ReadVarint32(&length) &&
                          length <= static_cast<std::uint32_t>(INT_MAX) &&
                          top.Skip(static_cast<int>(length));
                break;
            case 5:
                skipped = top.Skip(4);
                break;
            default:
                break;
        }
        if (!skipped) {
            return std::nullopt;
        }
        last = start;
    }
    if (last < 0) {
        return std::nullopt;
    }
    // Down the path from there: each level holds one length-delimited field of
    // the next number and nothing else, so every one runs to the envelope's end.
    const int rest = total - last;
    CodedInputStream inner(data + last, rest);
    for (std::size_t i = 0; i < depth; ++i) {
        std::uint32_t length = 0;
        if (inner.ReadTag() != length_delimited_tag(path[i]) || !inner.ReadVarint32(&length) ||
            length != static_cast<std::uint32_t>(rest - inner.CurrentPosition())) {
            return std::nullopt;
        }
    }
    const int offset = last + inner.CurrentPosition();
    return trailing_span{static_cast<std::size_t>(last), static_cast<std::size_t>(offset),
                         static_cast<std::size_t>(total - offset)};
}

// Decodes a package (head, then envelope) through decode(data, size). When the
// envelope ends in bytes along path, it is decoded without them and `trailing`
// tells where they lie in the package, which the caller then reads in place; a
// package built any other way, or whose rest does not decode, is decoded whole,
// with `trailing` empty. `trailing` is set after decode, which may clear it.
// The result is decode's.
template <typename Decode>
bool decode_leaving_trailing(const void* data, std::uint32_t size, const std::uint32_t* path,
                             std::size_t depth, const Decode& decode, array& trailing) {
    trailing = {};
    const auto* package = static_cast<const std::uint8_t*>(data);
    const std::optional<trailing_span> span =
        package != nullptr && size > k_head_size
            ? find_trailing(package + k_head_size, size - k_head_size, path, depth)
            : std::nullopt;
    if (span && decode(data, static_cast<std::uint32_t>(k_head_size + span->prefix))) {
        trailing = {package + k_head_size + span->offset, static_cast<std::uint32_t>(span->size)};
        return true;
    }
    return decode(data, size);
}

// An outgoing envelope, stamped with the protocol version and the time of
// construction, and the heap half of its encode buffer. The owner keeps the
// inline half so that small packages are built without touching the heap; a
// larger one goes to a heap buffer that is reused while it fits and given
// back on the next package that fits in it after one over 64 KiB.
template <typename Payload>
class writer {
  public:
    writer() {
        auto* hd = m_payload.mutable_head();
        tirm::Version* v = hd->mutable_version();
        v->set_major(PROTOCOL_VERSION.major);
        v->set_minor(PROTOCOL_VERSION.minor);
        v->set_patch(PROTOCOL_VERSION.patch);
        hd->set_timestamp(seconds_since_epoch());
        m_payload.mutable_body();
        m_payload.mutable_tail();
    }

    // The header followed by the envelope and, when there are any, the
    // trailing bytes; in inline_buffer when it fits in inline_size bytes, else
    // in the heap buffer; null with len 0 for seq_num 0, a package too large
    // or no memory.
    const std::uint8_t* encode(const head& hd, std::uint32_t& len, std::uint8_t* inline_buffer,
                               std::size_t inline_size, const trailing_bytes& trailing = {}) {
        std::uint32_t held = 0;
        return encode(hd, held, len, inline_buffer, inline_size, trailing, true);
    }

    // The package as encode builds it, in two runs: the header, the envelope
    // and the wrap of the trailing bytes in the own buffers, then the
    // trailing bytes where they lie. front null as encode's result is.
    byte_runs encode_runs(const head& hd, std::uint8_t* inline_buffer, std::size_t inline_size,
                          const trailing_bytes& trailing) {
        std::uint32_t held = 0;
        std::uint32_t total = 0;
        const std::uint8_t* front =
            encode(hd, held, total, inline_buffer, inline_size, trailing, false);
        if (front == nullptr || trailing.empty()) {
            return {front, held, nullptr, 0};
        }
        return {front, held, trailing.data, trailing.size};
    }

    // The runtime part for 0, the native part for 1, null for any other value.
    google::protobuf::MessageLite* select(std::uint8_t module) {
        switch (module) {
            case tirm::RUNTIME:
                m_payload.mutable_head()->set_module(tirm::RUNTIME);
                return m_payload.mutable_body()->mutable_runtime_payload();
            case tirm::NATIVE:
                m_payload.mutable_head()->set_module(tirm::NATIVE);
                return m_payload.mutable_body()->mutable_native_payload();
            default:
                TIRM_LOG_ERROR("package", "unknown package module {}", module);
                TIRM_ASSERT_LINE("unknown package module %d", module);
                return nullptr;
        }
    }

    const Payload& payload() const { return m_payload; }

    void set_env(const environment& env) {
        tirm::Environment* e = m_payload.mutable_head()->mutable_env();
        e->set_pid(env.pid);
        e->set_tid(env.tid);
    }

    // 0 stands for now.
    void set_timestamp(std::uint64_t seconds) {
        m_payload.mutable_head()->set_timestamp(seconds != 0 ? seconds : seconds_since_epoch());
    }

  private:
    // The package in the own buffers, the trailing bytes copied in when join
    // is set; front is the length the buffer holds, total the package's. Its
    // log lines name encode, the step the callers see.
    const std::uint8_t* encode(const head& hd, std::uint32_t& front, std::uint32_t& total,
                               std::uint8_t* inline_buffer, std::size_t inline_size,
                               const trailing_bytes& trailing, bool join) {
        front = 0;
        total = 0;
        if (hd.seq_num == 0) {
            TIRM_LOG_ERROR("package", "encode package fail, seq num is 0");
            return nullptr;
        }
        m_payload.mutable_head()->set_seq_num(hd.seq_num);
        m_payload.mutable_tail()->set_reserved(0);

        const std::size_t envelope_size = m_payload.ByteSizeLong();
        constexpr std::uint64_t k_limit = static_cast<std::uint64_t>(INT_MAX) - k_head_size;
        std::uint8_t wrap[k_trailing_wrap_room];
        const std::size_t wrap_size = trailing.empty() ? 0 : wrap_trailing(trailing, wrap, k_limit);
        const std::uint64_t trailing_size = trailing.empty() ? 0 : trailing.size;
        const std::uint64_t body_size = envelope_size + wrap_size + trailing_size;
        if (envelope_size > k_limit || (!trailing.empty() && wrap_size == 0) ||
            body_size > k_limit) {
            TIRM_LOG_ERROR("package", "encode request module {} message fail",
                           static_cast<int>(m_payload.head().module()));
            return nullptr;
        }
        const auto whole = static_cast<std::uint32_t>(body_size + k_head_size);
        const auto held = static_cast<std::uint32_t>(join ? whole : whole - trailing_size);
        std::uint8_t* buffer = held <= inline_size ? inline_buffer : heap_for(held);
        if (buffer == nullptr) {
            TIRM_LOG_ERROR("package", "allocate encode buffer of {} bytes fail", held);
            return nullptr;
        }
        std::memcpy(buffer, &hd, k_head_size);
        // The sizes were computed just above; serializing with them walks the message once.
        std::uint8_t* end = m_payload.SerializeWithCachedSizesToArray(buffer + k_head_size);
        std::memcpy(end, wrap, wrap_size);
        if (join && trailing_size != 0) {
            std::memcpy(end + wrap_size, trailing.data, trailing_size);
        }
        front = held;
        total = whole;
        return buffer;
    }

    // A heap buffer that grew past this is given back on the next package that fits in it.
    static constexpr std::uint64_t k_shrink_limit = 0x10000;

    // The heap buffer for a package of len bytes, or null when no memory is left.
    std::uint8_t* heap_for(std::uint32_t len) {
        if (!m_heap || len > m_capacity || (len <= k_shrink_limit && m_capacity > k_shrink_limit)) {
            m_heap.reset();
            m_capacity = 0;
            m_heap.reset(new (std::nothrow) std::uint8_t[len]);
            if (!m_heap) {
                return nullptr;
            }
            m_capacity = len;
        }
        return m_heap.get();
    }

    Payload m_payload;
    std::unique_ptr<std::uint8_t[]> m_heap;
    std::uint64_t m_capacity = 0;
};

// The envelope must carry its Head, Body and Tail, and the Body the part the
// Head names.
template <typename Payload>
bool check_payload(const Payload& payload) {
    bool ok = payload.has_head() && payload.has_body() && payload.has_tail();
    if (ok) {
        const int module = payload.head().module();
        switch (module) {
            case tirm::RUNTIME:
                ok = payload.body().has_runtime_payload();
                break;
            case tirm::NATIVE:
                ok = payload.body().has_native_payload();
                break;
            default:
                TIRM_LOG_ERROR("package", "unknown package module {}", module);
                TIRM_ASSERT_LINE("unknown package module %d", module);
                ok = false;
                break;
        }
    }
    if (!ok) {
        TIRM_LOG_ERROR("package", "invalid response message payload");
    }
    return ok;
}

// Parses the envelope behind the header of the size-byte package at data and
// checks it; parse_fail_line is the side's error line for an envelope that
// does not parse. Even a package refused before parsing leaves no field of
// the previous one.
template <typename Payload>
bool decode(Payload& payload, const void* data, std::uint32_t size, const char* parse_fail_line) {
    payload.Clear();
    if (data == nullptr || size <= k_head_size) {
        TIRM_LOG_ERROR("package", "invalid response message, size: {}", size);
        return false;
    }
    const std::uint32_t envelope_size = size - k_head_size;
    // The parser takes an int; a larger package cannot be a valid envelope.
    if (envelope_size > static_cast<std::uint32_t>(INT_MAX) ||
        !payload.ParseFromArray(static_cast<const std::uint8_t*>(data) + k_head_size,
                                static_cast<int>(envelope_size))) {
        TIRM_LOG_ERROR("package", fmt::runtime(parse_fail_line));
        return false;
    }
    return check_payload(payload);
}

}  // namespace tirm::pkg::envelope_level

// The same steps one level down, on the runtime part the envelope carries.
namespace tirm::pkg::runtime_level {

// The module payload inside the runtime part: 0 system, 1 memory, 2 engine,
// 3 p2p, 4 user worker; any other value gives null.
template <typename Part>
google::protobuf::MessageLite* select(Part& part, std::uint8_t module) {
    auto* body = part.mutable_body();
    if (module > runtime::USRWORK) {
        TIRM_LOG_ERROR("package", "unknown runtime module {}", module);
        TIRM_ASSERT_LINE("unknown runtime module %d", module);
        return nullptr;
    }
    part.mutable_head()->set_module(static_cast<runtime::MODULE>(module));
    switch (module) {
        case runtime::SYSTEM:
            return body->mutable_system_payload();
        case runtime::MEMORY:
            return body->mutable_memory_payload();
        case runtime::ENGINE:
            return body->mutable_engine_payload();
        case runtime::P2P:
            return body->mutable_p2p_payload();
        default:
            return body->mutable_usrwork_payload();
    }
}

// The part must carry its Head and Body, and the Body the module the Head names.
template <typename Part>
bool check_payload(const Part& part) {
    if (!part.has_head() || !part.has_body()) {
        TIRM_LOG_ERROR("package", "check runtime response payload fail, has head {} has body {}",
                       part.has_head(), part.has_body());
        return false;
    }
    const auto& body = part.body();
    const int module = part.head().module();
    switch (module) {
        case runtime::SYSTEM:
            return body.has_system_payload();
        case runtime::MEMORY:
            return body.has_memory_payload();
        case runtime::ENGINE:
            return body.has_engine_payload();
        case runtime::P2P:
            return body.has_p2p_payload();
        case runtime::USRWORK:
            return body.has_usrwork_payload();
        default:
            TIRM_LOG_ERROR("package", "unknown runtime module {}", module);
            TIRM_ASSERT_LINE("unknown runtime module %d", module);
            return false;
    }
}

}  // namespace tirm::pkg::runtime_level
