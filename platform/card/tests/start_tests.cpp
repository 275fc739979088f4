// Starting and stopping simulated cards directly, as the driver stand-in does.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"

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

}  // namespace
