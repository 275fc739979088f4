/*
 * Opens the host driver, keeps one device object per listed card and passes port, bus and process
 * queries on to the driver by io_control. The first init opens the driver, fills the card map and
 * starts the listen thread; the last deinit stops the thread, closes the open cards and the driver
 * and empties the map. Activations are counted per card, the first one opening it, and each binds
 * the calling thread. The listen thread waits for link events and takes cards with a dead link
 * offline. Where locks nest, the order is init, devices, then map or threads.
 */
#include "device_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "admission.h"
#include "device.h"
#include "memory.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "device manager";

// get_current_device hands k_status_not_connected out as a negative number in place of a card id,
// so the top bit of that status has to stay set.
constexpr std::uint32_t k_status_alloc = rt_status(PART_DEVICE, CAUSE_ALLOC_FAILED);
constexpr std::uint32_t k_status_not_supported = rt_status(PART_DEVICE, CAUSE_NOT_SUPPORTED);
constexpr std::uint32_t k_status_open_failed = rt_status(PART_DEVICE, CAUSE_OPERATION_FAILED);
constexpr std::uint32_t k_status_query_failed = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC);
constexpr std::uint32_t k_status_no_device = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 1);
constexpr std::uint32_t k_status_not_actived = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 3);
constexpr std::uint32_t k_status_not_connected = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 4);
constexpr std::uint32_t k_status_ports_refused = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 6);
constexpr std::uint32_t k_status_release_refused = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 8);

constexpr std::int32_t k_listener_policy = 0;
constexpr std::int32_t k_listener_priority = -1;
constexpr auto k_stop_pause = std::chrono::milliseconds(100);
// The link-event wait has no time limit, but it looks at the stop request this
// often, so that a stop is never lost when the wake-up comes before the wait.
constexpr std::int32_t k_stop_poll_ms = 100;
// Room for the path and its terminator: the prefix takes 4 characters, which leaves 59 for the
// host device name before snprintf cuts it.
constexpr std::size_t k_device_path_size = 64;

// Link-event mask bits.
constexpr std::uint32_t k_mask_failed = 0xFFFFFFFF;
// The event bits add up to 0x11 and the error bits to 0x2E; no bit is in both.
constexpr std::uint32_t k_mask_event = 0x01 | 0x10;
constexpr std::uint32_t k_mask_error = 0x02 | 0x04 | 0x08 | 0x20;

const char* error_text(int error) {
    return std::strerror(error);
}

// Set once, by the service whose waits it ends; a child of a fork keeps it,
// as the function names no object of its parent.
std::atomic<device_manager::offline_listener> g_offline_listener{nullptr};

// The pointer is loaded once, so the null test and the call see the same listener even if another
// is stored meanwhile.
void tell_offline(std::int32_t card) {
    if (const device_manager::offline_listener listener = g_offline_listener.load()) {
        listener(card);
    }
}

}  // namespace

device_manager::~device_manager() {
    // A program that ends without balancing tirmInit still gets its link watch
    // stopped, its cards' listen threads joined and the driver closed before the
    // manager goes; nothing else of the runtime is used this late.
    listener_.running().store(false);
    // No wake-up is sent here, so the join may last until the polling wait next looks at the flag,
    // about k_stop_poll_ms.
    listener_.join();
    for (const auto& entry : device_map_) {
        entry.second.card->disconnect();
    }
    close_driver();
}

// The order of the tests decides. 0xFFFFFFFF contains the event bits too, so it is ruled out
// first. After that an event bit outweighs an error bit: 0x12 holds 0x10 and 0x02 and counts as an
// event, while 0x04 alone is a failure. A mask with neither, such as 0x00 or 0x40, also counts as
// an event, which costs no more than one look at the link states.
bool device_manager::judge_link_event(std::uint32_t mask) {
    if (mask == k_mask_failed) {
        return false;
    }
    if (mask & k_mask_event) {
        return true;
    }
    return (mask & k_mask_error) == 0;
}

