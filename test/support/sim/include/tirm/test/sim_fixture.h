#pragma once

// The runtime started against a chosen number of simulated cards.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"
#include "tirm/test/wait.h"
#include "tirm_rt.h"

namespace tirm::rt::integration {

using ::tirm::test::clock_type;
using ::tirm::test::eventually;
using ::tirm::test::ms_since;

inline void use_cards(std::uint32_t count) {
    setenv("TIRM_SIM_CARDS", std::to_string(count).c_str(), 1);
}

// Cards are listed when the runtime opens the driver; each test starts and
// stops the runtime once, and every card it used is healthy again afterwards.
template <std::uint32_t Cards>
class sim_runtime : public ::testing::Test {
  protected:
    void SetUp() override {
        use_cards(Cards);
        ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    }
    void TearDown() override {
        for (std::uint32_t card = 1; card <= Cards; ++card) {
            sim::card::clear_fault(card);
        }
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
        for (std::uint32_t card = 1; card <= Cards; ++card) {
            sim::driver::instance().set_link_alive(card, true);
        }
    }

    static std::uint32_t context_id(tirmrtContext context) {
        std::uint32_t id = 0;
        EXPECT_EQ(tirmrtGetContextId(context, &id), TIRM_SUCC);
        return id;
    }
    static tirmrtStream default_stream() {
        tirmrtContext context = nullptr;
        EXPECT_EQ(tirmrtGetCurrentContext(&context), TIRM_SUCC);
        tirmrtStream stream = nullptr;
        EXPECT_EQ(tirmrtGetDefaultStream(context, &stream), TIRM_SUCC);
        return stream;
    }
    static sim::card::state card_state(std::uint32_t card) {
        sim::card::state s;
        EXPECT_TRUE(sim::card::get_state(card, &s));
        return s;
    }
};

using one_card = sim_runtime<1>;
using two_cards = sim_runtime<2>;

// A shell command with output, on the calling thread's current context.
inline tirmrtStatus shell(const char* cmd, std::string* output, std::int32_t timeout = 2000) {
    const char* text = nullptr;
    const tirmrtStatus ret = tirmrtControlExecuteShellCmd(cmd, nullptr, 0, &text, timeout);
    if (output != nullptr) {
        *output = text != nullptr ? text : "";
    }
    return ret;
}

inline constexpr const char* k_version_cmd = "cat /proc/tm_proc/version";

// Card memory released at the end of the scope.
class card_buffer {
  public:
    explicit card_buffer(std::size_t size) { status_ = tirmrtMalloc(&address_, size, 0); }
    ~card_buffer() {
        if (status_ == TIRM_SUCC) {
            tirmrtFree(address_);
        }
    }
    card_buffer(const card_buffer&) = delete;
    card_buffer& operator=(const card_buffer&) = delete;
    tirmrtStatus status() const { return status_; }
    void* get() const { return address_; }
    std::uint64_t phy() const { return reinterpret_cast<std::uintptr_t>(address_); }

  private:
    void* address_ = nullptr;
    tirmrtStatus status_;
};

}  // namespace tirm::rt::integration
