/*
 * Checks the p2p device, which answers a single request with a record of the listed cards and
 * their bus addresses. Its cards come from the session of the host device, so the fixture opens
 * the host handle first and keeps both open. The tests cover the record's contents and its limit,
 * the requests it refuses, and its exclusive open, including across a fork.
 */
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver_fixture.h"
#include "tirm/test/child.h"

namespace tirm::sim::testing {
namespace {

class p2p_device_test : public driver_test {
  protected:
    // The p2p device lists the cards of the host device's session.
    void SetUp() override {
        driver_test::SetUp();
        p2p = os::open_device(abi::k_p2p_device_path);
        ASSERT_NE(p2p, os::k_invalid_handle);
    }
    void TearDown() override {
        // Closed before the base fixture closes the host handle whose session it depends on.
        os::close_device(p2p);
        driver_test::TearDown();
    }
    abi::TIRM_P2P_CONFIG_RECORD config() {
        abi::TIRM_P2P_CONFIG_RECORD record{};
        EXPECT_EQ(call(abi::IOC_TM_P2P_CONFIG_GET, record, p2p), 0);
        return record;
    }
    os::handle p2p = os::k_invalid_handle;
};

TEST_F(p2p_device_test, record_lists_stable_addresses_of_each_card) {
    const abi::TIRM_P2P_CONFIG_RECORD record = config();
    ASSERT_EQ(record.count, 3u);
    for (std::uint32_t k = 0; k < abi::k_max_p2p_entries; ++k) {
        const abi::p2p_config_entry& e = record.entries[k];
        // Entries past the count must be zero, not left over.
        if (k >= record.count) {
            EXPECT_EQ(e.device_id, 0u);
            EXPECT_EQ(e.dma_pci_addr, 0u);
            continue;
        }
        // Entry k describes card k + 1, as ids start at 1.
        const std::uint32_t card = k + 1;
        EXPECT_EQ(e.device_id, card);
        EXPECT_EQ(e.dma_pci_addr, driver::dma_pci_addr(card));
        EXPECT_EQ(e.mbox_pci_addr, driver::mbox_pci_addr(card));
        EXPECT_EQ(e.driver_data[1], driver::bus_number(card));
        if (k > 0) {
            EXPECT_NE(e.dma_pci_addr, record.entries[k - 1].dma_pci_addr);
        }
    }
    const abi::TIRM_P2P_CONFIG_RECORD again = config();
    // Compares every byte, so fields not checked above must be stable too.
    EXPECT_EQ(std::memcmp(&record, &again, sizeof(record)), 0);
}

TEST_F(p2p_device_test, record_holds_at_most_eight_cards) {
    // Only the host handle is reopened; the p2p handle stays open and its record follows the new
    // list.
    reopen("10");
    const abi::TIRM_P2P_CONFIG_RECORD record = config();
    EXPECT_EQ(record.count, 8u);
    EXPECT_EQ(record.entries[7].device_id, 8u);
}

TEST_F(p2p_device_test, other_requests_are_refused) {
    abi::TIRM_P2P_CONFIG_RECORD record{};
    std::size_t returned = 0;
    // The output is one byte short of the record.
    EXPECT_FALSE(os::io_control(p2p, abi::IOC_TM_P2P_CONFIG_GET, &record, sizeof(record), &record,
                                sizeof(record) - 1, &returned));
    EXPECT_EQ(os::last_error(), EINVAL);
    abi::device_list list{};
    EXPECT_EQ(call(abi::IOC_TM_DEVICE_LIST_GET, list, p2p), EINVAL);
    os::overlapped ov;
    // The sizes are right, but this device takes no asynchronous requests.
    EXPECT_FALSE(os::io_control_async(p2p, abi::IOC_TM_P2P_CONFIG_GET, &record, sizeof(record),
                                      &record, sizeof(record), ov));
}

TEST_F(p2p_device_test, device_is_opened_without_sharing) {
    // The handle from SetUp is still open, so a second open gets EBUSY until it is closed.
    EXPECT_EQ(os::open_device(abi::k_p2p_device_path), os::k_invalid_handle);
    EXPECT_EQ(os::last_error(), EBUSY);
    os::close_device(p2p);
    p2p = os::open_device(abi::k_p2p_device_path);
    EXPECT_NE(p2p, os::k_invalid_handle);
}

// A child of a fork opens a device of its own, whatever handle its parent
// held at the fork: that one serves the parent's cards.
TEST_F(p2p_device_test, a_forked_child_opens_the_device_its_parent_holds) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(os::open_device(abi::k_p2p_device_path) != os::k_invalid_handle ? 0 : 1);
    }
    // A failed fork gives -2, which keeps it apart from the child's own exit codes 0 and 1.
    EXPECT_EQ(child < 0 ? -2 : tirm::test::exit_status_of(child), 0)
        << "the child's open was refused";
}

TEST_F(p2p_device_test, answer_hook_sees_the_record) {
    // The count of 9 exceeds the eight cards a record holds, and must still reach the caller
    // unchanged.
    driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            EXPECT_EQ(code, abi::IOC_TM_P2P_CONFIG_GET);
            EXPECT_EQ(size, sizeof(abi::TIRM_P2P_CONFIG_RECORD));
            reinterpret_cast<abi::TIRM_P2P_CONFIG_RECORD*>(answer)->count = 9;
            return 0;
        });
    EXPECT_EQ(config().count, 9u);
}

}  // namespace
}  // namespace tirm::sim::testing
