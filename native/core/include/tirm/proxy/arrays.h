#pragma once

// Array arguments of a module call, each sent as one parameter:
//   - entries(p, count): count structures one after another in the caller's
//     memory, sent as they lie (count x sizeof(T) bytes, no copy);
//   - elements(p, count): an array of count pointers, each to one structure;
//     the structures are copied one after another into a flat_buffer, which is
//     sent as one parameter.
// Byte sizes are computed in 64 bits. An array is refused before anything is
// allocated or sent when its count is negative, when its bytes are more than
// one parameter can carry, when it is null but has entries, or when one of its
// pointers is null (check_of); the refusal names the source line the array is
// given on, so that a reader of the log can tell which array it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "tirm/pkg/packer.h"

namespace tirm::proxy {

// The most bytes one parameter carries: a package is at most this long.
inline constexpr std::uint64_t k_max_array_bytes = std::numeric_limits<std::int32_t>::max();

// The bytes of count entries of entry_size bytes; nothing for a negative count
// or more than k_max_array_bytes.
std::optional<std::uint32_t> array_bytes(std::int64_t count, std::uint64_t entry_size);

// Why an array argument cannot be sent.
enum class array_fault : std::uint8_t { none, null_pointer, bad_count };

struct array_check {
    array_fault fault = array_fault::none;
    std::int64_t count = 0;
    int line = 0;  // where the refused array is given
};

template <typename T>
struct counted {
    const T* data;
    std::int64_t count;
    int line;
};
template <typename T>
counted<T> entries(const T* data, std::int64_t count, int line = __builtin_LINE()) {
    return {data, count, line};
}

template <typename T>
struct pointed {
    const T* const* data;
    std::int64_t count;
    int line;
};
template <typename T>
pointed<T> elements(const T* const* data, std::int64_t count, int line = __builtin_LINE()) {
    return {data, count, line};
}

// Any other argument is no array and always passes.
template <typename T>
array_check check_of(const T&) {
    return {};
}
template <typename T>
array_check check_of(const counted<T>& a) {
    if (!array_bytes(a.count, sizeof(T))) {
        return {array_fault::bad_count, a.count, a.line};
    }
    if (a.data == nullptr && a.count > 0) {
        return {array_fault::null_pointer, a.count, a.line};
    }
    return {};
}
template <typename T>
array_check check_of(const pointed<T>& a) {
    if (!array_bytes(a.count, sizeof(T))) {
        return {array_fault::bad_count, a.count, a.line};
    }
    for (std::int64_t i = 0; i < a.count; ++i) {
        if (a.data == nullptr || a.data[i] == nullptr) {
            return {array_fault::null_pointer, a.count, a.line};
        }
    }
    return {};
}

// An argument as the packer takes it: an array of entries becomes its bytes;
// one that check_of refuses becomes a run the packer refuses.
template <typename T>
const T& wire_of(const T& value) {
    return value;
}
template <typename T>
pkg::array wire_of(const counted<T>& a) {
    const std::optional<std::uint32_t> size = array_bytes(a.count, sizeof(T));
    if (!size || (a.data == nullptr && *size != 0)) {
        return {nullptr, 1};
    }
    return {reinterpret_cast<const std::uint8_t*>(a.data), *size};
}

// Where flat buffers take their memory: std::malloc unless replaced (a test
// replaces it to make an allocation fail); null restores std::malloc.
using buffer_source = void* (*)(std::size_t size);
void set_buffer_source(buffer_source source);

// One buffer holding the structures that an array of pointers designates, one
// after another; owned by the call that made it.
class flat_buffer {
  public:
    // Copies the structure of every pointer of a checked array (check_of) to
    // offset i x sizeof(T); false when the buffer cannot be allocated.
    template <typename T>
    bool fill(const pointed<T>& a) {
        const std::optional<std::uint32_t> size = array_bytes(a.count, sizeof(T));
        if (!size || !allocate(*size)) {
            return false;
        }
        for (std::int64_t i = 0; i < a.count; ++i) {
            std::memcpy(m_data.get() + i * sizeof(T), a.data[i], sizeof(T));
        }
        return true;
    }

    // The whole buffer, as one parameter.
    pkg::array param() const { return {m_data.get(), m_size}; }

  private:
    bool allocate(std::uint32_t size);

    struct release {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, release> m_data;
    std::uint32_t m_size = 0;
};

}  // namespace tirm::proxy
