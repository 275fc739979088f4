// The process-wide objects of a library go with it when it is unloaded, those
// left at exit too; at exit those stay; a child leaves what it inherited.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The names of the probe's objects destroyed, in this process, or in a child
// into the pipe it was given.
std::string g_destroyed;
int g_destroyed_pipe = -1;

void note_destroyed(char name) {
    if (g_destroyed_pipe >= 0) {
        static_cast<void>(::write(g_destroyed_pipe, &name, 1));
    } else {
        g_destroyed += name;
    }
}

using make_fn = void (*)(void (*)(char));

// The probe library, loaded; null after a failed expectation.
void* load_probe() {
    void* const probe = ::dlopen(TIRM_PROCESS_STATIC_PROBE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(probe, nullptr) << ::dlerror();
    return probe;
}

void make_objects(void* probe) {
    reinterpret_cast<make_fn>(::dlsym(probe, "probe_make"))(&note_destroyed);
}

// Forks a child that runs body with the write end of a pipe as its note, and
// gives back its exit status (0 when it exited with 0) and what it destroyed.
std::pair<int, std::string> in_a_child(void (*body)()) {
    int destroyed[2] = {-1, -1};
    if (::pipe(destroyed) != 0) {
        return {-1, ""};
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(destroyed[0]);
        g_destroyed_pipe = destroyed[1];
        body();
        std::_Exit(0);
    }
    ::close(destroyed[1]);
    int status = -1;
    const bool ended = child > 0 && ::waitpid(child, &status, 0) == child;
    std::string names;
    char name = 0;
    while (::read(destroyed[0], &name, 1) == 1) {
        names += name;
    }
    ::close(destroyed[0]);
    return {ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, names};
}

TEST(ProcessStaticUnload, AnUnloadDestroysEveryObjectTheLibraryMadeNewestFirst) {
    void* const probe = load_probe();
    ASSERT_NE(probe, nullptr);
    make_objects(probe);
    g_destroyed.clear();
    ASSERT_EQ(::dlclose(probe), 0);
    EXPECT_EQ(g_destroyed, "kld");
}

TEST(ProcessStaticUnload, AnExitDestroysOnlyTheObjectsNotLeftAtExit) {
    const auto [status, destroyed] = in_a_child([] {
        void* const probe = ::dlopen(TIRM_PROCESS_STATIC_PROBE, RTLD_NOW | RTLD_LOCAL);
        if (probe != nullptr) {
            make_objects(probe);
            std::exit(0);
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(destroyed, "d");
}

TEST(ProcessStaticUnload, AChildsUnloadLeavesWhatItInheritedAndDestroysWhatItMade) {
    static void* probe = nullptr;
    probe = load_probe();
    ASSERT_NE(probe, nullptr);
    make_objects(probe);
    const auto [left, none] = in_a_child([] { ::dlclose(probe); });
    EXPECT_EQ(left, 0);
    EXPECT_EQ(none, "") << "the child destroyed what it inherited";
    const auto [made, own] = in_a_child([] {
        make_objects(probe);
        ::dlclose(probe);
    });
    EXPECT_EQ(made, 0);
    EXPECT_EQ(own, "kld") << "the child makes its own, and keeps the inherited k for its own";
    g_destroyed.clear();
    ASSERT_EQ(::dlclose(probe), 0);
    EXPECT_EQ(g_destroyed, "kld") << "the parent's objects are whole after its children";
}

}  // namespace
