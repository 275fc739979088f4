// Every exported call that can wait on a card, one row each: started on a
// silent card (it answers nothing, tirm/sim/card.h), the call waits until the
// card goes offline, and then ends with its answer, at the loss of the card's
// link and at exit. A call is chosen, or given its time-out, so that it would
// wait far longer by itself: a wait that ignores the offline card fails.
//
// The module libraries' calls all take native/core's one road to the card
// (the call path tests hold it), whose wait is the runtime's task; a row for
// each library holds that road, with a call that has no time-out and, where
// the library has one, a call whose time-out is none (-1).

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exported_calls.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/rt/admission.h"
#include "tirm/sim/model.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration::offline_waits_tests {
namespace {

namespace fs = std::filesystem;
namespace model = ::tirm::sim::model;
using ::tirm::test::thread_sleeps;

// What every call still waiting on a card answers once the card is offline.
const std::string k_offline = answer_text(tirmrtStatus{0x8030040c});
// The calls that make or remove a context or a stream do so on the host.
const std::string k_done = answer_text(tirmrtStatus{TIRM_SUCC});
// A unit whose step failed, and a model file or image that could not be
// loaded, answer their own codes.
const std::string k_unit_failed = answer_text(tirmrtStatus{0x80300b0b});
const std::string k_model_not_loaded = answer_text(tirmrtStatus{0x8030050c});

constexpr std::uint32_t k_bytes = 4096;
// How long a call may take to end once its card went offline: it ends within
// milliseconds, and this is far above what a loaded machine needs, while far
// below what each call would wait by itself.
constexpr std::chrono::milliseconds k_ending_bound{3000};
// The exit status of a child that started its call and exited.
constexpr int k_exited = 3;
// The runtime's warning at an exit while `running` calls run.
std::string exit_warning(int running) {
    return "the process exits while calls run (" + std::to_string(running) +
           "): their cards go offline";
}

// A folder of files for the calls, named by the process that runs the test.
fs::path scratch(pid_t owner) {
    return fs::path(::testing::TempDir()) / ("offline_waits_" + std::to_string(owner));
}

// The smallest model: one input and one output of 16 bytes.
model::description small_model() {
    model::description d;
    d.compiler_version = "1.0 offline";
    d.cmm_size = 1 << 16;
    d.seed = 7;
    d.inputs = {{"in", model::k_layout_none, model::k_type_uint8, {{16, {16}}}}};
    d.outputs = {{"out", model::k_layout_none, model::k_type_uint8, {{16, {16}}}}};
    return d;
}

// The answers card 1 has sent, those it dropped included.
std::uint64_t answers_of_card() {
    sim::card::state s;
    return sim::card::get_state(1, &s) ? s.answers : 0;
}

// What the rows' calls use, made while the card still answers.
struct card_objects {
    fs::path folder;
    // The context every call runs on: card 1's default one, current on the
    // thread that set the objects up. Null when a call makes its own.
    tirmrtContext context = nullptr;
    std::uint32_t context_id = 0;
    tirmrtStream stream = nullptr;
    tirmrtContext made_context = nullptr;
    tirmrtEvent event = nullptr;
    void* memory = nullptr;
    void* other_memory = nullptr;
    std::int32_t worker = 0;
    tirmrtP2PUnit unit = nullptr;
    // The engine's: a loaded model, its image in card memory and in a file,
    // an engine context and an IO object with its card buffers.
    void* image = nullptr;
    std::uint64_t image_size = 0;
    std::string model_file;
    std::uint64_t model_id = 0;
    std::uint64_t engine_context = 0;
    tirmrtEngineIOInfo io_info = nullptr;
    tirmrtEngineIO io = nullptr;
    // Set by a call once another call it started waits on the card.
    test::latch other_call_waits;
};

void with_stream(card_objects& o) {
    ASSERT_EQ(tirmrtCreateStream(&o.stream), TIRM_SUCC);
}

void with_memory(card_objects& o) {
    ASSERT_EQ(tirmrtMalloc(&o.memory, k_bytes, 0), TIRM_SUCC);
    ASSERT_EQ(tirmrtMalloc(&o.other_memory, k_bytes, 0), TIRM_SUCC);
}

void with_event(card_objects& o) {
    ASSERT_EQ(tirmrtCreateEvent(&o.event), TIRM_SUCC);
}

void with_context(card_objects& o) {
    ASSERT_EQ(tirmrtCreateContext(&o.made_context, 1), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetCurrentContext(o.context), TIRM_SUCC);
}

void with_worker(card_objects& o) {
    const char* argv[] = {"--echo"};
    const std::int32_t argc = 1;
    ASSERT_EQ(tirmrtExecWorker("/opt/worker", &argc, argv, &o.worker), TIRM_SUCC);
}

void with_unit(card_objects& o) {
    tirmrtP2PUnitAttr attr{};
    attr.count = 1;
    attr.devices[0] = 1;
    attr.cmm_sizes[0] = 1 << 20;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &o.unit), TIRM_SUCC);
    // The unit leaves the thread on its last card's default context: ours.
    ASSERT_EQ(tirmrtSetCurrentContext(o.context), TIRM_SUCC);
}

