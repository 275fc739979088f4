// tirm_ut_msys: the system-module sample. One run executes one numbered case
// on one card: links between media modules (1), the card's clock across a
// 10 ms host sleep (3), small timestamp adjustments the card accepts (4) and
// large ones it refuses (5), and re-basing of the card's timestamp (6); case 2
// does nothing. The last line tells the result; a case that ran ends with 0.

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "cmdline.h"
#include "tirm/validation/device_choice.h"
#include "tirm_rt.h"
#include "tirm_sys.h"

namespace {

constexpr std::int32_t k_sleep_us = 10000;
// Applied to the difference between the measured advance and the 10000 us sleep, so an advance
// from -5000 to 25000 us passes.
constexpr std::int32_t k_clock_tolerance_us = 15000;
// The largest distance allowed between a base just set and the next reading, in either direction.
constexpr std::int32_t k_rebase_tolerance_us = 1000;
constexpr std::uint64_t k_first_pts_base = 12345678;

// The signed difference of two clock readings, cut to 32 bits as the card's
// clock is compared.
std::int64_t pts_delta(std::uint64_t later, std::uint64_t earlier) {
    // The unsigned subtraction wraps, and the low 32 bits are then read as signed. A later reading
    // of 5 against an earlier 0xFFFFFFFB gives 10, and 5 against 10 gives -5. The sign is right as
    // long as the readings lie less than 2^31 us, about 35 minutes, apart.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later - earlier));
}

// Reports a failure itself, so callers just return false; they must not use the value in that
// case.
bool read_pts(std::uint64_t* pts) {
    if (TIRM_SYS_GetCurPTS(pts) != 0) {
        std::printf("TIRM_SYS_GetCurPTS failed\n");
        return false;
    }
    return true;
}

// Sleeps until at least `us` microseconds passed on the host's steady clock.
// Sleeps on this host are precise to well below a millisecond, so no timer
// resolution is raised for it.
void sleep_at_least(std::int32_t us) {
    // The deadline is fixed once. Should a sleep return early, the loop sleeps for what is left
    // and does not start the full time again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_until(until);
    }
}

// Opens the system module for case `number`; false (after saying so) when it
// does not open.
bool open_case(int number) {
    std::printf("tirm_msys_test_%04d begin\n", number);
    const std::int32_t ret = TIRM_SYS_Init();
    if (ret != 0) {
        std::printf("TIRM_SYS_Init fail!!ret:0x%x\n", static_cast<unsigned>(ret));
        return false;
    }
    std::printf("TIRM_SYS_Init success!\n");
    return true;
}

// Cases 3 to 6: `total` iterations, each true when it passed, then the
// module's close and the summary.
int run_iterations(int number, int total, const std::function<bool(int)>& iteration) {
    if (!open_case(number)) {
        return -1;
    }
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        // A failed iteration is counted and the next one still runs, so the summary covers all of
        // them.
        failed += iteration(i) ? 0 : 1;
    }
    const std::int32_t ret = TIRM_SYS_Deinit();
    // A failed close returns before the summary, so the pass and fail counts are not printed then.
    if (ret != 0) {
        std::printf("TIRM_SYS_Deinit fail!!ret:0x%x\n", static_cast<unsigned>(ret));
        return -1;
    }
    std::printf("TIRM_SYS_Deinit success!\n");
    std::printf("tirm_msys_test_%04d end.Total:%d, Pass:%d, Fail:%d\n", number, total,
                total - failed, failed);
    return failed == 0 ? 0 : -1;
}

// Each step of the link case: whether it behaved, having said so when not.
bool expect_link(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst, bool link, bool accepted,
                 const char* failed_text) {
    // failed_text is a printf format taking one unsigned value and is used only when an accepted
    // call fails. Steps that expect a refusal can therefore pass nullptr. For those, any code
    // other than 0 counts as correct.
    const std::int32_t ret = link ? TIRM_SYS_Link(&src, &dst) : TIRM_SYS_UnLink(&src, &dst);
    if (accepted && ret != 0) {
        std::printf(failed_text, static_cast<unsigned>(ret));
        return false;
    }
    if (!accepted && ret == 0) {
        std::printf("we expect %s return error code but it not!\n",
                    link ? "TIRM_SYS_Link" : "TIRM_SYS_UnLink");
        return false;
    }
    return true;
}