// The swap empties the map under both locks and leaves the cards alive in a local map. A card that
// a caller still holds through get_device outlives the clear and is destroyed with its last
// holder.
void device_manager::forget_devices() {
    std::unordered_map<std::int32_t, device_entry> gone;
    {
        std::lock_guard<std::mutex> lock(devices_lock_);
        std::unique_lock<std::shared_mutex> map(map_lock_);
        gone.swap(device_map_);
        device_count_.store(0);
    }
    // The cards go here, outside the locks: their streams join their workers.
    gone.clear();
    memory_on_devices_forgotten();
}

void device_manager::close_driver() {
    if (driver_ != os::k_invalid_handle) {
        os::close_device(driver_);
        driver_ = os::k_invalid_handle;
    }
}

// The count rises only on success, so a failed first init leaves it at 0 and the next call starts
// again from the open. Two inits need two deinits, the count going 1, 2, 1, 0. The lock is held
// throughout, so a second thread returns only after the first has finished starting.
std::uint32_t device_manager::init() {
    std::lock_guard<std::mutex> lock(init_lock_);
    if (init_count_ == 0) {
        char path[k_device_path_size];
        std::snprintf(path, sizeof(path), "\\\\.\\%s", driver::k_host_device_name);
        driver_ = os::open_device(path);
        if (driver_ == os::k_invalid_handle) {
            const int error = os::last_error();
            TIRM_LOG_ERROR(k_tag, "open {} fail, errno: {} {}", driver::k_host_device_name, error,
                           error_text(error));
            return k_status_open_failed;
        }
        if (const std::uint32_t ret = probe()) {
            close_driver();
            return ret;
        }
        // The watch starts last, once the driver handle and the map it uses are in place. If the
        // thread cannot start, both are taken back here, because the count is still 0 and deinit
        // would return without undoing them.
        try {
            listener_.start("rt-listen", k_listener_policy, k_listener_priority,
                            &device_manager::listen, this);
        } catch (const std::exception& e) {
            TIRM_LOG_ERROR(k_tag, "start rt-listen fail: {}", e.what());
            forget_devices();
            close_driver();
            return k_status_open_failed;
        }
        TIRM_LOG_INFO(k_tag, "device manager is initialized");
        mark_runtime_started();
    }
    ++init_count_;
    return TIRM_SUCC;
}

// Reads the card list through one buffer that serves as input and output, and builds the map from
// it. Cards are created here but not opened, which is left to active. On failure the map is left
// empty, so init has only the driver to close.
std::uint32_t device_manager::probe() {
    driver::device_list list{};
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_DEVICE_LIST_GET, &list, sizeof(list), &list,
                        sizeof(list), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "query device list fail, errno: {} {}", error, error_text(error));
        return k_status_query_failed;
    }
    // The count comes from the driver and bounds the loop over list.ids, so it is cut before use.
    if (list.count > driver::k_max_devices) {
        TIRM_LOG_ERROR(k_tag, "driver lists {} devices, only the first {} are taken", list.count,
                       driver::k_max_devices);
        list.count = driver::k_max_devices;
    }
    if (list.count == 0) {
        TIRM_LOG_ERROR(k_tag, "no device connected");
        return k_status_no_device;
    }
    if (list.type != 0) {
        TIRM_LOG_ERROR(k_tag, "device type {} is not supported yet", list.type);
        return k_status_not_supported;
    }
    std::lock_guard<std::mutex> lock(devices_lock_);
    std::unique_lock<std::shared_mutex> map(map_lock_);
    device_map_.clear();
    try {
        for (std::uint32_t i = 0; i < list.count; ++i) {
            const auto id = static_cast<std::int32_t>(list.ids[i]);
            TIRM_LOG_INFO(k_tag, "device[{}]: {}", i + 1, id);
            // A card listed twice keeps its first device.
            device_entry& entry = device_map_[id];
            if (!entry.card) {
                entry.card = std::make_shared<device>(id, comm::COMM_TYPE_PCIE);
            }
        }
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(k_tag, "create device instance fail: {}", e.what());
        // The entry is added before make_shared runs, so a throw can leave one without a card.
        // Other methods use the card without a null test, hence the whole map is dropped.
        device_map_.clear();
        return k_status_alloc;
    }
    // Counts entries, not list items: the ids 0, 1, 1 give a list count of 3 but a device count of
    // 2.
    device_count_.store(static_cast<std::uint32_t>(device_map_.size()));
    return TIRM_SUCC;
}

