#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "stream_fixture.h"
#include "tirm/os/process.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/wait.h"

namespace task_tests {
namespace {

using namespace tirm::rt::testing;
using ::tirm::test::thread_sleeps;

constexpr tirmrtStatus k_ok = 0;
constexpr tirmrtStatus k_nil = 0x80300402;
constexpr tirmrtStatus k_illegal = 0x80300403;
constexpr tirmrtStatus k_timed_out = 0x80300405;
constexpr tirmrtStatus k_not_sent = 0x8030040c;

using TaskTest = StreamFixture;

TEST_F(TaskTest, NullArgumentsAreRefused) {
    tirmrtStream s = manager->default_stream();
    tirmrtTask t = nullptr;
    const bytes package = make_package(1, k_device, k_context, 1);
    void* data = nullptr;
    std::uint32_t size = 0;
    t = submit(manager->default_stream(), false, -1);
    ASSERT_EQ(tirmrtWaitTaskFinish(t), k_ok);
    struct row {
        const char* call;
        tirmrtStatus status;
        tirmrtStatus expected;
    };
    const row rows[] = {
        {"create, no out",
         tirmrtCreateTask(nullptr, s, 1, package.data(), package.size(), -1, true, 0), k_nil},
        {"create, no stream",
         tirmrtCreateTask(&t, nullptr, 1, package.data(), package.size(), -1, true, 0), k_nil},
        {"wait", tirmrtWaitTaskFinish(nullptr), k_nil},
        {"response, no task", tirmrtGetTaskResponse(nullptr, &data, &size), k_illegal},
        {"response, no data", tirmrtGetTaskResponse(t, nullptr, &size), k_illegal},
        {"response, no size", tirmrtGetTaskResponse(t, &data, nullptr), k_illegal},
        {"destroy", tirmrtDestoryTask(nullptr), k_nil},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.status, r.expected) << r.call;
    }
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
}

// A handle that was never issued, or that was destroyed, is refused as a null
// one is, with a line that names it; it is never followed.
TEST_F(TaskTest, UnknownHandlesAreRefused) {
    tirmrtTask destroyed = submit(manager->default_stream(), false, -1);
    ASSERT_EQ(tirmrtWaitTaskFinish(destroyed), k_ok);
    ASSERT_EQ(tirmrtDestoryTask(destroyed), k_ok);
    std::uint64_t never_issued[8] = {};
    void* data = nullptr;
    std::uint32_t size = 0;
    struct row {
        const char* function;
        std::function<tirmrtStatus(tirmrtTask)> call;
        tirmrtStatus expected;
    };
    const row rows[] = {
        {"tirmrtWaitTaskFinish", tirmrtWaitTaskFinish, k_nil},
        {"tirmrtGetTaskResponse",
         [&](tirmrtTask t) { return tirmrtGetTaskResponse(t, &data, &size); }, k_illegal},
        {"tirmrtDestoryTask", tirmrtDestoryTask, k_nil},
    };
    for (const tirmrtTask handle : {static_cast<tirmrtTask>(never_issued), destroyed}) {
        for (const row& r : rows) {
            tirm::test::log_capture log;
            EXPECT_EQ(r.call(handle), r.expected) << r.function;
            EXPECT_TRUE(log.has("task", r.function, fmt::format("unknown task {}", handle)))
                << r.function;
        }
    }
    EXPECT_EQ(data, nullptr);
}

TEST_F(TaskTest, TaskWithoutAnswerFinishesWhenSentAndHoldsNoResponse) {
    tirmrtTask t = submit(manager->default_stream(), false, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(t), k_ok);
    void* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(tirmrtGetTaskResponse(t, &data, &size), k_illegal);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
}

TEST_F(TaskTest, AnswerIsTheWholePackageAndLivesUntilDestroy) {
    tirmrtTask t = submit(manager->default_stream(), true, 1000, 900);
    ASSERT_EQ(tirmrtWaitTaskFinish(t), k_ok);
    void* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(tirmrtGetTaskResponse(t, &data, &size), k_ok);
    ASSERT_EQ(size, 32u);  // header and the card's 4 bytes
    const tirm::pkg::head hd = head_of(data);
    EXPECT_EQ(std::uint64_t{hd.seq_num}, 900u);
    EXPECT_EQ(std::uint32_t{hd.stream}, 1u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(data)[31], 0xAB);
    EXPECT_EQ(comm->live_buffers(), 1);
    EXPECT_EQ(tirmrtDestoryTask(t), k_ok);
    // The worker may still hold the task for a moment after the answer woke us.
    EXPECT_TRUE(eventually([&] { return comm->live_buffers() == 0; }));
}

TEST_F(TaskTest, TimeOutsEndTheWait) {
    comm->answer_all = false;
    tirmrtTask zero = submit(manager->default_stream(), true, 0);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    EXPECT_EQ(tirmrtWaitTaskFinish(zero), k_timed_out);  // sent, not answered: one test
    tirmrtTask bounded = submit(manager->default_stream(), true, 80);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tirmrtWaitTaskFinish(bounded), k_timed_out);
    EXPECT_GE(ms_since(start), 80);
    EXPECT_LT(ms_since(start),
              80 + 2000);  // its time-out ended it, with a margin for a loaded machine
    EXPECT_EQ(tirmrtDestoryTask(zero), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(bounded), k_ok);
}

