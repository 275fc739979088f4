/*
 * Sends requests to the host device and checks the answers: the card list, port and user-port
 * grants, link status and link events, bus and process queries, and how cards start, listen and
 * stop. The helpers of the test class build records and start waits, and the tests send them on
 * the fixture's handle or on a second one opened beside it. Link changes, raised events, hooks and
 * card launchers go through driver::instance(), one object that outlives each test, so a test
 * relies on the fixture to put back what it changed. Unless a test reopens the device, cards 1 to
 * 3 are listed and 4 is the first id that is not.
 */
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "tirm/sim/fabric.h"
#include "tirm/test/log_capture.h"

namespace tirm::sim::testing {
namespace {

class host_device_test : public driver_test {
  protected:
    // Leaves count and ports at zero, because the driver answers in the same record. After a
    // successful call the record describes the grant, so changing only its kind turns it into the
    // matching release.
    abi::port_request ports_request(std::uint32_t card, std::uint32_t pid = 77) {
        abi::port_request r{};
        r.kind = abi::k_ports_request;
        r.device = card;
        r.pid = pid;
        r.dma_buf_size = 0x200000;
        r.log_level = 3;
        return r;
    }
    // Here count is an input, the number of ports wanted, unlike in ports_request. The numbers
    // granted come back in the ports of the same record.
    abi::usr_port_request usr_request(std::uint32_t card, std::uint32_t count,
                                      std::uint32_t pid = 77) {
        abi::usr_port_request r{};
        r.kind = abi::k_usr_ports_request;
        r.device = card;
        r.pid = pid;
        r.count = count;
        return r;
    }
    // Counts distinct processes over all open handles, not grants: two grants to one pid on a card
    // still give 1.
    std::uint32_t pid_num(std::uint32_t card) {
        abi::pid_num_request r{card, 0};
        EXPECT_EQ(call(abi::IOC_TM_PID_NUM_GET, r), 0);
        return r.num;
    }
    // Starts a link-event wait whose mask lands in *mask.
    os::overlapped start_wait(std::uint32_t* mask) {
        // The driver writes *mask when the wait ends, so the caller's variable must live until the
        // wait has ended or been cancelled.
        const std::uint8_t zeros[abi::k_link_event_input_size] = {};
        os::overlapped ov;
        EXPECT_TRUE(os::io_control_async(dev, abi::IOC_TM_LINK_EVENT_WAIT, zeros, sizeof(zeros),
                                         mask, sizeof(*mask), ov));
        return ov;
    }
    // The mask a started wait ended with, or a failure when it is still pending.
    ::testing::AssertionResult ended_with(os::overlapped& ov, const std::uint32_t& mask,
                                          std::uint32_t expected) {
        // The mask is taken by reference because it is filled in while the wait runs; it is read
        // only after io_result has succeeded. The bounded wait turns a lost event into a failure
        // instead of a hang.
        std::size_t returned = 0;
        if (!os::wait_io(ov, 1000) || !os::io_result(dev, ov, &returned)) {
            return ::testing::AssertionFailure() << "wait did not end successfully";
        }
        // The byte count is checked as well, since a mask left over from an earlier wait could
        // match by chance.
        if (returned != sizeof(mask) || mask != expected) {
            return ::testing::AssertionFailure() << "mask " << mask << " (" << returned << " B)";
        }
        return ::testing::AssertionSuccess();
    }
    // Wakes the fixture's own handle only. A failed assertion here leaves just this helper, and
    // the test goes on.
    void wake_up() {
        std::uint8_t buffer[abi::k_wake_up_size] = {};
        ASSERT_EQ(call(abi::IOC_TM_WAKE_UP, buffer), 0);
    }
};

TEST_F(host_device_test, card_list_follows_TIRM_SIM_CARDS_at_the_first_open) {
    // A value that is not wholly a plain number ("3x", "-2") counts as unset and gives 1 card. "0"
    // is a valid value that lists none, and "500" is cut to 64.
    const struct {
        const char* value;
        std::uint32_t cards;
    } cases[] = {{nullptr, 1}, {"2", 2}, {"0", 0}, {"64", 64}, {"500", 64}, {"3x", 1}, {"-2", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        reopen(c.value);
        abi::device_list list{};
        ASSERT_EQ(call(abi::IOC_TM_DEVICE_LIST_GET, list), 0);
        EXPECT_EQ(list.type, 0u);
        ASSERT_EQ(list.count, c.cards);
        // Ids are dense and start at 1, with zeros behind them: for "2" the list reads 1, 2, 0, 0
        // and so on.
        for (std::uint32_t i = 0; i < abi::k_max_devices; ++i) {
            EXPECT_EQ(list.ids[i], i < c.cards ? i + 1 : 0);
        }
        EXPECT_EQ(driver::instance().card_count(), c.cards);
    }
    // An open while another handle is open keeps the list.
    reopen("2");
    // Only a first open, with no other handle open, reads the variable. The fixture's handle is
    // open here, so the 5 is ignored and the count stays 2.
    setenv("TIRM_SIM_CARDS", "5", 1);
    const os::handle second = os::open_device(abi::k_host_device_path);
    ASSERT_NE(second, os::k_invalid_handle);
    EXPECT_EQ(driver::instance().card_count(), 2u);
    os::close_device(second);
}

TEST_F(host_device_test, card_ports_are_granted_unique_and_given_back) {
    std::set<std::uint32_t> seen;
    for (std::uint32_t card = 1; card <= 3; ++card) {
        abi::port_request r = ports_request(card);
        ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, r), 0);
        ASSERT_EQ(r.count, 4u);
        // Card n owns the four numbers from 4 * n: card 1 has 4 to 7 and card 3 has 12 to 15, so
        // no number can appear twice in the set.
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r.ports[i], 4 * card + i);
            EXPECT_TRUE(seen.insert(r.ports[i]).second);
        }
        // Fields that the driver does not answer must come back as they were sent.
        EXPECT_EQ(r.dma_buf_size, 0x200000u);
        EXPECT_EQ(r.log_level, 3u);
        EXPECT_EQ(pid_num(card), 1u);

