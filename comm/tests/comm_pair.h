#pragma once

// In-process host and card transports over the simulated fabric, for tests.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pcie.h"
#include "tirm/pcie/msg.h"
#include "tirm/sim/fabric.h"
#include "tirm/test/wait.h"

namespace tirm::comm::test {

using ::tirm::test::eventually;

// The time-out of a transport wait that a sound exchange ends by itself: the
// test support's bound, far above what a loaded machine needs for the largest
// blocks (tens of MiB), so that only a broken exchange runs it out. A wait the
// test expects to run out names its own, short one.
inline constexpr std::int32_t k_timeout =
    static_cast<std::int32_t>(::tirm::test::k_wait_limit.count());
inline constexpr std::int32_t k_card_target = 0;

// Port numbers unique in the process, four per link, as the driver grants them.
inline std::uint32_t next_port_base() {
    static std::atomic<std::uint32_t> next{100};
    return next.fetch_add(4);
}

// The host end of the port has a read waiting: a test acts once the host waits.
inline bool host_waits(std::uint32_t port) {
    return sim::fabric::waiting_reads(sim::fabric::side::host, port) > 0;
}

inline open_attr make_attr(std::uint8_t handshake, std::int32_t target, std::uint32_t base) {
    open_attr attr;
    attr.handshake = handshake;
    attr.target = target;
    for (std::uint32_t i = 0; i < 4; ++i) {
        attr.ports[i] = base + i;
    }
    return attr;
}

inline void set_u32(icomm& c, const char* name, std::uint32_t value) {
    const attr_value v(value);
    c.set_attr(name, &v);
}

// size bytes of the seed's pseudo-random sequence, four to a draw: the blocks
// run to tens of MiB, which a draw per byte makes slow in the sanitizer builds.
inline std::vector<std::uint8_t> random_block(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> block(size);
    std::mt19937 engine(seed);
    for (std::size_t at = 0; at < size; at += sizeof(std::uint32_t)) {
        const std::uint32_t draw = engine();
        std::memcpy(block.data() + at, &draw, std::min(sizeof(draw), size - at));
    }
    return block;
}

// A host instance (device id `device`) and its card-role peer, with handshake
// and bounce buffers of dma_buf_size bytes (1 MiB unless given), so that large
// blocks move in several chunks.
struct comm_pair {
    explicit comm_pair(std::int32_t device = 1, bool user_data = false,
                       std::uint32_t dma_buf_size = 0x100000)
        : device(device), base(next_port_base()) {
        host = std::make_unique<pcie>();
        card = std::make_unique<pcie>();
        for (pcie* c : {host.get(), card.get()}) {
            set_u32(*c, k_dma_buf_size, dma_buf_size);
            if (user_data) {
                set_u32(*c, k_user_data, 1);
            }
        }
    }
    ~comm_pair() { close(); }

    bool open() {
        auto card_open = std::async(
            std::launch::async, [this] { return card->open(make_attr(1, k_card_target, base)); });
        const bool host_ok = host->open(make_attr(1, device, base));
        return card_open.get() && host_ok;
    }
    void close() {
        host->close();
        card->close();
    }
    // Given port i of the link.
    std::uint32_t given(int i) const { return base + static_cast<std::uint32_t>(i); }

    const std::int32_t device;
    const std::uint32_t base;
    std::unique_ptr<pcie> host;
    std::unique_ptr<pcie> card;
};

// A peer that talks raw messages on one end of a link, to play a faulty side.
struct raw_end {
    std::int32_t target;  // 1: the host's end, 0: the card's
    bool write(std::uint32_t port, const void* data, std::size_t len) const {
        return TM_PCIe_WriteMsg(target, port, data, len) >= 0;
    }
    bool write(std::uint32_t port, const control_msg& msg) const {
        return write(port, &msg, sizeof(msg));
    }
    std::int64_t read(std::uint32_t port, void* buffer, std::size_t len,
                      std::int32_t timeout = k_timeout) const {
        return TM_PCIe_ReadMsg(target, port, buffer, len, timeout);
    }
    bool read(std::uint32_t port, control_msg& msg, std::int32_t timeout = k_timeout) const {
        return read(port, &msg, sizeof(msg), timeout) == static_cast<std::int64_t>(sizeof(msg));
    }
};

// Card memory in the simulated physical space, attached for one test.
struct card_memory {
    card_memory(std::uint32_t card, std::size_t size) : card(card), bytes(size) {
        base = sim::fabric::attach_card_memory(card, bytes.data(), bytes.size());
    }
    ~card_memory() { sim::fabric::detach_card_memory(card); }
    const std::uint32_t card;
    std::vector<std::uint8_t> bytes;
    std::uint64_t base = 0;
};

inline pkg::memcpy_package make_copy(std::uint8_t dir, std::uint64_t src_phy, std::uint64_t dst_phy,
                                     const void* host_ptr, std::uint32_t size, std::uint32_t device,
                                     std::uint64_t seq = 7) {
    pkg::memcpy_package c{};
    c.hd.type = pkg::PKG_TYPE_MEMCPY;
    c.hd.seq_num = seq;
    c.hd.device = device;
    c.hd.context = 2;
    c.hd.stream = 3;
    c.dir = dir;
    c.src_phy = src_phy;
    c.dst_phy = dst_phy;
    c.host_ptr = reinterpret_cast<std::uint64_t>(host_ptr);
    c.size = size;
    return c;
}

}  // namespace tirm::comm::test
