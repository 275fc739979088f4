// Starting and stopping simulated cards directly, as the driver stand-in does.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"
#include "tirm/test/child.h"
#include "tirm/test/sanitizers.h"

namespace {

namespace card = tirm::sim::card;
using tirm::sim::driver;

// Card 1 runs for the whole program, started by the driver.
constexpr std::uint32_t k_listed = 1;

card::state state_of(std::uint32_t id) {
    card::state s;
    EXPECT_TRUE(card::get_state(id, &s));
    return s;
}

card::wiring wiring_of(std::uint32_t id) {
    card::wiring w;
    w.id = id;
    w.ports = driver::card_ports(id);
    return w;
}

TEST(card_start, a_started_card_is_reachable_by_its_id_until_it_stops) {
    constexpr std::uint32_t k_unlisted = 9;
    card::state s;
    ASSERT_FALSE(card::get_state(k_unlisted, &s));
    std::string why;
    auto started = card::start(wiring_of(k_unlisted), &why);
    ASSERT_TRUE(started) << why;
    ASSERT_TRUE(card::get_state(k_unlisted, &s));
    EXPECT_EQ(s.memory_size, state_of(k_listed).memory_size);
    EXPECT_EQ(s.sessions, 0u);
    started.reset();
    EXPECT_FALSE(card::get_state(k_unlisted, &s));
}

TEST(card_start, a_card_that_cannot_start_says_why_and_leaves_the_running_one_alone) {
    // The running card's memory range is taken.
    const std::uint64_t size = state_of(k_listed).memory_size;
    std::string why;
    EXPECT_FALSE(card::start(wiring_of(k_listed), &why));
    std::ostringstream expected;
    expected << "its 0x" << std::hex << size << " bytes of memory cannot be set up";
    EXPECT_EQ(why, expected.str());
    card::state s;
    EXPECT_TRUE(card::get_state(k_listed, &s));
}

// Children of this process, whose card 1 runs, each start a card of their own
// and end with _exit while it runs, as a killed program would: each leaves its
// sandbox. The first card start of each process sweeps what ended processes
// left, so each child finds its own sandbox alone. The runtime folder is the
// test's own.
TEST(card_start, the_first_card_start_of_each_child_sweeps_what_ended_children_left) {
#ifdef TIRM_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer starts no thread in a child of a process with threads";
#endif
    namespace fs = std::filesystem;
    std::string made = (fs::temp_directory_path() / "tirm-card-sweep-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path runtime = made;
    constexpr int k_children = 4;
    constexpr std::uint32_t k_unlisted = 9;
    for (int child = 0; child < k_children; ++child) {
        SCOPED_TRACE(child);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The exit status: how many sandboxes the card's start left,
            // its own among them; 100 when the card did not start.
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            std::string why;
            const auto started = card::start(wiring_of(k_unlisted), &why).release();
            if (started == nullptr) {
                ::_exit(100);
            }
            const auto sandboxes =
                std::distance(fs::directory_iterator(runtime / "cards"), fs::directory_iterator());
            ::_exit(static_cast<int>(sandboxes));
        }
        EXPECT_EQ(tirm::test::exit_status_of(pid), 1) << "sandboxes left beside the child's own";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime / "cards"), fs::directory_iterator()), 1)
        << "the last child's";
    fs::remove_all(runtime);
}

}  // namespace
