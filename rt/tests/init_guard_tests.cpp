// The scope holders of what callers obtain from the runtime.

#include "tirm_rt/init_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tirm::init_guard;

TEST(init_guard, AFailedInitIsHeldAndItsDeinitFindsNothingToRelease) {
    int released = 0;
    int deinit_calls = 0;
    {
        init_guard<bool> guard([] { return false; },
                               [&](bool& started) {
                                   ++deinit_calls;
                                   released += started ? 1 : 0;
                               });
        EXPECT_FALSE(guard.get());
    }
    EXPECT_EQ(deinit_calls, 1);
    EXPECT_EQ(released, 0);
}

TEST(init_guard, AVectorIsReleasedElementByElementInOrderSkippingNullOnes) {
    int a = 0;
    int c = 0;
    std::vector<void*> seen;
    std::vector<void*> freed;
    {
        init_guard<std::vector<void*>> buffers(
            [&] {
                std::vector<void*> v(3, nullptr);
                v[0] = &a;
                v[2] = &c;
                return v;
            },
            [&](void*& element) {
                seen.push_back(element);
                if (element != nullptr) {
                    freed.push_back(element);
                }
            });
        EXPECT_EQ(buffers.get().size(), 3u);
    }
    EXPECT_EQ(seen, (std::vector<void*>{&a, nullptr, &c}));
    EXPECT_EQ(freed, (std::vector<void*>{&a, &c}));
}

TEST(init_guard, GuardsEndInReverseOrderOfTheirMaking) {
    std::string order;
    {
        init_guard<bool> runtime([] { return true; }, [&](bool&) { order += "runtime "; });
        init_guard<void*> unit([&]() -> void* { return &order; },
                               [&](void*&) { order += "unit "; });
        init_guard<int> held(7, [&](int& v) { order += std::to_string(v); });
    }
    EXPECT_EQ(order, "7unit runtime ");
}

TEST(init_guard, AnEmptyInitThrows) {
    EXPECT_THROW(init_guard<int>(std::function<int()>(), [](int&) {}), std::bad_function_call);
}

}  // namespace
