#include <future>

#include "stream_fixture.h"

namespace stream_tests {
namespace {

using namespace tirm::rt::testing;
using tirm::rt::stream;
using tirm::rt::stream_manager;

constexpr tirmrtStatus k_ok = 0;
constexpr tirmrtStatus k_not_sent = 0x8030040c;
constexpr tirmrtStatus k_timed_out = 0x80300405;

using StreamTest = StreamFixture;

TEST_F(StreamTest, StreamsAreNumberedFromOneAndAnnounced) {
    stream* first = manager->default_stream();
    EXPECT_EQ(first->id(), 1u);
    EXPECT_EQ(first->worker_name(), "stream1");
    stream* second = manager->create_stream();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id(), 2u);
    EXPECT_EQ(second->worker_name(), "stream2");
    ASSERT_EQ(control.calls().size(), 1u);  // the default stream is not announced
    EXPECT_EQ(control.calls()[0].kind, 'c');
    EXPECT_EQ(control.calls()[0].context, k_context);
    EXPECT_EQ(control.calls()[0].stream, 2u);

    control.status = 0x80300905;  // a card-side failure leaves the stream created
    EXPECT_NE(manager->create_stream(), nullptr);

    stream_env env{};
    ASSERT_EQ(tirmrtGetEnviromentByStream(first, &env), k_ok);
    EXPECT_EQ(env.device, k_device);
    EXPECT_EQ(env.context, k_context);
    EXPECT_EQ(env.stream, 1u);
    EXPECT_EQ(tirmrtGetEnviromentByStream(nullptr, &env), 0x80300302u);
    EXPECT_EQ(tirmrtGetEnviromentByStream(first, nullptr), 0x80300302u);
}

TEST_F(StreamTest, TasksAreSentInPushOrder) {
    std::vector<tirmrtTask> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(submit(manager->default_stream(), i % 2 == 0, -1));
    }
    for (tirmrtTask t : tasks) {
        EXPECT_EQ(tirmrtWaitTaskFinish(t), k_ok);
        EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
    }
    const std::vector<std::uint64_t> expected{100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(sent_seqs(), expected);
}

TEST_F(StreamTest, AnswerMatchesDeviceContextStreamAndSequence) {
    comm->answer_all = false;
    stream* target = manager->default_stream();
    tirmrtTask t = submit(target, true, 60, 500);
    // An answer fed before its task is sent finds no task to answer.
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    struct row {
        std::uint64_t seq;
        std::uint32_t device, context, stream;
    };
    const row wrong[] = {{500, k_device + 1, k_context, 1},
                         {500, k_device, k_context + 1, 1},
                         {500, k_device, k_context, 2},
                         {501, k_device, k_context, 1}};
    for (const row& r : wrong) {
        comm->feed(0, make_package(r.seq, r.device, r.context, r.stream));
    }
    EXPECT_EQ(tirmrtWaitTaskFinish(t), k_timed_out);
    EXPECT_TRUE(eventually([&] { return comm->live_buffers() == 0; }));  // all ignored
    comm->feed(1, make_package(500, k_device, k_context, 1));            // framed answers count too
    // The answer reaches the task on the receiver's thread; the wait that
    // follows has only the task's 60 ms, which a loaded machine may not give
    // that thread.
    void* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_TRUE(eventually([&] { return tirmrtGetTaskResponse(t, &data, &size) == k_ok; }));
    EXPECT_EQ(tirmrtWaitTaskFinish(t), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
    EXPECT_TRUE(eventually([&] { return comm->live_buffers() == 0; }));
}

TEST_F(StreamTest, AnswerOfCancelledTaskIsIgnored) {
    comm->answer_all = false;
    tirmrtTask t = submit(manager->default_stream(), true, -1, 600);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
    comm->feed(0, make_package(600, k_device, k_context, 1));
    EXPECT_TRUE(eventually([&] { return comm->recv_calls() >= 3 && comm->live_buffers() == 0; }));
    EXPECT_TRUE(manager->default_stream()->synchronize(0));  // nothing left pending
}

TEST_F(StreamTest, SynchronizeWaitsForPendingAnswersAndHoldsPushes) {
    stream* target = manager->default_stream();
    EXPECT_TRUE(target->synchronize(0));
    EXPECT_FALSE(target->holds_pushes());

    comm->answer_all = false;
    tirmrtTask silent = submit(target, true, -1);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    const auto once = std::chrono::steady_clock::now();
    EXPECT_FALSE(target->synchronize(0));
    EXPECT_GE(ms_since(once), 100);

    const auto sync_start = std::chrono::steady_clock::now();
    auto sync = std::async(std::launch::async, [&] { return target->synchronize(250); });
    ASSERT_TRUE(eventually([&] { return target->holds_pushes(); }));
    tirmrtTask later = submit(target, false, -1);  // waits for the synchronisation
    EXPECT_FALSE(target->holds_pushes());
    EXPECT_GE(ms_since(sync_start), 250);
    EXPECT_FALSE(sync.get());
    EXPECT_EQ(tirmrtWaitTaskFinish(later), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(later), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(silent), k_ok);
}

TEST_F(StreamTest, DefaultAndForeignStreamsAreRefused) {
    stream* first = manager->default_stream();
    EXPECT_EQ(tirmrtDestroyStream(first), 0x80300382u);
    EXPECT_EQ(tirmrtDestroyStreamForce(first), 0x80300382u);
    EXPECT_EQ(tirmrtSynchronizeStream(first), 0xFFFFFFFFu);
    EXPECT_EQ(tirmrtDestroyStream(nullptr), 0x80300302u);
    EXPECT_EQ(tirmrtSynchronizeStreamWithTimeout(nullptr, 5), 0x80300302u);

    // The same id in another context's manager is not this manager's stream.
    ASSERT_NE(manager->create_stream(), nullptr);
    fake_stream_control other_control;
    stream_manager other(k_device, k_context + 1, *ch, other_control);
    stream* foreign = other.create_stream();
    ASSERT_NE(foreign, nullptr);
    ASSERT_EQ(foreign->id(), 2u);
    EXPECT_FALSE(manager->destory_stream(foreign, true));
    EXPECT_EQ(manager->sync_stream(foreign, -1), 0xFFFFFFFFu);
    EXPECT_TRUE(manager->default_stream()->synchronize(0));
}

TEST_F(StreamTest, SynchronizeStreamReturnsTheCardStatus) {
    stream* second = manager->create_stream();
    control.status = 5;
    EXPECT_EQ(tirmrtSynchronizeStreamWithTimeout(second, 70), 5u);
    control.status = 0;
    EXPECT_EQ(tirmrtSynchronizeStream(second), k_ok);
    const auto calls = control.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, 's');
    EXPECT_EQ(calls[1].timeout, 70);
    EXPECT_EQ(calls[2].timeout, -1);
}

TEST_F(StreamTest, DestroyWaitsForAnswersUnlessForced) {
    comm->answer_all = false;
    stream* second = manager->create_stream();
    tirmrtTask t = submit(second, true, -1, 700);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    // Held here as well, so that the stream can be looked at while it is destroyed.
    const std::shared_ptr<stream> held = stream::find(second);
    auto destroy = std::async(std::launch::async, [&] { return tirmrtDestroyStream(second); });
    // The destroy waits for the answer in the stream's synchronisation, which
    // holds new pushes, and tells the card only when the answer is in.
    ASSERT_TRUE(eventually([&] { return held->holds_pushes(); }));
    EXPECT_NE(control.calls().back().kind, 'd');
    comm->feed(0, make_package(700, k_device, k_context, 2));
    EXPECT_EQ(destroy.get(), k_ok);
    EXPECT_EQ(control.calls().back().kind, 'd');
    EXPECT_EQ(tirmrtWaitTaskFinish(t), k_ok);  // the answer stays with the task
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);

