#pragma once

// Arguments of a module call as raw byte parameters, and back. Each argument
// becomes exactly one parameter:
//   - an integer or enumeration of 1, 2, 4 or 8 bytes (a count, a flag, a
//     handle, a card address): its bytes, at its own width;
//   - a pointer to a structure: the whole structure, sizeof of the type;
//   - a text (const char*): its characters without the terminating zero, an
//     empty parameter for a null text;
//   - an array (pointer and count): the count's bytes.
// An output is read back the same way: a pointer to a value or structure takes
// exactly its size, an array takes the whole parameter, and a pointer kept for
// a card address or handle (void**) takes 8 bytes.
//
// Side-agnostic: the host's and the card's package classes both append through
// a packer and read through get_data and get_array.

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace tirm::pkg {

// A run of bytes: an argument given as pointer and count, or an answer
// parameter handed out without a copy.
struct array {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// The append sink of a request: appends one parameter, false when it cannot.
// Calling an empty packer throws std::bad_function_call.
class packer {
  public:
    using sink = std::function<bool(const void* data, std::uint64_t size)>;

    packer() = default;
    explicit packer(sink s) : m_sink(std::move(s)) {}

    bool operator()(const void* data, std::uint64_t size) const { return m_sink(data, size); }

    // Appends every argument in order as one parameter each; stops at the
    // first that cannot be appended.
    template <typename... Args>
    bool append(const Args&... args) const {
        return (append_one(args) && ...);
    }

  private:
    bool append_one(const array& a) const {
        if (a.data == nullptr && a.size != 0) {
            return false;
        }
        return (*this)(a.data, a.size);
    }
    bool append_one(const char* text) const {
        return text == nullptr ? (*this)(nullptr, 0) : (*this)(text, std::strlen(text));
    }
    bool append_one(char* text) const { return append_one(static_cast<const char*>(text)); }

    template <typename T>
    bool append_one(T* const& structure) const {
        static_assert(std::is_class_v<T> && std::is_trivially_copyable_v<T>,
                      "a pointer argument must point to a plain structure");
        if (structure == nullptr) {
            return false;
        }
        return (*this)(structure, sizeof(T));
    }

    // An integer or enumeration as its bytes; a plain structure given by value
    // as all of its bytes, the same parameter as when given by pointer.
    template <typename T>
    std::enable_if_t<!std::is_pointer_v<T>, bool> append_one(const T& value) const {
        static_assert((std::is_class_v<T> && std::is_trivially_copyable_v<T>) ||
                          ((std::is_integral_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, bool> &&
                           (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)),
                      "a value argument must be a plain structure, or an integer or enumeration "
                      "of 1, 2, 4 or 8 bytes");
        return (*this)(&value, sizeof(T));
    }

    sink m_sink;
};

// Reads outputs in order from a source that offers get_data(index, dst, size)
// and get_array(index, array&). The index advances after every read and is
// left where a read failed.
template <typename Source>
class output_reader {
  public:
    output_reader(const Source& source, std::uint32_t& index) : m_source(source), m_index(index) {}

    template <typename... Outs>
    bool read(Outs*... outs) {
        return (read_one(outs) && ...);
    }

  private:
    bool read_one(array* a) {
        if (a == nullptr || !m_source.get_array(static_cast<std::int32_t>(m_index), *a)) {
            return false;
        }
        ++m_index;
        return true;
    }
    // A card address or handle that the caller keeps as a pointer: its 8 bytes.
    bool read_one(void** out) {
        std::uint64_t value = 0;
        if (out == nullptr || !read_one(&value)) {
            return false;
        }
        *out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
        return true;
    }
    template <typename T>
    bool read_one(T* out) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                      "an output must be a plain value or structure");
        if (out == nullptr ||
            !m_source.get_data(static_cast<std::int32_t>(m_index), out, sizeof(T))) {
            return false;
        }
        ++m_index;
        return true;
    }

    const Source& m_source;
    std::uint32_t& m_index;
};

}  // namespace tirm::pkg
