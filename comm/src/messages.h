#pragma once

// The messages of the transport protocol: 17-byte control messages and the
// block-list messages of DMA transfers.

#include <cstdint>

namespace tirm::comm {

enum MSG_TYPE : std::uint8_t {
    HANDSHAKE_SYNC = 0,
    HANDSHAKE_SYNC_ACK = 1,
    HANDSHAKE_DONE = 2,
    TRANSFER_REQUEST = 3,
    DMA_REQUEST_MEM = 4,
    DMA_DATA_READY = 5,
    DMA_TASK_DONE = 6,
    DMA_READ_DONE = 7,
    DMA_SGLIST_INFO = 8,
    DMA_LINKED_LIST = 9,
};

// The name that log lines print for a message type.
const char* msg_type_name(std::uint8_t type);

#pragma pack(push, 1)
struct control_msg {
    std::uint8_t type = 0;
    union {
        std::uint32_t seq;      // handshake messages
        std::uint32_t command;  // TRANSFER_REQUEST
        std::uint32_t len;      // DMA_TASK_DONE, DMA_READ_DONE; 0 reports a failure
    };
    std::uint32_t size = 0;  // TRANSFER_REQUEST: the block size
    std::uint8_t reserved[8] = {};

    control_msg() : seq(0) {}
    control_msg(std::uint8_t t, std::uint32_t word, std::uint32_t block_size = 0)
        : type(t), seq(word), size(block_size) {}
};

struct sg_entry {
    std::uint64_t phy;
    std::uint32_t size;
};

struct sg_msg {
    std::uint8_t type = 0;
    std::uint8_t count = 0;
    sg_entry entries[64] = {};
};
#pragma pack(pop)

static_assert(sizeof(control_msg) == 17);
static_assert(sizeof(sg_entry) == 12);
static_assert(sizeof(sg_msg) == 770);

inline constexpr std::uint32_t k_max_sg_entries = 64;

// A copy of a field of a packed record: log arguments are taken by reference,
// which a packed (misaligned) field cannot bind to.
template <typename T>
constexpr T unpacked(T field) {
    return field;
}
inline constexpr std::uint64_t sg_msg_size(std::uint32_t count) {
    return 2 + 12ULL * count;
}

}  // namespace tirm::comm
