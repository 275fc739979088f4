#pragma once

// The transport between the host runtime and one card: created by
// tirm_create_comm_instance, used only through tirm::comm::icomm.

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "tirm/byte_runs.h"
#include "tirm/export.h"
#include "tirm/pkg/head.h"

namespace tirm::comm {

enum COMM_TYPE : std::int32_t {
    COMM_TYPE_PCIE = 0,
};

struct open_attr {
    std::uint8_t handshake = 0;   // non-zero runs the handshake after the ports are open
    std::int32_t target = 0;      // > 0: the host's role for that card; 0 or less: the card's role
    std::uint32_t ports[4] = {};  // in the order the driver handed them out
};

// A named attribute's value: index 1 holds an unsigned 32-bit number, index 2 a
// transport kind. A reader takes the value only at the index it expects.
using attr_value = std::variant<std::monostate, std::uint32_t, COMM_TYPE>;
inline constexpr std::size_t k_attr_u32 = 1;
inline constexpr std::size_t k_attr_comm_type = 2;

// Attribute names.
inline constexpr const char* k_comm_type = "comm.type";
inline constexpr const char* k_dma_buf_size = "comm.attr.dma_buf_size";
// Index 1, non-zero: the instance carries user-worker data. Read by open: such
// an instance never serves or runs raw memory copies; every framed block is data.
inline constexpr const char* k_user_data = "comm.attr.user_data";

// Send modes: 0 sends one message; any other value a framed transfer.
inline constexpr std::int64_t SEND_MODE_MESSAGE = 0;
inline constexpr std::int64_t SEND_MODE_FRAMED = 1;
// Framed, with the command word 0xFFFFFFFF and no minimum size.
inline constexpr std::int64_t RAWDATA = 0x82658768658465;

// Card's role: whether the card may move the bytes of [address, address + size)
// of its own memory for a raw copy.
using copy_range_check = std::function<bool(std::uint64_t address, std::uint32_t size)>;

// memcpy_async operations.
inline constexpr std::int32_t MEMCPY_ASYNC_REGISTER = 0;
inline constexpr std::int32_t MEMCPY_ASYNC_WAIT = 1;

class TIRM_EXPORT icomm {
  public:
    virtual ~icomm() = default;
    // Opens the four message ports, runs the handshake if asked and sets up the
    // DMA buffers; true on success.
    virtual bool open(const open_attr& attr) = 0;
    virtual void close() = 0;
    // Sends one block; the count sent (size) or 0. The caller keeps data.
    virtual std::uint64_t send(const void* data, std::uint64_t size, std::int64_t mode,
                               std::int32_t timeout) = 0;
    // Sends one block that lies in two runs as send sends the block they make,
    // without joining them first where the path allows; the count sent or 0.
    virtual std::uint64_t send_runs(const byte_runs& block, std::int64_t mode,
                                    std::int32_t timeout) = 0;
    // Receives one block into a buffer handed out in *out (give it back with
    // free_buffer); its length, or 0 with nothing handed out.
    virtual std::uint64_t recv(void** out, std::int64_t mode, std::int32_t timeout) = 0;
    // Card's role: registers (op 0) or waits for (op 1) the end of a copy that it
    // asked the host for, keyed by seq_num, device, context and stream.
    virtual bool memcpy_async(const pkg::head* pkg, std::int32_t op, std::int32_t timeout) = 0;
    virtual void free_buffer(void* buffer) = 0;
    virtual void nop() = 0;
    // Copies the stored value out; false when the name is not stored.
    virtual bool get_attr(const char* name, attr_value* value) = 0;
    // Stores a copy of the value under the name.
    virtual bool set_attr(const char* name, const attr_value* value) = 0;

    // Host's role: a copy the card may ask for. The card's request is served
    // only when its seq_num, device, context, stream and dir equal those of a
    // registered copy and its host and card ranges lie within the registered
    // ones; anything else is refused. Registering the same key again replaces
    // the entry. False for a copy that could never be served (bad dir, empty).
    virtual bool expect_copy(const pkg::memcpy_package& copy) = 0;
    // Removes the registered copy of that key; false when none was registered.
    virtual bool forget_copy(const pkg::head& hd) = 0;
    // True from creation until open succeeds, and again after close or a lost link.
    virtual bool is_closed() const = 0;
    // Card's role: the card range of every raw copy that the host starts goes
    // to `check` before any byte moves. A copy it refuses moves nothing: its
    // DMA exchange fails at the first chunk, so the host's send of it fails and
    // both sides stay in step. Without a check every range is served.
    virtual void check_copy_ranges(copy_range_check check) = 0;
};

}  // namespace tirm::comm

// COMM_TYPE_PCIE creates a new, closed transport; any other kind an empty pointer.
TIRM_EXPORT std::shared_ptr<tirm::comm::icomm> tirm_create_comm_instance(
    tirm::comm::COMM_TYPE type);