// Only the step from 1 to 0 tears down; a surplus call succeeds and leaves the count at 0. The
// order matters: the watch uses the driver handle and the map, so it is joined first, and open
// cards are closed while the driver is still open.
std::uint32_t device_manager::deinit() {
    std::lock_guard<std::mutex> lock(init_lock_);
    if (init_count_ <= 0) {
        init_count_ = 0;
        return TIRM_SUCC;
    }
    if (--init_count_ > 0) {
        return TIRM_SUCC;
    }
    TIRM_LOG_INFO(k_tag, "stop and uninitialze ...");
    // Cleared before the wake-up, or the watch could take the wake-up for an ordinary event and
    // begin another wait.
    listener_.running().store(false);
    std::this_thread::sleep_for(k_stop_pause);
    std::uint8_t wake_up[driver::k_wake_up_size] = {};
    std::size_t returned = 0;
    // The result is not needed: without the wake-up, the polling wait still finds the cleared
    // flag.
    os::io_control(driver_, driver::IOC_TM_WAKE_UP, wake_up, sizeof(wake_up), wake_up,
                   sizeof(wake_up), &returned);
    TIRM_LOG_INFO(k_tag, "wait listen thread join +++");
    listener_.join();
    TIRM_LOG_INFO(k_tag, "wait listen thread join ---");
    // No other call may use the cards while the last finalize runs; the ports
    // are not given back here.
    for (const auto& entry : device_map_) {
        // A card is closed once whatever its count, so activations that were never released do not
        // keep it open.
        if (entry.second.open_count != 0) {
            entry.second.card->close();
        }
    }
    close_driver();
    forget_devices();
    {
        std::lock_guard<std::mutex> threads(threads_lock_);
        threads_.clear();
    }
    tirmrtConfigUnLoad();
    mark_runtime_stopped();
    TIRM_LOG_INFO(k_tag, "device manager is uninitialzed");
    return TIRM_SUCC;
}

// Each round waits for one link event and then checks the cards. A wait that fails without a stop
// ends the loop, and the links then go unwatched until a new first init starts the thread again.
void device_manager::listen() {
    TIRM_LOG_INFO(k_tag, "+++");
    while (listener_.running().load()) {
        TIRM_LOG_INFO(k_tag, "select +++");
        const int ret = driver_ == os::k_invalid_handle ? -1 : wait_link_event();
        // Read after the wait and tested before ret, so that a stop, which can also come back as
        // -1, ends the loop without an error line.
        const bool quit = !listener_.running().load();
        TIRM_LOG_INFO(k_tag, "select --- ret = {}, quit: {}", ret, quit);
        if (quit) {
            break;
        }
        if (ret == -1) {
            const int error = os::last_error();
            TIRM_LOG_ERROR(k_tag, "select fail, errno: {} {}", error, error_text(error));
            break;
        }
        mark_dead_devices();
    }
    TIRM_LOG_INFO(k_tag, "---");
}

