// A program that loads the SDK at run time, as a plug-in host does for each
// job: every round loads the runtime and, but in the "runtime" row, one module
// library (dlopen), starts the runtime on card 1 of the simulated cards, copies
// a block there and back, calls the module library once, resets the card,
// finalizes and unloads both (dlclose). What the libraries made in the
// process must go with them: after every round the process holds as many
// descriptors, threads and mappings of a library of the SDK as before the
// first (none but, in the fork-point sweep's build, the entry hooks that every
// program of that build links); from the second round on (the first leaves
// what the loader keeps of the libraries that stay loaded, the C++, logging
// and protocol libraries) its mappings stay as many, and the memory it holds
// grows by less than k_memory_tolerance (not compared under a sanitizer:
// k_memory_compared).
//
//     tirm_unload_rounds <runtime library> <row> [<module library>] [<rounds>]
//
// The rows: runtime (no module library), npu, sys, dmadim, dsp, ivps, ive,
// venc, vdec. 30 rounds by default (10 under a sanitizer). It prints the
// figures of every round, and exits 0 when they hold, 1 otherwise. The
// program links no library of the SDK: it loads them by the paths it is
// given.

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tirm/test/sanitizers.h"
#include "tirm_dmadim.h"
#include "tirm_dsp.h"
#include "tirm_ive.h"
#include "tirm_ivps.h"
#include "tirm_npu.h"
#include "tirm_rt.h"
#include "tirm_sys.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"

