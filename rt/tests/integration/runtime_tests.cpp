// Start-up, devices, contexts, streams, events and system control through the
// C interface, against one and two simulated cards.

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exported_calls.h"
#include "tirm/driver/ioctl.h"
#include "tirm/test/child.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/sanitizers.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration {
namespace {

using ::tirm::test::exit_status_of;
using ::tirm::test::k_no_pid_namespaces;

constexpr tirmrtStatus k_no_device_connected = 0x80300181;
constexpr tirmrtStatus k_device_unknown = 0x80300184;
constexpr tirmrtStatus k_device_not_active = 0x80300183;
constexpr tirmrtStatus k_thread_without_device = 0x80300185;
constexpr tirmrtStatus k_device_query_failed = 0x80300180;
constexpr tirmrtStatus k_thread_without_context = 0x80300284;
constexpr tirmrtStatus k_context_not_destroyed = 0x80300282;

// Runs the body on a thread of its own and waits for it.
template <typename Body>
void on_other_thread(Body body) {
    std::thread other(body);
    other.join();
}

std::string thread_name(const std::string& task) {
    std::ifstream file("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The threads listed now, by side: the simulated cards name their threads,
// while the runtime's threads keep the program's name.
struct threads_now {
    std::set<std::string> host_ids;
    std::set<std::string> card_names;
};
threads_now list_threads() {
    const std::string program = thread_name(std::to_string(getpid()));
    threads_now threads;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string name = thread_name(entry->d_name);
            if (name == program) {
                threads.host_ids.insert(entry->d_name);
            } else {
                threads.card_names.insert(name);
            }
        }
        closedir(tasks);
    }
    return threads;
}
std::set<std::string> host_threads() {
    return list_threads().host_ids;
}
std::set<std::string> card_threads() {
    return list_threads().card_names;
}

// True when every thread of the host side is one of the given.
bool only_threads_of(const std::set<std::string>& known) {
    const std::set<std::string> now = host_threads();
    return std::includes(known.begin(), known.end(), now.begin(), now.end());
}

// The simulated cards run until they are stopped; they are stopped before the
// program's static objects (the simulated fabric among them) go.
class stop_cards_at_exit : public ::testing::Environment {
  public:
    void TearDown() override { sim::driver::instance().set_card_launcher({}); }
};
const ::testing::Environment* const k_stop_cards =
    ::testing::AddGlobalTestEnvironment(new stop_cards_at_exit);

TEST(Lifecycle, CallsBeforeInitAndUnbalancedFinalize) {
    std::uint32_t count = 7;
    EXPECT_EQ(tirmrtGetDeviceCount(&count), TIRM_SUCC);
    EXPECT_EQ(count, 0u);
    tirmrtDeviceList list{};
    list.num = 5;
    EXPECT_EQ(tirmrtGetDeviceList(&list), TIRM_SUCC);
    EXPECT_EQ(list.num, 0u);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

TEST(Lifecycle, NoCardFailsAndClosesTheDriver) {
    use_cards(0);
    EXPECT_EQ(tirmInit(nullptr), k_no_device_connected);
    EXPECT_EQ(tirmInit(""), k_no_device_connected);
    std::uint32_t count = 7;
    EXPECT_EQ(tirmrtGetDeviceCount(&count), TIRM_SUCC);
    EXPECT_EQ(count, 0u);
    // The driver was closed again, so the next start-up lists the cards anew.
    use_cards(1);
    ASSERT_EQ(tirmInit("/no/such/config.json"), TIRM_SUCC);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

TEST(Lifecycle, InitIsCountedAndRepeatable) {
    use_cards(1);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
        ASSERT_EQ(tirmInit(R"({"log": {"host": {"level": 2}}})"), TIRM_SUCC);
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
        std::uint32_t count = 0;
        tirmrtGetDeviceCount(&count);
        EXPECT_EQ(count, 1u) << "one tirmInit is still open";
        std::string version;
        EXPECT_EQ(shell(k_version_cmd, &version), TIRM_SUCC);
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
        tirmrtGetDeviceCount(&count);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
    }
}

TEST(Lifecycle, FinalizeLeavesNoThreadRunning) {
    use_cards(2);
    // A sanitizer's own thread starts with the program's first thread: it is in
    // the baseline whether or not a case before this one started threads.
    std::thread([] {}).join();
    const std::set<std::string> baseline = host_threads();

    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    on_other_thread([] {
        tirmrtContext context = nullptr;
        ASSERT_EQ(tirmrtCreateContext(&context, 2), TIRM_SUCC);
        tirmrtStream stream = nullptr;
        ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    });
    EXPECT_FALSE(only_threads_of(baseline));
    // Cards, contexts and streams are left open on purpose.
    ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
    // The kernel lists a thread for a moment after its join has returned (and
    // a thread of the baseline may be such a one): every thread still listed
    // must be gone soon, or be one of the baseline.
    EXPECT_TRUE(eventually([&] { return only_threads_of(baseline); }));
}

// The cards run on after the last tirmFinalize, with their state, but with
// no thread: a card waits for a host only while the runtime has the driver
// open, and the next tirmInit finds it as it was.
TEST(Lifecycle, FinalizeLeavesTheCardsNoThreadAndTheNextInitFindsThemAsTheyWere) {
    use_cards(2);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    EXPECT_EQ(card_threads().count("card2-link"), 1u) << "an unused card waits for a host";
    sim::card::state before;
    ASSERT_TRUE(sim::card::get_state(1, &before));
    ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
    // The kernel lists a thread for a moment after its join has returned.
    EXPECT_TRUE(eventually([] { return card_threads().empty(); }));

    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    // The same card serves a second session: its count goes on.
    EXPECT_TRUE(eventually([&] {
        sim::card::state now;
        return sim::card::get_state(1, &now) && now.sessions == before.sessions + 1;
    }));
    void* memory = nullptr;
    ASSERT_EQ(tirmrtMalloc(&memory, 16, 0), TIRM_SUCC);
    ASSERT_EQ(tirmrtMemset(memory, 'A', 16), TIRM_SUCC);
    char text[16] = {};
    ASSERT_EQ(tirmrtMemcpy(text, memory, sizeof text, TIRM_MEMCPY_DEVICE_TO_HOST), TIRM_SUCC);
    EXPECT_EQ(std::string(text, sizeof text), std::string(16, 'A'));
    EXPECT_EQ(tirmrtFree(memory), TIRM_SUCC);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

TEST(LifecycleDeathTest, ProgramEndingWithoutFinalizeStillExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_cards(1);
            if (tirmInit(nullptr) == TIRM_SUCC && tirmrtSetDevice(1) == TIRM_SUCC) {
                std::exit(3);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}

// Starts the runtime on card 1 and two threads that copy to and from it
// until a copy fails, then exits with 3 once they copied (2 if they did not).
[[noreturn]] void exit_while_two_threads_copy() {
    use_cards(1);
    tirmrtContext context = nullptr;
    if (tirmInit(nullptr) != TIRM_SUCC || tirmrtSetDevice(1) != TIRM_SUCC ||
        tirmrtGetCurrentContext(&context) != TIRM_SUCC) {
        std::exit(1);
    }
    std::atomic<int> copies{0};
    const auto copy = [&copies, context](tirmrtMemcpyKind kind) {
        void* card = nullptr;
        std::vector<std::uint8_t> host(0x10000, 5);
        if (tirmrtSetCurrentContext(context) != TIRM_SUCC ||
            tirmrtMalloc(&card, host.size(), 0) != TIRM_SUCC) {
            return;
        }
        void* to = kind == TIRM_MEMCPY_HOST_TO_DEVICE ? card : host.data();
        const void* from = kind == TIRM_MEMCPY_HOST_TO_DEVICE ? host.data() : card;
        while (tirmrtMemcpy(to, from, host.size(), kind) == TIRM_SUCC) {
            ++copies;
        }
    };
    std::thread(copy, TIRM_MEMCPY_HOST_TO_DEVICE).detach();
    std::thread(copy, TIRM_MEMCPY_DEVICE_TO_HOST).detach();
    std::exit(tirm::test::eventually([&copies] { return copies.load() >= 8; }) ? 3 : 2);
}

// A program that exits without tirmFinalize while two threads copy: the
// calls running then end before anything of the runtime goes (their card goes
// offline for them), a call that starts then is refused, and the process
// exits with the status it gave, without a crash or a hang. Each round is a
// process of its own.
TEST(LifecycleDeathTest, ExitWhileThreadsCopyEndsTheirCallsBeforeTheObjectsGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EXIT(exit_while_two_threads_copy(), ::testing::ExitedWithCode(3), "");
    }
}

// A session on card 1 that uses the runtime's services and ends with the last
// tirmFinalize, leaving the card activated and its objects to the finalize;
// then a child forked (a pre-forked server that finalizes before it forks)
// exits at once. Exits with the child's exit status; 1, after a line naming
// it, when a step of the session failed.
[[noreturn]] void fork_after_a_finalized_session() {
    use_cards(2);
    tirmrtContext context = nullptr;
    tirmrtStream stream = nullptr;
    tirmrtEvent event = nullptr;
    void* memory = nullptr;
    std::int32_t worker = 0;
    tirmrtP2PUnitAttr attr{};
    attr.count = 2;
    for (std::uint32_t card : {1u, 2u}) {
        attr.devices[card - 1] = card;
        attr.cmm_sizes[card - 1] = 1 << 20;
    }
    tirmrtP2PUnit unit = nullptr;
    // Card 1 copies to card 2.
    tirmrtP2PTestConfig config{};
    config.count = 1;
    config.tests[0].device = 1;
    config.tests[0].timeout = 10000;
    config.tests[0].count = 1;
    config.tests[0].configs[0] = {2, 4, 0, 4096};
    const std::pair<const char*, std::function<tirmrtStatus()>> steps[] = {
        {"tirmInit", [] { return tirmInit(nullptr); }},
        {"tirmrtSetDevice", [] { return tirmrtSetDevice(1); }},
        {"tirmrtCreateContext", [&] { return tirmrtCreateContext(&context, 1); }},
        {"tirmrtCreateStream", [&] { return tirmrtCreateStream(&stream); }},
        {"tirmrtCreateEvent", [&] { return tirmrtCreateEvent(&event); }},
        {"tirmrtRecordEvent", [&] { return tirmrtRecordEvent(event, stream); }},
        {"tirmrtSynchronizeStream", [&] { return tirmrtSynchronizeStream(stream); }},
        {"tirmrtDestroyStream", [&] { return tirmrtDestroyStream(stream); }},
        {"tirmrtCreateStream", [&] { return tirmrtCreateStream(&stream); }},
        {"tirmrtMalloc", [&] { return tirmrtMalloc(&memory, 64, 0); }},
        {"tirmrtMemset", [&] { return tirmrtMemset(memory, 1, 64); }},
        {"tirmrtExecWorker",
         [&] { return tirmrtExecWorker("/opt/worker", nullptr, nullptr, &worker); }},
        {"tirmrtKillWorker", [&] { return tirmrtKillWorker(worker); }},
        {"tirmrtCreateP2PUnit", [&] { return tirmrtCreateP2PUnit(&attr, &unit); }},
        {"tirmrtP2PTriggerTest", [&] { return tirmrtP2PTriggerTest(unit, &config); }},
        {"tirmrtDestoryP2PUnit", [&] { return tirmrtDestoryP2PUnit(unit); }},
        {"tirmrtDestroyContext", [&] { return tirmrtDestroyContext(context); }},
        {"tirmFinalize", [] { return tirmFinalize(); }},
    };
    for (const auto& [name, step] : steps) {
        if (const tirmrtStatus status = step()) {
            std::fprintf(stderr, "%s answered %#x\n", name, status);
            std::exit(1);
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::exit(0);
    }
    std::exit(child < 0 ? 1 : exit_status_of(child));
}

// The last tirmFinalize leaves no thread of the runtime or of the cards that
// has ended unjoined: a child forked after it exits cleanly, under the thread
// sanitizer too, which counts such a thread of its parent as its own leak.
TEST(LifecycleDeathTest, AChildForkedAfterTheLastFinalizeExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fork_after_a_finalized_session(), ::testing::ExitedWithCode(0), "");
}

// A link watch that reaches its wait only after the stop's wake-up (a loaded
// machine): the wake-up found no wait to end, and the wait the watch then
// starts ends by the watch's own stop flag, quietly, not as though an event
// were pending.
TEST(Lifecycle, AWatchLateForItsWaitEndsQuietly) {
    use_cards(1);
    tirm::test::latch at_wait;
    tirm::test::latch woken;
    tirm::test::latch go_on;
    sim::driver& driver = sim::driver::instance();
    std::atomic<bool> first{true};
    driver.set_wait_hook([&] {
        if (first.exchange(false)) {
            at_wait.set();
            go_on.wait();
        }
    });
    driver.set_answer_hook([&](std::uint32_t code, std::uint8_t*, std::size_t) {
        if (code == tirm::driver::IOC_TM_WAKE_UP) {
            woken.set();
        }
        return 0;
    });
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    EXPECT_TRUE(at_wait.wait());
    std::thread finalize([] { EXPECT_EQ(tirmFinalize(), TIRM_SUCC); });
    EXPECT_TRUE(woken.wait());
    go_on.set();
    finalize.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    driver.set_wait_hook({});
    driver.set_answer_hook({});
    EXPECT_EQ(out.find("DeviceIoControl"), std::string::npos) << out;
}

// A child of a fork under the leak checker would report what only its
// parent's threads hold; what the test checks of the child is its exit.
bool g_in_forked_child = false;

}  // namespace
}  // namespace tirm::rt::integration

extern "C" int __lsan_is_turned_off() {
    return tirm::rt::integration::g_in_forked_child ? 1 : 0;
}

namespace tirm::rt::integration {
namespace {

// The card memory takes a line of fill and gives it back.
void expect_round_trip(void* card, char fill) {
    const std::string sent(63, fill);
    char back[64] = {};
    EXPECT_EQ(tirmrtMemcpy(card, sent.c_str(), 64, TIRM_MEMCPY_HOST_TO_DEVICE), TIRM_SUCC);
    EXPECT_EQ(tirmrtMemcpy(back, card, 64, TIRM_MEMCPY_DEVICE_TO_HOST), TIRM_SUCC);
    EXPECT_EQ(sent, back);
}

// A child of a fork, as after a failed exec, ends at once: its exit neither
// waits on its parent's threads and their locks nor stops the cards, their
// channels and sandboxes, which its parent goes on using. Another thread
// keeps the card busy while the forks come, so that they find its locks held.
TEST(Lifecycle, AForkedChildLeavesItsParentsCardsAlone) {
#ifdef TIRM_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's allocator, which a fork beside the copying thread "
                    "can leave locked, holds the child's first allocation for ever";
#endif
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtContext context = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&context), TIRM_SUCC);
    std::atomic<bool> busy{true};
    std::thread copier([&] {
        ASSERT_EQ(tirmrtSetCurrentContext(context), TIRM_SUCC);
        void* card = nullptr;
        ASSERT_EQ(tirmrtMalloc(&card, 0x10000, 0), TIRM_SUCC);
        std::vector<std::uint8_t> host(0x10000, 7);
        while (busy.load()) {
            EXPECT_EQ(tirmrtMemcpy(card, host.data(), host.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
                      TIRM_SUCC);
        }
        EXPECT_EQ(tirmrtFree(card), TIRM_SUCC);
    });
    for (int fork_number = 0; fork_number < 8; ++fork_number) {
        SCOPED_TRACE(fork_number);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_in_forked_child = true;
            std::exit(1);
        }
        EXPECT_EQ(exit_status_of(child), 1);
    }
    busy.store(false);
    copier.join();

