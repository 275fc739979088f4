#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tirm/process_static.h"
#include "tirm/singleton.h"
#include "tirm/test/child.h"
#include "tirm/test/wait.h"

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

// What the process_static objects below write as they are destroyed at exit:
// their names, into this pipe when one is open.
int g_destroyed_pipe = -1;

void write_destroyed(char name) {
    if (g_destroyed_pipe >= 0) {
        static_cast<void>(::write(g_destroyed_pipe, &name, 1));
    }
}

// Forks a child that runs body and leaves with std::exit, which destroys the
// process_static objects; gives back its exit status and what was destroyed.
std::pair<int, std::string> exit_of_child(int (*body)()) {
    int destroyed[2] = {-1, -1};
    if (::pipe(destroyed) != 0) {
        return {-1, ""};
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(destroyed[0]);
        g_destroyed_pipe = destroyed[1];
        std::exit(body());
    }
    ::close(destroyed[1]);
    const int status = child > 0 ? exit_status_of(child) : -1;
    std::string names;
    char name = 0;
    while (::read(destroyed[0], &name, 1) == 1) {
        names += name;
    }
    ::close(destroyed[0]);
    return {status, names};
}

// A process-wide object of a parent, and what its child makes of it.
struct tally {
    int value = 0;
    const tally* inherited = nullptr;
};

tally& the_tally() {
    static tirm::process_static<tally> instance(
        [](const tally* inherited) {
            auto* const made = new tally;
            made->inherited = inherited;
            return made;
        },
        [](tally* gone) {
            write_destroyed(static_cast<char>('0' + gone->value));
            delete gone;
        });
    return *instance;
}

