/*
 * Runs a thread wrapper from its owner's side: start launches a member function under a name,
 * running() is the stop flag that owner and body share, and join frees the wrapper for another
 * start. All but one case use the same owner struct, whose atomic fields carry what the body saw
 * back to the test. They are read after join, when the body can no longer write them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/named_thread.h"
#include "core/signal.h"
#include "tirm/os/process.h"

namespace {

using tirm::rt::named_thread;

// An owner as the runtime's are: the body is one of its member functions.
struct worker {
    named_thread thread;
    tirm::signal release;
    std::atomic<int> sum{0};
    std::atomic<std::uint32_t> body_tid{0};
    std::atomic<bool> saw_running{false};

    void add(int a, std::string b) {
        body_tid = tirm::os::thread_id();
        saw_running = thread.running().load();
        sum = a + static_cast<int>(b.size());
    }
    void wait_release() { release.wait(-1); }
    void loop() {
        while (thread.running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Leaves 1 in sum for the expected deadlock error, -1 for another system_error, and 0 if join
    // simply returned.
    void join_self() {
        try {
            thread.join();
        } catch (const std::system_error& e) {
            sum = e.code() == std::errc::resource_deadlock_would_occur ? 1 : -1;
        }
    }
    void fail() { throw std::runtime_error("broken"); }
};

TEST(NamedThreadTest, StartRunsTheBodyAndKeepsItsRecord) {
    worker w;
    w.thread.start("stream1", 0, -1, &worker::add, &w, 2, std::string("abc"));
    EXPECT_NE(w.thread.os_tid(), 0u);  // set before start returns
    w.thread.join();
    EXPECT_EQ(w.sum, 5);
    EXPECT_TRUE(w.saw_running);
    EXPECT_FALSE(w.thread.running());
    EXPECT_EQ(w.thread.os_tid(), w.body_tid);
    EXPECT_EQ(w.thread.name(), "stream1");
    EXPECT_EQ(w.thread.policy(), 0);
    EXPECT_EQ(w.thread.priority(), -1);
}

TEST(NamedThreadTest, SecondStartFailsUntilJoined) {
    worker w;
    w.thread.start("listen-1", 1, 99, &worker::wait_release, &w);
    EXPECT_TRUE(w.thread.running());
    try {
        w.thread.start("other", 0, 0, &worker::wait_release, &w);
        FAIL() << "second start succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "thread is running");
    }
    w.release.set();
    // The flag falls when the body returns, before anyone joins, so it does not mean that a new
    // start is allowed.
    while (w.thread.running()) {
        std::this_thread::yield();
    }
    // The body has returned, but the thread is still held.
    EXPECT_THROW(w.thread.start("other", 0, 0, &worker::wait_release, &w), std::runtime_error);
    EXPECT_EQ(w.thread.name(), "listen-1");
    w.thread.join();

    w.thread.start("listen-2", 1, 99, &worker::add, &w, 1, std::string());
    w.thread.join();
    EXPECT_EQ(w.thread.name(), "listen-2");
    EXPECT_EQ(w.sum, 1);
}

TEST(NamedThreadTest, OwnerStopsTheBodyThroughRunning) {
    worker w;
    w.thread.start("rt-listen", 0, -1, &worker::loop, &w);
    // This can happen before the body first looks at the flag. It works because start has already
    // raised it; a body that raised it later would undo the stop and join would hang.
    w.thread.running() = false;
    w.thread.join();
    EXPECT_FALSE(w.thread.running());
}

TEST(NamedThreadTest, JoinWithoutThreadReturnsAndSelfJoinFails) {
    worker w;
    // Unlike std::thread::join, this does not throw when nothing was started.
    w.thread.join();
    w.thread.start("self", 0, -1, &worker::join_self, &w);
    w.thread.join();
    EXPECT_EQ(w.sum, 1);
}

TEST(NamedThreadTest, DestroyingAStartedWrapperStopsAndJoins) {
    auto w = std::make_unique<worker>();
    w->thread.start("loop", 0, -1, &worker::loop, w.get());
    w.reset();  // no std::terminate: the destructor cleared running and joined
}

// An owner that its own thread destroys (the last step of its body).
struct self_owned {
    named_thread thread;
    tirm::signal* done;
    void finish() {
        // The pointer is copied first because delete this frees the member. Setting the signal
        // last means the test wakes only after the wrapper's destructor has returned on its own
        // thread.
        tirm::signal* signal_done = done;
        delete this;
        signal_done->set();
    }
};

TEST(NamedThreadTest, BodyMayDestroyItsOwnWrapper) {
    tirm::signal done;
    auto* owner = new self_owned{{}, &done};
    owner->thread.start("self-owned", 0, -1, &self_owned::finish, owner);
    EXPECT_TRUE(done.wait(5000));
}

TEST(NamedThreadTest, ExceptionFromTheBodyEndsOnlyThatThread) {
    worker w;
    w.thread.start("fail", 0, -1, &worker::fail, &w);
    // An exception that left a plain std::thread's function would call std::terminate; here the
    // thread ends, can be joined and reads as not running.
    w.thread.join();
    EXPECT_FALSE(w.thread.running());
}

}  // namespace
