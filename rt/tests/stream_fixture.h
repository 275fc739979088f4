#pragma once

// A card's channel over the fake transport, with one context's stream manager
// on it, for the stream and task tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/stream.h"
#include "fake_comm.h"
#include "tirm/test/wait.h"
#include "tirm_rt.h"

namespace tirm::rt::testing {

using namespace std::chrono_literals;

// Records the card-side calls and answers each with a set status.
class fake_stream_control : public stream_control {
  public:
    struct call {
        char kind;  // 'c'reate, 'd'estroy, 's'ync
        std::uint32_t context;
        std::uint32_t stream;
        std::int32_t timeout;
    };

    std::uint32_t create_stream(std::uint32_t context_id, stream& target) override {
        return record({'c', context_id, target.id(), -1});
    }
    std::uint32_t destroy_stream(std::uint32_t context_id, stream& target) override {
        return record({'d', context_id, target.id(), -1});
    }
    std::uint32_t sync_stream(std::uint32_t context_id, stream& target,
                              std::int32_t timeout) override {
        return record({'s', context_id, target.id(), timeout});
    }

    std::vector<call> calls() {
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }
    std::atomic<std::uint32_t> status{0};

  private:
    std::uint32_t record(call c) {
        std::lock_guard<std::mutex> lock(lock_);
        calls_.push_back(c);
        return status;
    }
    std::mutex lock_;
    std::vector<call> calls_;
};

using ::tirm::test::eventually;
using ::tirm::test::ms_since;

class StreamFixture : public ::testing::Test {
  protected:
    static constexpr std::uint32_t k_device = 3;
    static constexpr std::uint32_t k_context = 1;

    void SetUp() override {
        comm = std::make_shared<fake_comm>();
        comm->answer_all = true;
        ch = std::make_unique<channel>(comm);
        ASSERT_TRUE(ch->start());
        manager = std::make_unique<stream_manager>(k_device, k_context, *ch, control);
        ASSERT_NE(manager->default_stream(), nullptr);
    }
    void TearDown() override {
        comm->hold_sends = false;
        comm->send_release.set();
        manager.reset();
        ch->offline();
        comm->close();
        ch->stop();
    }

    // A task on the stream for a package addressed to it; the package lives in
    // the fixture until the end of the test.
    tirmrtTask submit(stream* target, bool expect_reply, std::int32_t timeout,
                      std::uint64_t seq = 0) {
        const stream_env env = target->env();
        seq = seq != 0 ? seq : next_seq++;
        packages.push_back(
            std::make_unique<bytes>(make_package(seq, env.device, env.context, env.stream, 16)));
        tirmrtTask handle = nullptr;
        EXPECT_EQ(tirmrtCreateTask(&handle, target, seq, packages.back()->data(),
                                   packages.back()->size(), timeout, expect_reply, 0),
                  0u);
        return handle;
    }
    // The sequence numbers the card was sent, in order.
    std::vector<std::uint64_t> sent_seqs() {
        std::vector<std::uint64_t> seqs;
        for (const auto& p : comm->sent()) {
            seqs.push_back(std::uint64_t{head_of(p.data.data()).seq_num});
        }
        return seqs;
    }

    std::shared_ptr<fake_comm> comm;
    std::unique_ptr<channel> ch;
    fake_stream_control control;
    std::unique_ptr<stream_manager> manager;
    std::vector<std::unique_ptr<bytes>> packages;
    std::uint64_t next_seq = 100;
};

}  // namespace tirm::rt::testing
