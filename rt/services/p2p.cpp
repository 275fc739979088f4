/*
 * Sets up units of cards that hold each other's addresses, tears them down, and runs bandwidth
 * tests. create works in stages and marks activation and allocation in the unit, so that clean_up
 * can undo a partly built one. Only a finished unit enters the process-wide live set, and destory
 * must claim it there before following the handle. Configuration requests pass through
 * send_request, which makes the card's default context current first. trigger_test gives each test
 * block a thread with its own context and request, and joins the started threads before it
 * returns.
 */
#include "p2p.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/admission.h"
#include "core/context.h"
#include "tirm/driver/ioctl.h"
#include "tirm/log.h"
#include "tirm/os/device.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/process_static.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "p2p";

constexpr std::uint32_t k_status_nil = rt_status(PART_P2P, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_invalid = rt_status(PART_P2P, CAUSE_INVALID_VALUE);
constexpr std::uint32_t k_status_failed = rt_status(PART_P2P, CAUSE_OPERATION_FAILED);
constexpr std::uint32_t k_status_card = rt_status(PART_P2P, CAUSE_CARD_FAILED);

constexpr std::int32_t k_config_timeout = 3000;
// The host waits this much longer for a bandwidth test than the card may take.
constexpr std::int32_t k_test_margin = 3000;
// The removal of a test's context waits this long for its package to go out,
// and not for the card's answer, however much of the test's bound is left: the
// card then drops the context of a test that ran out of time too, and the
// trigger still ends at its bound.
constexpr std::int32_t k_context_removal_timeout = 1000;
constexpr std::uint32_t k_malloc_policy = 3;
constexpr std::int64_t k_send_message = 0;
constexpr std::int32_t k_test_policy = 1;
constexpr std::int32_t k_test_priority = 99;

// test_thread converts these structures field by field; the size checks stop the build when a
// field that changes the size is added on one side only.
static_assert(sizeof(tirmrtP2PTarget) == sizeof(pkg::runtime::p2p::bandwidth_test_config));
static_assert(sizeof(tirmrtP2PTestResult) == sizeof(pkg::runtime::p2p::bandwidth_test_result));
// The record travels through the ioctl as raw bytes with its sizeof as length, so a change of its
// size must not pass unnoticed.
static_assert(sizeof(driver::TIRM_P2P_CONFIG_RECORD) == 328);

namespace p2p_api = ::tirm::runtime::p2p;

// The function name is an argument so that a shared helper can log under the operation it serves,
// as clean_up does with "create".
#define P2P_LOG(severity, function, ...) \
    ::tirm::log::line(spdlog::level::severity, k_tag, function, __LINE__, __VA_ARGS__)

// The units handed out and not destroyed yet, so that a handle of a unit that
// is gone is refused instead of followed.
class live_units {
  public:
    void add(const p2p_unit* unit) {
        std::lock_guard<std::mutex> lock(lock_);
        units_.insert(unit);
    }
    // Takes the unit out; false when it is not live.
    bool claim(const void* unit) {
        std::lock_guard<std::mutex> lock(lock_);
        // Lookup and removal happen under one lock, so of two threads destroying the same handle
        // only one gets true. The pointer serves as a key here and is not dereferenced.
        return units_.erase(static_cast<const p2p_unit*>(unit)) != 0;
    }

  private:
    std::mutex lock_;
    std::unordered_set<const p2p_unit*> units_;
};

live_units& units() {
    // Built on first use, with the thread-safe initialisation of a local static, and shared by the
    // short-lived p2p objects of all calls.
    static process_static<live_units> instance;
    return *instance;
}

// Makes the card's default context the calling thread's current context.
std::uint32_t use_default_context(std::uint32_t device, const char* function) {
    tirmrtContext context = nullptr;
    std::uint32_t ret = tirmrtGetDefaultContext(&context, static_cast<std::int32_t>(device));
    if (ret == TIRM_SUCC) {
        // The context stays current after the return. The allocation, free and stream lookup that
        // follow in the callers depend on that.
        ret = tirmrtSetCurrentContext(context);
    }
    if (ret != TIRM_SUCC) {
        P2P_LOG(err, function, "default context of dev_id={} cannot be used, {:#x}", device, ret);
    }
    return ret;
}

// The default stream of the calling thread's current context and its ids,
// which must be those of the card meant.
std::uint32_t runtime_environment(std::uint32_t device, tirmrtStream& stream, stream_env& env,
                                  const char* function) {
    std::uint32_t ret = current_default_stream(stream, env);
    // A stream of another card would carry the request to the wrong place, so a different device
    // id counts as a failure even though the lookup succeeded.
    if (ret == TIRM_SUCC && env.device != device) {
        ret = k_status_failed;
    }
    if (ret != TIRM_SUCC) {
        P2P_LOG(err, function, "get_runtime_environment failed, dev_id={}", device);
    }
    return ret;
}

// Sends the request on the stream and decodes the answer into response: the
// task interface's status, or k_status_card when the request cannot be encoded
// or the answer not decoded.
std::uint32_t send(pkg::host::p2p_request& request, pkg::host::p2p_response& response,
                   tirmrtStream stream, const stream_env& env, std::int32_t timeout,
                   const char* function) {
    const pkg::head hd =
        make_head(env, pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::P2P,
                                      static_cast<std::uint8_t>(request.get_api())));
    const exchange_result sent =
        exchange(request, &response, stream, hd, {timeout, true, k_send_message});
    // The step that failed, as the task interface names it.
    static constexpr const char* k_steps[] = {"encode", "tirmrtCreateTask", "tirmrtWaitTaskFinish",
                                              "tirmrtGetTaskResponse", "decode"};
    // There are as many names as stages before done, so a failed stage always indexes inside the
    // array. A new stage without a name stops the build.
    static_assert(std::size(k_steps) == static_cast<std::size_t>(exchange_stage::done));
    if (!sent.ok()) {
        P2P_LOG(err, function, "{} failed, dev_id={}", k_steps[static_cast<int>(sent.at)],
                env.device);
    }
    return sent.status_or(k_status_card, k_status_card);
}