        // The record still holds the count and ports of the grant, which a release has to match.
        // The first release removes the grant, so the second finds none and gets EINVAL.
        r.kind = abi::k_ports_release;
        ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, r), 0);
        EXPECT_EQ(pid_num(card), 0u);
        EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, r), EINVAL) << "given back twice";
    }
}

TEST_F(host_device_test, bad_port_requests_are_refused) {
    // One real grant for card 2 and pid 77 stands behind the cases. Each bad release is a copy of
    // the right one with a single field changed, so the error can come from that field alone. Card
    // 2 owns ports 8 to 11, so 99 cannot match.
    abi::port_request granted = ports_request(2);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, granted), 0);
    granted.kind = abi::k_ports_release;
    abi::port_request wrong_ports = granted;
    wrong_ports.ports[3] = 99;
    abi::port_request wrong_count = granted;
    wrong_count.count = 5;
    abi::port_request no_ports = granted;
    no_ports.count = 0;
    abi::port_request other_pid = granted;
    other_pid.pid = 78;
    abi::port_request bad_kind = ports_request(2);
    bad_kind.kind = 3;
    const struct {
        const char* what;
        abi::port_request request;
        int error;
    } cases[] = {
        {"card 0", ports_request(0), ENODEV}, {"card not listed", ports_request(4), ENODEV},
        {"unknown kind", bad_kind, EINVAL},   {"other ports", wrong_ports, EINVAL},
        {"other count", wrong_count, EINVAL}, {"no ports", no_ports, EINVAL},
        {"other process", other_pid, EINVAL}};
    // Each case is copied because call() needs a record it can write the answer to, and the table
    // is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, c.request), c.error);
    }
    // The refused releases must leave the grant untouched, otherwise the next release would have
    // nothing to give back.
    EXPECT_EQ(pid_num(2), 1u);
    // Fewer ports than the card has, as a caller granted fewer gives them back.
    abi::port_request first_three = granted;
    // A shorter list that matches the first ports still gives back the whole grant: the holder
    // count drops to 0, not just by one port.
    first_three.count = 3;
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, first_three), 0);
    EXPECT_EQ(pid_num(2), 0u);
}

