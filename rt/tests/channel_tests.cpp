#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "fake_comm.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/wait.h"

namespace {

using namespace std::chrono_literals;
using tirm::rt::channel;
using tirm::rt::channel_data;
using tirm::rt::testing::bytes;
using tirm::rt::testing::fake_comm;
using tirm::rt::testing::make_package;
using tirm::test::eventually;
using tirm::test::ms_since;

// Keeps every package it is given.
class recording_sink : public tirm::rt::sinker {
  public:
    void on_recv(std::shared_ptr<channel_data> data) override {
        std::lock_guard<std::mutex> lock(lock_);
        received_.push_back(std::move(data));
    }
    void on_offline() override { ++offline_calls; }

    std::vector<std::shared_ptr<channel_data>> received() {
        std::lock_guard<std::mutex> lock(lock_);
        return received_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(lock_);
        received_.clear();
    }
    // Waits until count packages arrived.
    bool wait_for(std::size_t count) {
        return eventually([this, count] { return received().size() >= count; });
    }

    std::atomic<int> offline_calls{0};

  private:
    std::mutex lock_;
    std::vector<std::shared_ptr<channel_data>> received_;
};

class ChannelTest : public ::testing::Test {
  protected:
    void start(std::optional<tirm::comm::attr_value> type = tirm::comm::COMM_TYPE_PCIE) {
        comm = std::make_shared<fake_comm>(type);
        ch = std::make_unique<channel>(comm);
        ch->register_sink(&sink);
        ASSERT_TRUE(ch->start());
    }
    void TearDown() override {
        if (ch) {
            ch->offline();
            comm->close();
            ch->stop();
            ch->unregister_sink(&sink);
        }
    }

    std::shared_ptr<fake_comm> comm;
    std::unique_ptr<channel> ch;
    recording_sink sink;
};

TEST_F(ChannelTest, SendModeChoice) {
    struct row {
        bool pcie;
        std::int64_t mode;
        std::uint64_t size;
        std::int64_t expected;
    };
    const row rows[] = {
        {true, -1, 1024, 0}, {true, -1, 1025, 1},   {true, -1, 29, 0},   {true, 0, 4096, 0},
        {true, 1, 29, 1},    {false, -1, 4096, -1}, {false, 0, 4096, 0},
    };
    for (const row& r : rows) {
        auto transport = std::make_shared<fake_comm>(
            r.pcie ? tirm::comm::COMM_TYPE_PCIE : static_cast<tirm::comm::COMM_TYPE>(1));
        channel c(transport);
        const bytes package(r.size, 1);
        EXPECT_TRUE(c.send({package.data(), package.size()}, r.mode, 7));
        ASSERT_EQ(transport->sent().size(), 1u);
        EXPECT_EQ(transport->sent()[0].mode, r.expected) << r.size << " mode " << r.mode;
        EXPECT_EQ(transport->sent()[0].timeout, 7);
    }
}

// A package in two runs counts as the block they make: its whole size picks
// the mode and the transport gets both runs.
TEST_F(ChannelTest, PackageInTwoRunsGoesAsOneBlock) {
    auto transport = std::make_shared<fake_comm>(tirm::comm::COMM_TYPE_PCIE);
    channel c(transport);
    const bytes front(600, 1);
    const bytes back(600, 2);
    EXPECT_TRUE(c.send({front.data(), front.size(), back.data(), back.size()}, -1, 7));
    ASSERT_EQ(transport->sent().size(), 1u);
    EXPECT_EQ(transport->sent()[0].mode, tirm::comm::SEND_MODE_FRAMED);
    bytes whole = front;
    whole.insert(whole.end(), back.begin(), back.end());
    EXPECT_EQ(transport->sent()[0].data, whole);
}

TEST_F(ChannelTest, SendFailsOfflineOrShortAndStartClearsOffline) {
    start();
    const bytes package(64, 1);
    comm->send_result = 10;
    EXPECT_FALSE(ch->send({package.data(), package.size()}, 0, -1));
    comm->send_result.reset();
    ch->offline();
    EXPECT_EQ(sink.offline_calls, 2);  // once per listener list
    EXPECT_FALSE(ch->send({package.data(), package.size()}, 0, -1));
    EXPECT_EQ(comm->sent().size(), 1u);  // only the short one reached the transport
    comm->close();
    ch->stop();
    comm->open({});
    ASSERT_TRUE(ch->start());
    EXPECT_FALSE(ch->is_offline());
    EXPECT_TRUE(ch->send({package.data(), package.size()}, 0, -1));
}

TEST_F(ChannelTest, ListenDropsHeadersOnlyAndRawCopies) {
    start();
    comm->feed(0, make_package(1, 1, 1, 1, 0));  // 28 bytes: the header alone
    comm->feed(0, bytes{});                      // a failed receive
    comm->feed(0, make_package(2, 1, 1, 1, 29, tirm::pkg::PKG_TYPE_MEMCPY));
    comm->feed(1, make_package(3, 1, 1, 1, 29, tirm::pkg::PKG_TYPE_MEMCPY_REQUEST));
    comm->feed(0, make_package(0x1122334455667788, 7, 8, 9, 1));  // 29 bytes
    // Every block was taken once both listeners wait again: four on the first
    // listener, one on the second, each followed by a waiting receive.
    ASSERT_TRUE(eventually([this] { return comm->recv_calls() >= 7; }));
    auto received = sink.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->seq_num, 0x1122334455667788u);
    EXPECT_EQ(received[0]->device, 7u);
    EXPECT_EQ(received[0]->context, 8u);
    EXPECT_EQ(received[0]->stream, 9u);
    EXPECT_EQ(received[0]->size, 29u);
    EXPECT_EQ(comm->live_buffers(), 1);  // the dropped ones went back at once
    sink.clear();
    EXPECT_EQ(comm->live_buffers(), 1);
    received.clear();
    EXPECT_EQ(comm->live_buffers(), 0);  // the held one goes back with its last holder
}

