/*
 * Checks two flags that threads wait on: a plain signal, and a set of bits whose wait names a mask
 * and ends once all its bits are set. A wait takes milliseconds, 0 to look without blocking or -1
 * for no limit, and returns whether the state was reached. That state lasts until reset, so one
 * set serves repeated and simultaneous waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/signal.h"
#include "tirm/test/wait.h"

namespace {

using tirm::test::clock_type;
using tirm::test::ms_since;

TEST(SignalTest, TimeOutZeroTestsOnceAndNeverConsumes) {
    tirm::signal s;
    EXPECT_FALSE(s.wait(0));
    s.set();
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(-1));
    EXPECT_TRUE(s.wait(INT32_MAX));
    s.reset();
    EXPECT_FALSE(s.wait(0));
}

TEST(SignalTest, BitsAreReadyWhenEveryBitIsSet) {
    tirm::signal_bits b;
    b.set(1);
    EXPECT_FALSE(b.wait(3, 0));
    EXPECT_TRUE(b.wait(1, 0));
    b.set(2);
    EXPECT_TRUE(b.wait(3, 0));
    EXPECT_TRUE(b.wait(3, 0));
    // An empty mask has no bit missing, so it is ready at once.
    EXPECT_TRUE(b.wait(0, 0));
    b.reset();
    EXPECT_FALSE(b.wait(1, 0));
    EXPECT_FALSE(b.wait(2, 0));
}

TEST(SignalTest, PositiveTimeOutEndsWithoutSet) {
    tirm::signal s;
    tirm::signal_bits b;
    const auto start = clock_type::now();
    EXPECT_FALSE(s.wait(50));
    EXPECT_GE(ms_since(start), 50);
    b.set(1);
    EXPECT_FALSE(b.wait(3, 50));
    // Measured from the same start, so both waits add up: 50 + 50.
    EXPECT_GE(ms_since(start), 100);
}

TEST(SignalTest, NoLimitWaitReturnsAfterSet) {
    tirm::signal s;
    tirm::test::latch returned;
    bool result = false;
    std::thread waiter([&] {
        result = s.wait(-1);
        returned.set();
    });
    EXPECT_FALSE(returned.is_set());  // nothing is set: the wait cannot have ended
    s.set();
    EXPECT_TRUE(returned.wait());
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(SignalTest, SetWakesEveryWaiter) {
    tirm::signal s;
    tirm::signal_bits b;
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] { woken += s.wait(-1); });
        waiters.emplace_back([&] { woken += b.wait(3, -1); });
    }
    // Whether a waiter waits already or only starts to, the set flag ends its wait.
    s.set();
    // Bit 1 alone does not complete mask 3, so a waiter woken by it must go on waiting.
    b.set(1);
    b.set(2);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken, 8);
}

// A set racing with the start of a wait is never lost (a lost one hangs here).
TEST(SignalTest, NoLostWakeUp) {
    for (int i = 0; i < 2000; ++i) {
        tirm::signal s;
        tirm::signal_bits b;
        std::thread first([&] { b.set(1); });
        std::thread second([&] {
            b.set(2);
            s.set();
        });
        EXPECT_TRUE(s.wait(-1));
        // The signal follows bit 2 only; bit 1 comes from the other thread and may still be
        // missing here.
        EXPECT_TRUE(b.wait(3, -1));
        first.join();
        second.join();
    }
}

}  // namespace