TEST_F(host_device_test, closing_a_handle_gives_back_its_grants) {
    // Both grants are made through the second handle, but pid_num asks through the fixture's
    // handle. The counts therefore show that holders are counted over all handles.
    const os::handle other = os::open_device(abi::k_host_device_path);
    ASSERT_NE(other, os::k_invalid_handle);
    abi::port_request ports = ports_request(1);
    // A different pid from the port request, so the two kinds of grant count as two holders, 77
    // and 88.
    abi::usr_port_request usr = usr_request(1, 2, 88);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, ports, other), 0);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, usr, other), 0);
    EXPECT_EQ(pid_num(1), 2u);
    // No release is sent: a grant belongs to the handle it was made through, whatever pid it
    // names, and ends with that handle.
    os::close_device(other);
    EXPECT_EQ(pid_num(1), 0u);
}

TEST_F(host_device_test, user_ports_are_unique_per_request_and_given_back) {
    // The requests are for different cards, as user ports come from one range shared by all cards
    // and must not repeat between them. Six is the most one request can ask for; seven is refused
    // below.
    abi::usr_port_request first = usr_request(1, 4);
    abi::usr_port_request second = usr_request(2, 6);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, first), 0);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, second), 0);
    EXPECT_EQ(first.count, 4u);
    // The slots behind the granted count are zero, which the release further down depends on.
    EXPECT_EQ(first.ports[4], 0u);
    EXPECT_EQ(first.ports[5], 0u);
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < 4; ++i) {
        seen.insert(first.ports[i]);
    }
    for (std::uint32_t port : second.ports) {
        seen.insert(port);
    }
    // 4 ports of the first request and 6 of the second make 10 numbers if none repeats. They must
    // start at 4096 or above, clear of the cards' own ports, and stay below the fabric's limit.
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_GE(*seen.begin(), 4096u);
    EXPECT_LT(*seen.rbegin(), fabric::k_port_limit);

    // The count is wrong but the card is listed, which gives EINVAL. The next request has a good
    // count and an unlisted card, which gives ENODEV.
    abi::usr_port_request too_many = usr_request(1, 7);
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, too_many), EINVAL);
    abi::usr_port_request unlisted = usr_request(9, 1);
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, unlisted), ENODEV);
    // These numbers were granted for card 1, so a release that names card 2 is refused. The grant
    // survives it, as the proper release below still succeeds.
    abi::usr_port_request wrong_card = first;
    wrong_card.kind = abi::k_usr_ports_release;
    wrong_card.device = 2;
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, wrong_card), EINVAL);

    // Giving back with empty slots, as for a request granted fewer ports.
    first.kind = abi::k_usr_ports_release;
    // The record holds 4 ports and 2 zero slots. A count of 6 covers all the slots, and the zeros
    // are passed over instead of being refused as ports not granted.
    first.count = 6;
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, first), 0);
    EXPECT_EQ(pid_num(1), 0u);
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, first), EINVAL) << "given back twice";

    // The last numbers granted too.
    second.kind = abi::k_usr_ports_release;
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, second), 0);

    // All ten numbers are free again at this point, so an allocator that took the lowest or the
    // latest free number would fail here. New numbers have to continue past the ones already used.
    abi::usr_port_request again = usr_request(1, 4);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, again), 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(seen.count(again.ports[i])) << "number given back reused at once";
    }
}

TEST_F(host_device_test, link_status_reports_each_card_and_a_lost_link_hangs_up_its_ports) {
    abi::usr_port_request usr = usr_request(2, 1);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, usr), 0);
    // One port of each kind for card 2: its own first port, 8, and the user port just granted.
    // Losing the link has to reach both.
    const std::uint32_t watched[] = {driver::card_ports(2)[0], usr.ports[0]};
    // The test opens both ends itself, since the fixture's cards are bare and open nothing. This
    // comes before the link is lost, so that there are open ports to hang up.
    for (std::uint32_t port : watched) {
        ASSERT_EQ(fabric::port_open(fabric::side::host, port), 0);
        ASSERT_EQ(fabric::port_open(fabric::side::card, port), 0);
    }
    ASSERT_TRUE(driver::instance().set_link_alive(2, false));
    // The result tells whether the card is listed, not whether its state changed; card 4 is not
    // listed.
    EXPECT_FALSE(driver::instance().set_link_alive(4, false));

    // Left uninitialised on purpose of the check below: the driver must write every entry,
    // including those of ids with no card.
    std::uint32_t states[abi::k_max_devices];
    std::uint8_t zeros[abi::k_link_status_input_size] = {};
    std::size_t returned = 0;
    ASSERT_TRUE(os::io_control(dev, abi::IOC_TM_LINK_STATUS_GET, zeros, sizeof(zeros), states,
                               sizeof(states), &returned));
    EXPECT_EQ(returned, abi::k_link_status_size);
    // The index is the card id itself, not id - 1, so entry 0 belongs to no card. Cards 1 and 3
    // read 1; card 2, with its link down, reads 0 just like an id that is not listed.
    for (std::uint32_t id = 0; id < abi::k_max_devices; ++id) {
        EXPECT_EQ(states[id], id == 1 || id == 3 ? 1u : 0u) << id;
    }
    std::uint8_t byte = 0;
    for (std::uint32_t port : watched) {
        // The host end reports the hang-up while the card end is still open, so it comes from the
        // lost link and not from a closed peer.
        EXPECT_EQ(fabric::port_read(fabric::side::host, port, &byte, 1, 0), fabric::k_port_hung_up);
        fabric::port_close(fabric::side::host, port);
        fabric::port_close(fabric::side::card, port);
    }
    // A listed card whose link is down gives ENOLINK, which callers can tell from the ENODEV of an
    // unlisted card. Both kinds of request check it.
    abi::port_request ports = ports_request(2);
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, ports), ENOLINK);
    abi::usr_port_request more = usr_request(2, 1);
    EXPECT_EQ(call(abi::IOC_TM_PORT_REQUEST, more), ENOLINK);
}

