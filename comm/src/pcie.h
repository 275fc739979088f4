#pragma once

// The PCIe transport: four message ports per card, the handshake, control
// messages, framed transfers by message or DMA, raw copies and card-initiated
// copies. One class plays the host's role (target > 0) and the card's (target 0).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "messages.h"
#include "tirm/comm/dma_buffer.h"
#include "tirm/comm/icomm.h"
#include "tirm/pcie/dma.h"

namespace tirm::comm {

inline constexpr const char* k_tag = "pcie";
inline constexpr std::uint32_t k_dma_threshold = 1024;   // framed blocks from here go by DMA
inline constexpr std::uint32_t k_message_buffer = 1024;  // receive buffer of single messages
inline constexpr std::uint32_t k_default_dma_buf_size = 0x400000;
inline constexpr std::uint32_t k_min_dma_buf_size = 0x100000;
inline constexpr std::int32_t k_handshake_timeout_ms = 5000;
// The largest framed block the card may announce; larger ones are refused.
inline constexpr std::uint32_t k_max_recv_size = 0x80000000;
inline constexpr std::uint32_t k_invalid_port = 0xFFFFFFFF;
inline constexpr std::uint32_t k_rawdata_command = 0xFFFFFFFF;
inline constexpr std::uint64_t k_memcpy_package_size = sizeof(pkg::memcpy_package);
// Framed receive buffers from this size on are kept for reuse when given back.
inline constexpr std::uint64_t k_reused_buffer_size = 128 * 1024;
// Received blocks up to this size get their buffer whole with the first chunk.
inline constexpr std::uint64_t k_upfront_recv_size = 16 << 20;

// The attribute store every transport kind shares.
class base : public icomm {
  public:
    base();
    bool get_attr(const char* name, attr_value* value) override;
    bool set_attr(const char* name, const attr_value* value) override;

  protected:
    // An unsigned attribute, or fallback when it is missing or of another kind.
    std::uint32_t u32_attr(const char* name, std::uint32_t fallback) const;

    std::unordered_map<std::string, attr_value> attributes;
};

// Moves the payload of framed transfers with one command word.
class handler {
  public:
    virtual ~handler() = default;
    virtual std::int64_t send(const void* block, std::uint64_t size, std::int32_t timeout) = 0;
    virtual std::int64_t recv(void** out, std::int32_t timeout) = 0;
};

class pcie;

// The raw copy package: the host's half in send, the card's half in recv.
class memcpy_handler final : public handler {
  public:
    explicit memcpy_handler(pcie* owner) : owner(owner) {}
    std::int64_t send(const void* block, std::uint64_t size, std::int32_t timeout) override;
    std::int64_t recv(void** out, std::int32_t timeout) override;

  private:
    pcie* const owner;
};

// Copies are matched by these header fields; the type word does not count.
struct copy_key {
    std::uint64_t seq_num;
    std::uint32_t device;
    std::uint32_t context;
    std::uint32_t stream;

    static copy_key of(const pkg::head& hd) {
        return copy_key{hd.seq_num, hd.device, hd.context, hd.stream};
    }
    bool operator<(const copy_key& o) const {
        if (seq_num != o.seq_num)
            return seq_num < o.seq_num;
        if (device != o.device)
            return device < o.device;
        if (context != o.context)
            return context < o.context;
        return stream < o.stream;
    }
};

struct memcpy_waiter {
    std::condition_variable cv;
    bool done = false;
    std::int64_t result = 0;
};

class pcie final : public base {
  public:
    pcie();
    ~pcie() override;

    bool open(const open_attr& attr) override;
    void close() override;
    std::uint64_t send(const void* data, std::uint64_t size, std::int64_t mode,
                       std::int32_t timeout) override;
    std::uint64_t send_runs(const byte_runs& block, std::int64_t mode,
                            std::int32_t timeout) override;
    std::uint64_t recv(void** out, std::int64_t mode, std::int32_t timeout) override;
    bool memcpy_async(const pkg::head* pkg, std::int32_t op, std::int32_t timeout) override;
    void free_buffer(void* buffer) override;
    void nop() override;
    bool expect_copy(const pkg::memcpy_package& copy) override;
    bool forget_copy(const pkg::head& hd) override;
    bool is_closed() const override { return closed.load(); }
    void check_copy_ranges(copy_range_check check) override;

    // The whole time-out of the handshake that open runs (5000 ms by default).
    void set_handshake_timeout(std::int32_t timeout_ms) { handshake_timeout = timeout_ms; }

    bool handshake_with_ep(std::int32_t timeout);
    bool handshake_with_rc(std::int32_t timeout);

