#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tirm/process_static.h"
#include "tirm/singleton.h"
#include "tirm/test/child.h"

namespace {

using tirm::test::exit_status_of;
using tirm::test::k_no_pid_namespaces;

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

// A process-wide object of a parent, and what its child makes of it.
struct tally {
    int value = 0;
    const tally* inherited = nullptr;
};

// The value of each tally destroyed, written to this pipe when one is open.
int g_destroyed_pipe = -1;

// A child of a fork gets an object of its own on its first use there, made
// with the one it inherited; that one is left as it was and never destroyed,
// while the child's own is destroyed with the process_static in the child.
TEST(ProcessStatic, AChildOfAForkGetsAnObjectOfItsOwn) {
    std::optional<tirm::process_static<tally>> instance;
    instance.emplace(
        [](const tally* inherited) {
            auto* const made = new tally;
            made->inherited = inherited;
            return made;
        },
        [](tally* gone) {
            if (g_destroyed_pipe >= 0) {
                const char value = static_cast<char>(gone->value);
                static_cast<void>(::write(g_destroyed_pipe, &value, 1));
            }
            delete gone;
        });
    tally* const parents = &**instance;
    parents->value = 7;
    int destroyed[2] = {-1, -1};
    ASSERT_EQ(::pipe(destroyed), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(destroyed[0]);
        g_destroyed_pipe = destroyed[1];
        tally& childs = **instance;
        childs.value = 3;
        const bool own =
            &childs != parents && childs.inherited == parents && &**instance == &childs;
        instance.reset();
        ::_exit(own && parents->value == 7 ? 0 : 1);
    }
    ::close(destroyed[1]);
    EXPECT_EQ(exit_status_of(child), 0);
    std::string values;
    char value = 0;
    while (::read(destroyed[0], &value, 1) == 1) {
        values += std::to_string(value);
    }
    ::close(destroyed[0]);
    EXPECT_EQ(values, "3") << "the child destroys its own object, not its parent's";
    EXPECT_EQ(&**instance, parents);
    EXPECT_EQ(parents->value, 7);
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
        // Within the limit of the wait for this process.
        const bool grandchild_saw =
            grandchild > 0 && exit_status_of(grandchild, tirm::test::k_wait_limit / 2) == 0;
        ::_exit(grandchild_saw && !parents.is_current() && childs.is_current() ? 0 : 1);
    }
    EXPECT_EQ(exit_status_of(child), 0);
    EXPECT_TRUE(parents.is_current());
}

// Runs body as the first process (pid 1) of a new pid namespace and gives back
// its exit status; k_no_pid_namespaces when none may be made.
int as_first_of_a_namespace(int (*body)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWPID) != 0) {
            ::_exit(k_no_pid_namespaces);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            ::_exit(body());
        }
        // Within the limit of the wait for this process.
        ::_exit(first > 0 ? exit_status_of(first, tirm::test::k_wait_limit / 2) : 126);
    }
    return child > 0 ? exit_status_of(child) : -1;
}

// A child that a pid namespace of its own gives its parent's pid number: the
// first process of a namespace is pid 1, and so is the first process of a
// namespace it makes. Only the fork between them tells them apart.
TEST(ProcessOwner, AChildWithItsParentsPidNumberIsAnotherProcess) {
    const int status = as_first_of_a_namespace([] {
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
        return nested > 0 ? exit_status_of(nested, tirm::test::k_wait_limit / 4) : 125;
    });
    if (status == k_no_pid_namespaces) {
        GTEST_SKIP() << "this process may not make a pid namespace";
    }
    EXPECT_EQ(status, 0);
}

// The same made by a raw clone, which runs no fork handler: the child is pid 1
// in a namespace of its own, with nothing run at the fork to tell it apart.
TEST(ProcessOwner, APidOneChildOfARawCloneIsAnotherProcess) {
    const int status = as_first_of_a_namespace([] {
        const tirm::process_owner owner;
        if (::getpid() != 1 || !owner.is_current()) {
            return 1;
        }
        const long clone =
            ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (clone == 0) {
            ::_exit(::getpid() != 1 ? 2 : owner.is_current() ? 3 : 0);
        }
        return clone > 0 ? exit_status_of(static_cast<pid_t>(clone), tirm::test::k_wait_limit / 4)
                         : 125;
    });
    if (status == k_no_pid_namespaces) {
        GTEST_SKIP() << "this process may not make a pid namespace";
    }
    EXPECT_EQ(status, 0) << "3: the clone took its parent's object for its own";
}

}  // namespace