// A child of a fork gets an object of its own on its first use there, made
// with the one it inherited; that one is left as it was and never destroyed,
// while the child's own is destroyed at the child's exit.
TEST(ProcessStatic, AChildOfAForkGetsAnObjectOfItsOwn) {
    static tally* parents = nullptr;
    parents = &the_tally();
    parents->value = 7;
    const auto [status, destroyed] = exit_of_child([] {
        tally& childs = the_tally();
        childs.value = 3;
        const bool own =
            &childs != parents && childs.inherited == parents && &the_tally() == &childs;
        return own && parents->value == 7 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(destroyed, "3") << "the child destroys its own object, not its parent's";
    EXPECT_EQ(&the_tally(), parents);
    EXPECT_EQ(parents->value, 7);
}

// Objects made with the help of another are destroyed before it, as
// function-local statics are: the one whose making ended last goes first.
struct named {
    char name;
};

named& inner() {
    static tirm::process_static<named> instance([](const named*) { return new named{'i'}; },
                                                [](named* gone) {
                                                    write_destroyed(gone->name);
                                                    delete gone;
                                                });
    return *instance;
}

named& outer() {
    static tirm::process_static<named> instance(
        [](const named*) { return new named{static_cast<char>(inner().name == 'i' ? 'o' : '?')}; },
        [](named* gone) {
            write_destroyed(gone->name);
            delete gone;
        });
    return *instance;
}

TEST(ProcessStatic, ObjectsAreDestroyedAtExitInTheReverseOrderOfTheEndsOfTheirMaking) {
    const auto [status, destroyed] = exit_of_child([] { return outer().name == 'o' ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(destroyed, "oi");
}

// A making that a test holds: the maker waits until the test lets it go, in
// the process that started it; a child forked meanwhile is told not to wait.
std::atomic<bool> g_hold_making{true};
std::atomic<int> g_makings_entered{0};

struct held_object {
    const held_object* inherited;
};

held_object& the_held_object() {
    static tirm::process_static<held_object> instance([](const held_object* inherited) {
        ++g_makings_entered;
        while (g_hold_making.load()) {
            std::this_thread::yield();
        }
        return new held_object{inherited};
    });
    return *instance;
}

// A child forked while another thread of its parent makes the object makes one
// of its own at once: its parent's making, whose thread it does not have, never
// ends in it. Threads of one process wait for the one making. The parent is a
// child of the test, so that each run of the case makes the object anew.
TEST(ProcessStatic, AChildForkedDuringAMakingMakesItsOwnAndThreadsWaitForTheMaking) {
    const auto [status, destroyed] = exit_of_child([] {
        std::thread maker([] { the_held_object(); });
        if (!tirm::test::eventually([] { return g_makings_entered.load() == 1; })) {
            return 10;
        }
        held_object* waited_for = nullptr;
        std::thread waiter([&waited_for] { waited_for = &the_held_object(); });
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            g_hold_making.store(false);
            const held_object& childs = the_held_object();
            ::_exit(childs.inherited == nullptr && &the_held_object() == &childs ? 0 : 1);
        }
        // -1: the child waited for its parent's making.
        const int childs_status =
            child > 0 ? exit_status_of(child, tirm::test::k_wait_limit / 2) : 11;
        g_hold_making.store(false);
        maker.join();
        waiter.join();
        if (childs_status != 0) {
            return childs_status == -1 ? 12 : 13;
        }
        // 14: the waiting thread made an object of its own.
        return waited_for == &the_held_object() && g_makings_entered.load() == 1 ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "12: the child waited for its parent's making";
}

// A renewal that a test holds, in the process that asks for it: the maker
// tells it has begun and waits until the test lets it go.
std::atomic<bool> g_hold_renewal{false};
std::atomic<bool> g_renewal_entered{false};

struct renewed {
    const renewed* inherited;
};

renewed& the_renewed() {
    static tirm::process_static<renewed> instance([](const renewed* inherited) {
        if (g_hold_renewal.load()) {
            g_renewal_entered.store(true);
            while (g_hold_renewal.load()) {
                std::this_thread::yield();
            }
        }
        return new renewed{inherited};
    });
    return *instance;
}

// A process that inherited an object keeps it readable while it makes its
// own: a child forked during that making is made from the newest whole object
// its memory holds, the one its parent inherited, never from nothing. The
// first process is a child of the test, which makes the object; its child
// renews it on one thread while the other forks.
TEST(ProcessStatic, AChildForkedWhileItsParentRenewsAnInheritedObjectIsMadeFromIt) {
    const auto [status, destroyed] = exit_of_child([] {
        static const renewed* firsts = nullptr;
        firsts = &the_renewed();
        const pid_t renewing = ::fork();
        if (renewing == 0) {
            g_hold_renewal.store(true);
            std::thread maker([] { the_renewed(); });
            const bool entered = tirm::test::eventually([] { return g_renewal_entered.load(); });
            const pid_t child = entered ? ::fork() : -1;
            if (child == 0) {
                g_hold_renewal.store(false);
                ::_exit(the_renewed().inherited == firsts ? 0 : 1);
            }
            const int childs = child > 0 ? exit_status_of(child, tirm::test::k_wait_limit / 2) : 2;
            g_hold_renewal.store(false);
            maker.join();
            ::_exit(childs != 0 ? 10 + childs : the_renewed().inherited == firsts ? 0 : 20);
        }
        return renewing > 0 ? exit_status_of(renewing) : 30;
    });
    EXPECT_EQ(status, 0) << "11: the child forked during the renewal was made from nothing";
    EXPECT_EQ(destroyed, "");
}

// A fork between the two steps of a first look at the identity (after the
// last identity taken is raised, before this process's is published) leaves
// the child no memory that holds an identity as large as the one it takes:
// the child of a fork there never takes for its own an identity under which
// its parent made something. The two words stand for the page a child finds
// zeroed and the memory it inherits.
TEST(ProcessIdentity, AForkBetweenTheStepsOfTheFirstLookLeavesTheChildAnIdentityOfItsOwn) {
    std::atomic<unsigned long> mine{0};
    std::atomic<unsigned long> last{41};
    const unsigned long taken = tirm::process_identity::take(mine, last, [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            // What the parent published before the fork, if anything, is in
            // the child's memory; its own page is zeroed.
            const unsigned long published = mine.load();
            std::atomic<unsigned long> childs_page{0};
            const unsigned long childs = tirm::process_identity::take(childs_page, last);
            ::_exit(childs > published && childs > 41 ? 0 : 1);
        }
        EXPECT_EQ(child > 0 ? exit_status_of(child) : -2, 0)
            << "the child took an identity its parent's memory already held";
    });
    EXPECT_EQ(taken, 42u);
    EXPECT_EQ(mine.load(), 42u);
    EXPECT_EQ(tirm::process_identity::take(mine, last), 42u) << "a later look reads it";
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

// A library of process-wide objects of its own (process_static_probe.cpp):
// destroyed at exit (d), left at exit (l), and kept by a child and left at
// exit (k), each telling write_destroyed its name as it goes.
void* load_probe() {
    return ::dlopen(TIRM_PROCESS_STATIC_PROBE, RTLD_NOW | RTLD_LOCAL);
}

bool make_probes_objects(void* probe) {
    using make = void (*)(void (*)(char));
    const auto made =
        probe != nullptr ? reinterpret_cast<make>(::dlsym(probe, "probe_make")) : nullptr;
    if (made != nullptr) {
        made(&write_destroyed);
    }
    return made != nullptr;
}

// A library's unload destroys everything it made in the process, newest
// first, those left at exit after the others; its exit only what is not left
// at exit.
TEST(ProcessStatic, AnUnloadDestroysEveryObjectOfTheLibraryAndAnExitThoseNotLeftAtExit) {
    const auto [unloaded, at_unload] = exit_of_child([] {
        void* const probe = load_probe();
        return make_probes_objects(probe) && ::dlclose(probe) == 0 ? 0 : 1;
    });
    EXPECT_EQ(unloaded, 0);
    EXPECT_EQ(at_unload, "dkl");
    const auto [exited, at_exit] =
        exit_of_child([] { return make_probes_objects(load_probe()) ? 0 : 1; });
    EXPECT_EQ(exited, 0);
    EXPECT_EQ(at_exit, "d");
}

// The probe library that this program links (the same objects, made by its
// probe_make): loaded with the program, its exit handlers run at exit from its
// .fini_array, as at an unload, whichever thread exits.
extern "C" void probe_make(void (*note)(char));

TEST(ProcessStatic, AnExitOfALibraryLoadedWithTheProgramDestroysOnlyThoseNotLeftAtExit) {
    const auto [exited, at_exit] = exit_of_child([] {
        probe_make(&write_destroyed);
        return 0;
    });
    EXPECT_EQ(exited, 0);
    EXPECT_EQ(at_exit, "d");
    const auto [exited_by_another, at_its_exit] = exit_of_child([] {
        probe_make(&write_destroyed);
        std::thread([] { std::exit(0); }).join();
        return 1;
    });
    EXPECT_EQ(exited_by_another, 0);
    EXPECT_EQ(at_its_exit, "d");
}

// A child's unload leaves what it inherited, and destroys what it made,
// the inherited object it kept for its own among them.
TEST(ProcessStatic, AChildsUnloadLeavesWhatItInherited) {
    static void* probe = nullptr;
    probe = load_probe();
    ASSERT_TRUE(make_probes_objects(probe)) << ::dlerror();
    const auto [left, none] = exit_of_child([] { return ::dlclose(probe); });
    EXPECT_EQ(left, 0);
    EXPECT_EQ(none, "");
    const auto [made, own] =
        exit_of_child([] { return make_probes_objects(probe) ? ::dlclose(probe) : 1; });
    EXPECT_EQ(made, 0);
    EXPECT_EQ(own, "dkl");
    EXPECT_EQ(::dlclose(probe), 0);
}

}  // namespace