TEST_F(TaskTest, FailedSendFailsFastEvenWithoutTimeOut) {
    comm->send_result = 3;  // a short transfer
    tirmrtTask short_send = submit(manager->default_stream(), true, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(short_send), k_not_sent);
    comm->send_result.reset();
    ch->offline();
    tirmrtTask offline = submit(manager->default_stream(), true, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(offline), k_not_sent);
    EXPECT_TRUE(manager->default_stream()->synchronize(0));
    EXPECT_EQ(tirmrtDestoryTask(short_send), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(offline), k_ok);
}

TEST_F(TaskTest, DestroyBeforeSendNeverSends) {
    comm->hold_sends = true;
    tirmrtTask first = submit(manager->default_stream(), false, -1);
    ASSERT_TRUE(comm->send_entered.wait(1000));
    tirmrtTask second = submit(manager->default_stream(), true, -1, 950);
    EXPECT_EQ(tirmrtDestoryTask(second), k_ok);
    comm->send_release.set();
    EXPECT_EQ(tirmrtWaitTaskFinish(first), k_ok);
    tirmrtTask third = submit(manager->default_stream(), false, -1);
    EXPECT_EQ(tirmrtWaitTaskFinish(third), k_ok);  // the worker went past the dropped task
    const std::vector<std::uint64_t> expected{100, 101};
    EXPECT_EQ(sent_seqs(), expected);
    EXPECT_EQ(tirmrtDestoryTask(first), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(third), k_ok);
}

// The caller frees its package right after destroying the task: destroy must not
// return while the worker still sends from it.
TEST_F(TaskTest, DestroyWhileSendingWaitsForTheSend) {
    comm->hold_sends = true;
    tirmrtTask t = submit(manager->default_stream(), true, -1);
    ASSERT_TRUE(comm->send_entered.wait(1000));
    auto destroy = std::async(std::launch::async, [&] { return tirmrtDestoryTask(t); });
    EXPECT_EQ(destroy.wait_for(100ms), std::future_status::timeout);
    comm->send_release.set();
    EXPECT_EQ(destroy.get(), k_ok);
    packages.clear();  // what the callers do at once
    EXPECT_EQ(comm->sent().size(), 1u);
    EXPECT_TRUE(eventually([&] { return comm->live_buffers() == 0; }));  // its answer ignored
    EXPECT_TRUE(manager->default_stream()->synchronize(0));
}

// With two tasks of one sequence number, the earlier keeps the pending entry and
// the later one's cancel leaves it in place.
TEST_F(TaskTest, DuplicateSequenceKeepsTheFirstTask) {
    comm->answer_all = false;
    tirmrtTask first = submit(manager->default_stream(), true, -1, 990);
    tirmrtTask second = submit(manager->default_stream(), true, 50, 990);
    ASSERT_TRUE(eventually([&] { return comm->sent().size() == 2; }));
    EXPECT_EQ(tirmrtWaitTaskFinish(second), k_timed_out);
    EXPECT_EQ(tirmrtDestoryTask(second), k_ok);
    comm->feed(0, make_package(990, k_device, k_context, 1));
    EXPECT_EQ(tirmrtWaitTaskFinish(first), k_ok);
    EXPECT_EQ(tirmrtDestoryTask(first), k_ok);
}

