/*
 * Checks a scope guard that runs an init callable when it is built, keeps the returned value, and
 * passes that value to a deinit callable at the end of its scope. Tests that watch deinit close an
 * inner block before they compare, because the callbacks have recorded everything only then. The
 * recorders stand outside that block so that they outlive the guard.
 */
#include "tirm_rt/init_guard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tirm::init_guard;

TEST(InitGuard, BoolGuardWhoseInitFailedRunsADeinitThatDoesNothing) {
    std::vector<std::string> calls;
    {
        init_guard<bool> tirm_guard(
            [&] {
                calls.push_back("init");
                return false;
            },
            [&](bool& ok) { calls.push_back(ok ? "release" : "nothing to release"); });
        EXPECT_FALSE(tirm_guard.get());
    }
    EXPECT_EQ((std::vector<std::string>{"init", "nothing to release"}), calls);
}

TEST(InitGuard, VectorGuardRunsDeinitOnEveryElementInOrderAndSkipsTheNullOne) {
    int first = 0;
    int third = 0;
    std::vector<void*> seen;
    std::vector<void*> freed;
    {
        init_guard<std::vector<void*>> buffers(
            [&] {
                std::vector<void*> v(3, nullptr);
                v[0] = &first;
                v[2] = &third;  // the second allocation failed
                return v;
            },
            [&](void*& address) {
                seen.push_back(address);
                // Deinit is called for the null element too: seen gets three entries, and this
                // check alone keeps freed at two.
                if (address != nullptr) {
                    freed.push_back(address);
                }
            });
        EXPECT_EQ(3u, buffers.get().size());
    }
    EXPECT_EQ((std::vector<void*>{&first, nullptr, &third}), seen);
    EXPECT_EQ((std::vector<void*>{&first, &third}), freed);
}

TEST(InitGuard, GuardsOfOneScopeEndInReverseOrder) {
    std::vector<std::string> calls;
    {
        init_guard<bool> tirm_guard([] { return true; },
                                    [&](bool&) { calls.push_back("finalize runtime"); });
        int unit = 0;
        // Built second, so C++ destroys it first, while the runtime guard still holds.
        init_guard<void*> p2p_guard([&]() -> void* { return &unit; },
                                    [&](void*&) { calls.push_back("destroy p2p unit"); });
    }
    EXPECT_EQ((std::vector<std::string>{"destroy p2p unit", "finalize runtime"}), calls);
}

TEST(InitGuard, DeinitSeesTheValueAsItIsWhenTheGuardEnds) {
    std::uint64_t released = 0;
    {
        init_guard<std::uint64_t> model(std::uint64_t{0},
                                        [&](std::uint64_t& id) { released = id; });
        // get() gives access to the stored value itself, so deinit receives 42 and not the 0 of
        // the start.
        model.get() = 42;  // obtained after the guard was made
    }
    EXPECT_EQ(42u, released);
}

TEST(InitGuard, EmptyInitThrowsAndAGuardWithoutDeinitReleasesNothing) {
    const std::function<bool()> empty;
    EXPECT_THROW(init_guard<bool>(empty, [](bool&) {}), std::bad_function_call);
    EXPECT_THROW(init_guard<std::vector<void*>>(nullptr, [](void*&) {}), std::bad_function_call);
    // For void* the first nullptr is the held value, not an empty init, so nothing throws here.
    init_guard<void*> held(nullptr, nullptr);
    EXPECT_EQ(nullptr, held.get());
}

}  // namespace
