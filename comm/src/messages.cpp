/*
 * Gives log lines a readable name for a message type; the bound check matters because the byte may
 * come from the peer.
 */
#include "messages.h"

namespace tirm::comm {

// The table is indexed by the MSG_TYPE value, so its order must follow the enum; type 10 is
// already past its end.
const char* msg_type_name(std::uint8_t type) {
    static const char* const names[] = {
        "HANDSHAKE_SYNC",  "HANDSHAKE_SYNC_ACK", "HANDSHAKE_DONE", "TRANSFER_REQUEST",
        "DMA_REQUEST_MEM", "DMA_DATA_READY",     "DMA_TASK_DONE",  "DMA_READ_DONE",
        "DMA_SGLIST_INFO", "DMA_LINKED_LIST",
    };
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "UNKNOWN";
}

}  // namespace tirm::comm