// A call running on a thread of its own. The thread is left behind when the call
// never returns, so that a hang fails the test instead of hanging it.
struct running_call {
    std::uint32_t thread_id;
    std::future<tirmrtStatus> result;
};

running_call start_call(std::function<tirmrtStatus()> call) {
    auto started = std::make_shared<std::promise<std::uint32_t>>();
    auto thread_id = started->get_future();
    std::packaged_task<tirmrtStatus()> job([started, call = std::move(call)] {
        started->set_value(tirm::os::thread_id());
        return call();
    });
    auto result = job.get_future();
    std::thread(std::move(job)).detach();
    return {thread_id.get(), std::move(result)};
}

enum class task_state { queued, sending, sent, answered };

struct destroy_case {
    const char* name;
    task_state state;
    tirmrtStatus waiter_gets;
};

void PrintTo(const destroy_case& c, std::ostream* out) {
    *out << c.name;
}

class DestroyWhileWaiting : public StreamFixture,
                            public ::testing::WithParamInterface<destroy_case> {};

// The owner destroys a task, expecting an answer without time-out, while another
// thread waits for it: the wait ends at once with a status, in whatever state the
// task is. The waiter may also reach the handle only after the destroy, and then
// finds it unknown.
TEST_P(DestroyWhileWaiting, EndsTheWaitAtOnce) {
    const task_state state = GetParam().state;
    comm->answer_all = false;  // the card drops every answer
    comm->hold_sends = state == task_state::queued || state == task_state::sending;
    // A queued task waits behind one whose send is held.
    tirmrtTask ahead =
        state == task_state::queued ? submit(manager->default_stream(), false, -1) : nullptr;
    tirmrtTask t = submit(manager->default_stream(), true, -1, 700);
    if (comm->hold_sends) {
        ASSERT_TRUE(comm->send_entered.wait(1000));
    } else {
        ASSERT_TRUE(eventually([&] { return comm->sent().size() == 1; }));
    }
    running_call waiter = start_call([t] { return tirmrtWaitTaskFinish(t); });
    ASSERT_TRUE(eventually([&] { return thread_sleeps(waiter.thread_id); }));
    if (state == task_state::answered) {
        comm->feed(0, make_package(700, k_device, k_context, 1));
        void* data = nullptr;
        std::uint32_t size = 0;
        ASSERT_TRUE(eventually([&] { return tirmrtGetTaskResponse(t, &data, &size) == k_ok; }));
    }
    running_call destroy = start_call([t] { return tirmrtDestoryTask(t); });
    if (state == task_state::sending) {
        // The destroy waits for the send it caught; the waiter only after it.
        ASSERT_TRUE(eventually([&] { return thread_sleeps(destroy.thread_id); }));
        comm->send_release.set();
    }
    ASSERT_EQ(waiter.result.wait_for(5s), std::future_status::ready);
    const tirmrtStatus status = waiter.result.get();
    EXPECT_TRUE(status == GetParam().waiter_gets || status == k_nil)
        << fmt::format("{:#x}", status);
    ASSERT_EQ(destroy.result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(destroy.result.get(), k_ok);
    if (ahead != nullptr) {
        comm->send_release.set();
        EXPECT_EQ(tirmrtWaitTaskFinish(ahead), k_ok);
        EXPECT_EQ(tirmrtDestoryTask(ahead), k_ok);
        EXPECT_EQ(sent_seqs(), std::vector<std::uint64_t>{100});  // the destroyed one never went
    }
    EXPECT_TRUE(eventually([&] { return comm->live_buffers() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Task, DestroyWhileWaiting,
                         ::testing::Values(destroy_case{"queued", task_state::queued, k_not_sent},
                                           destroy_case{"sending", task_state::sending, k_not_sent},
                                           destroy_case{"sent", task_state::sent, k_not_sent},
                                           destroy_case{"answered", task_state::answered, k_ok}),
                         [](const ::testing::TestParamInfo<destroy_case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace task_tests