    void* card = nullptr;
    ASSERT_EQ(tirmrtMalloc(&card, 64, 0), TIRM_SUCC);
    expect_round_trip(card, 'x');
    EXPECT_EQ(tirmrtFree(card), TIRM_SUCC);
    // The card's sandbox is still there to take a file.
    char file[] = "/tmp/tirm-fork-test-XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "kept\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(tirmrtTransferFile(file, "kept.txt", TIRM_FILE_TRANSFER_FROM_HOST_TO_DEVICE),
              TIRM_SUCC);
    ::unlink(file);
    EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

// Runs body in a child of a fork and gives back its exit status: body's
// value, or -1 when the child did not end by itself within the wait limit.
// The child ends by exit, which also ends what it started of its own.
int exit_status_in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        g_in_forked_child = true;
        std::exit(body());
    }
    return child < 0 ? -2 : exit_status_of(child);
}

// A call that a forked child makes, by name.
struct timed_call {
    const char* name;
    std::function<tirmrtStatus()> call;
};

// What a child saw of its calls: one line for each that answered other than
// expected or was slow, on standard error; the count of such calls.
int count_unexpected(const std::vector<timed_call>& calls, tirmrtStatus expected,
                     std::int64_t limit_ms) {
    int unexpected = 0;
    for (const timed_call& c : calls) {
        const auto start = clock_type::now();
        const tirmrtStatus got = c.call();
        const std::int64_t took = ms_since(start);
        if (got != expected || took > limit_ms) {
            std::fprintf(stderr, "child: %s answered %#x in %lld ms\n", c.name, got,
                         static_cast<long long>(took));
            ++unexpected;
        }
    }
    return unexpected;
}

