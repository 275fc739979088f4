// A program that starts a child every second, as a server that runs other
// programs does, beside a mixed load of every module library in 4 threads
// against one simulated card: the load's calls per second while the children
// come, by fork and exec or by posix_spawn, against its calls per second
// without them, in phases that take turns in the same run. Also prints what
// each child costs the parent: the time to start it, and the page faults it
// adds. The card's memory and the DMA buffers are not the parent's to copy on
// write after a fork (a child cannot use its parent's cards); what the load's
// threads write of their own memory after a fork still faults again, page by
// page, as in any process. posix_spawn shares the parent's memory until the
// exec, and adds no fault.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baselines.h"
#include "report.h"
#include "tirm/sim/ive_layout.h"
#include "tirm/sim/model.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_ive.h"
#include "tirm_ivps.h"
#include "tirm_npu.h"
#include "tirm_rt.h"
#include "tirm_sys.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"
#include "video_channels.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace ive = tirm::sim::ive;
namespace model = tirm::sim::model;

constexpr std::int32_t k_card = 1;
constexpr int k_threads = 4;
constexpr std::size_t k_block = 1 << 20;
constexpr std::int32_t k_wait_ms = 1000;
constexpr std::uint32_t k_ive_side = 256;
constexpr std::uint32_t k_npu_input = 48;
constexpr std::uint32_t k_npu_output = 40;
constexpr auto k_phase = std::chrono::seconds(3);
// Each round a phase without children, one with a posix_spawn each second and
// one with a fork and exec each second.
constexpr int k_rounds = 3;
constexpr auto k_fork_period = std::chrono::seconds(1);
constexpr double k_calls_goal = 0.8;
// Each page of host memory that the load writes faults once more after a fork,
// as in any process; what the system adds of its own stays below twice that.
constexpr double k_faults_goal = 3;

// The page faults of the process so far, in all its threads.
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::uint64_t phy_of(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}
void* card_pointer(std::uint64_t phy) {
    return reinterpret_cast<void*>(phy);
}

TM_ENGINE_HANDLE g_model = nullptr;
std::atomic<std::uint64_t> g_calls{0};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_failed{false};

// A model of one small input and one small output, the card's work on it as
// little as a run can be.
model::description small_model() {
    model::description d;
    d.model_type = 1;
    d.cmm_size = 1 << 20;
    d.inputs = {{"in", model::k_layout_none, model::k_type_uint8, {{k_npu_input, {k_npu_input}}}}};
    d.outputs = {
        {"out", model::k_layout_none, model::k_type_uint8, {{k_npu_output, {k_npu_output}}}}};
    return d;
}

// The model, loaded from card memory, that every thread runs in a context of
// its own.
bool load_model() {
    const std::vector<std::uint8_t> image = model::build(small_model(), 256);
    void* at = nullptr;
    TM_ENGINE_HANDLE_EXTRA_T extra{};
    extra.name = "fork bench model";
    const bool loaded =
        tirmrtMalloc(&at, image.size(), 0) == TIRM_SUCC &&
        tirmrtMemcpy(at, image.data(), image.size(), TIRM_MEMCPY_HOST_TO_DEVICE) == TIRM_SUCC &&
        TIRM_ENGINE_CreateHandleV2(&g_model, at, static_cast<std::uint32_t>(image.size()),
                                   &extra) == 0;
    tirmrtFree(at);
    return loaded;
}

// One thread's share of the load: its card memory, its encoder channel and
// decoder group (numbered as the thread), and host buffers of its own. Each
// round calls every module library once, and the runtime's copies both ways.
class worker {
  public:
    explicit worker(int index) : index_(index) {}

    bool start() {
        tirmrtContext context = nullptr;
        return tirmrtSetDevice(k_card) == TIRM_SUCC &&
               tirmrtGetDefaultContext(&context, k_card) == TIRM_SUCC &&
               tirmrtSetCurrentContext(context) == TIRM_SUCC &&
               tirmrtMalloc(&a_, k_block, 0) == TIRM_SUCC &&
               tirmrtMalloc(&b_, k_block, 0) == TIRM_SUCC &&
               tirmrtMalloc(&npu_in_, k_npu_input, 0) == TIRM_SUCC &&
               tirmrtMalloc(&npu_out_, k_npu_output, 0) == TIRM_SUCC &&
               TIRM_SYS_MemAlloc(&ive_src_, nullptr, k_ive_side * k_ive_side, 4096, "bench") == 0 &&
               TIRM_SYS_MemAlloc(&ive_dst_, nullptr, k_ive_side * k_ive_side, 4096, "bench") == 0 &&
               TIRM_ENGINE_CreateContextV2(g_model, &context_) == 0 &&
               tirm::bench::start_encoder(index_, 4 * k_block, &picture_, &frame_) &&
               tirm::bench::start_decoder(index_, k_block);
    }

