// Odd answers of the host driver: counts and ids are checked before they are
// used, and the link watch copes with every event and always stops.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tirm/driver/ioctl.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration {
namespace {

class DriverAnswers : public ::testing::Test {
  protected:
    void TearDown() override {
        sim::driver::instance().set_answer_hook({});
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
        sim::driver::instance().set_link_alive(1, true);
    }

    // Rewrites the driver's answers of one request while the test runs.
    template <typename Record>
    static void rewrite(std::uint32_t code, std::function<void(Record&)> change) {
        sim::driver::instance().set_answer_hook(
            [code, change](std::uint32_t seen, std::uint8_t* answer, std::size_t size) {
                if (seen == code && size >= sizeof(Record)) {
                    Record record;
                    std::memcpy(&record, answer, sizeof(record));
                    change(record);
                    std::memcpy(answer, &record, sizeof(record));
                }
                return 0;
            });
    }
};

TEST_F(DriverAnswers, OverlongCardListAndIdsOutsideTheLinkTable) {
    use_cards(2);
    rewrite<driver::device_list>(driver::IOC_TM_DEVICE_LIST_GET, [](driver::device_list& list) {
        list.count = 100000;
        list.ids[2] = 999;  // beyond the link-state table; the rest stay 0
        list.ids[3] = 1;    // listed twice
    });
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    sim::driver::instance().set_answer_hook({});
    tirmrtDeviceList list{};
    ASSERT_EQ(tirmrtGetDeviceList(&list), TIRM_SUCC);
    ASSERT_EQ(list.num, 4u);
    EXPECT_EQ(list.devices[0], 0);
    EXPECT_EQ(list.devices[1], 1);
    EXPECT_EQ(list.devices[2], 2);
    EXPECT_EQ(list.devices[3], 999);
    // A link event makes the watch read the link states of every listed id.
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    ASSERT_TRUE(sim::driver::instance().set_link_alive(1, false));
    // Card 1 answers until the watch has taken it offline.
    std::string output;
    EXPECT_TRUE(eventually([&] { return shell(k_version_cmd, &output, 1000) == 0x8030040cu; }));
}

TEST_F(DriverAnswers, PortGrantsAreChecked) {
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST,
                                  [](driver::port_request& r) { r.count = 3; });
    EXPECT_EQ(tirmrtSetDevice(1), 0x8030010bu);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST,
                                  [](driver::port_request& r) { r.count = 0; });
    EXPECT_EQ(tirmrtSetDevice(1), 0x80300186u);
}

TEST_F(DriverAnswers, MoreThanFourPortsOpenOnTheFirstFour) {
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST, [](driver::port_request& r) {
        if (r.kind == driver::k_ports_request) {
            r.count = 40;
        }
    });
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output), TIRM_SUCC);
}

TEST_F(DriverAnswers, LinkWatchEndsOnAnErrorMaskAndFinalizeStillCompletes) {
    // What the watch has been handed: the link states it read after an event,
    // and the error event. Shared with the hook, which may still be running.
    struct seen {
        std::atomic<int> status_reads{0};
        std::atomic<bool> error_event{false};
    };
    const auto watch = std::make_shared<seen>();
    sim::driver::instance().set_answer_hook(
        [watch](std::uint32_t code, std::uint8_t* answer, std::size_t size) {
            std::uint32_t mask = 0;
            if (code == driver::IOC_TM_LINK_STATUS_GET) {
                ++watch->status_reads;
            } else if (code == driver::IOC_TM_LINK_EVENT_WAIT && size >= sizeof(mask)) {
                std::memcpy(&mask, answer, sizeof(mask));
                watch->error_event = watch->error_event || mask == 0x08;
            }
            return 0;
        });
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    // One event at a time: events raised while the watch is not waiting are
    // merged, and a link event in the mask would keep it listening.
    const int reads_before = watch->status_reads;
    sim::driver::instance().raise_link_event(0x01);
    ASSERT_TRUE(eventually([&] { return watch->status_reads == reads_before + 1; }));
    sim::driver::instance().raise_link_event(0x08);
    ASSERT_TRUE(eventually([&] { return watch->error_event.load(); }));
    // Finalize joins the watch, which ends on the error event; a wait on a
    // watch that no longer listens would never end.
    const auto start = clock_type::now();
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
    EXPECT_LT(ms_since(start), 5000);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
}

}  // namespace
}  // namespace tirm::rt::integration