TEST_F(host_device_test, link_event_wait_ends_with_each_link_change) {
    // A start value that is no expected event, so a wait that ended without writing its mask would
    // be noticed.
    std::uint32_t mask = 0xDEAD;
    os::overlapped ov = start_wait(&mask);
    // With no event so far, the wait has to stay pending.
    EXPECT_FALSE(os::wait_io(ov, 20));
    ASSERT_TRUE(driver::instance().set_link_alive(3, false));
    EXPECT_TRUE(ended_with(ov, mask, abi::k_link_event_down));

    // A wait delivers one answer and is then spent, so each further change needs a new one.
    ov = start_wait(&mask);
    ASSERT_TRUE(driver::instance().set_link_alive(3, true));
    EXPECT_TRUE(ended_with(ov, mask, abi::k_link_event_up));

    // Setting the state it already has is no change.
    ov = start_wait(&mask);
    ASSERT_TRUE(driver::instance().set_link_alive(3, true));
    EXPECT_FALSE(os::wait_io(ov, 20));
    // Ends the wait that the unchanged link left pending. That shows it was still able to receive
    // events, and that a raised mask arrives as given.
    driver::instance().raise_link_event(0x08);
    EXPECT_TRUE(ended_with(ov, mask, 0x08u));
}

TEST_F(host_device_test, wake_up_releases_a_pending_wait_and_is_not_kept) {
    std::uint32_t mask = 0;
    os::overlapped ov = start_wait(&mask);
    wake_up();
    EXPECT_TRUE(ended_with(ov, mask, abi::k_link_event_wake_up));

    // A wake-up with no wait pending wakes nothing, now or later.
    wake_up();
    ov = start_wait(&mask);
    EXPECT_FALSE(os::wait_io(ov, 20));
    // Cancelling succeeds only if the wait was still pending. It also stops the driver from
    // writing to mask, which the next wait reuses.
    ASSERT_TRUE(os::cancel_io(dev, ov));

    // Link events that come between waits are kept for the next wait, and a
    // wake-up beside them adds nothing.
    ASSERT_TRUE(driver::instance().set_link_alive(1, false));
    wake_up();
    ov = start_wait(&mask);
    EXPECT_TRUE(ended_with(ov, mask, abi::k_link_event_down));
    // The wait before took the latched event with it, so this one has to start from nothing.
    ov = start_wait(&mask);
    EXPECT_FALSE(os::wait_io(ov, 20)) << "nothing left latched";
    ASSERT_TRUE(os::cancel_io(dev, ov));
}

TEST_F(host_device_test, wake_up_reaches_only_its_own_handle) {
    const os::handle other = os::open_device(abi::k_host_device_path);
    ASSERT_NE(other, os::k_invalid_handle);
    std::uint8_t buffer[abi::k_wake_up_size] = {};
    // The other handle has no wait, so its wake-up ends nothing and is not kept. The wait on the
    // fixture's handle must not see it either.
    ASSERT_EQ(call(abi::IOC_TM_WAKE_UP, buffer, other), 0);
    std::uint32_t mask = 0;
    os::overlapped ov = start_wait(&mask);
    EXPECT_FALSE(os::wait_io(ov, 20));
    os::close_device(other);
    // The wait outlives both the foreign wake-up and the closing of the other handle, and can
    // still be cancelled.
    EXPECT_TRUE(os::cancel_io(dev, ov));
}

