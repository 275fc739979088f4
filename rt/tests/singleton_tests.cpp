#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tirm/process_static.h"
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

// An owner made before a fork is the parent's alone, also in a child of the
// child; one made in a child is that child's.
TEST(ProcessOwner, AChildOfAForkIsAnotherProcess) {
    const tirm::process_owner parents;
    EXPECT_TRUE(parents.is_current());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const tirm::process_owner childs;
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::_exit(!parents.is_current() && !childs.is_current() ? 0 : 1);
        }
        int status = 0;
        const bool grandchild_saw = ::waitpid(grandchild, &status, 0) == grandchild &&
                                    WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::_exit(grandchild_saw && !parents.is_current() && childs.is_current() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(parents.is_current());
}

// A child that a pid namespace of its own gives its parent's pid number: the
// first process of a namespace is pid 1, and so is the first process of a
// namespace it makes. Only the fork between them tells them apart.
TEST(ProcessOwner, AChildWithItsParentsPidNumberIsAnotherProcess) {
    constexpr int k_no_namespaces = 77;
    // Runs body as the first process (pid 1) of a new pid namespace and gives
    // back its exit status; k_no_namespaces when none may be made.
    const auto as_first_of_a_namespace = [](int (*body)()) {
        if (::unshare(CLONE_NEWPID) != 0) {
            return k_no_namespaces;
        }
        const pid_t first = ::fork();
        if (first == 0) {
            ::_exit(body());
        }
        int status = 0;
        return first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(as_first_of_a_namespace([] {
            const tirm::process_owner owner;
            if (::getpid() != 1 || !owner.is_current()) {
                return 1;
            }
            // The namespace's first process makes one of its own: its first
            // process is pid 1 again, a fork later.
            if (::unshare(CLONE_NEWPID) != 0) {
                return 2;
            }
            const pid_t nested = ::fork();
            if (nested == 0) {
                ::_exit(::getpid() == 1 && !owner.is_current() ? 0 : 3);
            }
            int status = 0;
            return nested > 0 && ::waitpid(nested, &status, 0) == nested && WIFEXITED(status)
                       ? WEXITSTATUS(status)
                       : 4;
        }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == k_no_namespaces) {
        GTEST_SKIP() << "this process may not make a pid namespace";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