using clock_type = std::chrono::steady_clock;

// The block's time-out and the host's margin, without overflow. A time-out of
// 0 or below leaves the test to the card's own limit, so the host waits the
// margin alone.
std::chrono::milliseconds test_timeout(std::int32_t timeout) {
    // Clamping comes before the addition: 5000 gives 8000 ms, -1 gives 3000 ms, and the largest
    // int32 is first lowered by 3000 so that the sum is exactly that largest value.
    return std::chrono::milliseconds(
        std::clamp(timeout, 0, std::numeric_limits<std::int32_t>::max() - k_test_margin) +
        k_test_margin);
}

// What is left until `end` in whole milliseconds; 0 once it has passed.
std::int32_t ms_left(clock_type::time_point end) {
    // The cast drops fractions, so 1.9 ms left counts as 1.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
    // Never negative: the other services here pass -1 for no time-out, so a bound already passed
    // must become 0. The result fits 32 bits because test_timeout limits how far ahead the end can
    // lie.
    return static_cast<std::int32_t>(std::max<decltype(left)>(left, 0));
}

}  // namespace

int p2p::get_p2p_config(driver::TIRM_P2P_CONFIG_RECORD& record) {
    char path[64] = {};
    std::snprintf(path, sizeof(path), "\\\\.\\%s", driver::k_p2p_device_name);
    const os::handle device = os::open_device(path);
    if (device == os::k_invalid_handle) {
        TIRM_LOG_ERROR(k_tag, "open p2p dev ({}) failed.", driver::k_p2p_device_name);
        return -1;
    }
    std::size_t returned = 0;
    // The same record is input and output buffer, so the driver's answer replaces what the caller
    // passed.
    const bool done = os::io_control(device, driver::IOC_TM_P2P_CONFIG_GET, &record, sizeof(record),
                                     &record, sizeof(record), &returned);
    // Read before the device is closed, since closing may change the last error.
    const int error = os::last_error();
    os::close_device(device);
    if (!done) {
        TIRM_LOG_ERROR(k_tag, "ioctl IOC_TM_P2P_CONFIG_GET failed, {}", std::strerror(error));
        return -1;
    }
    return 0;
}

