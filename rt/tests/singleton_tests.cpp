#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tirm/singleton.h"

namespace {

std::atomic<int> g_constructions{0};

class manager : public tirm::singleton<manager> {
  public:
    int value = 7;

  private:
    friend class tirm::singleton<manager>;
    manager() { ++g_constructions; }
};

TEST(SingletonTest, OneInstanceBuiltOnceAcrossThreads) {
    std::vector<manager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &manager::get_instance(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (manager* m : seen) {
        EXPECT_EQ(m, &manager::get_instance());
    }
    EXPECT_EQ(manager::get_instance().value, 7);
    EXPECT_EQ(g_constructions, 1);
}

}  // namespace