TEST_F(host_device_test, cancelled_wait_gets_nothing_and_the_event_is_kept) {
    std::uint32_t mask = 0xDEAD;
    os::overlapped ov = start_wait(&mask);
    ASSERT_TRUE(os::cancel_io(dev, ov));
    // A cancelled wait has no answer: reading its result fails with ECANCELED.
    std::size_t returned = 0;
    EXPECT_FALSE(os::io_result(dev, ov, &returned));
    EXPECT_EQ(os::last_error(), ECANCELED);
    // The link changes with no wait pending. The cancelled wait's buffer must stay as it was, and
    // the event is latched for the handle's next wait.
    ASSERT_TRUE(driver::instance().set_link_alive(2, false));
    EXPECT_EQ(mask, 0xDEADu);

    std::uint32_t next = 0;
    os::overlapped later = start_wait(&next);
    EXPECT_TRUE(ended_with(later, next, abi::k_link_event_down));

    // Closing the handle cancels what is pending on it.
    next = 0xBEEF;
    os::overlapped pending = start_wait(&next);
    os::close_device(dev);
    // Keeps TearDown from closing the same handle a second time.
    dev = os::k_invalid_handle;
    // Cancelling by close still finishes the wait, so wait_io returns true instead of running into
    // its limit. Only io_result tells that it failed.
    ASSERT_TRUE(os::wait_io(pending, 1000));
    EXPECT_FALSE(os::io_result(dev, pending, &returned));
    EXPECT_EQ(os::last_error(), ECANCELED);
    // The handle's events went away with it, so a later event must not reach the old buffer.
    driver::instance().raise_link_event(abi::k_link_event_up);
    EXPECT_EQ(next, 0xBEEFu);
}

TEST_F(host_device_test, unknown_codes_and_short_buffers_are_refused) {
    // Larger than every size in the table, so a case is refused for the size it states and not for
    // the memory behind it.
    std::uint8_t buffer[2048] = {};
    // Most cases are one byte short on one side: the port record has 40 bytes, so 39 in or 39 out
    // is refused. The others have an unknown code, a wait sent synchronously, and a request that
    // belongs to the p2p device.
    const struct {
        std::uint32_t code;
        std::size_t in;
        std::size_t out;
    } cases[] = {
        {0x22C000, 40, 40},
        {abi::IOC_TM_PORT_REQUEST, 39, 40},
        {abi::IOC_TM_PORT_REQUEST, 40, 39},
        {abi::IOC_TM_LINK_STATUS_GET, 32, 1023},
        {abi::IOC_TM_DEVICE_LIST_GET, 1032, 1031},
        {abi::IOC_TM_WAKE_UP, 39, 40},
        {abi::IOC_TM_BUS_INFO_GET, 15, 16},
        {abi::IOC_TM_PID_NUM_GET, 8, 7},
        {abi::IOC_TM_PID_INFO_GET, 15, 0},
        {abi::IOC_TM_LINK_EVENT_WAIT, 32, 4},  // a wait is asynchronous only
        {abi::IOC_TM_P2P_CONFIG_GET, 328, 328},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::size_t returned = 0;
        EXPECT_FALSE(os::io_control(dev, c.code, buffer, c.in, buffer, c.out, &returned));
        EXPECT_EQ(os::last_error(), EINVAL);
    }
    // The sizes are right here, but there is no input buffer behind them.
    EXPECT_FALSE(
        os::io_control(dev, abi::IOC_TM_DEVICE_LIST_GET, nullptr, 1032, buffer, 1032, nullptr));
    EXPECT_EQ(os::last_error(), EINVAL);
    std::uint32_t mask = 0;
    os::overlapped ov;
    // One byte short of the 32 that a wait takes as input. The request after it has full sizes and
    // is refused because a list request cannot run asynchronously.
    EXPECT_FALSE(os::io_control_async(dev, abi::IOC_TM_LINK_EVENT_WAIT, buffer, 31, &mask,
                                      sizeof(mask), ov));
    EXPECT_FALSE(
        os::io_control_async(dev, abi::IOC_TM_DEVICE_LIST_GET, buffer, 1032, buffer, 1032, ov));
    EXPECT_EQ(os::last_error(), EINVAL);
}