// Module addresses are named m<module>_<group>_<channel>.
bool link_steps() {
    const TM_MOD_INFO_T m17_0_2{17, 0, 2};
    const TM_MOD_INFO_T m17_0_1{17, 0, 1};
    const TM_MOD_INFO_T m13_1_2{13, 1, 2};
    const TM_MOD_INFO_T m13_0_2{13, 0, 2};
    const TM_MOD_INFO_T m13_0_1{13, 0, 1};
    // Holds group 1, channel 2 of module 17; it serves as the destination of the two steps that
    // must be refused.
    const TM_MOD_INFO_T m17_0_12{17, 1, 2};
    const TM_MOD_INFO_T m7_0_2{7, 0, 2};
    // The order matters, as each step builds on the links left by the earlier ones, and the first
    // misbehaving step skips the rest. While m17_0_1 feeds m13_1_2, a second source for that
    // destination must be refused. The final two steps leave m17_0_1 linked to both m13_0_1 and
    // m7_0_2 for the queries below.
    if (!expect_link(m17_0_2, m13_1_2, true, true, "TIRM_SYS_Link failed 1,ret:0x%x\n") ||
        !expect_link(m17_0_2, m13_1_2, false, true, "TIRM_SYS_UnLink failed 1,ret:0x%x\n") ||
        !expect_link(m13_0_2, m17_0_12, true, false, nullptr) ||
        !expect_link(m13_0_2, m17_0_12, false, false, nullptr) ||
        !expect_link(m17_0_1, m13_1_2, true, true, "TIRM_SYS_Link failed 2,ret:0x%x\n") ||
        !expect_link(m17_0_2, m13_1_2, true, false, nullptr) ||
        !expect_link(m17_0_1, m13_1_2, false, true, "TIRM_SYS_UnLink failed 2,ret:0x%x\n") ||
        !expect_link(m17_0_1, m13_0_1, true, true, "TIRM_SYS_Link failed 3,ret:0x%x\n") ||
        !expect_link(m17_0_1, m7_0_2, true, true, "TIRM_SYS_Link failed 4,ret:0x%x\n")) {
        return false;
    }
    TM_MOD_INFO_T source{};
    // Looks the link up from its destination and expects the complete address of the source, with
    // module, group and channel all equal.
    std::int32_t ret = TIRM_SYS_GetLinkByDest(&m13_0_1, &source);
    if (ret != 0 || source.mod_id != m17_0_1.mod_id || source.grp_id != m17_0_1.grp_id ||
        source.chn_id != m17_0_1.chn_id) {
        std::printf("TIRM_SYS_GetLinkByDest failed,ret:0x%x\n", static_cast<unsigned>(ret));
        return false;
    }
    TM_LINK_DEST_T dests{};
    ret = TIRM_SYS_GetLinkBySrc(&m17_0_1, &dests);
    // Two destinations are expected in the order they were linked, module 13 before module 7;
    // groups and channels are not compared.
    if (ret != 0 || dests.count != 2 || dests.dests[0].mod_id != 13 || dests.dests[1].mod_id != 7) {
        std::printf("TIRM_SYS_GetLinkBySrc failed,ret:0x%x\n", static_cast<unsigned>(ret));
        return false;
    }
    return expect_link(m17_0_1, m13_0_1, false, true, "TIRM_SYS_UnLink failed 3,ret:0x%x\n") &&
           expect_link(m17_0_1, m7_0_2, false, true, "TIRM_SYS_UnLink failed 4,ret:0x%x\n");
}

int case_links() {
    if (!open_case(1)) {
        return -1;
    }
    // Success needs both the link steps and the close to work; otherwise control falls through to
    // the failure lines at the end.
    if (link_steps()) {
        const std::int32_t ret = TIRM_SYS_Deinit();
        if (ret == 0) {
            std::printf("TIRM_SYS_Deinit success!\n");
            std::printf("tirm_msys_test_0001 end success!\n");
            return 0;
        }
        std::printf("TIRM_SYS_Deinit fail!!ret:0x%x\n", static_cast<unsigned>(ret));
    }
    // After a failed step the module is still open, so it is closed here. The case fails whatever
    // this call returns.
    TIRM_SYS_Deinit();
    std::printf("tirm_msys_test_0001 end failed!\n");
    return -1;
}

int case_clock() {
    return run_iterations(3, 100, [](int i) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (!read_pts(&start)) {
            return false;
        }
        sleep_at_least(k_sleep_us);
        if (!read_pts(&end)) {
            return false;
        }
        // The measured figures are shown, not the limits.
        const std::int64_t advanced = pts_delta(end, start);
        // The deviation from the requested sleep: an advance of 10230 us gives 230, well inside
        // the tolerance. The time the host takes to sleep and to make both readings is part of it.
        const std::int64_t delta = advanced - k_sleep_us;
        if (std::llabs(delta) > k_clock_tolerance_us) {
            std::printf("%d test failed!end_pts:%" PRIu64 ", start_pts:%" PRIu64
                        ", delay_time_us:%" PRId64 ", delta_us:%" PRId64 "\n",
                        i, end, start, advanced, delta);
            return false;
        }
        return true;
    });
}

