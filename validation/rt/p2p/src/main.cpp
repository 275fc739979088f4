// tirm_ut_rt_p2p: direct card-to-card transfers through a P2P unit. One run
// makes one kind of test (single transfer, ring, ring without its closing
// link, broadcast) and prints each route and each sender's figures.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "cmdline.h"
#include "routes.h"
#include "tirm/validation/multi_card.h"
#include "tirm_rt.h"

using namespace tirm::validation;

namespace {

// Runs one card-to-card transfer test, chosen on the command line, as a googletest program. main
// parses the options into g_settings, starts the runtime, reads the device list into g_device_list
// and only then calls RUN_ALL_TESTS. The test cases take no arguments, so these two globals are
// their whole input and must be filled before that call. Each case compares its own kind with the
// selected type, and the one that matches goes through run_p2p_test, which builds the description,
// creates the unit, triggers the transfers, prints the figures and ends the unit.
p2p_settings g_settings;
// Starts zeroed, so it lists no cards until main fills it after tirmInit.
tirmrtDeviceList g_device_list{};

void print_usage() {
    std::printf("Usage: program_name [OPTIONS]\n");
    std::printf("Options:\n");
    std::printf(
        "  -t, --type <int>     Test type: 0-P2P/1-RING/2-BROADCAST/3-RING_NOE2E. "
        "Default is 0.\n");
    std::printf("  -s, --src <int>      Source ep index. Default is 0.\n");
    std::printf("  -r, --tar <int>      Target ep index. Default is 1.\n");
    std::printf("  -n, --num <int>      p2p number. Default is 4.\n");
    std::printf("  -c, --count <uint>   Loop count. Default is 1.\n");
    std::printf("  -i, --interval <uint> Loop interval. Default is 0.\n");
    std::printf("  -z, --size <ulong>   Chunk size in bytes. Default is 1MB.\n");
    std::printf("  -h, --help           Show this help message and exit.\n");
}

// The frame every selected test runs in: a unit over the first `num`
// endpoints, the routes of the test, the test itself, one result line per
// source, the unit's end.
void run_p2p_test(p2p_test_type type) {
    // One description serves both ways: the routes go in with the trigger call, and the result
    // lines are made from the same object afterwards.
    tirmrtP2PTestDesc desc{};
    const std::string refused = build_p2p_test(type, g_settings, g_device_list, &desc);
    if (!refused.empty()) {
        // ADD_FAILURE records the failure without leaving the function, hence the return. No unit
        // exists yet, so there is nothing to end.
        ADD_FAILURE() << "settings refused: " << refused;
        return;
    }
    // The copy of the first num ids relies on build_p2p_test having accepted the settings: by then
    // num is at least 1 and no larger than the list or the unit limit.
    const tirmrtP2PUnitDesc unit = p2p_unit_of(
        std::vector<std::uint32_t>(g_device_list.devices, g_device_list.devices + g_settings.num));
    tirmrtP2PUnit handle = nullptr;
    tirmrtStatus ret = tirmrtCreateP2PUnit(&unit, &handle);
    EXPECT_EQ(TIRM_SUCC, ret);
    EXPECT_NE(nullptr, handle);
    std::fputs(route_lines(desc, g_device_list).c_str(), stdout);
    ret = tirmrtP2PTriggerTest(handle, &desc);
    // EXPECT rather than ASSERT keeps going after a failed trigger, so the unit is still ended
    // below.
    EXPECT_EQ(TIRM_SUCC, ret);
    for (int i = 0; i < desc.count; ++i) {
        std::cout << result_line(desc, i, g_device_list, type == p2p_test_type::broadcast);
    }
    ret = tirmrtDestoryP2PUnit(handle);
    EXPECT_EQ(TIRM_SUCC, ret);
}

// Runs the test of `type` when the settings select it, or prints `skip`.
void run_when_selected(p2p_test_type type, const char* skip) {
    // A case that is not selected returns without any assertion, so googletest counts it as passed
    // and the printed text is the only sign that it did nothing.
    if (g_settings.type != static_cast<std::int32_t>(type)) {
        std::printf("%s", skip);
        return;
    }
    run_p2p_test(type);
}

}  // namespace