TEST_F(host_device_test, bus_info_of_each_listed_card) {
    for (std::uint32_t card = 1; card <= 3; ++card) {
        // The nines make sure that the driver writes the zeros checked below, rather than leaving
        // the fields alone.
        abi::bus_request r{card, 9, 9, 9};
        ASSERT_EQ(call(abi::IOC_TM_BUS_INFO_GET, r), 0);
        EXPECT_EQ(r.bus, driver::bus_number(card));
        EXPECT_EQ(r.domain, 0u);
        EXPECT_EQ(r.slot, 0u);
        EXPECT_EQ(r.function, 0u);
    }
    abi::bus_request unlisted{4, 0, 0, 0};
    EXPECT_EQ(call(abi::IOC_TM_BUS_INFO_GET, unlisted), ENODEV);
}

TEST_F(host_device_test, pid_info_fills_at_most_the_count_asked_for) {
    // The higher pid is granted first, so the ascending order expected below cannot come from the
    // order of the grants.
    for (std::uint32_t pid : {300u, 100u}) {
        abi::port_request r = ports_request(1, pid);
        ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, r), 0);
    }
    // This pid holds only a user port and lies between the other two, so the answer has to merge
    // both kinds of grant in order.
    abi::usr_port_request usr = usr_request(1, 1, 200);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, usr), 0);
    // A second grant for pid 100 on the same card: four grants now exist, but only three distinct
    // holders.
    abi::port_request same = ports_request(1, 100);
    ASSERT_EQ(call(abi::IOC_TM_PORT_REQUEST, same), 0);
    ASSERT_EQ(pid_num(1), 3u);
    EXPECT_EQ(pid_num(2), 0u);

    constexpr std::uint32_t k_guard = 0xA5A5A5A5;
    const struct {
        std::uint32_t num;
        std::vector<std::uint32_t> expected;  // num entries, then the untouched guard
    } cases[] = {
        {1, {100, k_guard}},
        {3, {100, 200, 300, k_guard}},
        {5, {100, 200, 300, 0, 0, k_guard}},
        {0, {k_guard}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.num);
        // The buffer has one slot more than the count asked for, and the guard there shows any
        // write past the end. Asking for 5 gives three pids, two zeros and the guard; asking for 1
        // gives only the lowest pid.
        std::vector<std::uint32_t> buffer(c.expected.size(), k_guard);
        // The record carries the buffer's address as a number, and the driver writes the pids
        // there, not into the record.
        abi::pid_info_request r{1, c.num, reinterpret_cast<std::uintptr_t>(buffer.data())};
        ASSERT_EQ(call(abi::IOC_TM_PID_INFO_GET, r), 0);
        EXPECT_EQ(buffer, c.expected);
    }
    abi::pid_info_request no_buffer{1, 2, 0};
    EXPECT_EQ(call(abi::IOC_TM_PID_INFO_GET, no_buffer), EFAULT);
    // The buffer is null here too, yet the error is ENODEV: the card is checked before the buffer.
    abi::pid_info_request unlisted{7, 2, 0};
    EXPECT_EQ(call(abi::IOC_TM_PID_INFO_GET, unlisted), ENODEV);
    abi::pid_num_request num_unlisted{0, 0};
    EXPECT_EQ(call(abi::IOC_TM_PID_NUM_GET, num_unlisted), ENODEV);
}

TEST_F(host_device_test, answer_hook_gives_odd_answers_and_failures) {
    // The hook gets the finished answer before the caller does and can change it in place. A
    // return value other than 0 fails the request with that error, as EIO does for the bus
    // request.
    driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            if (code == abi::IOC_TM_DEVICE_LIST_GET) {
                EXPECT_EQ(size, sizeof(abi::device_list));
                reinterpret_cast<abi::device_list*>(answer)->count = 300;
            }
            if (code == abi::IOC_TM_LINK_EVENT_WAIT) {
                *reinterpret_cast<std::uint32_t*>(answer) = 0xFFFFFFFF;
            }
            return code == abi::IOC_TM_BUS_INFO_GET ? EIO : 0;
        });
    abi::device_list list{};
    ASSERT_EQ(call(abi::IOC_TM_DEVICE_LIST_GET, list), 0);
    EXPECT_EQ(list.count, 300u);
    abi::bus_request bus{1, 0, 0, 0};
    EXPECT_EQ(call(abi::IOC_TM_BUS_INFO_GET, bus), EIO);
    std::uint32_t mask = 0;
    // The hook applies to asynchronous answers as well: the wake-up's own mask is replaced before
    // the wait ends.
    os::overlapped ov = start_wait(&mask);
    wake_up();
    EXPECT_TRUE(ended_with(ov, mask, 0xFFFFFFFFu));
}