    bool round() {
        std::uint64_t phy = 0;
        std::uint64_t pts = 0;
        std::uint32_t sum = 0;
        TM_DSP_QUERY_RESULT_T query{};
        TM_VDEC_STREAM_T stream{};
        stream.pu8Addr = host_.data();
        stream.u32StreamPackLen = static_cast<std::uint32_t>(k_block);
        stream.bEndOfFrame = 1;
        const bool done =
            TIRM_SYS_MemAlloc(&phy, nullptr, 65536, 0, nullptr) == 0 &&
            TIRM_SYS_MemFree(phy, nullptr) == 0 && TIRM_SYS_GetCurPTS(&pts) == 0 &&
            TIRM_DMA_MemSet(phy_of(a_), 0x3C, k_block) == 0 &&
            TIRM_DMA_CheckSum(&sum, phy_of(a_), k_block) == 0 &&
            TIRM_DMA_MemCopy(phy_of(b_), phy_of(a_), k_block) == 0 &&
            TIRM_DSP_Query(0, 0, &query, 0) == 0 && threshold() &&
            TIRM_IVPS_CmmCopyTdp(phy_of(a_), phy_of(b_), k_block) == 0 && run_model() && encode() &&
            TIRM_VDEC_SendStream(index_, &stream, k_wait_ms) == 0 &&
            tirmrtMemcpy(a_, host_.data(), k_block, TIRM_MEMCPY_HOST_TO_DEVICE) == TIRM_SUCC &&
            tirmrtMemcpy(back_.data(), b_, k_block, TIRM_MEMCPY_DEVICE_TO_HOST) == TIRM_SUCC;
        g_calls += 18;  // the module and runtime calls above, each counted once
        return done;
    }

  private:
    // A binary threshold of a gray image in card memory of the system module.
    bool threshold() {
        ive::image image{};
        image.phy[0] = ive_src_;
        image.stride[0] = k_ive_side;
        image.width = k_ive_side;
        image.height = k_ive_side;
        image.type = ive::k_u8c1;
        const auto src = ive::make<TM_IVE_SRC_IMAGE_T>(image);
        image.phy[0] = ive_dst_;
        const auto dst = ive::make<TM_IVE_DST_IMAGE_T>(image);
        std::uint8_t bytes[sizeof(TM_IVE_THRESH_CTRL_T)] = {};
        const std::uint32_t mode = ive::ctrl::k_thresh_binary;
        std::memcpy(&bytes[ive::ctrl::thresh_mode], &mode, sizeof mode);
        bytes[ive::ctrl::thresh_low] = 100;
        bytes[ive::ctrl::thresh_high] = 100;
        bytes[ive::ctrl::thresh_max] = 255;
        TM_IVE_THRESH_CTRL_T ctrl;
        std::memcpy(&ctrl, bytes, sizeof ctrl);
        TM_IVE_HANDLE handle = 0;
        TM_BOOL finished = 0;
        return TIRM_IVE_Thresh(&handle, &src, &dst, &ctrl, 1) == 0 &&
               TIRM_IVE_Query(handle, &finished, 1) == 0;
    }

    bool run_model() {
        TM_ENGINE_IO_BUFFER_T input{};
        input.phy = phy_of(npu_in_);
        input.size = k_npu_input;
        TM_ENGINE_IO_BUFFER_T output{};
        output.phy = phy_of(npu_out_);
        output.size = k_npu_output;
        TM_ENGINE_IO_T io{};
        io.inputs = &input;
        io.input_size = 1;
        io.outputs = &output;
        io.output_size = 1;
        return TIRM_ENGINE_RunSyncV2(g_model, context_, &io) == 0;
    }

    // A picture encoded, its stream taken, its bytes copied to the host and
    // the stream given back.
    bool encode() {
        TM_VENC_STREAM_T stream{};
        return TIRM_VENC_SendFrame(index_, &frame_, k_wait_ms) == 0 &&
               TIRM_VENC_GetStream(index_, &stream, k_wait_ms) == 0 &&
               stream.stPack.u32Len <= back_.size() &&
               tirmrtMemcpy(back_.data(), card_pointer(stream.stPack.u64PhyAddr),
                            stream.stPack.u32Len, TIRM_MEMCPY_DEVICE_TO_HOST) == TIRM_SUCC &&
               TIRM_VENC_ReleaseStream(index_, &stream) == 0;
    }

    const int index_;
    void* a_ = nullptr;
    void* b_ = nullptr;
    void* picture_ = nullptr;
    void* npu_in_ = nullptr;
    void* npu_out_ = nullptr;
    std::uint64_t ive_src_ = 0;
    std::uint64_t ive_dst_ = 0;
    TM_ENGINE_CONTEXT_T context_ = nullptr;
    TM_VIDEO_FRAME_INFO_T frame_{};
    std::vector<std::uint8_t> host_ = std::vector<std::uint8_t>(k_block, 0x5A);
    std::vector<std::uint8_t> back_ = std::vector<std::uint8_t>(k_block);
};

// How a phase starts a child every k_fork_period: none, fork and exec, or
// posix_spawn, which copies none of the parent's memory.
enum class children { none, fork_exec, spawn };