// Each round moves the card's time 1000 us ahead and then 10 us back; both adjustments must be
// accepted.
int case_accepted_sync() {
    return run_iterations(4, 50, [](int) {
        std::uint64_t pts = 0;
        if (!read_pts(&pts)) {
            return false;
        }
        std::int32_t ret = TIRM_SYS_SyncPTS(pts + 1000);
        if (ret != 0) {
            std::printf("TIRM_SYS_SyncPTS failed 1,ret:0x%x\n", static_cast<unsigned>(ret));
            return false;
        }
        // Read again so that the step back is taken from the time after the first adjustment and
        // not from the older reading.
        if (!read_pts(&pts)) {
            return false;
        }
        ret = TIRM_SYS_SyncPTS(pts - 10);
        if (ret != 0) {
            std::printf("TIRM_SYS_SyncPTS failed 2,ret:0x%x\n", static_cast<unsigned>(ret));
            return false;
        }
        return true;
    });
}

int case_refused_sync() {
    return run_iterations(5, 50, [](int) {
        // Turns the result round: an error code from the card is the pass, and success is reported
        // as a failure.
        const auto refused = [](std::uint64_t target) {
            if (TIRM_SYS_SyncPTS(target) == 0) {
                std::printf("we expect TIRM_SYS_SyncPTS return error code but it not!\n");
                return false;
            }
            return true;
        };
        std::uint64_t pts = 0;
        // The short-circuit keeps the steps in order: read, try 5000 us ahead, then read afresh
        // for the attempt 5000 us back. A failure at any of them ends the round.
        if (!read_pts(&pts) || !refused(pts + 5000) || !read_pts(&pts)) {
            return false;
        }
        return refused(pts - 5000);
    });
}

int case_rebase() {
    std::uint64_t base = k_first_pts_base;
    // The base is captured by reference because it grows from round to round. Round 0 adds
    // nothing, round 1 adds 100 and round 99 adds 9900, so the last base is 12345678 + 495000 =
    // 12840678.
    return run_iterations(6, 100, [&base](int j) {
        base += 100 * static_cast<std::uint64_t>(j);
        if (TIRM_SYS_InitPTSBase(base) != 0) {
            std::printf("TIRM_SYS_InitPTSBase failed\n");
            return false;
        }
        std::uint64_t cur = 0;
        if (!read_pts(&cur)) {
            return false;
        }
        // The time between setting the base and reading it back counts towards the delta, so
        // nothing slow should be put between the two calls.
        const std::int64_t delta = pts_delta(cur, base);
        if (std::llabs(delta) > k_rebase_tolerance_us) {
            std::printf("%d test failed!cur_pts:%" PRIu64 ", new_pts_base:%" PRIu64
                        ", delta_us:%" PRId64 "\n",
                        j, cur, base, delta);
            return false;
        }
        return true;
    });
}

// Maps the case number to its function; 0 means passed. Case 2 returns without opening the system
// module, and an unknown number is a failure.
int run_case(int number) {
    switch (number) {
        case 1:
            return case_links();
        case 2:
            return 0;
        case 3:
            return case_clock();
        case 4:
            return case_accepted_sync();
        case 5:
            return case_refused_sync();
        case 6:
            return case_rebase();
        default:
            std::printf("tirm_ut_msys test failed!Invalid case number!\n");
            return -1;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // The case number is required, while the device index falls back to 0 when it is not given.
    cmdline::parser options;
    options.add<unsigned int>("device", 'd', "device index from 0 to connected device num - 1",
                              false, 0);
    options.add<int>("case", 't', "case number", true, 0);
    options.parse_check(argc, argv);
    const unsigned int index = options.get<unsigned int>("device");
    const int number = options.get<int>("case");
    std::printf("tirm_ut_msys test begin\n");

    if (tirmInit(nullptr) != TIRM_SUCC) {
        std::printf("tirm_ut_msys test failed!\n");
        return 1;
    }
    const std::optional<std::int32_t> chosen = tirm::validation::choose_device(index);
    // The runtime is already initialized at this point, so it is finalized before leaving. No card
    // has been set yet, hence no reset.
    if (!chosen) {
        tirmFinalize();
        return 1;
    }
    const std::int32_t device = *chosen;
    if (tirmrtSetDevice(device) != TIRM_SUCC) {
        tirmFinalize();
        std::printf("tirm_ut_msys test failed!\n");
        return 1;
    }
    // The case result selects the text and does not reach the exit code, which is 1 only when the
    // setup above failed. A script has to read this line to learn whether the case passed.
    std::printf(run_case(number) == 0 ? "tirm_ut_msys test success end\n"
                                      : "tirm_ut_msys test failed!\n");
    // The setup is undone in reverse order: first the card set by tirmrtSetDevice, then the
    // runtime started by tirmInit.
    tirmrtResetDevice(device);
    tirmFinalize();
    return 0;
}