    stream* third = manager->create_stream();
    tirmrtTask u = submit(third, true, -1, 701);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 2; }));
    const std::uint32_t third_id = third->id();
    auto forced = std::async(std::launch::async, [&] { return tirmrtDestroyStreamForce(third); });
    // It ends without the answer; one that waited for it is let go by the answer
    // after the wait's limit, and fails.
    const bool prompt = forced.wait_for(tirm::test::k_wait_limit) == std::future_status::ready;
    if (!prompt) {
        comm->feed(0, make_package(701, k_device, k_context, third_id));
    }
    EXPECT_TRUE(prompt) << "the forced destroy waited for the answer";
    EXPECT_EQ(forced.get(), k_ok);
    EXPECT_EQ(tirmrtWaitTaskFinish(u), k_not_sent);  // no answer can come any more
    EXPECT_EQ(tirmrtDestoryTask(u), k_ok);
}

// A stream destroyed with tasks still queued: nobody is left waiting.
TEST_F(StreamTest, DestroyedStreamReleasesQueuedAndPendingTasks) {
    comm->answer_all = false;
    comm->hold_sends = true;
    stream* second = manager->create_stream();
    tirmrtTask sending = submit(second, true, -1);
    ASSERT_TRUE(comm->send_entered.wait(1000));
    tirmrtTask queued = submit(second, true, -1);
    auto waiter = std::async(std::launch::async, [&] { return tirmrtWaitTaskFinish(queued); });
    auto destroy = std::async(std::launch::async, [&] { return tirmrtDestroyStreamForce(second); });
    // The queued task ends as the stream stops, before the held send is let go.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    comm->send_release.set();
    EXPECT_EQ(destroy.get(), k_ok);
    EXPECT_EQ(waiter.get(), k_not_sent);
    EXPECT_EQ(tirmrtWaitTaskFinish(sending), k_not_sent);
    EXPECT_EQ(comm->sent().size(), 1u);  // the queued package never went out
    EXPECT_EQ(tirmrtDestoryTask(sending), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(queued), k_ok);
}