std::uint32_t p2p::malloc_device_cmm(p2p_unit& unit) {
    for (std::uint32_t i = 0; i < unit.count; ++i) {
        const std::uint32_t device = unit.devices[i];
        std::uint32_t ret = use_default_context(device, __func__);
        void* address = nullptr;
        if (ret == TIRM_SUCC) {
            // The memory belongs to the card whose default context was just made current, which is
            // why the context is switched in every round.
            ret = tirmrtMalloc(&address, unit.cmm_sizes[i], k_malloc_policy);
            if (ret != TIRM_SUCC) {
                TIRM_LOG_ERROR(k_tag, "tirmrtMalloc failed, dev_id={}", device);
            }
        }
        if (ret != TIRM_SUCC) {
            P2P_LOG(err, "create", "malloc_device_cmm failed for dev_id={}", device);
            // Stops at the first failure and frees nothing itself. Earlier cards keep their marks
            // in the unit, and clean_up releases their memory.
            return ret;
        }
        // Set only after a successful allocation, so the releasing loops never pass on an address
        // that was not obtained.
        unit.allocated[i] = 1;
        unit.cmm_addrs[i] = reinterpret_cast<std::uintptr_t>(address);
    }
    return TIRM_SUCC;
}

std::uint32_t p2p::free_device_cmm(std::uint32_t device, std::uint64_t address) {
    // The memory was allocated under this card's default context, so the same context is made
    // current to free it.
    std::uint32_t ret = use_default_context(device, __func__);
    if (ret == TIRM_SUCC) {
        ret = tirmrtFree(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
    }
    if (ret != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_tag, "tirmrtFree failed, dev_id={}, addr={:#X}", device, address);
    }
    return ret;
}

std::uint32_t p2p::send_request(std::uint32_t device, std::int32_t timeout, const char* function) {
    // request_ must have been filled before; this method only chooses the card and sends. Each
    // kind of failure becomes k_status_failed, and the exact cause is found in the log alone.
    if (use_default_context(device, function) != TIRM_SUCC) {
        return k_status_failed;
    }
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (runtime_environment(device, stream, env, function) != TIRM_SUCC) {
        return k_status_failed;
    }
    if (send(request_, response_, stream, env, timeout, function) != TIRM_SUCC) {
        return k_status_failed;
    }
    // The exchange can succeed while the card refuses the request, so the status inside the answer
    // is tested separately.
    if (response_.get_status() != 0) {
        P2P_LOG(err, function, "status code ({}) of response is incorrect, dev_id={}",
                response_.get_status(), device);
        return k_status_failed;
    }
    return TIRM_SUCC;
}

std::uint32_t p2p::setup_device_p2pcfg(std::uint32_t device, std::int32_t timeout) {
    // Sends whatever request_ holds, which must be the table from setup_config; __func__ only
    // labels the log lines.
    return send_request(device, timeout, __func__);
}

std::uint32_t p2p::remove_device_p2pcfg(std::uint32_t device, std::int32_t timeout) {
    // Differs from the setup in its log label alone: the caller must have called remove_config on
    // request_ first.
    return send_request(device, timeout, __func__);
}

std::uint32_t p2p::clean_up(p2p_unit* unit, tirmrtP2PUnit* handle) {
    // The marks show how far create came. If setting the third of four cards fails, two are
    // activated and none has memory, so this loop frees nothing and the next resets two.
    for (std::uint32_t i = 0; i < unit->count; ++i) {
        if (unit->allocated[i] != 0 && unit->cmm_addrs[i] != 0) {
            free_device_cmm(unit->devices[i], unit->cmm_addrs[i]);
        }
    }
    for (std::uint32_t i = 0; i < unit->count; ++i) {
        if (unit->activated[i] != 0 &&
            tirmrtResetDevice(static_cast<std::int32_t>(unit->devices[i])) != TIRM_SUCC) {
            P2P_LOG(err, "create", "tirmrtResetDevice failed for dev_id={}", unit->devices[i]);
        }
    }
    std::free(unit);
    *handle = nullptr;
    P2P_LOG(debug, "create", "---");
    // Always a failure, so create can return this call's result directly. The unit is freed by
    // then and must not be touched again.
    return k_status_failed;
}