// The wait is sent as overlapped I/O, because a plain blocking call could not look at the stop
// flag. The request is refused at once, already complete, or pending and polled; in the last two
// cases io_result has to succeed before the mask is judged.
int device_manager::wait_link_event() {
    std::uint8_t input[driver::k_link_event_input_size] = {};
    std::uint32_t mask = 0;
    std::size_t returned = 0;
    os::overlapped ov;
    if (!os::io_control_async(driver_, driver::IOC_TM_LINK_EVENT_WAIT, input, sizeof(input), &mask,
                              sizeof(mask), ov)) {
        std::printf("DeviceIoControl failed immediately, err=%lu\n",
                    static_cast<unsigned long>(os::last_error()));
        return -1;
    }
    if (os::wait_io(ov, 0)) {
        if (!os::io_result(driver_, ov, &returned)) {
            std::printf("GetOverlappedResult after sync-complete failed, err=%lu\n",
                        static_cast<unsigned long>(os::last_error()));
            return -1;
        }
        std::printf("DeviceIoControl completed synchronously, mask=0x%08X, bytes=%lu\n", mask,
                    static_cast<unsigned long>(returned));
        return judge_link_event(mask) ? 0 : -1;
    }
    while (!os::wait_io(ov, k_stop_poll_ms)) {
        if (!listener_.running().load()) {
            // The pending request refers to input, mask and ov in this frame, so it is cancelled
            // before the frame goes.
            os::cancel_io(driver_, ov);
            return -1;
        }
    }
    if (!os::io_result(driver_, ov, &returned)) {
        std::printf("GetOverlappedResult after wait failed, err=%lu\n",
                    static_cast<unsigned long>(os::last_error()));
        return -1;
    }
    return judge_link_event(mask) ? 0 : -1;
}

// The wait passes on no card id, so the states are fetched for all cards at once and each listed
// card is looked up. A state of 0 means a dead link. A card that stays dead is reported again at
// each later event.
void device_manager::mark_dead_devices() {
    std::uint8_t input[driver::k_link_status_input_size] = {};
    std::array<std::uint32_t, driver::k_max_devices> states{};
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_LINK_STATUS_GET, input, sizeof(input),
                        states.data(), sizeof(states), &returned)) {
        const int error = os::last_error();
        // The watch's lines are those of its listen loop.
        tirm::log::line(spdlog::level::err, k_tag, "listen", __LINE__,
                        "query device connection status fail, errno: {} {}", error,
                        error_text(error));
        return;
    }
    // The open state is read without the devices lock, so that a card whose
    // open hangs cannot keep the watch from marking another (or itself) offline.
    std::shared_lock<std::shared_mutex> map(map_lock_);
    for (const auto& entry : device_map_) {
        const std::int32_t id = entry.first;
        // The array is indexed by card id, not by position in the list, so an id outside 0 to
        // k_max_devices - 1 has no slot. Negative ids are tested before the cast to unsigned.
        if (id < 0 || static_cast<std::uint32_t>(id) >= driver::k_max_devices) {
            TIRM_LOG_ERROR(k_tag, "device {} has no link state", id);
            continue;
        }
        if (states[static_cast<std::size_t>(id)] == 0) {
            tirm::log::line(spdlog::level::err, k_tag, "listen", __LINE__, "device {} is dead", id);
            if (entry.second.card->is_open()) {
                entry.second.card->offline();
            }
            // Its workers' channels too, whether or not the card is open.
            tell_offline(id);
        }
    }
}

// Takes only the map lock, shared, so a call that holds the devices lock, such as synchronize,
// cannot hold up the exit.
void device_manager::offline_at_exit() {
    {
        std::shared_lock<std::shared_mutex> map(map_lock_);
        for (const auto& entry : device_map_) {
            if (entry.second.card->is_open()) {
                entry.second.card->offline();
            }
        }
    }
    tell_offline(k_every_card);
}

void device_manager::listen_offline(offline_listener listener) {
    g_offline_listener.store(listener);
}