    // Raw messages: counts, 0 on failure.
    std::uint64_t send_msg(std::uint32_t port, const void* data, std::uint64_t len);
    std::uint64_t recv_msg(std::uint32_t port, void* buffer, std::uint64_t len,
                           std::int32_t timeout);
    // Control messages.
    bool send_msg(std::uint32_t port, const control_msg& msg);
    bool recv_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout);
    bool recv_handshake_sync_ack_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout);
    bool recv_transfer_request_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout);
    bool recv_dma_task_done_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout);
    bool recv_dma_read_done_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout);

    // DMA transfers through the given own list (null data or buffer: the data
    // stays at the physical addresses of a one-block list).
    std::uint64_t send_data_by_dma(std::uint32_t port, const void* data, std::uint64_t size,
                                   const dma_sglist& own, std::int32_t timeout);
    std::uint64_t recv_data_by_dma(std::uint32_t port, void* buffer, std::uint64_t size,
                                   const dma_sglist& own, std::int32_t timeout);
    bool send_dma_sglist_mem_msg(std::uint32_t port, const sg_msg& msg);
    bool send_dma_linked_list_msg(std::uint32_t port, const sg_msg& msg);
    bool recv_dma_sglist_mem_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout);
    bool recv_dma_linked_list_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout);

    std::int32_t target_id() const { return target.load(); }
    std::uint32_t port(int index) const { return ports[index].load(); }
    bool is_host() const { return target.load() > 0; }
    const dma_sglist& send_buffer() const { return *dma_buffers[0]; }

  private:
    friend class memcpy_handler;

    // Every mode of send, for a block in one run or two.
    std::uint64_t send_block(const byte_runs& block, std::int64_t mode, std::int32_t timeout);
    // send_data_by_dma from the block's runs; null data takes the data from
    // the physical address of a one-block list.
    std::uint64_t send_chunks(std::uint32_t port, const byte_runs* data, std::uint64_t size,
                              const dma_sglist& own, std::int32_t timeout);
    // recv_data_by_dma, with the buffer asked of `room_for` for each chunk:
    // given the bytes the buffer must hold with that chunk, it returns the
    // buffer (the bytes before kept), or null when there is no memory. So an
    // announced size costs no memory before any data comes. into_memory false
    // leaves the data at the own list's physical addresses.
    std::uint64_t recv_chunks(std::uint32_t port, bool into_memory,
                              const std::function<std::uint8_t*(std::uint64_t)>& room_for,
                              std::uint64_t size, const dma_sglist& own, std::int32_t timeout);
    bool recv_typed_msg(std::uint32_t port, control_msg& msg, std::int32_t timeout,
                        std::uint8_t expected, const char* function);
    bool send_list_msg(std::uint32_t port, const sg_msg& msg, const char* function);
    bool recv_list_msg(std::uint32_t port, sg_msg& msg, std::int32_t timeout, std::uint8_t expected,
                       const char* function);
    bool run_dma_task(std::uint32_t port, const TM_PCIe_DmaDesc* desc, std::uint32_t count,
                      std::uint32_t dir, std::uint64_t len, std::uint8_t failure_reply,
                      const char* function);
    void fail_open(bool close_ports);
    // Sets closed and ends every memcpy_async wait (with false).
    void set_closed();
    void close_ports();
    std::uint64_t serve_copy_request(std::uint32_t port, std::uint32_t size, void** out,
                                     std::int32_t timeout);
    bool copy_is_expected(const pkg::memcpy_package& request);
    // Card's role: the card's half of a raw copy it does not serve. The host's
    // half runs to its first chunk, which fails as a DMA task that cannot be
    // made fails; no byte moves.
    void refuse_copy(std::uint32_t port, const pkg::memcpy_package& copy, std::int32_t timeout);
    // Makes *buffer (null: none yet), which holds *room bytes, hold at least
    // `needed` bytes of a received block of `size` bytes, keeping the bytes
    // already there; false when no memory is left (*buffer stays valid). A block
    // up to k_upfront_recv_size gets its whole size at once; a larger one grows
    // by doubling as its bytes arrive, so that an announced size costs memory
    // only as far as the peer really sends. The buffer goes back with free_buffer.
    bool make_recv_room(void** buffer, std::uint64_t* room, std::uint64_t needed,
                        std::uint64_t size);
    void wake_waiter(const pkg::head& hd, std::int64_t result);

    std::unique_ptr<dma_buffer> dma_buffers[2];
    std::int64_t dma_handle = -1;
    std::atomic<std::int32_t> target{-1};
    std::atomic<std::uint32_t> ports[4];
    std::mutex send_lock;
    // False while the card may still move data into or out of dma_buffers[0]:
    // the last exchange through it ended before the card's last answer. Only
    // then does a send wait for the card's list before filling that buffer.
    // Guarded by send_lock, under which that buffer is used.
    bool send_buffer_settled = true;
    std::mutex recv_lock;
    std::unordered_map<std::uint32_t, std::unique_ptr<handler>> send_handlers;
    std::unordered_map<std::uint32_t, std::unique_ptr<handler>> recv_handlers;
    std::atomic<bool> closed{true};
    bool user_data = false;
    std::int32_t handshake_timeout = k_handshake_timeout_ms;
    std::mutex waiters_lock;
    std::map<copy_key, std::shared_ptr<memcpy_waiter>> waiters;
    std::mutex expected_lock;
    std::map<copy_key, pkg::memcpy_package> expected;
    copy_range_check copy_ranges;  // under recv_lock
    // Large receive buffers: those handed out, with their sizes, and the last
    // one given back, which the next receive that it fits takes again. A stream
    // of large blocks so reuses pages that are already mapped instead of
    // faulting in fresh ones for every block.
    std::mutex buffers_lock;
    std::unordered_map<void*, std::uint64_t> large_buffers;
    void* spare_buffer = nullptr;
    std::uint64_t spare_size = 0;
};

}  // namespace tirm::comm