// A card call answers at once; the bound only tells at once from a wait for
// something that never comes, on a loaded machine.
constexpr std::int64_t k_at_once_ms = 2000;
constexpr const char* k_forked_child_line =
    "a forked child cannot use the runtime its parent started; exec, or start the runtime only "
    "in the child";
constexpr const char* k_reboot_line =
    "reboot device is not supported on Windows platform, and it will be supported later";

// How a call of the SDK answers in a child of a started runtime when it does
// not answer 0x80300189 with the refusal's line: its answer as text
// (answer_text) and the message of the one line it writes, null for none. The
// line carries the tag of the call's library and the call's own name, unless
// line_tag and line_function name others.
struct answer_in_child {
    const char* function;
    const char* answer;
    const char* message;
    const char* line_tag = nullptr;
    const char* line_function = nullptr;
};
constexpr answer_in_child k_answers_in_child[] = {
    // Calls that return a value instead of a status: their failure value.
    {"tirmrtEngineGetNumInputs", "0x80300702", k_forked_child_line},
    {"tirmrtEngineGetNumOutputs", "0x80300702", k_forked_child_line},
    {"tirmrtEngineGetInputNameByIndex", "null", k_forked_child_line},
    {"tirmrtEngineGetOutputNameByIndex", "null", k_forked_child_line},
    {"tirmrtEngineGetInputIndexByName", "0x80300702", k_forked_child_line},
    {"tirmrtEngineGetOutputIndexByName", "0x80300702", k_forked_child_line},
    {"tirmrtEngineGetInputSizeByIndex", "0xffffffff80300702", k_forked_child_line},
    {"tirmrtEngineGetOutputSizeByIndex", "0xffffffff80300702", k_forked_child_line},
    {"tirmrtEngineGetModelCompilerVersion", "null", k_forked_child_line},
    {"tirmrtGetSocName", "\"UNKNOWN\"", k_forked_child_line},
    {"TIRM_ENGINE_GetVersion", "null", k_forked_child_line},
    {"TIRM_ENGINE_GetModelToolsVersion", "null", k_forked_child_line},
    {"TIRM_ENGINE_NPUReset", "void", k_forked_child_line},
    {"TIRM_IVE_Exit", "void", k_forked_child_line},
    {"TIRM_IVPS_RGN_Create", "0xffffffff", k_forked_child_line},
    {"TIRM_SYS_Mmap", "null", k_forked_child_line},
    {"TIRM_SYS_MmapCache", "null", k_forked_child_line},
    {"TIRM_SYS_MmapFast", "null", k_forked_child_line},
    {"TIRM_SYS_MmapCacheFast", "null", k_forked_child_line},
    {"TIRM_SYS_GetChipType", "0x0", k_forked_child_line},
    {"TIRM_POOL_CreatePool", "0xffffffff", k_forked_child_line},
    {"TIRM_POOL_GetBlock", "0x0", k_forked_child_line},
    {"TIRM_POOL_PhysAddr2Handle", "0x0", k_forked_child_line},
    {"TIRM_POOL_Handle2PhysAddr", "0x0", k_forked_child_line},
    {"TIRM_POOL_Handle2MetaPhysAddr", "0x0", k_forked_child_line},
    {"TIRM_POOL_Handle2PoolId", "0xffffffff", k_forked_child_line},
    {"TIRM_POOL_Handle2BlkSize", "0x0", k_forked_child_line},
    {"TIRM_POOL_GetBlockVirAddr", "null", k_forked_child_line},
    {"TIRM_POOL_GetMetaVirAddr", "null", k_forked_child_line},
    // Answered on the host, as in any process.
    {"tirmrtRebootDevice", "0x80300104", k_reboot_line, "device"},
    {"TIRM_SYS_Init", "0x0", nullptr},
    {"TIRM_SYS_Deinit", "0x0", nullptr},
    {"TIRM_SYS_EnableTimestamp", "0x81300004", "unsupported"},
    {"TIRM_SYS_Sleep", "0x81300004", "unsupported"},
    {"TIRM_SYS_WakeLock", "0x81300004", "unsupported"},
    {"TIRM_SYS_WakeUnlock", "0x81300004", "unsupported"},
    {"TIRM_SYS_RegisterEventCb", "0x81300004", "unsupported"},
    {"TIRM_SYS_UnregisterEventCb", "0x81300004", "unsupported"},
    {"TIRM_IVPS_GetChnFd", "0x81300304", "unsupported", nullptr, "TM_IVPS_GetChnFd"},
    {"TIRM_IVPS_CloseAllFd", "0x81300304", "unsupported", nullptr, "TM_IVPS_CloseAllFd"},
    {"TIRM_VENC_GetFd", "0x81300204", nullptr},
    // ... which tests its pointers first: all are null here.
    {"TIRM_IVE_NPU_CreateMatMulHandle", "0x81300402", "nil pointer"},
    {"TIRM_IVE_NPU_DestroyMatMulHandle", "0x81300402", "nil pointer"},
    {"TIRM_IVE_NPU_MatMul", "0x81300402", "nil pointer"},
};
// Calls that touch only the child's own settings, as in any process: not
// called here, as they would change what the calls after them log.
constexpr const char* k_settings_calls[] = {
    "tirmrtConfigLoad",
    "tirmrtConfigUnLoad",
    "tirmrtConfigGetLogLevel",
    "tirmrtConfigGetLogPath",
    "tirmrtConfigGetDmaBufSize",
    "tirmSetLogLevel",
    "tirmAppLog",
    "tirmrtGetVersion",
    "tirmrtGetFullVersion",
};