// The image on the card and in a file; not loaded.
void with_model_image(card_objects& o) {
    const std::vector<std::uint8_t> image = model::build(small_model());
    o.image_size = image.size();
    ASSERT_EQ(tirmrtMalloc(&o.image, image.size(), 0), TIRM_SUCC);
    ASSERT_EQ(tirmrtMemcpy(o.image, image.data(), image.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
              TIRM_SUCC);
    o.model_file = (o.folder / "small.tmmodel").string();
    std::ofstream(o.model_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
}

// The model loaded, with an engine context and an IO object ready to run.
void with_model(card_objects& o) {
    ASSERT_EQ(tirmrtEngineInit(TIRM_VNPU_ENABLE), TIRM_SUCC);
    with_model_image(o);
    ASSERT_EQ(tirmrtEngineLoadFromMem(o.image, o.image_size, &o.model_id), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineCreateContext(o.model_id, &o.engine_context), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineGetIOInfo(o.model_id, &o.io_info), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineCreateIO(o.io_info, &o.io), TIRM_SUCC);
    with_memory(o);
    ASSERT_EQ(tirmrtEngineSetInputBufferByIndex(o.io, 0, o.memory, 16), TIRM_SUCC);
    ASSERT_EQ(tirmrtEngineSetOutputBufferByIndex(o.io, 0, o.other_memory, 16), TIRM_SUCC);
}

// The runtime started anew: the call's tirmrtSetDevice is the card's first
// activation, which makes its default context.
void fresh_runtime(card_objects& o) {
    ASSERT_EQ(tirmFinalize(), TIRM_SUCC);
    ASSERT_EQ(tirmInit(nullptr), TIRM_SUCC);
    o.context = nullptr;
}

// How a call shows that it waits on the silent card, so that the card goes
// offline only then.
enum class sign : std::uint8_t {
    // The card took its request and dropped the answer.
    answer_dropped,
    // Its thread sleeps: a wait on the host's side, or for a package that
    // the card drops unanswered.
    asleep,
    // As asleep, once another call that it started waits on the card.
    asleep_beside_another_call,
};

struct waiting_call {
    const char* name;
    std::function<void(card_objects&)> set_up;
    // Its answer as text (answer_text): a status, or what the call gives.
    std::function<std::string(card_objects&)> call;
    std::string answer;
    sign shows = sign::answer_dropped;
    // The calls of the runtime that run when the process exits: the call, and
    // those it started on threads of their own.
    int running = 1;
};

// A call of one expression, on the objects o.
#define TIRM_CALL(...) [](card_objects& o) { return answer_text(__VA_ARGS__); }

std::vector<waiting_call> waiting_calls() {
    const auto none = [](card_objects&) {};
    std::vector<waiting_call> rows = {
        // Devices, contexts, streams and events.
        {"tirmrtSetDevice", fresh_runtime, TIRM_CALL(tirmrtSetDevice(1)), k_done},
        {"tirmrtSynchronizeDevice", with_memory,
         [](card_objects& o) {
             // Another call waits on the card meanwhile, for the
             // synchronisation to wait for; it ends too.
             const std::uint64_t answers = answers_of_card();
             auto memset = std::async(std::launch::async, [&o] {
                 tirmrtSetCurrentContext(o.context);
                 return tirmrtMemset(o.memory, 1, k_bytes);
             });
             if (eventually([answers] { return answers_of_card() > answers; })) {
                 o.other_call_waits.set();
             }
             const tirmrtStatus synchronized = tirmrtSynchronizeDevice();
             return answer_text(memset.get()) + " " + answer_text(synchronized);
         },
         k_offline + " " + k_done, sign::asleep_beside_another_call, 2},
        {"tirmrtCreateContext", none,
         [](card_objects& o) { return answer_text(tirmrtCreateContext(&o.made_context, 1)); },
         k_done},
        {"tirmrtDestroyContext", with_context, TIRM_CALL(tirmrtDestroyContext(o.made_context)),
         k_done},
        {"tirmrtCreateStream", none, TIRM_CALL(tirmrtCreateStream(&o.stream)), k_done},
        {"tirmrtDestroyStream", with_stream, TIRM_CALL(tirmrtDestroyStream(o.stream)), k_done},
        {"tirmrtDestroyStreamForce", with_stream, TIRM_CALL(tirmrtDestroyStreamForce(o.stream)),
         k_done},
        {"tirmrtSynchronizeStream", with_stream, TIRM_CALL(tirmrtSynchronizeStream(o.stream)),
         k_offline},
        {"tirmrtSynchronizeStreamWithTimeout", with_stream,
         TIRM_CALL(tirmrtSynchronizeStreamWithTimeout(o.stream, -1)), k_offline},
        {"tirmrtCreateEvent", none, TIRM_CALL(tirmrtCreateEvent(&o.event)), k_done},
        {"tirmrtDestroyEvent", with_event, TIRM_CALL(tirmrtDestroyEvent(o.event)), k_done},
        // A package of the caller's own, which the card drops unanswered.
        {"tirmrtWaitTaskFinish", none,
         [](card_objects& o) {
             tirmrtStream stream = nullptr;
             stream_env env{};
             tirmrtGetDefaultStream(o.context, &stream);
             tirmrtGetEnviromentByStream(stream, &env);
             pkg::head hd{};
             hd.type = pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::SYSTEM,
                                      pkg::runtime::system::LATENCY);
             hd.seq_num = 0x5117;
             hd.device = env.device;
             hd.context = env.context;
             hd.stream = env.stream;
             tirmrtTask task = nullptr;
             tirmrtStatus status =
                 tirmrtCreateTask(&task, stream, hd.seq_num, &hd, sizeof hd, -1, true, 0);
             if (status == TIRM_SUCC) {
                 status = tirmrtWaitTaskFinish(task);
                 tirmrtDestoryTask(task);
             }
             return answer_text(status);
         },
         k_offline, sign::asleep},
        // Memory.
        {"tirmrtMalloc", none, TIRM_CALL(tirmrtMalloc(&o.memory, k_bytes, 0)), k_offline},
        {"tirmrtMallocCached", none, TIRM_CALL(tirmrtMallocCached(&o.memory, k_bytes, 0)),
         k_offline},
        {"tirmrtFree", with_memory, TIRM_CALL(tirmrtFree(o.memory)), k_offline},
        {"tirmrtMemset", with_memory, TIRM_CALL(tirmrtMemset(o.memory, 1, k_bytes)), k_offline},
        {"tirmrtMemcmp", with_memory, TIRM_CALL(tirmrtMemcmp(o.memory, o.other_memory, k_bytes)),
         k_offline},
        {"tirmrtMemFlush", with_memory, TIRM_CALL(tirmrtMemFlush(o.memory, k_bytes)), k_offline},
        {"tirmrtMemInvalidate", with_memory, TIRM_CALL(tirmrtMemInvalidate(o.memory, k_bytes)),
         k_offline},
        {"tirmrtMemcpy", with_memory,
         TIRM_CALL(tirmrtMemcpy(o.other_memory, o.memory, k_bytes, TIRM_MEMCPY_DEVICE_TO_DEVICE)),
         k_offline},
        // System control.
        {"tirmrtControlCreateContext", none, TIRM_CALL(tirmrtControlCreateContext(o.context_id)),
         k_offline},
        {"tirmrtControlDestroyContext", none, TIRM_CALL(tirmrtControlDestroyContext(o.context_id)),
         k_offline},
        {"tirmrtControlCreateStream", with_stream,
         TIRM_CALL(tirmrtControlCreateStream(o.context_id, o.stream)), k_offline},
        {"tirmrtControlDestroyStream", with_stream,
         TIRM_CALL(tirmrtControlDestroyStream(o.context_id, o.stream)), k_offline},
        {"tirmrtControlSyncStream", with_stream,
         TIRM_CALL(tirmrtControlSyncStream(o.context_id, o.stream, -1)), k_offline},
        {"tirmrtControlCreateEvent", none, TIRM_CALL(tirmrtControlCreateEvent(90)), k_offline},
        {"tirmrtControlDestroyEvent", none, TIRM_CALL(tirmrtControlDestroyEvent(90)), k_offline},
        {"tirmrtControlExecuteShellCmd", none,
         [](card_objects&) {
             const char* output = nullptr;
             return answer_text(
                 tirmrtControlExecuteShellCmd(k_version_cmd, nullptr, 0, &output, -1));
         },
         k_offline},
        {"tirmrtControlChangePCIeSubId", none, TIRM_CALL(tirmrtControlChangePCIeSubId(0x1d, 0x2e)),
         k_offline},
        {"tirmrtLatencyLoopback", none,
         [](card_objects&) {
             const std::vector<std::uint8_t> bytes(64, 0x3c);
             return answer_text(tirmrtLatencyLoopback(bytes.data(), 64, true, 0));
         },
         k_offline},
        {"tirmrtLog", none, TIRM_CALL(tirmrtLog(-1, 0, o.folder.c_str())), k_offline},
        // User workers and files.
        {"tirmrtExecWorker", none,
         [](card_objects& o) {
             const char* argv[] = {"--echo"};
             const std::int32_t argc = 1;
             return answer_text(tirmrtExecWorker("/opt/worker", &argc, argv, &o.worker));
         },
         k_offline},
        {"tirmrtKillWorker", with_worker, TIRM_CALL(tirmrtKillWorker(o.worker)), k_offline},
        // The worker sends nothing: the receive waits for its block.
        {"tirmrtWorkerRecv", with_worker,
         [](card_objects& o) {
             std::uint8_t block[64];
             std::uint32_t received = 0;
             return answer_text(tirmrtWorkerRecv(o.worker, block, sizeof block, &received, -1));
         },
         k_offline, sign::asleep},
        {"tirmrtTransferFile",
         [](card_objects& o) { std::ofstream(o.folder / "sent.bin") << "to the card\n"; },
         TIRM_CALL(tirmrtTransferFile((o.folder / "sent.bin").c_str(), "sent.bin",
                                      TIRM_FILE_TRANSFER_FROM_HOST_TO_DEVICE)),
         k_offline},
        // P2P.
        {"tirmrtCreateP2PUnit", none,
         [](card_objects& o) {
             tirmrtP2PUnitAttr attr{};
             attr.count = 1;
             attr.devices[0] = 1;
             attr.cmm_sizes[0] = 1 << 20;
             return answer_text(tirmrtCreateP2PUnit(&attr, &o.unit));
         },
         k_unit_failed},
        {"tirmrtDestoryP2PUnit", with_unit, TIRM_CALL(tirmrtDestoryP2PUnit(o.unit)), k_done},
        // A block whose own time-out is a minute.
        {"tirmrtP2PTriggerTest", with_unit,
         [](card_objects& o) {
             tirmrtP2PTestConfig config{};
             config.count = 1;
             config.tests[0].device = 1;
             config.tests[0].timeout = 60000;
             return answer_text(tirmrtP2PTriggerTest(o.unit, &config));
         },
         k_offline},
        // The engine.
        {"tirmrtEngineInit", none, TIRM_CALL(tirmrtEngineInit(TIRM_VNPU_ENABLE)), k_offline},
        {"tirmrtEngineFinalize", with_model, TIRM_CALL(tirmrtEngineFinalize()), k_offline},
        {"tirmrtEngineGetVNpuKind", with_model,
         [](card_objects&) {
             tirmrtEngineVNpuKind kind = 0;
             return answer_text(tirmrtEngineGetVNpuKind(&kind));
         },
         k_offline},
        {"tirmrtEngineLoadFromMem", with_model_image,
         [](card_objects& o) {
             return answer_text(tirmrtEngineLoadFromMem(o.image, o.image_size, &o.model_id));
         },
         k_offline},
        {"tirmrtEngineLoadFromFile", with_model_image,
         TIRM_CALL(tirmrtEngineLoadFromFile(o.model_file.c_str(), &o.model_id)),
         k_model_not_loaded},
        {"tirmrtEngineUnload", with_model, TIRM_CALL(tirmrtEngineUnload(o.model_id)), k_offline},
        {"tirmrtEngineSetAffinity", with_model, TIRM_CALL(tirmrtEngineSetAffinity(o.model_id, 1)),
         k_offline},
        {"tirmrtEngineGetAffinity", with_model,
         [](card_objects& o) {
             std::uint32_t set = 0;
             return answer_text(tirmrtEngineGetAffinity(o.model_id, &set));
         },
         k_offline},
        {"tirmrtEngineCreateContext", with_model,
         TIRM_CALL(tirmrtEngineCreateContext(o.model_id, &o.engine_context)), k_offline},
        {"tirmrtEngineGetModelCompilerVersion", with_model,
         TIRM_CALL(tirmrtEngineGetModelCompilerVersion(o.model_id)), "null"},
        {"tirmrtEngineGetModelTypeFromModelId", with_model,
         [](card_objects& o) {
             tirmrtEngineModelType type = 0;
             return answer_text(tirmrtEngineGetModelTypeFromModelId(o.model_id, &type));
         },
         k_offline},
        {"tirmrtEngineGetUsageFromModelId", with_model,
         [](card_objects& o) {
             std::uint64_t sys = 0;
             std::uint64_t cmm = 0;
             return answer_text(tirmrtEngineGetUsageFromModelId(o.model_id, &sys, &cmm));
         },
         k_offline},
        {"tirmrtEngineGetModelType", with_model_image,
         [](card_objects& o) {
             tirmrtEngineModelType type = 0;
             return answer_text(tirmrtEngineGetModelType(o.model_file.c_str(), &type));
         },
         k_model_not_loaded},
        {"tirmrtEngineGetModelTypeFromMem", with_model_image,
         [](card_objects& o) {
             tirmrtEngineModelType type = 0;
             return answer_text(tirmrtEngineGetModelTypeFromMem(o.image, o.image_size, &type));
         },
         k_model_not_loaded},
        {"tirmrtEngineGetUsage", with_model_image,
         [](card_objects& o) {
             std::uint64_t sys = 0;
             std::uint64_t cmm = 0;
             return answer_text(tirmrtEngineGetUsage(o.model_file.c_str(), &sys, &cmm));
         },
         k_model_not_loaded},
        {"tirmrtEngineGetUsageFromMem", with_model_image,
         [](card_objects& o) {
             std::uint64_t sys = 0;
             std::uint64_t cmm = 0;
             return answer_text(tirmrtEngineGetUsageFromMem(o.image, o.image_size, &sys, &cmm));
         },
         k_model_not_loaded},
        {"tirmrtEngineGetIOInfo", with_model,
         [](card_objects& o) {
             tirmrtEngineIOInfo info = nullptr;
             return answer_text(tirmrtEngineGetIOInfo(o.model_id, &info));
         },
         k_offline},
        {"tirmrtEngineExecute", with_model,
         TIRM_CALL(tirmrtEngineExecute(o.model_id, o.engine_context, 0, o.io)), k_offline},
        {"tirmrtEngineP2pBwTest", with_unit,
         [](card_objects&) {
             tirmrtEngineP2pBwResult bw{};
             return answer_text(tirmrtEngineP2pBwTest(&bw, 1, 4096));
         },
         k_offline},
        // The module libraries.
        {"TIRM_SYS_MemAlloc", none,
         [](card_objects&) {
             std::uint64_t phy = 0;
             void* vir = nullptr;
             return answer_text(TIRM_SYS_MemAlloc(&phy, &vir, k_bytes, 0, "offline"));
         },
         k_offline},
        {"TIRM_ENGINE_Init", none,
         [](card_objects&) {
             TM_ENGINE_NPU_ATTR_T attr{};
             return answer_text(TIRM_ENGINE_Init(&attr));
         },
         k_offline},
        {"TIRM_DSP_PowerOn", none, TIRM_CALL(TIRM_DSP_PowerOn(0)), k_offline},
        {"TIRM_DMADIM_Open", none, TIRM_CALL(TIRM_DMADIM_Open(0)), k_offline},
        {"TIRM_DMADIM_Waitdone", none,
         [](card_objects&) {
             TM_DMADIM_STATE_T state{};
             return answer_text(TIRM_DMADIM_Waitdone(0, &state, -1));
         },
         k_offline},
        {"TIRM_IVPS_Init", none, TIRM_CALL(TIRM_IVPS_Init()), k_offline},
        {"TIRM_IVPS_GetChnFrame", none,
         [](card_objects&) {
             TM_VIDEO_FRAME_T frame{};
             return answer_text(TIRM_IVPS_GetChnFrame(0, 0, &frame, -1));
         },
         k_offline},
        {"TIRM_IVE_Init", none, TIRM_CALL(TIRM_IVE_Init()), k_offline},
        {"TIRM_VENC_Init", none,
         [](card_objects&) {
             TM_VENC_MOD_ATTR_T attr{};
             return answer_text(TIRM_VENC_Init(&attr));
         },
         k_offline},
        {"TIRM_VENC_GetStream", none,
         [](card_objects&) {
             TM_VENC_STREAM_T stream{};
             return answer_text(TIRM_VENC_GetStream(0, &stream, -1));
         },
         k_offline},
        {"TIRM_VDEC_Init", none,
         [](card_objects&) {
             TM_VDEC_MOD_ATTR_T attr{};
             attr.u32MaxGroupCount = 1;
             return answer_text(TIRM_VDEC_Init(&attr));
         },
         k_offline},
        {"TIRM_VDEC_GetChnFrame", none,
         [](card_objects&) {
             TM_VIDEO_FRAME_INFO_T frame{};
             return answer_text(TIRM_VDEC_GetChnFrame(0, 0, &frame, -1));
         },
         k_offline},
    };
    return rows;
}
#undef TIRM_CALL

void PrintTo(const waiting_call& row, std::ostream* out) {
    *out << row.name;
}

std::string row_name(const ::testing::TestParamInfo<waiting_call>& info) {
    return info.param.name;
}

// The objects of a row, set up on the calling thread, which works on card 1.
void set_up(const waiting_call& row, const fs::path& folder, card_objects& o) {
    o.folder = folder;
    fs::create_directories(folder);
    EXPECT_EQ(tirmrtGetCurrentContext(&o.context), TIRM_SUCC);
    EXPECT_EQ(tirmrtGetContextId(o.context, &o.context_id), TIRM_SUCC);
    row.set_up(o);
}

// The row's call on a thread of its own, on the card now made silent; its
// answer is handed to `report` when it returns. Returns once the call waits on
// the card (false when it did not come to wait).
bool start_waiting(const waiting_call& row, card_objects& o,
                   std::function<void(const std::string&)> report) {
    sim::card::fault silent;
    silent.kind = sim::card::fault_kind::drop;
    silent.answers = 0;
    EXPECT_TRUE(sim::card::set_fault(1, silent));
    const std::uint64_t answers = answers_of_card();
    std::promise<pid_t> started;
    std::future<pid_t> thread_of_call = started.get_future();
    std::thread([&row, &o, &started, report = std::move(report)] {
        // The call and its report are one call of the runtime's, so that an
        // exit waits for the report too: the call is admitted inside it.
        const admitted_call reporting("test", "start_waiting", __LINE__);
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        // Bound to the card (the events' own binding) and on the context.
        if (o.context != nullptr) {
            tirmrtSetDevice(1);
            tirmrtSetCurrentContext(o.context);
        }
        report(row.call(o));
    }).detach();
    const pid_t thread = thread_of_call.get();
    return eventually([&] {
        switch (row.shows) {
            case sign::answer_dropped:
                return answers_of_card() > answers;
            case sign::asleep:
                return thread_sleeps(thread);
            case sign::asleep_beside_another_call:
                return o.other_call_waits.is_set() && thread_sleeps(thread);
        }
        return false;
    });
}

class offline_waits : public one_card, public ::testing::WithParamInterface<waiting_call> {
  protected:
    void SetUp() override {
        one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    }
    void TearDown() override {
        one_card::TearDown();
        // What the silent card did of a call whose answer it dropped stays on
        // it (a model loaded, say), out of the host's reach: the card starts
        // anew for the next test.
        sim::driver::instance().set_card_launcher(sim::card::start);
        fs::remove_all(scratch(::getpid()));
    }
};

// The link goes down while the call waits: the call ends with the answer of
// an offline card, within moments.
TEST_P(offline_waits, EndsAtTheLossOfTheLink) {
    const waiting_call& row = GetParam();
    card_objects o;
    set_up(row, scratch(::getpid()), o);
    ASSERT_FALSE(HasFatalFailure());
    std::promise<std::string> answered;
    std::future<std::string> answer = answered.get_future();
    const bool waits =
        start_waiting(row, o, [&answered](const std::string& a) { answered.set_value(a); });
    if (!waits && answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        FAIL() << row.name << " answered " << answer.get() << " on the silent card";
    }
    ASSERT_TRUE(waits) << row.name << " did not come to wait on the silent card";
    ASSERT_TRUE(sim::driver::instance().set_link_alive(1, false));
    if (answer.wait_for(k_ending_bound) != std::future_status::ready) {
        ADD_FAILURE() << row.name << " still waits " << k_ending_bound.count()
                      << " ms after its card went offline; the program ends here";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    EXPECT_EQ(answer.get(), row.answer) << row.name;
}

INSTANTIATE_TEST_SUITE_P(EveryWait, offline_waits, ::testing::ValuesIn(waiting_calls()), row_name);

// In a process of its own: starts the runtime on card 1, starts the call on
// the silent card and exits while it waits. The call's thread writes what the
// call answered, and whether the exit warned of it, before the exit goes on:
// the thread's own admission holds the exit until then.
[[noreturn]] void exit_while_waiting(const waiting_call& param, const fs::path& folder) {
    // The test's own copy: the exit destroys the test framework's parameters
    // before the runtime's calls end, and this frame lives on through it.
    const waiting_call row = param;
    use_cards(1);
    test::log_capture log;
    if (tirmInit(nullptr) != TIRM_SUCC || tirmrtSetDevice(1) != TIRM_SUCC) {
        std::exit(1);
    }
    card_objects o;
    set_up(row, folder, o);
    const bool waits = start_waiting(row, o, [&row, &log](const std::string& answer) {
        std::fprintf(stderr, "%s answered %s\n", row.name, answer.c_str());
        if (log.has("runtime", "calls_end_before_exit", exit_warning(row.running))) {
            std::fprintf(stderr, "the exit warned\n");
        }
    });
    std::exit(waits && !::testing::Test::HasFailure() ? k_exited : 2);
}

class waits_at_exit : public ::testing::TestWithParam<waiting_call> {};

// The process exits while the call waits: the exit takes the card offline,
// the call ends with the answer of an offline card, and the process exits with
// the status it gave, without waiting out its calls or leaving its objects.
TEST_P(waits_at_exit, EndsWhenTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const waiting_call& row = GetParam();
    const std::string reported =
        std::string(row.name) + " answered " + row.answer + "\nthe exit warned\n";
    // The report holds no character that a regular expression reads otherwise.
    EXPECT_EXIT(exit_while_waiting(row, scratch(::getppid())), ::testing::ExitedWithCode(k_exited),
                reported);
    fs::remove_all(scratch(::getpid()));
}

INSTANTIATE_TEST_SUITE_P(EveryWait, waits_at_exit, ::testing::ValuesIn(waiting_calls()), row_name);

}  // namespace
}  // namespace tirm::rt::integration::offline_waits_tests