TEST_F(ChannelTest, DispatchReachesEverySinkOnBothListenersOnce) {
    start();
    recording_sink second;
    ch->register_sink(&sink);  // a second registration changes nothing
    ch->register_sink(&second);
    recording_sink never;
    ch->unregister_sink(&never);
    comm->feed(0, make_package(1, 1, 1, 1));
    comm->feed(1, make_package(2, 1, 1, 1));
    ASSERT_TRUE(sink.wait_for(2));
    ASSERT_TRUE(second.wait_for(2));
    // Each listener hands a package to every sink before it receives again.
    ASSERT_TRUE(eventually([this] { return comm->recv_calls() >= 4; }));
    EXPECT_EQ(sink.received().size(), 2u);
    EXPECT_EQ(second.received().size(), 2u);
    // Both sinks hold the same record: one buffer per package.
    EXPECT_EQ(comm->live_buffers(), 2);
    ch->unregister_sink(&second);
    second.clear();
    EXPECT_EQ(comm->live_buffers(), 2);
    comm->feed(0, make_package(3, 1, 1, 1));
    ASSERT_TRUE(sink.wait_for(3));
    EXPECT_TRUE(second.received().empty());
}

TEST_F(ChannelTest, OtherTransportKindRunsOneListener) {
    start(static_cast<tirm::comm::COMM_TYPE>(1));
    comm->feed(0, make_package(1, 1, 1, 1));
    ASSERT_TRUE(sink.wait_for(1));
    for (std::int64_t mode : comm->recv_modes()) {
        EXPECT_EQ(mode, 0);
    }
}

TEST_F(ChannelTest, FailingTransportIsNotPolledHot) {
    start();
    const auto start_time = tirm::test::clock_type::now();
    comm->break_recv();
    // Two listeners with a growing pause (10 ms more after each failure): six
    // failed receives on each take at least 10 + 20 + 30 + 40 + 50 ms.
    ASSERT_TRUE(eventually([this] { return comm->recv_calls() >= 2 + 2 * 6; }));
    EXPECT_GE(ms_since(start_time), 150);
    EXPECT_FALSE(ch->is_offline());
}

TEST_F(ChannelTest, ClosedTransportTakesTheChannelOffline) {
    tirm::test::log_capture log;
    start();
    comm->close();
    // The channel is marked offline before its sinks hear of it.
    EXPECT_TRUE(eventually([&] { return ch->is_offline() && sink.offline_calls >= 2; }));
    // Both listeners end by themselves, before anybody stops them.
    EXPECT_TRUE(eventually(
        [&] { return log.count("0 flag: 0 ---") == 1 && log.count("1 flag: 1 ---") == 1; }));
}

TEST(ChannelConstructionTest, TransportKindMustBeReadable) {
    EXPECT_THROW(channel(std::make_shared<fake_comm>(std::nullopt)), std::bad_variant_access);
    EXPECT_THROW(channel(std::make_shared<fake_comm>(tirm::comm::attr_value{std::uint32_t{0}})),
                 std::bad_variant_access);
    channel without(nullptr);
    EXPECT_FALSE(without.start());
}

}  // namespace