// True when the name is one of the list's.
template <typename List>
bool names(const List& list, const std::string& name) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const auto& entry) { return name == entry; });
}

// What a call of the SDK answers in a child of a started runtime.
answer_in_child answer_in_child_of(const char* function) {
    for (const answer_in_child& a : k_answers_in_child) {
        if (std::string(a.function) == function) {
            return a;
        }
    }
    return {function, "0x80300189", k_forked_child_line};
}

// The tag of a library's lines.
std::string tag_of(const std::string& library) {
    if (library == "tirm_rt") {
        return "runtime";
    }
    return library == "tirm_npu" ? "engine" : library.substr(library.find('_') + 1);
}

// Makes the calls in a child of a started runtime: the count of those that
// answered otherwise than answer_in_child_of says, wrote other lines, or took
// longer than at once, each named on standard error.
int count_unexpected_in_child(const std::vector<exported_call>& calls,
                              tirm::test::log_capture& log) {
    int unexpected = 0;
    for (const exported_call& c : calls) {
        const answer_in_child expected = answer_in_child_of(c.function);
        log.clear();
        const auto start = clock_type::now();
        const std::string answer = c.call();
        const std::int64_t took = ms_since(start);
        const std::vector<std::string> lines = log.lines();
        const std::string tag =
            expected.line_tag != nullptr ? expected.line_tag : tag_of(c.library);
        const char* function =
            expected.line_function != nullptr ? expected.line_function : c.function;
        const bool lines_as_expected =
            expected.message == nullptr
                ? lines.empty()
                : lines.size() == 1 && log.has(tag, function, expected.message);
        if (answer != expected.answer || !lines_as_expected || took > k_at_once_ms) {
            std::fprintf(stderr,
                         "child: %s answered %s in %lld ms with %zu lines%s%s; expected %s with "
                         "%s\n",
                         c.function, answer.c_str(), static_cast<long long>(took), lines.size(),
                         lines.empty() ? "" : ", the first ", lines.empty() ? "" : lines[0].c_str(),
                         expected.answer, expected.message == nullptr ? "none" : "one");
            ++unexpected;
        }
    }
    return unexpected;
}

// A child of a process whose runtime was started at the fork refuses every
// card call at once with one status and a line that says why and names the
// call, whatever the parent had opened and made: the calls on the parent's
// objects, and every exported call of the SDK with every argument zero (but
// the settings calls), the module libraries' too; a call that returns a value
// gives its failure value. The parent goes on with its cards.
TEST(ForkedChild, OfAStartedRuntimeRefusesEveryCardCallAtOnce) {
    std::vector<std::string> export_names;
    std::vector<exported_call> exported;
    for (exported_call& c : every_exported_call()) {
        export_names.emplace_back(c.function);
        if (!names(k_settings_calls, c.function)) {
            exported.push_back(std::move(c));
        }
    }
    for (const answer_in_child& a : k_answers_in_child) {
        EXPECT_TRUE(names(export_names, a.function)) << a.function << " is not exported";
    }
    for (const char* name : k_settings_calls) {
        EXPECT_TRUE(names(export_names, name)) << name << " is not exported";
    }
    use_cards(1);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    void* card = nullptr;
    ASSERT_EQ(tirmrtMalloc(&card, 64, 0), TIRM_SUCC);
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    tirmrtEvent event = nullptr;
    ASSERT_EQ(tirmrtCreateEvent(&event), TIRM_SUCC);
    // A DSP image that the parent could load.
    char image[] = "/tmp/tirm-fork-image-XXXXXX";
    const int fd = ::mkstemp(image);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "image", 5), 5);
    ::close(fd);

    const int status = exit_status_in_child([&] {
        // Every line counts, whatever its level.
        tirmSetLogLevel(0);
        tirm::test::log_capture log;
        char host[64] = {};
        void* more = nullptr;
        tirmrtStream own_stream = nullptr;
        tirmrtEvent own_event = nullptr;
        std::uint64_t phy = 0;
        const auto rt = [](const char* function, std::function<tirmrtStatus()> call) {
            return exported_call{"tirm_rt", function, [call] { return answer_text(call()); }};
        };
        const std::vector<exported_call> on_parents_objects = {
            rt("tirmInit", [] { return tirmInit(nullptr); }),
            rt("tirmrtSetDevice", [] { return tirmrtSetDevice(1); }),
            rt("tirmrtMalloc", [&] { return tirmrtMalloc(&more, 64, 0); }),
            rt("tirmrtMallocHost", [&] { return tirmrtMallocHost(&more, 64); }),
            rt("tirmrtMemcpy",
               [&] { return tirmrtMemcpy(card, host, 64, TIRM_MEMCPY_HOST_TO_DEVICE); }),
            rt("tirmrtMemcpy",
               [&] { return tirmrtMemcpy(host, card, 64, TIRM_MEMCPY_DEVICE_TO_HOST); }),
            rt("tirmrtCreateStream", [&] { return tirmrtCreateStream(&own_stream); }),
            rt("tirmrtSynchronizeStream", [&] { return tirmrtSynchronizeStream(stream); }),
            rt("tirmrtCreateEvent", [&] { return tirmrtCreateEvent(&own_event); }),
            rt("tirmrtRecordEvent", [&] { return tirmrtRecordEvent(event, stream); }),
            {"tirm_sys", "TIRM_SYS_MemAlloc",
             [&] { return answer_text(TIRM_SYS_MemAlloc(&phy, nullptr, 64, 0, "fork")); }},
            {"tirm_dsp", "TIRM_DSP_LoadBin",
             [&] { return answer_text(TIRM_DSP_LoadBin(0, image, 0)); }},
            rt("tirmrtFree", [&] { return tirmrtFree(card); }),
            rt("tirmFinalize", [] { return tirmFinalize(); }),
        };
        return (count_unexpected_in_child(on_parents_objects, log) == 0 ? 0 : 1) |
               (count_unexpected_in_child(exported, log) == 0 ? 0 : 2);
    });
    ::unlink(image);
    EXPECT_EQ(status, 0) << "1: a call on the parent's objects, 2: an exported call with zero "
                            "arguments answered otherwise, waited or wrote other lines";

    expect_round_trip(card, 'p');
    EXPECT_EQ(tirmrtSynchronizeStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyEvent(event), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtFree(card), TIRM_SUCC);
    EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