// The first activation asks for ports, opens the card with them and only then counts, so a failure
// leaves open_count at 0 and the next call starts over. Later ones just raise the count: after two
// activations the card closes at the second deactive. The devices lock is held over the open, so
// activations of other cards wait too.
std::uint32_t device_manager::active(std::int32_t id, activation kind) {
    std::lock_guard<std::mutex> lock(devices_lock_);
    const auto found = device_map_.find(id);
    if (found == device_map_.end()) {
        TIRM_LOG_ERROR(k_tag, "device {} is not connected", id);
        return k_status_not_connected;
    }
    device_entry& entry = found->second;
    if (entry.open_count == 0) {
        driver::port_request record{};
        if (const std::uint32_t ret = request_ports(id, record)) {
            return ret;
        }
        if (!entry.card->open(record)) {
            // The ports go back, so that a later activation can have them again.
            destroy_ports(record);
            return k_status_open_failed;
        }
    }
    // Asked at every activation, under the lock that orders them: the default
    // context's binding goes to the first binding activation, whether or not it
    // opens the card and whether or not a passing one is active meanwhile.
    entry.card->contexts().create_default_context(kind == activation::binding);
    ++entry.open_count;
    // Comes last, so a failed activation leaves the thread's earlier binding as it was. A thread
    // has one binding: activating card 1 after card 0 makes 1 the current card, while card 0 stays
    // open.
    bind_thread(os::thread_id(), id);
    return TIRM_SUCC;
}

void device_manager::bind_thread(std::uint32_t tid, std::int32_t id) {
    TIRM_LOG_INFO(k_tag, "bind device {} to thread {}", id, tid);
    std::lock_guard<std::mutex> lock(threads_lock_);
    threads_[tid] = id;
}

// Gives back one activation of the card; only the step from 1 to 0 releases the ports and closes
// it. A count of 0 is refused, so it cannot go negative.
std::uint32_t device_manager::deactive(std::int32_t id) {
    std::lock_guard<std::mutex> lock(devices_lock_);
    const auto found = device_map_.find(id);
    if (found == device_map_.end()) {
        TIRM_LOG_ERROR(k_tag, "device {} is not connected", id);
        return k_status_not_connected;
    }
    device_entry& entry = found->second;
    if (entry.open_count == 0) {
        TIRM_LOG_ERROR(k_tag, "device {} is not actived", id);
        return k_status_not_actived;
    }
    if (--entry.open_count == 0) {
        const std::uint32_t ret = destroy_ports(entry.card->port_record());
        // The card is closed even when the driver keeps its ports: a closed count
        // never leaves an open card behind.
        entry.card->close();
        if (ret != TIRM_SUCC) {
            return ret;
        }
    }
    std::lock_guard<std::mutex> threads(threads_lock_);
    threads_.erase(os::thread_id());
    return TIRM_SUCC;
}

bool device_manager::is_actived(std::int32_t id) {
    std::lock_guard<std::mutex> lock(devices_lock_);
    const auto found = device_map_.find(id);
    if (found == device_map_.end()) {
        TIRM_LOG_ERROR(k_tag, "device {} is not connected", id);
        return false;
    }
    return found->second.open_count != 0;
}

// One integer carries either an id or a status: 0x80300184 becomes -2144337532, so the sign tells
// a caller which it is.
std::int32_t device_manager::get_current_device() {
    std::int32_t id = 0;
    return bound_device(os::thread_id(), &id) ? id
                                              : static_cast<std::int32_t>(k_status_not_connected);
}

bool device_manager::bound_device(std::uint32_t tid, std::int32_t* id) {
    std::lock_guard<std::mutex> lock(threads_lock_);
    const auto found = threads_.find(tid);
    if (found == threads_.end()) {
        return false;
    }
    *id = found->second;
    return true;
}