// A card that records its start and stop.
struct recorded_card : card::running_card {
    // Writes to the log from its destructor too, so the log must outlive every card that the
    // driver still runs.
    recorded_card(std::uint32_t id, std::vector<int>* log) : id(id), log(log) {
        log->push_back(static_cast<int>(id));
    }
    ~recorded_card() override { log->push_back(-static_cast<int>(id)); }
    std::uint32_t id;
    std::vector<int>* log;
};

TEST_F(host_device_test, card_launcher_starts_listed_cards_and_stops_them) {
    // The test sets an empty launcher near its end, which stops the last recorded card while this
    // log still exists.
    std::vector<int> log;  // card n started: n, stopped: -n
    std::vector<card::wiring> wirings;
    driver::instance().set_card_launcher([&](const card::wiring& w, std::string*) {
        wirings.push_back(w);
        return std::make_unique<recorded_card>(w.id, &log);
    });
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3})) << "started at once: the driver was open";
    ASSERT_EQ(wirings.size(), 3u);
    // Each card is wired to the same four ports that the driver grants for its id.
    for (const card::wiring& w : wirings) {
        EXPECT_EQ(w.ports, driver::card_ports(w.id));
    }
    // Closing the last handle does not stop the cards, so an open with the same count finds all
    // three running and starts none.
    reopen("3");
    EXPECT_EQ(log.size(), 3u) << "running cards are not started again";
    // Going from 3 cards to 2 stops only card 3. Going on to 4 starts 3 and 4, while 1 and 2 run
    // throughout.
    reopen("2");
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -3}));
    reopen("4");
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -3, 3, 4}));
    // An empty launcher stops the cards and lists none until one is set again.
    driver::instance().set_card_launcher({});
    // Cards stop from the highest id down, so the log ends in -4, -3, -2, -1.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -3, 3, 4, -4, -3, -2, -1}));
    EXPECT_EQ(driver::instance().card_count(), 0u);
    tirm::test::log_capture lines;
    reopen("2");
    EXPECT_EQ(driver::instance().card_count(), 0u);
    EXPECT_TRUE(lines.has("driver", "start_and_list_cards",
                          "simulated card 1 cannot start: no card launcher is set; 0 of 2 card(s) "
                          "listed"));
}

// A card that records whether it waits for a host, as a card does from its start.
struct listening_card : card::running_card {
    listening_card(std::uint32_t id, std::map<std::uint32_t, bool>* waiting)
        : id(id), waiting(waiting) {
        (*waiting)[id] = true;
    }
    void stop_listening() override { (*waiting)[id] = false; }
    void listen() override { (*waiting)[id] = true; }
    std::uint32_t id;
    std::map<std::uint32_t, bool>* waiting;
};

TEST_F(host_device_test, cards_wait_for_a_host_only_while_the_driver_is_open) {
    std::map<std::uint32_t, bool> waiting;
    // Counts launcher calls, which tells a card that listens again from one that was started anew;
    // both read true in the map.
    std::size_t starts = 0;
    const driver::card_launcher launcher = [&](const card::wiring& w, std::string*) {
        ++starts;
        return std::make_unique<listening_card>(w.id, &waiting);
    };
    const std::map<std::uint32_t, bool> all = {{1, true}, {2, true}, {3, true}};
    const std::map<std::uint32_t, bool> none = {{1, false}, {2, false}, {3, false}};
    driver::instance().set_card_launcher(launcher);
    ASSERT_EQ(waiting, all);
    const os::handle second = os::open_device(abi::k_host_device_path);
    ASSERT_NE(second, os::k_invalid_handle);
    os::close_device(dev);
    dev = os::k_invalid_handle;
    EXPECT_EQ(waiting, all) << "a handle is still open";
    os::close_device(second);
    EXPECT_EQ(waiting, none) << "the last handle is closed";
    EXPECT_EQ(driver::instance().card_count(), 3u) << "the cards still run";
    reopen("3");
    EXPECT_EQ(waiting, all);
    EXPECT_EQ(starts, 3u) << "the cards were not started again";
    // Cards started while the driver is closed wait for no host either.
    os::close_device(dev);
    dev = os::k_invalid_handle;
    // Setting a launcher replaces the running cards even while the driver is closed: 3 more starts
    // make 6. The new cards listen from their construction, so the driver has to stop them
    // listening afterwards.
    driver::instance().set_card_launcher(launcher);
    EXPECT_EQ(starts, 6u);
    EXPECT_EQ(waiting, none);
    reopen("3");
    EXPECT_EQ(waiting, all);
}