std::uint32_t p2p::create(const tirmrtP2PUnitAttr* attr, tirmrtP2PUnit* handle) {
    if (attr == nullptr || handle == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    // The unit and the table below have fixed arrays, so a larger count would make the copies run
    // past their ends.
    if (attr->count > TIRM_P2P_MAX_DEVICES) {
        TIRM_LOG_ERROR(k_tag, "{} devices do not fit a unit of at most {}", attr->count,
                       TIRM_P2P_MAX_DEVICES);
        return k_status_invalid;
    }
    TIRM_LOG_DEBUG(k_tag, "+++");
    const std::uint32_t n = attr->count;
    // Zeroed memory is needed, not just convenient: clean_up may run before the marks are written
    // and reads them for every card.
    auto* unit = static_cast<p2p_unit*>(std::calloc(1, sizeof(p2p_unit)));
    if (unit == nullptr) {
        TIRM_LOG_ERROR(k_tag, "Failed to allocate pHandleInfo");
        return k_status_failed;
    }
    unit->count = n;
    std::copy_n(attr->devices, n, unit->devices);
    std::copy_n(attr->cmm_sizes, n, unit->cmm_sizes);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (tirmrtSetDevice(static_cast<std::int32_t>(unit->devices[i])) != TIRM_SUCC) {
            TIRM_LOG_ERROR(k_tag, "tirmrtSetDevice failed for dev_id={}", unit->devices[i]);
            return clean_up(unit, handle);
        }
        unit->activated[i] = 1;
    }
    // Comes after all cards were set, and before the table is built, because the table carries the
    // addresses allocated here.
    if (malloc_device_cmm(*unit) != TIRM_SUCC) {
        return clean_up(unit, handle);
    }
    driver::TIRM_P2P_CONFIG_RECORD record{};
    if (get_p2p_config(record) != 0) {
        TIRM_LOG_ERROR(k_tag, "get_p2p_config failed");
        return clean_up(unit, handle);
    }
    // The driver reports at most eight entries; a larger count is not believed.
    const std::uint32_t listed = std::min(record.count, driver::k_max_p2p_entries);
    pkg::runtime::p2p::config table[TIRM_P2P_MAX_DEVICES] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        pkg::runtime::p2p::config& entry = table[i];
        entry.target_id = unit->devices[i];
        const driver::p2p_config_entry* begin = record.entries;
        const driver::p2p_config_entry* end = begin + listed;
        const driver::p2p_config_entry* found = std::find_if(
            begin, end, [&](const auto& e) { return e.device_id == unit->devices[i]; });
        // A card the driver does not list keeps 0 for both PCI addresses, from the table's
        // initialisation.
        if (found != end) {
            entry.dma_pci_addr = found->dma_pci_addr;
            entry.mbox_pci_addr = found->mbox_pci_addr;
        }
        entry.cmm_phy_addr = unit->cmm_addrs[i];
        entry.cmm_size = unit->cmm_sizes[i];
        TIRM_LOG_INFO(k_tag, "[{}] config: dev_id={}, dma={:#X}, mbox={:#X}, cmm={:#X}, size={}", i,
                      entry.target_id, entry.dma_pci_addr, entry.mbox_pci_addr, entry.cmm_phy_addr,
                      entry.cmm_size);
    }
    // Filled once, since each card gets the same full table and thereby the addresses of its
    // peers.
    request_.setup_config(table, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (setup_device_p2pcfg(unit->devices[i], k_config_timeout) != TIRM_SUCC) {
            TIRM_LOG_ERROR(k_tag, "setup_device_p2pcfg failed for dev_id={}", unit->devices[i]);
            return clean_up(unit, handle);
        }
    }
    // Added only when every stage has succeeded. clean_up therefore frees units that were never
    // live and need no claim.
    units().add(unit);
    *handle = unit;
    TIRM_LOG_DEBUG(k_tag, "---");
    return TIRM_SUCC;
}