// What the load did in phases of one kind, summed over the rounds.
struct phases {
    double calls_per_second = 0;
    double faults_per_second = 0;
    std::vector<double> start_ms;  // the parent's time to start each child
};

// Starts /bin/true as `how` says; its pid, or -1.
pid_t start_child(children how) {
    char name[] = "true";
    char* const argv[] = {name, nullptr};
    if (how == children::spawn) {
        pid_t child = -1;
        return posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ) == 0 ? child : -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        execv("/bin/true", argv);
        _exit(127);
    }
    return child;
}

// Runs the load for k_phase, starting a child every k_fork_period as `how`
// says and waiting for it to end; adds to `sum`, and gives the phase's calls
// per second.
double run_phase(children how, phases& sum) {
    const std::uint64_t calls = g_calls;
    const long faults = page_faults();
    const auto start = clock_type::now();
    const auto end = start + k_phase;
    for (auto next = start; next < end; next += k_fork_period) {
        if (how != children::none) {
            const auto before = clock_type::now();
            const pid_t child = start_child(how);
            sum.start_ms.push_back(
                std::chrono::duration<double, std::milli>(clock_type::now() - before).count());
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                g_failed = true;
            }
        }
        std::this_thread::sleep_until(std::min(next + k_fork_period, end));
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const double calls_per_second = static_cast<double>(g_calls - calls) / seconds;
    sum.calls_per_second += calls_per_second;
    sum.faults_per_second += static_cast<double>(page_faults() - faults) / seconds;
    return calls_per_second;
}

// The load's calls with a child each second over those without, judged; the
// parent's time to start a child, and the page faults that each child adds
// over the pages of its own host memory that the load writes (a fork leaves
// each of them to fault once more), printed, and judged where `faults_goal`.
void judge(tirm::bench::goals& goals, const char* what, const phases& with, const phases& without,
           bool faults_goal) {
    std::vector<double> ms = with.start_ms;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        std::printf("%s in the parent: %.1f to %.1f ms, median %.1f, of %zu\n", what, ms.front(),
                    ms.back(), ms[ms.size() / 2], ms.size());
    }
    const std::string name(what);
    goals.at_least("calls/s with a " + name + " each second / without",
                   g_failed ? 0 : with.calls_per_second / without.calls_per_second, k_calls_goal);
    const double own_pages =
        static_cast<double>(k_threads * k_block) / static_cast<double>(sysconf(_SC_PAGESIZE));
    const double faults = (with.faults_per_second - without.faults_per_second) / k_rounds;
    const std::string ratio = "page faults per " + name + " / pages of host memory the load writes";
    if (faults_goal) {
        goals.at_most(ratio, g_failed ? 0 : faults / own_pages, k_faults_goal);
    } else {
        std::printf("%s: %.3f\n", ratio.c_str(), faults / own_pages);
    }
}

bool start_card() {
    TM_ENGINE_NPU_ATTR_T npu{};
    TM_VENC_MOD_ATTR_T venc{};
    return tirmInit(nullptr) == TIRM_SUCC && tirmrtSetDevice(k_card) == TIRM_SUCC &&
           TIRM_IVE_Init() == 0 && TIRM_IVPS_Init() == 0 && TIRM_ENGINE_Init(&npu) == 0 &&
           TIRM_VENC_Init(&venc) == 0 && TIRM_VDEC_Init(nullptr) == 0 && load_model();
}

// The card goes with its channels, groups and contexts.
void stop_card() {
    tirmrtResetDevice(k_card);
    tirmFinalize();
}

void run(tirm::bench::goals& goals) {
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int i = 0; i < k_threads; ++i) {
        threads.emplace_back([i, &started] {
            worker w(i);
            if (!w.start()) {
                g_failed = true;
            }
            ++started;
            while (!g_stop && !g_failed) {
                if (!w.round()) {
                    g_failed = true;
                }
            }
        });
    }
    while (started < k_threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first rounds of the load touch its memory for the first time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    phases quiet, forked, spawned;
    for (int r = 0; r < k_rounds && !g_failed; ++r) {
        const double none = run_phase(children::none, quiet);
        const double spawn = run_phase(children::spawn, spawned);
        const double fork_exec = run_phase(children::fork_exec, forked);
        std::printf(
            "round %d: %.0f calls/s without children, %.0f with a posix_spawn each "
            "second, %.0f with a fork and exec each second\n",
            r + 1, none, spawn, fork_exec);
        // The faults of the last fork end before the next phase counts.
        std::this_thread::sleep_for(k_fork_period);
    }
    g_stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    if (g_failed) {
        std::printf("a call of the load or a child failed\n");
    }
    judge(goals, "posix_spawn", spawned, quiet, false);
    judge(goals, "fork and exec", forked, quiet, true);
}

}  // namespace

int main(int argc, char** argv) {
    return tirm::bench::run_against_one_card(argc, argv, start_card, stop_card, run);
}