// The map has no order, so the ids are sorted after copying: 2, 0, 1 comes out as 0, 1, 2. With
// more cards than TIRM_MAX_DEVICES, the map's order decides which are left out, not the size of
// the id.
void device_manager::get_device_list(tirmrtDeviceList& list) {
    std::shared_lock<std::shared_mutex> map(map_lock_);
    list.num = 0;
    for (const auto& entry : device_map_) {
        if (list.num == TIRM_MAX_DEVICES) {
            break;
        }
        list.devices[list.num++] = entry.first;
    }
    std::sort(list.devices, list.devices + list.num);
}

// Holds the devices lock over all the open cards in turn, so active and deactive cannot open or
// close one until it ends. It returns TIRM_SUCC also when no card is open.
std::uint32_t device_manager::synchronize() {
    std::lock_guard<std::mutex> lock(devices_lock_);
    for (const auto& entry : device_map_) {
        if (entry.second.open_count != 0) {
            entry.second.card->synchronize();
        }
    }
    return TIRM_SUCC;
}

std::shared_ptr<device> device_manager::get_device(std::int32_t id) {
    std::shared_lock<std::shared_mutex> map(map_lock_);
    const auto found = device_map_.find(id);
    return found == device_map_.end() ? nullptr : found->second.card;
}

// The driver overwrites the request in record with its answer. The caller keeps that record, since
// active opens the card with it and hands it to destroy_ports if the open fails.
std::uint32_t device_manager::request_ports(std::int32_t id, driver::port_request& record) {
    record = driver::port_request{};
    record.kind = driver::k_ports_request;
    record.device = static_cast<std::uint32_t>(id);
    record.pid = os::process_id();
    record.dma_buf_size = tirmrtConfigGetDmaBufSize();
    record.log_level = static_cast<std::uint32_t>(tirmrtConfigGetLogLevel(1));
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_PORT_REQUEST, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "request ports from device {} fail, errno: {} {}", id, error,
                       error_text(error));
        return k_status_ports_refused;
    }
    // A call that succeeds but grants nothing counts as a refusal, so active never opens a card
    // without a port.
    if (record.count == 0) {
        TIRM_LOG_ERROR(k_tag, "request 0 port from device {}", id);
        return k_status_ports_refused;
    }
    const std::uint32_t listed = std::min(record.count, driver::k_card_port_count);
    for (std::uint32_t i = 0; i < listed; ++i) {
        TIRM_LOG_INFO(k_tag, "device {} => port[{}]: {}", id, i + 1, record.ports[i]);
    }
    return TIRM_SUCC;
}

// Uses the same control code as request_ports, and the kind marks it as a release. The record is a
// copy, so changing its kind and pid does not touch the caller's.
std::uint32_t device_manager::destroy_ports(driver::port_request record) {
    TIRM_LOG_INFO(k_tag, "destroy ports from device {}", record.device);
    record.kind = driver::k_ports_release;
    record.pid = os::process_id();
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_PORT_REQUEST, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "destroy ports from device {} fail, errno: {} {}", record.device,
                       error, error_text(error));
        return k_status_release_refused;
    }
    return TIRM_SUCC;
}

std::uint32_t device_manager::request_usr_ports(std::int32_t id, std::uint32_t count,
                                                std::uint32_t* ports) {
    driver::usr_port_request record{};
    record.kind = driver::k_usr_ports_request;
    record.device = static_cast<std::uint32_t>(id);
    record.pid = os::process_id();
    record.count = count;
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_PORT_REQUEST, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "request usr ports from device {} fail, errno: {} {}", id, error,
                       error_text(error));
        return k_status_ports_refused;
    }
    // Never more than the caller has room for, nor than the record holds.
    const std::uint32_t granted = std::min({record.count, count, driver::k_max_usr_ports});
    for (std::uint32_t i = 0; i < granted; ++i) {
        ports[i] = record.ports[i];
        TIRM_LOG_INFO(k_tag, "device {} => usr port[{}]: {}", id, i + 1, record.ports[i]);
    }
    return TIRM_SUCC;
}