std::uint32_t p2p::destory(tirmrtP2PUnit handle) {
    if (handle == nullptr) {
        return TIRM_SUCC;
    }
    // Claimed before the first access through the handle, so a second call with the same handle is
    // refused unless the address has become a live unit again.
    if (!units().claim(handle)) {
        TIRM_LOG_ERROR(k_tag, "{} is not a live p2p unit", handle);
        return k_status_invalid;
    }
    auto* unit = static_cast<p2p_unit*>(handle);
    std::uint32_t ret = TIRM_SUCC;
    for (std::uint32_t i = 0; i < unit->count; ++i) {
        request_.remove_config();
        // The tables go first, on all cards, because they name memory that the next loop frees. A
        // card that fails is logged and the others are still handled.
        ret = remove_device_p2pcfg(unit->devices[i], k_config_timeout);
        if (ret != TIRM_SUCC) {
            TIRM_LOG_ERROR(k_tag, "remove_device_p2pcfg failed, dev_id={}", unit->devices[i]);
        }
    }
    for (std::uint32_t i = 0; i < unit->count; ++i) {
        if (unit->allocated[i] != 0 && unit->cmm_addrs[i] != 0) {
            free_device_cmm(unit->devices[i], unit->cmm_addrs[i]);
        }
    }
    for (std::uint32_t i = 0; i < unit->count; ++i) {
        if (unit->activated[i] == 0) {
            continue;
        }
        // Resets come last: freeing the memory above still needs each card's default context.
        ret = tirmrtResetDevice(static_cast<std::int32_t>(unit->devices[i]));
        if (ret != TIRM_SUCC) {
            TIRM_LOG_ERROR(k_tag, "tirmrtResetDevice failed, dev_id={}", unit->devices[i]);
        }
    }
    std::free(unit);
    return ret;
}

void p2p::test_thread(const tirmrtP2PTest* test, tirmrtP2PTestResult* result,
                      std::uint32_t* status) {
    // Steps of the trigger, which joins this thread before it returns.
    const call_steps of_the_trigger;
    // The context's announcement and the test take from one bound, the
    // block's time-out and the margin: a card that stops answering ends the
    // test at that bound with a task time-out. The context's removal is sent
    // without waiting for the card's answer, so it reaches the card even when
    // the test spent the whole bound.
    const clock_type::time_point end = clock_type::now() + test_timeout(test->timeout);
    tirmrtContext context = nullptr;
    *status = create_context(&context, static_cast<std::int32_t>(test->device), ms_left(end));
    // No context was obtained, so there is none to destroy; later failures fall through to the
    // removal at the end.
    if (*status != TIRM_SUCC) {
        return;
    }
    pkg::runtime::p2p::bandwidth_test_config peers[TIRM_P2P_MAX_PEERS] = {};
    // trigger_test has already checked that count fits the peers array.
    for (std::uint32_t k = 0; k < test->count; ++k) {
        const tirmrtP2PTarget& t = test->configs[k];
        peers[k] = {t.target_id, t.loop_count, t.loop_interval, t.chunk_size};
    }
    // Local to the thread: the test threads run at once on one p2p object, and its request_ and
    // response_ would be shared between them.
    pkg::host::p2p_request request;
    pkg::host::p2p_response response;
    request.start_bandwidth_test(test->device, peers, test->count, test->timeout);
    tirmrtStream stream = nullptr;
    stream_env env{};
    *status = runtime_environment(test->device, stream, env, __func__);
    if (*status == TIRM_SUCC) {
        *status = send(request, response, stream, env, ms_left(end), __func__);
    }
    if (*status == TIRM_SUCC && response.get_status() != 0) {
        TIRM_LOG_ERROR(k_tag, "get_status failed, dev_id={}", test->device);
        *status = k_status_card;
    }
    // The caller's result is written only on full success and is otherwise left as it was.
    if (*status == TIRM_SUCC) {
        const pkg::runtime::p2p::bandwidth_test_result figures =
            response.get_bandwidth_test_result();
        *result = {figures.target_id, figures.avg, figures.min, figures.max};
    }
    destroy_context(context, k_context_removal_timeout, false);
}