// Opens card 1, copies a pattern there and back, and closes it again: the
// count of steps that failed, each named on standard error, or took longer
// than a start of the cards may.
int use_card_once() {
    constexpr std::int64_t k_start_ms = 4000;
    void* card = nullptr;
    const std::string sent(63, 'c');
    char back[64] = {};
    const std::vector<timed_call> calls = {
        {"tirmInit", [] { return tirmInit(nullptr); }},
        {"tirmrtSetDevice", [] { return tirmrtSetDevice(1); }},
        {"tirmrtMalloc", [&] { return tirmrtMalloc(&card, 64, 0); }},
        {"tirmrtMemcpy to the card",
         [&] { return tirmrtMemcpy(card, sent.c_str(), 64, TIRM_MEMCPY_HOST_TO_DEVICE); }},
        {"tirmrtMemcpy from the card",
         [&] { return tirmrtMemcpy(back, card, 64, TIRM_MEMCPY_DEVICE_TO_HOST); }},
        {"tirmrtFree", [&] { return tirmrtFree(card); }},
        {"tirmrtResetDevice", [] { return tirmrtResetDevice(1); }},
        {"tirmFinalize", [] { return tirmFinalize(); }},
    };
    const int unexpected = count_unexpected(calls, TIRM_SUCC, k_start_ms);
    if (sent != back) {
        std::fprintf(stderr, "child: the copy came back as \"%s\"\n", back);
    }
    return unexpected + (sent == back ? 0 : 1);
}

// A child of a fork that uses a card of its own: the count of steps that
// failed (+100 when the log has HANDSHAKE_SYNC lines, of a card that never
// answers).
int in_child_use_card_once() {
    return exit_status_in_child([] {
        tirm::test::log_capture log;
        const int failed = use_card_once();
        const int handshakes = log.count("HANDSHAKE_SYNC");
        if (handshakes != 0) {
            std::fprintf(stderr, "child: %d HANDSHAKE_SYNC lines\n", handshakes);
        }
        return failed + (handshakes == 0 ? 0 : 100);
    });
}

// A child of a process whose runtime was stopped before the fork starts one
// of its own, on cards it opens itself, and the parent starts its own again.
TEST(ForkedChild, OfAStoppedRuntimeStartsOneOfItsOwn) {
    use_cards(1);
    ASSERT_EQ(use_card_once(), 0);
    EXPECT_EQ(in_child_use_card_once(), 0);
    EXPECT_EQ(use_card_once(), 0);
}

// The same for a process that never started the runtime: one of its own,
// whose cards never ran.
TEST(ForkedChildDeathTest, OfANeverStartedRuntimeStartsOneOfItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_cards(1);
            const int child = in_child_use_card_once();
            std::exit(child == 0 && use_card_once() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether this process may make a pid namespace (tried in a child).
bool may_make_pid_namespaces() {
    return exit_status_in_child([] { return ::unshare(CLONE_NEWPID) == 0 ? 0 : 1; }) == 0;
}

// A process in a pid namespace of its own (pid 1), whose runtime ran and was
// finalized, is left with one thread: a child that it makes by a raw clone,
// which runs no fork handler, in a further new namespace (pid 1 too) starts a
// runtime of its own, uses a card and exits, and the parent starts its own
// again. The parent has no other thread at the clone, so no lock of the C
// library can be held in the child: a child made so of a parent with threads
// may only exec or _exit. It runs in a process of its own, whose cards never
// ran before.
TEST(ForkedChildDeathTest, APidOneChildOfARawCloneOfAOneThreadParentRunsARuntimeOfItsOwn) {
#ifdef TIRM_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer keeps a thread of its own in a process that started "
                    "one, so that no parent here has one thread at the clone";
#endif
    if (!may_make_pid_namespaces()) {
        GTEST_SKIP() << "this process may not make a pid namespace";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_cards(1);
            // This process starts nothing, and its leak check could not run
            // beside a pid namespace of its own.
            if (::unshare(CLONE_NEWPID) != 0) {
                ::_exit(k_no_pid_namespaces);
            }
            ::_exit(exit_status_in_child([] {
                if (::getpid() != 1 || use_card_once() != 0) {
                    return 1;
                }
                if (!tirm::test::eventually(tirm::test::has_one_thread,
                                            tirm::test::k_wait_limit / 4)) {
                    return 8;
                }
                const long clone = ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr,
                                             nullptr, nullptr);
                if (clone == 0) {
                    std::exit(::getpid() != 1 ? 2 : use_card_once() == 0 ? 7 : 3);
                }
                // Within the limit of the wait for this process.
                const int clone_status = clone > 0 ? exit_status_of(static_cast<pid_t>(clone),
                                                                    tirm::test::k_wait_limit / 2)
                                                   : 3;
                if (clone_status != 7) {
                    return clone_status == -1 ? 4 : 5;
                }
                return use_card_once() == 0 ? 0 : 6;
            }));
        },
        ::testing::ExitedWithCode(0), "");
}

// The driver gives a DMA buffer of at most 256 MiB. The configuration takes
// every size from 1 MiB up; a card whose buffers the driver cannot give does
// not open, with one line that names the size, and opens again with a size it
// can.
TEST(DeviceOpening, DmaBufferSizesUpToTheDriversLimit) {
    use_cards(1);
    struct row {
        const char* size;
        std::uint32_t bytes;
        tirmrtStatus opened;
    };
    const row rows[] = {
        {"0x10000000", 0x10000000, TIRM_SUCC},  {"0x10000001", 0x10000001, 0x8030010b},
        {"0x7fffffff", 0x7fffffff, 0x8030010b}, {"0xFFFFFFC0", 0xFFFFFFC0, 0x8030010b},
        {"0xFFFFFFC1", 0xFFFFFFC1, 0x8030010b}, {"0xFFFFFFFF", 0xFFFFFFFF, 0x8030010b},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        const std::string config = std::string(R"({"dma buf size": ")") + r.size + "\"}";
        ASSERT_EQ(tirmInit(config.c_str()), TIRM_SUCC);
        EXPECT_EQ(tirmrtConfigGetDmaBufSize(), r.bytes);
        tirm::test::log_capture log;
        EXPECT_EQ(tirmrtSetDevice(1), r.opened);
        if (r.opened == TIRM_SUCC) {
            EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
        } else {
            EXPECT_EQ(log.count("size: " + std::to_string(r.bytes) + ") fail"), 1);
        }
        EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
    }
    // An unload keeps the values: the default size comes back by a load.
    ASSERT_EQ(tirmInit(R"({"dma buf size": 4194304})"), TIRM_SUCC);
    EXPECT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmFinalize(), TIRM_SUCC);
}

TEST_F(two_cards, ListCountAndBusInformation) {
    std::uint32_t count = 0;
    ASSERT_EQ(tirmrtGetDeviceCount(&count), TIRM_SUCC);
    EXPECT_EQ(count, 2u);
    tirmrtDeviceList list{};
    ASSERT_EQ(tirmrtGetDeviceList(&list), TIRM_SUCC);
    ASSERT_EQ(list.num, 2u);
    EXPECT_EQ(list.devices[0], 1);
    EXPECT_EQ(list.devices[1], 2);
    for (std::int32_t id : {1, 2}) {
        tirmrtDeviceBusInfo bus{};
        ASSERT_EQ(tirmrtGetDeviceBusInfo(id, &bus), TIRM_SUCC);
        EXPECT_EQ(bus.bus, sim::driver::bus_number(static_cast<std::uint32_t>(id)));
    }
    EXPECT_EQ(tirmrtGetDeviceBusInfo(1, nullptr), 0x80300102u);
    EXPECT_EQ(tirmrtGetDeviceCount(nullptr), 0x80300102u);
    EXPECT_EQ(tirmrtRebootDevice(1), 0x80300104u);
}

