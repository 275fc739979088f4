// A hostile card against the host's role: the input is a script of raw
// messages that the card end writes on any of the four ports (control
// messages, list messages, DMA completions, copy requests, anything), mixed
// with the host operations that read them. The host must neither crash, read
// or write out of bounds, nor wait past its time-outs.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcie.h"
#include "tirm/pcie/msg.h"
#include "tirm/sim/fabric.h"

namespace {

using namespace tirm::comm;

constexpr std::uint32_t k_base = 60000;
constexpr std::int32_t k_card = 0;
constexpr std::int32_t k_device = 1;
constexpr std::int32_t k_wait = 2;
constexpr std::size_t k_host_memory = 64 << 10;

class script {
  public:
    script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = w << 8 | byte();
        }
        return w;
    }
    // The next up to n bytes of the script.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, size_ - pos_);
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

tirm::pkg::memcpy_package copy_from(script& s, std::uint8_t* host_memory) {
    tirm::pkg::memcpy_package c{};
    c.hd.type = tirm::pkg::PKG_TYPE_MEMCPY;
    c.hd.seq_num = s.byte() % 4 + 1;
    c.hd.device = k_device;
    c.dir = s.byte() % 5;
    c.size = s.word() % (k_host_memory / 2);
    const std::uint32_t offset = s.word() % (k_host_memory / 2);
    c.host_ptr = reinterpret_cast<std::uint64_t>(host_memory + offset);
    c.src_phy = 0x1000'0000'0000ULL + s.word();
    c.dst_phy = 0x1000'0000'0000ULL + s.word();
    return c;
}

// The host instance, opened once: its bounce buffers cost more to set up than
// a whole input takes to run. Each input starts on empty queues and with no
// registered copy (the script's copies use sequence numbers 1 to 4 only).
pcie& host_for_input() {
    static pcie* const host = [] {
        tirm::sim::fabric::set_instant_read_timeouts(true);
        for (std::uint32_t i = 0; i < 4; ++i) {
            TM_PCIe_OpenMsgPort(k_card, k_base + i);
        }
        auto* h = new pcie;
        const attr_value buf_size(std::uint32_t{0x100000});
        h->set_attr(k_dma_buf_size, &buf_size);
        open_attr attr;
        attr.target = k_device;
        for (std::uint32_t i = 0; i < 4; ++i) {
            attr.ports[i] = k_base + i;
        }
        if (!h->open(attr)) {
            std::abort();
        }
        return h;
    }();
    for (std::uint32_t i = 0; i < 4; ++i) {
        TM_PCIe_OpenMsgPort(k_card, k_base + i);
        TM_PCIe_OpenMsgPort(k_device, k_base + i);
    }
    for (std::uint64_t seq = 1; seq <= 4; ++seq) {
        tirm::pkg::head hd{};
        hd.seq_num = seq;
        hd.device = k_device;
        host->forget_copy(hd);
    }
    return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> host_memory(k_host_memory);
    pcie& host = host_for_input();
    script s(data, size);
    while (!s.done()) {
        void* out = nullptr;
        switch (s.byte() % 8) {
            case 0:
            case 1: {  // the card writes any message on any port
                const std::uint32_t port = k_base + s.byte() % 4;
                const std::vector<std::uint8_t> message = s.bytes(s.byte() % 80 + 1);
                TM_PCIe_WriteMsg(k_card, port, message.data(), message.size());
                break;
            }
            case 2: {  // a well-formed control message with hostile words
                const std::uint32_t port = k_base + s.byte() % 4;
                const control_msg msg(s.byte() % 10, s.word(), s.word());
                TM_PCIe_WriteMsg(k_card, port, &msg, sizeof(msg));
                break;
            }
            case 3:
                if (host.recv(&out, s.byte() % 2, k_wait) > 0) {
                    host.free_buffer(out);
                }
                break;
            case 4: {
                const std::vector<std::uint8_t> block(s.word() % 40000 + 4, 0x5A);
                host.send(block.data(), block.size(), s.byte() % 2, k_wait);
                break;
            }
            case 5: {  // a host-started copy the card then answers badly
                const tirm::pkg::memcpy_package c = copy_from(s, host_memory.data());
                host.send(&c, sizeof(c), SEND_MODE_FRAMED, k_wait);
                break;
            }
            case 6:
                host.expect_copy(copy_from(s, host_memory.data()));
                break;
            default: {
                const tirm::pkg::memcpy_package c = copy_from(s, host_memory.data());
                host.forget_copy(c.hd);
                break;
            }
        }
    }
    return 0;
}