TEST_F(host_device_test, a_card_hands_its_link_to_the_driver_through_its_wiring) {
    // Kept beyond the launcher call, so that the test can act in place of card 2 at a time of its
    // choosing.
    std::function<bool()> lose_link;
    driver::instance().set_card_launcher([&](const card::wiring& w, std::string*) {
        if (w.id == 2) {
            lose_link = w.lose_link;
        }
        return std::make_unique<card::running_card>();
    });
    ASSERT_TRUE(lose_link);
    std::uint32_t mask = 0;
    os::overlapped ov = start_wait(&mask);
    // Has the same effect as set_link_alive(2, false): only card 2 goes down, and the pending wait
    // gets the event.
    EXPECT_TRUE(lose_link());
    EXPECT_FALSE(driver::instance().link_alive(2));
    EXPECT_TRUE(driver::instance().link_alive(1));
    EXPECT_TRUE(ended_with(ov, mask, abi::k_link_event_down));
    // Reopening with one card stops card 2, but its callback can still be called and reports that
    // there is no such card to act on.
    reopen("1");
    EXPECT_FALSE(lose_link()) << "card 2 is no longer listed";
}

TEST_F(host_device_test, cards_that_cannot_start_are_not_listed_and_the_log_says_why) {
    // Cards start in id order up to the first failure, so listed is failing - 1: if card 3 fails,
    // cards 1 and 2 are listed.
    const struct {
        const char* what;
        std::uint32_t failing;  // the first card that cannot start
        bool throws;
        const char* reason;
        std::uint32_t listed;
    } cases[] = {
        {"first card", 1, false, "no memory for it", 0},
        {"middle card", 2, false, "no memory for it", 1},
        {"launcher throws", 1, true, "thrown at start", 0},
        {"no reason", 3, false, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tirm::test::log_capture log;
        std::vector<std::uint32_t> asked;
        // The driver is open, so setting the launcher already tries to start the cards once; the
        // reopen below tries again.
        driver::instance().set_card_launcher(
            [&](const card::wiring& w, std::string* why) -> std::unique_ptr<card::running_card> {
                asked.push_back(w.id);
                if (w.id < c.failing) {
                    return std::make_unique<card::running_card>();
                }
                // A launcher can fail by throwing or by returning null with a reason. The driver
                // has to treat both alike and must not let the exception out of the open.
                if (c.throws) {
                    throw std::runtime_error(c.reason);
                }
                *why = c.reason;
                return nullptr;
            });
        reopen("3");
        EXPECT_EQ(driver::instance().card_count(), c.listed);
        abi::device_list list{};
        ASSERT_EQ(call(abi::IOC_TM_DEVICE_LIST_GET, list), 0);
        EXPECT_EQ(list.count, c.listed);
        // An empty reason is logged as a fixed text, so the line never ends its sentence with
        // nothing.
        const std::string reason = *c.reason ? c.reason : "no reason given";
        EXPECT_TRUE(log.has("driver", "start_and_list_cards",
                            "simulated card " + std::to_string(c.failing) + " cannot start: " +
                                reason + "; " + std::to_string(c.listed) + " of 3 card(s) listed"));
        // The cards above the first that failed are not asked; the next open asks again.
        EXPECT_EQ(asked.back(), c.failing);
        asked.clear();
        reopen("3");
        // The cards below the failing one still run and are not asked again, so a new open asks
        // for exactly one id.
        EXPECT_EQ(asked, std::vector<std::uint32_t>{c.failing});
    }
}

}  // namespace
}  // namespace tirm::sim::testing
