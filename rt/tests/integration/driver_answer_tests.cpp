// Odd answers of the host driver: counts and ids are checked before they are
// used, and the link watch copes with every event and always stops.

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tirm/driver/ioctl.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration {
namespace {

using namespace std::chrono_literals;

class DriverAnswers : public ::testing::Test {
  protected:
    void TearDown() override {
        // The hook goes first so that tirmFinalize gets the driver's own answers. The link comes
        // back last because the simulated driver is one instance that later tests use as well.
        sim::driver::instance().set_answer_hook({});
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
        sim::driver::instance().set_link_alive(1, true);
    }

    // Rewrites the driver's answers of one request while the test runs.
    template <typename Record>
    static void rewrite(std::uint32_t code, std::function<void(Record&)> change) {
        sim::driver::instance().set_answer_hook(
            [code, change](std::uint32_t seen, std::uint8_t* answer, std::size_t size) {
                // The size check keeps both copies inside the answer, and memcpy works whatever
                // the alignment of the raw bytes.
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
    // The four entries are the distinct ids in ascending order: 1 counts once although it is
    // listed twice, and the zeros of the unused slots fold into one entry 0.
    ASSERT_EQ(list.num, 4u);
    EXPECT_EQ(list.devices[0], 0);
    EXPECT_EQ(list.devices[1], 1);
    EXPECT_EQ(list.devices[2], 2);
    EXPECT_EQ(list.devices[3], 999);
    // A link event makes the watch read the link states of every listed id.
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    ASSERT_TRUE(sim::driver::instance().set_link_alive(1, false));
    // Gives the watch time to handle the event. The status below then shows that it marked card 1
    // as lost in spite of the 999 in its list.
    std::this_thread::sleep_for(300ms);
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output, 1000), 0x8030040cu);
}

TEST_F(DriverAnswers, PortGrantsAreChecked) {
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST,
                                  [](driver::port_request& r) { r.count = 3; });
    // Grants of 3 and of 0 ports have different statuses, so the two checks can be told apart. The
    // first refusal must also leave the device ready for another attempt.
    EXPECT_EQ(tirmrtSetDevice(1), 0x8030010bu);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST,
                                  [](driver::port_request& r) { r.count = 0; });
    EXPECT_EQ(tirmrtSetDevice(1), 0x80300186u);
}

TEST_F(DriverAnswers, MoreThanFourPortsOpenOnTheFirstFour) {
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    rewrite<driver::port_request>(driver::IOC_TM_PORT_REQUEST, [](driver::port_request& r) {
        // The request code alone does not tell the kinds of port request apart, so other kinds
        // pass unchanged.
        if (r.kind == driver::k_ports_request) {
            r.count = 40;
        }
    });
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output), TIRM_SUCC);
}

TEST_F(DriverAnswers, LinkWatchEndsOnAnErrorMaskAndFinalizeStillCompletes) {
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    sim::driver::instance().raise_link_event(0x01);
    sim::driver::instance().raise_link_event(0x08);
    std::this_thread::sleep_for(200ms);
    const auto start = clock_type::now();
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
    EXPECT_LT(ms_since(start), 1000);
    // A start after such an end must work again, and this is the runtime that TearDown finalizes.
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
}

}  // namespace
}  // namespace tirm::rt::integration
