#pragma once

#include <cstddef>
#include <cstdint>

namespace tirm::pkg {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packages are little-endian and written by copying these records");

#pragma pack(push, 1)
// The 28-byte header in front of every package.
struct head {
    std::uint32_t type;     // flags << 24 | api << 16 | module << 8 | kind
    std::uint64_t seq_num;  // never 0 in a package the host sends
    std::uint32_t device;
    std::uint32_t context;
    std::uint32_t stream;
    std::uint32_t command;  // the control command id of a control package, else 0
};

// The raw 57-byte copy package: no envelope follows the header.
struct memcpy_package {
    head hd;
    std::uint8_t dir;
    std::uint64_t src_phy;
    std::uint64_t dst_phy;
    std::uint64_t host_ptr;
    std::uint32_t size;
};
#pragma pack(pop)

static_assert(sizeof(head) == 28);
static_assert(offsetof(head, seq_num) == 4 && offsetof(head, device) == 12 &&
              offsetof(head, context) == 16 && offsetof(head, stream) == 20 &&
              offsetof(head, command) == 24);
static_assert(sizeof(memcpy_package) == 57);
static_assert(offsetof(memcpy_package, dir) == 28 && offsetof(memcpy_package, src_phy) == 29 &&
              offsetof(memcpy_package, dst_phy) == 37 && offsetof(memcpy_package, host_ptr) == 45 &&
              offsetof(memcpy_package, size) == 53);

inline constexpr std::uint32_t k_head_size = sizeof(head);

// A copy the host starts, and the same layout sent by the card to ask the host
// for a copy.
inline constexpr std::uint32_t PKG_TYPE_MEMCPY = 0x41050100;
inline constexpr std::uint32_t PKG_TYPE_MEMCPY_REQUEST = 0x41060100;

// Copy directions of the raw copy package.
enum memcpy_dir : std::uint8_t {
    MEMCPY_DEVICE_TO_HOST = 0,      // src_phy (card) -> host_ptr
    MEMCPY_HOST_TO_DEVICE = 1,      // host_ptr -> dst_phy (card)
    MEMCPY_DEVICE_TO_HOST_PHY = 2,  // src_phy (card) -> dst_phy (host physical)
    MEMCPY_HOST_PHY_TO_DEVICE = 3,  // src_phy (host physical) -> dst_phy (card)
};

// Package kinds: the low byte of the type word.
enum package_kind : std::uint8_t { KIND_RUNTIME = 0, KIND_NATIVE = 1 };

constexpr std::uint32_t make_type(std::uint8_t kind, std::uint8_t module, std::uint8_t api,
                                  std::uint8_t flags = 0) {
    return static_cast<std::uint32_t>(flags) << 24 | static_cast<std::uint32_t>(api) << 16 |
           static_cast<std::uint32_t>(module) << 8 | kind;
}
constexpr std::uint8_t type_kind(std::uint32_t type) {
    return type & 0xFF;
}
constexpr std::uint8_t type_module(std::uint32_t type) {
    return (type >> 8) & 0xFF;
}
constexpr std::uint8_t type_api(std::uint32_t type) {
    return (type >> 16) & 0xFF;
}
constexpr std::uint8_t type_flags(std::uint32_t type) {
    return type >> 24;
}

static_assert(make_type(KIND_RUNTIME, 1, 5, 0x41) == PKG_TYPE_MEMCPY);
static_assert(make_type(KIND_RUNTIME, 1, 6, 0x41) == PKG_TYPE_MEMCPY_REQUEST);

// The caller's environment, written into every request envelope.
struct environment {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
};

struct version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

inline constexpr version PROTOCOL_VERSION{1, 0, 0};

}  // namespace tirm::pkg