TEST_F(one_card, SetAndResetCountActivations) {
    std::int32_t id = 0;
    EXPECT_EQ(tirmrtGetDevice(&id), k_thread_without_device);
    EXPECT_LT(id, 0);
    EXPECT_EQ(tirmrtSetDevice(9), k_device_unknown);
    EXPECT_EQ(tirmrtResetDevice(9), k_device_unknown);
    EXPECT_EQ(tirmrtResetDevice(1), k_device_not_active);

    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    ASSERT_EQ(tirmrtGetDevice(&id), TIRM_SUCC);
    EXPECT_EQ(id, 1);
    tirmrtDevicePidInfo pids{};
    ASSERT_EQ(tirmrtGetDevicePidInfo(1, &pids), TIRM_SUCC);
    ASSERT_GE(pids.num, 1u);
    EXPECT_NE(std::find(pids.pids, pids.pids + pids.num, static_cast<std::uint32_t>(getpid())),
              pids.pids + pids.num);
    std::free(pids.pids);
    // A list query that fails after the count leaves no count beside the null list.
    sim::driver::instance().set_answer_hook([](std::uint32_t code, std::uint8_t*, std::size_t) {
        return code == tirm::driver::IOC_TM_PID_INFO_GET ? EIO : 0;
    });
    tirmrtDevicePidInfo unlisted{};
    EXPECT_EQ(tirmrtGetDevicePidInfo(1, &unlisted), k_device_query_failed);
    sim::driver::instance().set_answer_hook({});
    EXPECT_EQ(unlisted.num, 0u);
    EXPECT_EQ(unlisted.pids, nullptr);

    // One release keeps the card open but drops the thread's binding.
    ASSERT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmrtGetDevice(&id), k_thread_without_device);
    EXPECT_TRUE(card_state(1).connected);
    std::string version;
    EXPECT_EQ(shell(k_version_cmd, &version), TIRM_SUCC);
    ASSERT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmrtResetDevice(1), k_device_not_active);
    // Opened again after the last release.
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    EXPECT_EQ(shell(k_version_cmd, &version), TIRM_SUCC);
}

TEST_F(one_card, DefaultContextAndContextsOfOtherThreads) {
    tirmrtContext none = nullptr;
    EXPECT_EQ(tirmrtGetCurrentContext(&none), k_thread_without_context);
    EXPECT_EQ(tirmrtGetDefaultContext(&none, 1), k_device_not_active);

    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtContext current = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&current), TIRM_SUCC);
    EXPECT_EQ(context_id(current), 1u);
    tirmrtContext fallback = nullptr;
    ASSERT_EQ(tirmrtGetDefaultContext(&fallback, 1), TIRM_SUCC);
    EXPECT_EQ(fallback, current);
    EXPECT_EQ(tirmrtDestroyContext(current), k_context_not_destroyed);

    tirmrtContext created = nullptr;
    on_other_thread([&] {
        ASSERT_EQ(tirmrtCreateContext(&created, 1), TIRM_SUCC);
        tirmrtContext bound = nullptr;
        ASSERT_EQ(tirmrtGetCurrentContext(&bound), TIRM_SUCC);
        EXPECT_EQ(bound, created);
    });
    EXPECT_EQ(context_id(created), 2u);
    EXPECT_EQ(card_state(1).contexts, 2u);

    // Another thread joins that context; destroying it unbinds both.
    ASSERT_EQ(tirmrtSetCurrentContext(created), TIRM_SUCC);
    ASSERT_EQ(tirmrtDestroyContext(created), TIRM_SUCC);
    EXPECT_EQ(tirmrtGetCurrentContext(&none), k_thread_without_context);
    EXPECT_EQ(card_state(1).contexts, 1u);

    // The handle is gone: recognised, never followed.
    std::uint32_t id = 0;
    EXPECT_EQ(tirmrtDestroyContext(created), k_context_not_destroyed);
    EXPECT_EQ(tirmrtSetCurrentContext(created), 0x80300283u);
    EXPECT_EQ(tirmrtGetContextId(created, &id), 0x80300203u);
    tirmrtStream stream = nullptr;
    EXPECT_EQ(tirmrtGetDefaultStream(created, &stream), 0x80300302u);
    EXPECT_EQ(tirmrtCreateContext(nullptr, 1), 0x80300202u);

    // The next context gets a new id.
    tirmrtContext third = nullptr;
    ASSERT_EQ(tirmrtCreateContext(&third, 1), TIRM_SUCC);
    EXPECT_EQ(context_id(third), 3u);
    EXPECT_EQ(tirmrtDestroyContext(third), TIRM_SUCC);
}

TEST_F(one_card, StreamsAreAnnouncedSyncedAndDestroyed) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    const std::uint32_t streams_before = card_state(1).streams;
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    stream_env env{};
    ASSERT_EQ(tirmrtGetEnviromentByStream(stream, &env), TIRM_SUCC);
    EXPECT_EQ(env.device, 1u);
    EXPECT_EQ(env.context, 1u);
    EXPECT_EQ(env.stream, 2u);
    EXPECT_EQ(card_state(1).streams, streams_before + 1);

    EXPECT_EQ(tirmrtSynchronizeStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtSynchronizeStream(default_stream()), 0xFFFFFFFFu);
    // The context id must be the stream's own.
    EXPECT_EQ(tirmrtControlSyncStream(9, stream, 1000), 0x80300981u);

    ASSERT_EQ(tirmrtDestroyStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(stream), 0x80300382u);
    EXPECT_EQ(card_state(1).streams, streams_before);
    EXPECT_EQ(tirmrtCreateStream(nullptr), 0x80300302u);
}

// A host session's contexts and streams end with it, also those whose removal
// never reached the card: the next session finds none of them.
TEST_F(one_card, ContextsAndStreamsEndWithTheHostSession) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    ASSERT_GT(card_state(1).streams, 0u);
    ASSERT_GT(card_state(1).contexts, 0u);
    ASSERT_TRUE(sim::driver::instance().set_link_alive(1, false));
    EXPECT_TRUE(eventually([] {
        const sim::card::state s = card_state(1);
        return !s.connected && s.streams == 0 && s.contexts == 0;
    }));
}