std::uint32_t device_manager::destroy_usr_ports(std::int32_t id, std::uint32_t count,
                                                const std::uint32_t* ports) {
    driver::usr_port_request record{};
    record.kind = driver::k_usr_ports_release;
    record.device = static_cast<std::uint32_t>(id);
    record.pid = os::process_id();
    // Cut before the copy, which would otherwise run past the end of record.ports when count is
    // larger than k_max_usr_ports.
    record.count = std::min(count, driver::k_max_usr_ports);
    std::copy(ports, ports + record.count, record.ports);
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_PORT_REQUEST, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "destroy usr ports from device {} fail, errno: {} {}", id, error,
                       error_text(error));
        return k_status_release_refused;
    }
    return TIRM_SUCC;
}

std::uint32_t device_manager::get_bus_info(std::int32_t id, tirmrtDeviceBusInfo& info) {
    info = tirmrtDeviceBusInfo{};
    driver::bus_request record{};
    // The field serves both ways: it goes in as the card's id and comes back as its bus number.
    record.bus = static_cast<std::uint32_t>(id);
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_BUS_INFO_GET, &record, sizeof(record), &record,
                        sizeof(record), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "query bus info fail, errno: {} {}", error, error_text(error));
        return k_status_query_failed;
    }
    info.domain = record.domain;
    info.bus = record.bus;
    info.device = record.slot;
    info.function = record.function;
    return TIRM_SUCC;
}

// Asks twice, first for the number of processes and then for their ids. The list in info is
// emptied at the start and filled only at the end, so a failure or a count of 0 leaves num 0 and
// pids null. On success the array comes from malloc and passes to the caller, to be released with
// free.
std::uint32_t device_manager::get_pid_info(std::int32_t id, tirmrtDevicePidInfo& info) {
    info.device = static_cast<std::uint32_t>(id);
    info.num = 0;
    info.pids = nullptr;
    driver::pid_num_request count{info.device, 0};
    std::size_t returned = 0;
    if (!os::io_control(driver_, driver::IOC_TM_PID_NUM_GET, &count, sizeof(count), &count,
                        sizeof(count), &returned)) {
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "query pid num fail, errno: {} {}", error, error_text(error));
        return k_status_query_failed;
    }
    if (count.num == 0) {
        return TIRM_SUCC;
    }
    // Widened before multiplying, so that a 64-bit build does not compute the size in 32 bits; 3
    // ids need 12 bytes.
    const std::size_t bytes = std::size_t{count.num} * sizeof(std::uint32_t);
    // The driver fills scratch, and the caller's array is written only after success. scratch
    // frees itself on every way out, while pids has to be freed by hand on the failure paths.
    std::unique_ptr<std::uint32_t, decltype(&std::free)> scratch(
        static_cast<std::uint32_t*>(std::malloc(bytes)), &std::free);
    auto* pids = static_cast<std::uint32_t*>(std::malloc(bytes));
    if (!scratch || pids == nullptr) {
        std::free(pids);
        const int error = errno;
        TIRM_LOG_ERROR(k_tag, "malloc pid info(num: {}) memory fail, errno: {} {}", count.num,
                       error, error_text(error));
        return k_status_alloc;
    }
    driver::pid_info_request request{info.device, count.num,
                                     reinterpret_cast<std::uintptr_t>(scratch.get())};
    // The request carries the address of scratch as a number and the driver writes the ids there,
    // so no output buffer is passed.
    if (!os::io_control(driver_, driver::IOC_TM_PID_INFO_GET, &request, sizeof(request), nullptr, 0,
                        &returned)) {
        std::free(pids);
        const int error = os::last_error();
        TIRM_LOG_ERROR(k_tag, "query pid info fail, errno: {} {}", error, error_text(error));
        return k_status_query_failed;
    }
    std::memcpy(pids, scratch.get(), bytes);
    info.num = count.num;
    info.pids = pids;
    return TIRM_SUCC;
}

}  // namespace tirm::rt