// An empty fixture that only groups the cases under one name; what they share lives in the globals
// above.
class tirmrtP2pTest : public ::testing::Test {};

TEST_F(tirmrtP2pTest, Case01_tirmrtTestP2P) {
    run_when_selected(p2p_test_type::single, "Case01_tirmrtTestP2P ignore\n");
}

TEST_F(tirmrtP2pTest, Case01_tirmrtTestRing) {
    run_when_selected(p2p_test_type::ring, "Case01_tirmrtTestRing ignore\n");
}

TEST_F(tirmrtP2pTest, Case01_tirmrtTestRingNOE2E) {
    run_when_selected(p2p_test_type::ring_no_e2e, "Case01_tirmrtTestRing ignore\n");
}

TEST_F(tirmrtP2pTest, Case01_tirmrtTestBroadcast) {
    run_when_selected(p2p_test_type::broadcast, "Case01_tirmrtTestBroadcast ignore\n");
}

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);

    // InitGoogleTest has already taken the googletest flags it knows out of argc and argv, so this
    // parser does not meet them as unknown options.
    cmdline::parser options;
    options.add<int>("type", 't', "Test type: 0-P2P/1-RING/2-BROADCAST/3-RING_NOE2E", false, 0);
    options.add<int>("src", 's', "Source ep index", false, 0);
    options.add<int>("tar", 'r', "Target ep index", false, 1);
    options.add<int>("num", 'n', "p2p number", false, 4);
    options.add<unsigned int>("count", 'c', "Loop count", false, 1);
    options.add<unsigned int>("interval", 'i', "Loop interval", false, 0);
    // A chunk size travels to the card in 32 bits.
    options.add<unsigned long>("size", 'z', "Chunk size in bytes", false, 0x100000,
                               cmdline::range(0ul, 0xFFFFFFFFul));
    options.add("help", 'h', "Show this help message and exit");
    if (!options.parse(argc, argv)) {
        std::cerr << options.error() << std::endl << options.usage();
        return 1;
    }
    if (options.exist("help")) {
        print_usage();
        return 0;
    }
    g_settings.type = options.get<int>("type");
    g_settings.src = options.get<int>("src");
    g_settings.tar = options.get<int>("tar");
    g_settings.num = options.get<int>("num");
    g_settings.count = options.get<unsigned int>("count");
    g_settings.interval = options.get<unsigned int>("interval");
    const unsigned long size = options.get<unsigned long>("size");
    // The option's range stops at 0xFFFFFFFF, so narrowing to 32 bits loses nothing.
    g_settings.size = static_cast<std::uint32_t>(size);
    std::printf("test type: %d\n", g_settings.type);
    std::printf("source ep index: %d\n", g_settings.src);
    std::printf("target ep index: %d\n", g_settings.tar);
    std::printf("p2p number: %d\n", g_settings.num);
    std::printf("loop count: %u\n", g_settings.count);
    std::printf("loop interval: %u\n", g_settings.interval);
    std::printf("chunk size: %lu\n", size);

    const tirmrtStatus ret = tirmInit("");
    if (ret != TIRM_SUCC) {
        std::printf("tirm init fail, ret = 0x%x\n", ret);
        return 1;
    }
    tirmrtGetDeviceList(&g_device_list);
    std::printf("device list:\n");
    // The bound of 256 is the same one endpoint_index uses when it searches the list.
    for (std::uint32_t k = 0; k < g_device_list.num && k < 256; ++k) {
        std::printf("  %u:%u\n", k, g_device_list.devices[k]);
    }

    // Runs after the settings and the list are in place, and before tirmFinalize, because the
    // selected case calls the runtime.
    const int result = RUN_ALL_TESTS();
    std::cout << (result == 0 ? "============= UT PASS ============="
                              : "============= UT FAIL =============")
              << std::endl;
    tirmFinalize();
    return result;
}