// Handles of a stream that is gone are recognised, never followed.
TEST_F(StreamTest, StaleStreamHandleIsRefused) {
    stream* second = manager->create_stream();
    tirmrtTask t = submit(second, false, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(t), k_ok);
    ASSERT_EQ(tirmrtDestroyStreamForce(second), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);  // its stream is gone
    tirmrtTask none = nullptr;
    const bytes package = make_package(1, k_device, k_context, 2);
    EXPECT_EQ(tirmrtCreateTask(&none, second, 1, package.data(), package.size(), -1, true, 0),
              0x80300481u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(tirmrtDestroyStream(second), 0x80300382u);
    EXPECT_EQ(tirmrtSynchronizeStream(second), 0xFFFFFFFFu);
    stream_env env{};
    EXPECT_EQ(tirmrtGetEnviromentByStream(second, &env), 0x80300302u);
}

TEST_F(StreamTest, OfflineChannelFailsWaitingAndNewTasks) {
    comm->answer_all = false;
    tirmrtTask waiting = submit(manager->default_stream(), true, -1);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    // The task keeps its outcome, so the waiter ends the same whether it began
    // its wait before the channel went offline or after.
    auto waiter = std::async(std::launch::async, [&] { return tirmrtWaitTaskFinish(waiting); });
    ch->offline();
    EXPECT_EQ(waiter.get(), k_not_sent);
    tirmrtTask late = submit(manager->default_stream(), true, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(late), k_not_sent);  // no answer to wait for without limit
    EXPECT_TRUE(manager->default_stream()->synchronize(0));
    EXPECT_EQ(tirmrtDestoryTask(waiting), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(late), k_ok);
}

}  // namespace
}  // namespace stream_tests