std::uint32_t p2p::trigger_test(tirmrtP2PTestConfig* config) {
    if (config == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    // The count is signed, and a negative one ends here as success. Converted to unsigned first,
    // -1 would become 4294967295.
    if (config->count < 1) {
        return TIRM_SUCC;
    }
    const auto blocks = static_cast<std::uint32_t>(config->count);
    if (blocks > TIRM_P2P_MAX_TESTS) {
        TIRM_LOG_ERROR(k_tag, "{} test blocks do not fit a test of at most {}", blocks,
                       TIRM_P2P_MAX_TESTS);
        return k_status_invalid;
    }
    // All blocks are checked before the first thread starts, so an invalid one leaves no test half
    // run.
    for (std::uint32_t j = 0; j < blocks; ++j) {
        if (config->tests[j].count > TIRM_P2P_MAX_PEERS) {
            TIRM_LOG_ERROR(k_tag, "test block {} has {} peers, at most {} fit", j,
                           config->tests[j].count, TIRM_P2P_MAX_PEERS);
            return k_status_invalid;
        }
    }
    // The threads write into this local array, so the function must not return before they are
    // joined.
    std::uint32_t statuses[TIRM_P2P_MAX_TESTS] = {};
    std::uint32_t started = 0;
    std::uint32_t start_failure = TIRM_SUCC;
    for (; started < blocks; ++started) {
        try {
            threads_[started].start("p2pbwt_" + std::to_string(started), k_test_policy,
                                    k_test_priority, &p2p::test_thread, this,
                                    &config->tests[started], &config->results[started],
                                    &statuses[started]);
        } catch (const std::exception& e) {
            // started still holds the number of running threads here. If block 2 cannot start, it
            // is 2, and the loop below joins threads 0 and 1.
            TIRM_LOG_ERROR(k_tag, "test thread {} cannot be started: {}", started, e.what());
            start_failure = k_status_failed;
            break;
        }
    }
    for (std::uint32_t j = 0; j < started; ++j) {
        threads_[j].running() = false;
        // test_thread ends by its own bound, so this join waits for the test to complete or time
        // out.
        threads_[j].join();
    }
    // A failed start outranks the tests' own statuses, although blocks that did run may already
    // have filled their results.
    if (start_failure != TIRM_SUCC) {
        return start_failure;
    }
    std::uint32_t ret = TIRM_SUCC;
    for (std::uint32_t j = 0; j < blocks; ++j) {
        if (statuses[j] != TIRM_SUCC) {
            // The last failing block decides: statuses of success, A, B return B.
            ret = statuses[j];
        }
    }
    return ret;
}

}  // namespace tirm::rt

namespace {

// No exception crosses the C boundary.
template <typename Call>
tirmrtStatus guarded(Call call) noexcept {
    try {
        // The call runs inside the try block, so exceptions from constructing the p2p object are
        // caught along with those of the operation.
        return call();
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "p2p call fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "p2p call fail");
    }
    return tirm::rt::k_status_failed;
}

}  // namespace

tirmrtStatus tirmrtCreateP2PUnit(const tirmrtP2PUnitAttr* attr, tirmrtP2PUnit* unit) {
    TIRM_RT_ADMIT_CALL();
    // Each call builds its own p2p object, so concurrent calls share no request. The unit outlives
    // it and is found again through the live set.
    return guarded([&] { return tirm::rt::p2p().create(attr, unit); });
}

tirmrtStatus tirmrtDestoryP2PUnit(tirmrtP2PUnit unit) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return tirm::rt::p2p().destory(unit); });
}

tirmrtStatus tirmrtP2PTriggerTest(tirmrtP2PUnit, tirmrtP2PTestConfig* config) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return tirm::rt::p2p().trigger_test(config); });
}