TEST_F(one_card, EventWaitHoldsLaterWorkUntilRecorded) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtContext context = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&context), TIRM_SUCC);
    tirmrtStream waiting = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&waiting), TIRM_SUCC);
    tirmrtEvent event = nullptr;
    ASSERT_EQ(tirmrtCreateEvent(&event), TIRM_SUCC);
    EXPECT_EQ(card_state(1).events, 1u);

    ASSERT_EQ(tirmrtStreamWaitEventWithTimeout(waiting, event, 10000), TIRM_SUCC);
    // The card holds the stream: its synchronisation cannot answer in time.
    EXPECT_EQ(tirmrtSynchronizeStreamWithTimeout(waiting, 300), 0x80300405u);

    tirmrtStream recording = nullptr;
    on_other_thread([&] {
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
        ASSERT_EQ(tirmrtSetCurrentContext(context), TIRM_SUCC);
        ASSERT_EQ(tirmrtCreateStream(&recording), TIRM_SUCC);
        EXPECT_EQ(tirmrtRecordEvent(event, recording), TIRM_SUCC);
        EXPECT_EQ(tirmrtRecordEvent(event, nullptr), 0x80300302u);
    });
    EXPECT_EQ(tirmrtSynchronizeStreamWithTimeout(waiting, 5000), TIRM_SUCC);

    tirmrtEvent second = nullptr;
    ASSERT_EQ(tirmrtCreateEvent(&second), TIRM_SUCC);
    EXPECT_EQ(card_state(1).events, 2u);
    ASSERT_EQ(tirmrtDestroyEvent(event), TIRM_SUCC);
    EXPECT_EQ(card_state(1).events, 1u);
    // A destroyed event is recognised.
    EXPECT_EQ(tirmrtDestroyEvent(event), 0x80300382u);
    EXPECT_EQ(tirmrtRecordEvent(event, waiting), 0x80300383u);
    EXPECT_EQ(tirmrtStreamWaitEvent(waiting, event), 0x80300384u);
    EXPECT_EQ(tirmrtCreateEvent(nullptr), 0x80300302u);
    EXPECT_EQ(tirmrtDestroyEvent(second), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(recording), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(waiting), TIRM_SUCC);
}

TEST_F(two_cards, EventsStayOnTheThreadsCard) {
    ASSERT_EQ(tirmrtSetDevice(2), TIRM_SUCC);
    tirmrtContext on_second = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&on_second), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    const tirmrtStream first_stream = default_stream();
    // The thread works on card 1 but in a context of card 2.
    ASSERT_EQ(tirmrtSetCurrentContext(on_second), TIRM_SUCC);
    const tirmrtStream second_stream = default_stream();

    tirmrtEvent event = nullptr;
    ASSERT_EQ(tirmrtCreateEvent(&event), TIRM_SUCC);
    EXPECT_EQ(card_state(1).events, 1u);
    EXPECT_EQ(card_state(2).events, 0u);
    EXPECT_EQ(tirmrtRecordEvent(event, second_stream), 0x80300383u);
    EXPECT_EQ(tirmrtStreamWaitEventWithTimeout(second_stream, event, 100), 0x80300384u);
    EXPECT_EQ(tirmrtRecordEvent(event, first_stream), TIRM_SUCC);
    ASSERT_EQ(tirmrtDestroyEvent(event), TIRM_SUCC);
    EXPECT_EQ(card_state(1).events, 0u);
}

// An event of card 2 stands on card 1 for the event of the same id, which card
// 1 does not have: each operation refuses it under its own name.
TEST_F(two_cards, AnEventUnknownToTheThreadsCardIsRefusedByEachOperation) {
    ASSERT_EQ(tirmrtSetDevice(2), TIRM_SUCC);
    tirmrtEvent event = nullptr;
    ASSERT_EQ(tirmrtCreateEvent(&event), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    const tirmrtStream stream = default_stream();

    tirm::test::log_capture log;
    EXPECT_EQ(tirmrtRecordEvent(event, stream), 0x80300383u);
    EXPECT_EQ(tirmrtStreamWaitEvent(stream, event), 0x80300384u);
    EXPECT_EQ(tirmrtDestroyEvent(event), 0x80300382u);
    for (const char* operation : {"record_event", "wait_event", "destory_event"}) {
        EXPECT_TRUE(log.has("event manager", operation, "unknown event 1")) << operation;
    }
    ASSERT_EQ(tirmrtSetDevice(2), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyEvent(event), TIRM_SUCC);
}

TEST_F(one_card, ShellCommandsAndChipName) {
    std::string output;
    EXPECT_EQ(shell(k_version_cmd, &output), k_thread_without_context);
    EXPECT_STREQ(tirmrtGetSocName(), "UNKNOWN");
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);

    const char* first = nullptr;
    ASSERT_EQ(tirmrtControlExecuteShellCmd(k_version_cmd, nullptr, 0, &first, 1000), TIRM_SUCC);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first).rfind("TIRM simulated card", 0), 0u) << first;
    const char* second = nullptr;
    ASSERT_EQ(tirmrtControlExecuteShellCmd("cat /proc/tm_proc/uid", nullptr, 0, &second, 1000),
              TIRM_SUCC);
    // One buffer per thread: the first pointer now shows the second output.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "tm_uid: 0x7e110001\n");

    EXPECT_EQ(shell("rm -rf /", &output), 0x8030090cu);
    EXPECT_EQ(tirmrtControlExecuteShellCmd(nullptr, nullptr, 0, &first, 1000), 0x80300902u);
    EXPECT_EQ(tirmrtControlExecuteShellCmd(k_version_cmd, nullptr, 0, nullptr, 1000), TIRM_SUCC);
    EXPECT_STREQ(tirmrtGetSocName(), "TM310N");
}

// A time-out of 0 gives one answer every time, the time-out, and sends
// nothing: of the commands below, the card runs only the last, which waits
// for its answer (and the card runs a stream's packages in order). The
// command is one the card refuses, as its line shows each run.
TEST_F(one_card, AShellTimeOutOfZeroIsTheTimeOutAndSendsNothing) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    constexpr const char* k_probe = "tirm-time-out-probe";
    tirm::test::log_capture log;
    for (int call = 0; call < 50; ++call) {
        const char* output = nullptr;
        EXPECT_EQ(tirmrtControlExecuteShellCmd(k_probe, nullptr, 0, &output, 0), 0x80300405u);
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(tirmrtControlExecuteShellCmd(k_probe, nullptr, 0, nullptr, 0), 0x80300405u);
    }
    std::string output;
    EXPECT_EQ(shell(k_probe, &output), 0x8030090cu);
    EXPECT_EQ(log.count(std::string("shell command \"") + k_probe + "\" fails"), 1);
}

TEST_F(one_card, PropertiesOfACardThatIsNotOpen) {
    tirmrtDeviceProperties p{};
    ASSERT_EQ(tirmrtGetDeviceProperties(1, &p), TIRM_SUCC);
    EXPECT_EQ(std::string(p.version).rfind("TIRM simulated card", 0), 0u) << p.version;
    EXPECT_EQ(p.uid, 0x7e110001u);
    EXPECT_EQ(p.bus, sim::driver::bus_number(1));
    EXPECT_GE(p.temperature, 45000);
    EXPECT_EQ(p.mem_total, 2u * 1024 * 1024);
    EXPECT_GT(p.mem_free, 0u);
    EXPECT_GT(p.cmm_total, 0u);
    EXPECT_EQ(p.cmm_remain, p.cmm_total);
    EXPECT_GT(p.cpu_loading, 0);
    // The NPU's load follows the engine runs of the last seconds, whoever ran them.
    EXPECT_GE(p.npu_loading, 0);
    EXPECT_LE(p.npu_loading, 10000);
    // Opened for the call and closed again; the thread is as before.
    std::int32_t id = 0;
    EXPECT_EQ(tirmrtGetDevice(&id), k_thread_without_device);
    tirmrtContext none = nullptr;
    EXPECT_EQ(tirmrtGetCurrentContext(&none), k_thread_without_context);
    EXPECT_EQ(tirmrtResetDevice(1), k_device_not_active);
    EXPECT_EQ(tirmrtGetDeviceProperties(1, nullptr), 0x80300102u);
}

