#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"
#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"

namespace tirm::sim::testing {

namespace abi = ::tirm::driver;

// Opens one device of the driver with a chosen card count, and leaves the
// driver as it found it. The cards it lists run no card service: the driver's
// own requests are under test here, with nothing else on the cards' ports.
class driver_test : public ::testing::Test {
  protected:
    static constexpr const char* k_cards = "3";

    void SetUp() override {
        run_no_card_service();
        reopen(k_cards);
    }
    void TearDown() override {
        run_no_card_service();
        driver::instance().set_answer_hook({});
        for (std::uint32_t card = 1; card <= driver::instance().card_count(); ++card) {
            driver::instance().set_link_alive(card, true);
        }
        os::close_device(dev);
    }

    // Cards started from now on are bare: a test's own launcher, which may
    // refer to the test's locals, is dropped.
    static void run_no_card_service() {
        driver::instance().set_card_launcher([](const card::wiring&, std::string*) {
            return std::make_unique<card::running_card>();
        });
    }

    // Closes the handle, then opens the device again with TIRM_SIM_CARDS set to
    // cards (unset for null).
    void reopen(const char* cards, const char* path = abi::k_host_device_path) {
        os::close_device(dev);
        if (cards) {
            setenv("TIRM_SIM_CARDS", cards, 1);
        } else {
            unsetenv("TIRM_SIM_CARDS");
        }
        dev = os::open_device(path);
        ASSERT_NE(dev, os::k_invalid_handle);
    }

    // Sends one record as input and output; 0 or the request's error.
    template <typename Record>
    int call(std::uint32_t code, Record& record, os::handle on = os::k_invalid_handle) {
        std::size_t returned = 0;
        const bool ok = os::io_control(on == os::k_invalid_handle ? dev : on, code, &record,
                                       sizeof(record), &record, sizeof(record), &returned);
        return ok ? 0 : os::last_error();
    }

    os::handle dev = os::k_invalid_handle;
};

}  // namespace tirm::sim::testing