namespace {

// A sanitizer's runtime keeps something of every library loaded, a few
// mappings and about 11 kB a round, which its leak checker does not count
// among the program's blocks: under a sanitizer only the descriptors, the
// threads and the mappings of the SDK are compared, and the address
// sanitizer's leak check at exit finds what the unloaded libraries left.
#if defined(TIRM_TEST_ADDRESS_SANITIZER) || defined(TIRM_TEST_THREAD_SANITIZER)
constexpr bool k_memory_compared = false;
#else
constexpr bool k_memory_compared = true;
#endif

// What the memory held may grow from the end of the second round to the end
// of any later one: a few allocations of the loader, far less than one
// object a round left behind over 28 rounds.
constexpr std::size_t k_memory_tolerance = 2048;
// Under a sanitizer, whose runs are slower, fewer: they compare no memory.
constexpr int k_default_rounds = k_memory_compared ? 30 : 10;
constexpr std::int32_t k_card = 1;
constexpr std::size_t k_block = 4096;
constexpr auto k_thread_end_bound = std::chrono::seconds(10);

// A function of a library, or null with a line saying which is missing.
template <typename F>
F entry(void* library, const char* name) {
    void* const found = ::dlsym(library, name);
    if (found == nullptr) {
        std::printf("no %s: %s\n", name, ::dlerror());
    }
    return reinterpret_cast<F>(found);
}

#define TIRM_ENTRY(library, name) entry<decltype(&name)>(library, #name)

// One call of a module library against the card that the runtime holds, with
// the one that ends what it began: true when both answer 0.
bool call_npu(void* library) {
    auto init = TIRM_ENTRY(library, TIRM_ENGINE_Init);
    auto deinit = TIRM_ENTRY(library, TIRM_ENGINE_Deinit);
    TM_ENGINE_NPU_ATTR_T attr{};
    return init != nullptr && deinit != nullptr && init(&attr) == 0 && deinit() == 0;
}

bool call_sys(void* library) {
    auto pts = TIRM_ENTRY(library, TIRM_SYS_GetCurPTS);
    std::uint64_t now = 0;
    return pts != nullptr && pts(&now) == 0;
}

bool call_dmadim(void* library) {
    auto open = TIRM_ENTRY(library, TIRM_DMADIM_Open);
    auto close = TIRM_ENTRY(library, TIRM_DMADIM_Close);
    return open != nullptr && close != nullptr && open(0) == 0 && close(0) == 0;
}

bool call_dsp(void* library) {
    auto on = TIRM_ENTRY(library, TIRM_DSP_PowerOn);
    auto off = TIRM_ENTRY(library, TIRM_DSP_PowerOff);
    return on != nullptr && off != nullptr && on(1) == 0 && off(1) == 0;
}

bool call_ivps(void* library) {
    auto init = TIRM_ENTRY(library, TIRM_IVPS_Init);
    auto deinit = TIRM_ENTRY(library, TIRM_IVPS_Deinit);
    return init != nullptr && deinit != nullptr && init() == 0 && deinit() == 0;
}

bool call_ive(void* library) {
    auto init = TIRM_ENTRY(library, TIRM_IVE_Init);
    auto exit = TIRM_ENTRY(library, TIRM_IVE_Exit);
    if (init == nullptr || exit == nullptr || init() != 0) {
        return false;
    }
    exit();
    return true;
}

bool call_venc(void* library) {
    auto init = TIRM_ENTRY(library, TIRM_VENC_Init);
    auto deinit = TIRM_ENTRY(library, TIRM_VENC_Deinit);
    TM_VENC_MOD_ATTR_T attr{};
    return init != nullptr && deinit != nullptr && init(&attr) == 0 && deinit() == 0;
}

bool call_vdec(void* library) {
    auto init = TIRM_ENTRY(library, TIRM_VDEC_Init);
    auto deinit = TIRM_ENTRY(library, TIRM_VDEC_Deinit);
    return init != nullptr && deinit != nullptr && init(nullptr) == 0 && deinit() == 0;
}

struct row {
    const char* name;
    bool (*call)(void* library);  // null: the runtime alone
};

constexpr row k_rows[] = {
    {"runtime", nullptr},    {"npu", call_npu},   {"sys", call_sys},
    {"dmadim", call_dmadim}, {"dsp", call_dsp},   {"ivps", call_ivps},
    {"ive", call_ive},       {"venc", call_venc}, {"vdec", call_vdec},
};

// One round: false, after a line saying what failed, when a call did not
// answer as it should or a library did not load or unload.
bool run_round(const row& r, const char* runtime_path, const char* module_path) {
    void* const runtime = ::dlopen(runtime_path, RTLD_NOW | RTLD_LOCAL);
    if (runtime == nullptr) {
        std::printf("cannot load the runtime: %s\n", ::dlerror());
        return false;
    }
    void* const module = r.call != nullptr ? ::dlopen(module_path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (r.call != nullptr && module == nullptr) {
        std::printf("cannot load the %s library: %s\n", r.name, ::dlerror());
        ::dlclose(runtime);
        return false;
    }
    auto init = TIRM_ENTRY(runtime, tirmInit);
    auto set_device = TIRM_ENTRY(runtime, tirmrtSetDevice);
    auto allocate = TIRM_ENTRY(runtime, tirmrtMalloc);
    auto copy = TIRM_ENTRY(runtime, tirmrtMemcpy);
    auto release = TIRM_ENTRY(runtime, tirmrtFree);
    auto reset = TIRM_ENTRY(runtime, tirmrtResetDevice);
    auto finalize = TIRM_ENTRY(runtime, tirmFinalize);
    bool ran = init != nullptr && set_device != nullptr && allocate != nullptr && copy != nullptr &&
               release != nullptr && reset != nullptr && finalize != nullptr;
    if (ran && init(nullptr) == TIRM_SUCC) {
        void* on_card = nullptr;
        std::vector<std::uint8_t> sent(k_block, 0x5a);
        std::vector<std::uint8_t> back(k_block);
        ran = set_device(k_card) == TIRM_SUCC && allocate(&on_card, k_block, 0) == TIRM_SUCC &&
              copy(on_card, sent.data(), k_block, TIRM_MEMCPY_HOST_TO_DEVICE) == TIRM_SUCC &&
              copy(back.data(), on_card, k_block, TIRM_MEMCPY_DEVICE_TO_HOST) == TIRM_SUCC &&
              back == sent && release(on_card) == TIRM_SUCC;
        if (ran && r.call != nullptr && !r.call(module)) {
            std::printf("the %s library's call did not answer 0\n", r.name);
            ran = false;
        }
        ran = reset(k_card) == TIRM_SUCC && ran;
        ran = finalize() == TIRM_SUCC && ran;
    } else {
        ran = false;
    }
    if (!ran) {
        std::printf("the runtime's calls did not answer as they should\n");
    }
    const bool unloaded = (module == nullptr || ::dlclose(module) == 0) && ::dlclose(runtime) == 0;
    if (!unloaded) {
        std::printf("cannot unload: %s\n", ::dlerror());
    }
    return ran && unloaded;
}

// The entries of a folder of /proc/self, but . and .. and, for the
// descriptors, the one the listing holds.
int entries_of(const char* folder) {
    DIR* const listing = ::opendir(folder);
    if (listing == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* e = ::readdir(listing)) {
        count += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 ? 1 : 0;
    }
    ::closedir(listing);
    return std::strcmp(folder, "/proc/self/fd") == 0 ? count - 1 : count;
}

struct figures {
    int descriptors = 0;
    int threads = 0;
    int sdk_mappings = 0;  // mappings of a library of the SDK (libtirm_...)
    int mappings = 0;
    std::size_t memory = 0;  // bytes allocated and not freed
};

// The threads of the process, once they are as many as `expected` or the
// bound has passed: a thread that a library joined may still be listed for a
// moment while the kernel ends it.
int threads_settled_at(int expected) {
    const auto bound = std::chrono::steady_clock::now() + k_thread_end_bound;
    int now = entries_of("/proc/self/task");
    while (now != expected && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = entries_of("/proc/self/task");
    }
    return now;
}

figures measure(int expected_threads) {
    figures now;
    now.descriptors = entries_of("/proc/self/fd");
    now.threads = threads_settled_at(expected_threads);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        ++now.mappings;
        now.sdk_mappings += line.find("/libtirm_") != std::string::npos ? 1 : 0;
    }
    const struct mallinfo2 held = ::mallinfo2();
    now.memory = held.uordblks + held.hblkhd;
    return now;
}

void print(const char* when, const figures& f) {
    std::printf("%s: %d descriptors, %d threads, %d mappings (%d of the SDK), %zu bytes\n", when,
                f.descriptors, f.threads, f.mappings, f.sdk_mappings, f.memory);
}

// Runs the program again with the glibc allocator's cache of freed blocks for
// each thread off, unless it is off already; returns only when it is. Its
// figures count the blocks in the cache as in use, and the main thread's fills
// over the first rounds.
void without_thread_cache(char** argv) {
    constexpr const char* k_no_thread_cache = "glibc.malloc.tcache_count=0";
    const char* const tunables = std::getenv("GLIBC_TUNABLES");
    if (!k_memory_compared ||
        (tunables != nullptr && std::strstr(tunables, k_no_thread_cache) != nullptr)) {
        return;
    }
    const std::string set = tunables != nullptr && *tunables != '\0'
                                ? std::string(tunables) + ":" + k_no_thread_cache
                                : std::string(k_no_thread_cache);
    ::setenv("GLIBC_TUNABLES", set.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("cannot run again without the allocator's thread cache");
    std::exit(1);
}

const row* row_named(const char* name) {
    const auto found = std::find_if(std::begin(k_rows), std::end(k_rows),
                                    [&](const row& r) { return std::strcmp(r.name, name) == 0; });
    return found != std::end(k_rows) ? found : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const row* const chosen = argc > 2 ? row_named(argv[2]) : nullptr;
    const int module_arguments = chosen != nullptr && chosen->call != nullptr ? 1 : 0;
    if (chosen == nullptr || argc < 3 + module_arguments || argc > 4 + module_arguments) {
        std::printf("usage: %s <runtime library> <row> [<module library>] [<rounds>]\n", argv[0]);
        return 1;
    }
    without_thread_cache(argv);
    const char* const module_path = module_arguments != 0 ? argv[3] : nullptr;
    const int rounds =
        argc > 3 + module_arguments ? std::atoi(argv[3 + module_arguments]) : k_default_rounds;

    // The thread sanitizer's runtime starts a thread of its own, for good,
    // with the program's first thread: one is started first, so that it
    // counts among those before the first round.
    std::thread([] {}).join();
    const figures before = measure(entries_of("/proc/self/task"));
    print("before", before);
    figures second;
    bool held = true;
    for (int round = 1; round <= rounds; ++round) {
        if (!run_round(*chosen, argv[1], module_path)) {
            std::printf("round %d failed\n", round);
            return 1;
        }
        const figures after = measure(before.threads);
        const std::string name = "round " + std::to_string(round);
        print(name.c_str(), after);
        if (after.descriptors != before.descriptors || after.threads != before.threads ||
            after.sdk_mappings != before.sdk_mappings) {
            std::printf("%s left descriptors, threads or mappings of the SDK behind\n",
                        name.c_str());
            held = false;
        }
        if (round == 2) {
            second = after;
        } else if (k_memory_compared && round > 2 &&
                   (after.mappings != second.mappings ||
                    after.memory > second.memory + k_memory_tolerance)) {
            std::printf("%s holds %d mappings and %zu bytes more than round 2 (at most %zu)\n",
                        name.c_str(), after.mappings - second.mappings,
                        after.memory > second.memory ? after.memory - second.memory : 0,
                        k_memory_tolerance);
            held = false;
        }
    }
    std::printf(held ? "the process holds after every round what it held before\n"
                     : "FAILED: the libraries left what they made behind\n");
    return held ? 0 : 1;
}
