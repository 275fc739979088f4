#pragma once

// The frame of the decode fuzz targets of both ends: the first byte of an
// input picks the kind, the rest is the package. Each decode is followed by
// every getter of the kind, whatever the decode gave, since callers may read
// after a failure.

#include <cstddef>
#include <cstdint>

#include "tirm/log.h"

namespace tirm::pkg::fuzz {

template <typename T>
volatile T sink;

// Keeps the compiler from dropping a getter whose value is not used.
template <typename T>
void keep(const T& value) {
    sink<T> = value;
}

// Reads the envelope's getters of r.
template <typename T>
void read_envelope(const T& r) {
    keep(r.get_seq_num());
    keep(r.get_timestamp());
    keep(r.get_version().major);
    keep(r.get_env().pid);
    keep(r.get_payload() != nullptr);
}

// Decodes size bytes at data into r and reads the envelope's getters.
template <typename T>
T& decoded(T& r, const std::uint8_t* data, std::size_t size) {
    keep(r.decode(data, static_cast<std::uint32_t>(size)));
    read_envelope(r);
    return r;
}

// Reads the last of the data bytes a user-worker package carries.
template <typename T>
void keep_data(const T& r) {
    std::uint64_t count = 0;
    const std::uint8_t* bytes = r.get_data(&count);
    if (bytes != nullptr && count != 0) {
        keep(bytes[count - 1]);
    }
}

template <typename T>
void fuzz_base(const std::uint8_t* data, std::size_t size) {
    T r;
    decoded(r, data, size);
}

using fuzz_kind = void (*)(const std::uint8_t*, std::size_t);

// Every malformed package writes an error line; the files are not what is tested.
inline void silence_log() {
    tirm::log::site()->set_level(spdlog::level::off);
}

// Runs the kind the first byte picks over the rest; an empty rest stands for a null package.
template <std::size_t N>
void run(const fuzz_kind (&kinds)[N], const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    kinds[data[0] % N](size > 1 ? data + 1 : nullptr, size - 1);
}

}  // namespace tirm::pkg::fuzz
