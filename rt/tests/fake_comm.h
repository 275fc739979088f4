#pragma once

// A transport that stands in for a card in the runtime's unit tests: receives
// come from queues the test fills, sends are recorded and may be held, and the
// card may answer every package it is sent.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/signal.h"
#include "tirm/comm/icomm.h"
#include "tirm/pkg/head.h"

namespace tirm::rt::testing {

using bytes = std::vector<std::uint8_t>;

// A package: header with the given fields, then payload_size bytes of 0xAB.
inline bytes make_package(std::uint64_t seq, std::uint32_t device, std::uint32_t context,
                          std::uint32_t stream, std::size_t payload_size = 4,
                          std::uint32_t type = 0x10000) {
    pkg::head hd{type, seq, device, context, stream, 0};
    bytes out(sizeof(hd) + payload_size, 0xAB);
    std::memcpy(out.data(), &hd, sizeof(hd));
    return out;
}

inline pkg::head head_of(const void* package) {
    pkg::head hd;
    std::memcpy(&hd, package, sizeof(hd));
    return hd;
}

class fake_comm : public comm::icomm {
  public:
    struct sent_package {
        bytes data;
        std::int64_t mode;
        std::int32_t timeout;
    };

    explicit fake_comm(std::optional<comm::attr_value> type = comm::COMM_TYPE_PCIE) : type_(type) {}

    // Queues a block for recv with that receive mode; an empty block makes recv
    // return 0.
    void feed(std::int64_t mode, bytes block) {
        std::lock_guard<std::mutex> lock(lock_);
        incoming_[mode].push_back(std::move(block));
        cv_.notify_all();
    }
    // Every recv fails at once (returns 0) while set, as a transport that broke.
    void break_recv() {
        std::lock_guard<std::mutex> lock(lock_);
        broken_ = true;
        cv_.notify_all();
    }
    // The card answers every package it is sent, with its header, on receive mode 0.
    std::atomic<bool> answer_all{false};
    // Count the transport reports sent; by default all of it.
    std::optional<std::uint64_t> send_result;
    // Holds every send until released; entered is set when a send waits.
    std::atomic<bool> hold_sends{false};
    tirm::signal send_entered;
    tirm::signal send_release;

    std::vector<sent_package> sent() {
        std::lock_guard<std::mutex> lock(lock_);
        return sent_;
    }
    int live_buffers() const { return live_buffers_.load(); }
    int recv_calls() const { return recv_calls_.load(); }
    std::vector<std::int64_t> recv_modes() {
        std::lock_guard<std::mutex> lock(lock_);
        return recv_modes_;
    }

    bool open(const comm::open_attr&) override {
        closed_ = false;
        return true;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
        cv_.notify_all();
    }
    std::uint64_t send(const void* data, std::uint64_t size, std::int64_t mode,
                       std::int32_t timeout) override {
        if (hold_sends) {
            send_entered.set();
            send_release.wait(-1);
        }
        const auto* begin = static_cast<const std::uint8_t*>(data);
        {
            std::lock_guard<std::mutex> lock(lock_);
            sent_.push_back({bytes(begin, begin + size), mode, timeout});
        }
        if (answer_all && size >= pkg::k_head_size) {
            const pkg::head hd = head_of(data);
            feed(0, make_package(hd.seq_num, hd.device, hd.context, hd.stream));
        }
        return send_result.value_or(size);
    }
    // Two runs are recorded as the block they make.
    std::uint64_t send_runs(const byte_runs& block, std::int64_t mode,
                            std::int32_t timeout) override {
        const auto* front = static_cast<const std::uint8_t*>(block.front);
        const auto* back = static_cast<const std::uint8_t*>(block.back);
        bytes joined(front, front + block.front_size);
        joined.insert(joined.end(), back, back + block.back_size);
        return send(joined.data(), joined.size(), mode, timeout);
    }
    std::uint64_t recv(void** out, std::int64_t mode, std::int32_t) override {
        ++recv_calls_;
        std::unique_lock<std::mutex> lock(lock_);
        recv_modes_.push_back(mode);
        cv_.wait(lock, [&] { return closed_ || broken_ || !incoming_[mode].empty(); });
        if (closed_ || broken_) {
            return 0;
        }
        bytes block = std::move(incoming_[mode].front());
        incoming_[mode].pop_front();
        if (block.empty()) {
            return 0;
        }
        auto* buffer = new std::uint8_t[block.size()];
        std::memcpy(buffer, block.data(), block.size());
        ++live_buffers_;
        *out = buffer;
        return block.size();
    }
    bool memcpy_async(const pkg::head*, std::int32_t, std::int32_t) override { return false; }
    void free_buffer(void* buffer) override {
        --live_buffers_;
        delete[] static_cast<std::uint8_t*>(buffer);
    }
    void nop() override {}
    bool get_attr(const char* name, comm::attr_value* value) override {
        if (std::strcmp(name, comm::k_comm_type) != 0 || !type_) {
            return false;
        }
        *value = *type_;
        return true;
    }
    bool set_attr(const char*, const comm::attr_value*) override { return false; }
    bool expect_copy(const pkg::memcpy_package&) override { return false; }
    bool forget_copy(const pkg::head&) override { return false; }
    bool is_closed() const override { return closed_; }
    void check_copy_ranges(comm::copy_range_check) override {}

  private:
    std::optional<comm::attr_value> type_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<std::int64_t, std::deque<bytes>> incoming_;
    std::vector<sent_package> sent_;
    std::vector<std::int64_t> recv_modes_;
    std::atomic<bool> closed_{false};
    bool broken_ = false;
    std::atomic<int> live_buffers_{0};
    std::atomic<int> recv_calls_{0};
};

}  // namespace tirm::rt::testing