// Card memory on the calling thread's current context, allocated and freed.
tirmrtStatus allocate_and_free() {
    void* memory = nullptr;
    const tirmrtStatus ret = tirmrtMalloc(&memory, 4096, 0);
    if (ret == TIRM_SUCC) {
        EXPECT_EQ(tirmrtFree(memory), TIRM_SUCC);
    }
    return ret;
}

// The query was the card's first activation: the activation after it is bound
// to the card's default context all the same.
TEST_F(one_card, ActivationAfterAPropertyQueryWorksInTheDefaultContext) {
    tirmrtDeviceProperties p{};
    ASSERT_EQ(tirmrtGetDeviceProperties(1, &p), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtContext current = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&current), TIRM_SUCC);
    EXPECT_EQ(context_id(current), 1u);
    EXPECT_EQ(allocate_and_free(), TIRM_SUCC);
}

// Another thread activates the card while a property query, the card's first
// activation, is still in flight: that activation is the one bound to the
// default context, as it would have been without the query.
TEST_F(one_card, ActivationDuringAPropertyQueryWorksInTheDefaultContext) {
    // The card holds two answers: the default context's creation, inside the
    // query's activation, then the query's first command. The other thread
    // activates the card while the card holds the first (its activation then
    // waits for the query's to end, which the release lets happen) or the
    // second. The hold is cleared only once that activation is done, so the
    // query cannot have ended before it.
    const auto card_holds_an_answer = [] {
        return eventually([] { return card_state(1).held == 1; });
    };
    for (const std::uint32_t held_answer : {1u, 2u}) {
        SCOPED_TRACE(held_answer);
        ASSERT_TRUE(sim::card::set_fault(1, {sim::card::fault_kind::hold, 2}));
        tirm::test::latch query_done;
        tirmrtStatus query_status = ~TIRM_SUCC;
        std::thread query([&] {
            tirmrtDeviceProperties p{};
            query_status = tirmrtGetDeviceProperties(1, &p);
            query_done.set();
        });
        EXPECT_TRUE(card_holds_an_answer());
        if (held_answer == 2) {
            EXPECT_TRUE(sim::card::release_held(1));
            EXPECT_TRUE(card_holds_an_answer());
        }
        tirm::test::latch activating;
        tirm::test::latch activated;
        std::thread activation([&] {
            activating.set();
            EXPECT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
            tirmrtContext bound = nullptr;
            const tirmrtStatus ret = tirmrtGetCurrentContext(&bound);
            EXPECT_FALSE(query_done.is_set()) << "the query ended before the activation";
            activated.set();
            ASSERT_EQ(ret, TIRM_SUCC);
            tirmrtContext fallback = nullptr;
            ASSERT_EQ(tirmrtGetDefaultContext(&fallback, 1), TIRM_SUCC);
            EXPECT_EQ(bound, fallback);
            EXPECT_EQ(allocate_and_free(), TIRM_SUCC);
            EXPECT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
        });
        if (held_answer == 1) {
            EXPECT_TRUE(activating.wait());
            EXPECT_TRUE(sim::card::release_held(1));
        }
        EXPECT_TRUE(activated.wait());
        // Whatever the card still holds goes, and the fault ends.
        EXPECT_TRUE(sim::card::clear_fault(1));
        activation.join();
        query.join();
        EXPECT_EQ(query_status, TIRM_SUCC);
        // The next case starts on a card that has no default context yet.
        ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
        ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    }
}

TEST_F(one_card, PropertiesOfTheCardInUseAndDeviceSynchronisation) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtControlChangePCIeSubId(0x1234, 0x5678), TIRM_SUCC);
    EXPECT_EQ(tirmrtSynchronizeDevice(), TIRM_SUCC);
    tirmrtDeviceProperties p{};
    ASSERT_EQ(tirmrtGetDeviceProperties(1, &p), TIRM_SUCC);
    EXPECT_EQ(p.uid, 0x7e110001u);
    // The card stays open and the thread keeps working on it.
    EXPECT_TRUE(card_state(1).connected);
    std::int32_t id = 0;
    ASSERT_EQ(tirmrtGetDevice(&id), TIRM_SUCC);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(tirmrtSynchronizeStream(stream), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestroyStream(stream), TIRM_SUCC);
    ASSERT_EQ(tirmrtResetDevice(1), TIRM_SUCC);
    EXPECT_EQ(tirmrtResetDevice(1), k_device_not_active);
}

TEST_F(two_cards, PropertiesComeFromTheCardAskedFor) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtContext before = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&before), TIRM_SUCC);
    tirmrtDeviceProperties p{};
    ASSERT_EQ(tirmrtGetDeviceProperties(2, &p), TIRM_SUCC);
    EXPECT_EQ(p.uid, 0x7e110002u);
    EXPECT_EQ(p.bus, sim::driver::bus_number(2));
    std::int32_t id = 0;
    ASSERT_EQ(tirmrtGetDevice(&id), TIRM_SUCC);
    EXPECT_EQ(id, 1);
    tirmrtContext after = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&after), TIRM_SUCC);
    EXPECT_EQ(after, before);
    std::string uid;
    ASSERT_EQ(shell("cat /proc/tm_proc/uid", &uid), TIRM_SUCC);
    EXPECT_EQ(uid, "tm_uid: 0x7e110001\n");
}

// The caller keeps its own context of another card, while the thread that next
// activates the queried card is bound to that card's default context.
TEST_F(two_cards, PropertyQueryKeepsTheCallersOwnContextAndTheDefaultContextOfTheCard) {
    tirmrtContext own = nullptr;
    ASSERT_EQ(tirmrtCreateContext(&own, 1), TIRM_SUCC);
    tirmrtDeviceProperties p{};
    ASSERT_EQ(tirmrtGetDeviceProperties(2, &p), TIRM_SUCC);
    tirmrtContext current = nullptr;
    ASSERT_EQ(tirmrtGetCurrentContext(&current), TIRM_SUCC);
    EXPECT_EQ(current, own);
    std::int32_t id = 0;
    ASSERT_EQ(tirmrtGetDevice(&id), TIRM_SUCC);
    EXPECT_EQ(id, 1);

    on_other_thread([] {
        ASSERT_EQ(tirmrtSetDevice(2), TIRM_SUCC);
        tirmrtContext bound = nullptr;
        ASSERT_EQ(tirmrtGetCurrentContext(&bound), TIRM_SUCC);
        tirmrtContext fallback = nullptr;
        ASSERT_EQ(tirmrtGetDefaultContext(&fallback, 2), TIRM_SUCC);
        EXPECT_EQ(bound, fallback);
        EXPECT_EQ(allocate_and_free(), TIRM_SUCC);
        EXPECT_EQ(tirmrtResetDevice(2), TIRM_SUCC);
    });
    ASSERT_EQ(tirmrtGetCurrentContext(&current), TIRM_SUCC);
    EXPECT_EQ(current, own);
    EXPECT_EQ(tirmrtDestroyContext(own), TIRM_SUCC);
}

}  // namespace
}  // namespace tirm::rt::integration
