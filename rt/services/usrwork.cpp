/*
 * Runs worker programs on a card and carries data between them and the host. exec obtains ports,
 * asks the card to start the worker, opens a channel over those ports and records the result in a
 * table keyed by card and pid. send, recv and kill look the pid up in that table first, so they
 * reach only workers recorded there. The table is guarded by lock_, while requests to the card go
 * out with the lock free. The C functions at the end pass each call to the one service object of
 * the process and turn exceptions into a status.
 */
#include "usrwork.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/admission.h"
#include "core/context.h"
#include "core/device.h"
#include "core/device_manager.h"
#include "tirm/log.h"
#include "tirm/pkg/modules.h"
#include "tirm/process_static.h"
#include "tirm/rt/exchange.h"
#include "tirm_rt/context.h"
#include "tirm_rt/task.h"
#include "tirm_rt/usrwork.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "usrwork";
// Used for the exec and kill requests, whereas send and recv hand the caller's own timeout to the
// channel.
constexpr std::int32_t k_no_timeout = -1;
constexpr std::uint32_t k_exec_param = 500;
// One count for the port request, the exec request and the return of ports, so the three have to
// stay in step. The ports are also copied into the channel's open attributes, which must have room
// for this many.
constexpr std::uint32_t k_usr_port_count = 4;
constexpr std::uint32_t k_status_not_actived = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 3);

}  // namespace

process_static<usrwork>& usrwork::process_wide() {
    // A child of a fork leaves its parent's workers and their channels alone.
    static process_static<usrwork> instance([](const usrwork*) { return new usrwork; },
                                            [](usrwork* made) { delete made; });
    return instance;
}

usrwork& usrwork::get_instance() {
    return *process_wide();
}

usrwork::usrwork() {
    device_manager::listen_offline(&usrwork::on_card_offline);
}

// Marks the channels of a card that went offline but leaves their entries in the table.
// add_process later reads the mark to decide whether an old entry with the same pid may be
// dropped. With k_every_card the key's card is ignored and each channel in the table is marked.
void usrwork::on_card_offline(std::int32_t device) {
    usrwork* const made = process_wide().made_in_this_process();
    // A null pointer means this process has no service of its own, hence no channels to mark.
    if (made == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(made->lock_);
    for (const auto& [key, entry] : made->processes_) {
        if (entry.channel && (device == device_manager::k_every_card || key.first == device)) {
            entry.channel->lose();
        }
    }
}

usrwork::~usrwork() {
    std::map<std::pair<std::int32_t, std::int32_t>, process> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taking the whole table out under the lock lets the channels be closed below with the
        // lock free.
        left.swap(processes_);
    }
    for (auto& [key, entry] : left) {
        if (entry.channel) {
            entry.channel->close();
        }
    }
}

// Gives the stream and environment that exec sends its request on; get_process also uses it to
// learn the current card.
std::uint32_t usrwork::calling_place(place& out) {
    return current_default_stream(out.stream, out.env);
}

// Finds where to send a request for a given card, which need not be the caller's current one. kill
// relies on this, since a worker can be found by pid while another card is current. An unknown
// card, a card that is not open and a card without a calling context all end in the same status.
std::uint32_t usrwork::card_place(std::int32_t device_id, place& out) {
    const std::shared_ptr<device> card = device_manager::get_instance().get_device(device_id);
    const std::shared_ptr<context> through =
        card && card->is_open() ? card->contexts().calling_context() : nullptr;
    if (!through) {
        TIRM_LOG_ERROR(k_tag, "device {} is not actived", device_id);
        return k_status_not_actived;
    }
    out.stream = through->streams().default_stream();
    return tirmrtGetEnviromentByStream(out.stream, &out.env);
}

// Sends one request and accepts the answer only after three checks in order: the exchange itself
// succeeded, the answer carries the api number of the request, and the card reports status 0. The
// order matters because the response fields mean nothing until the exchange has succeeded.
std::uint32_t usrwork::invoke(const place& on, pkg::host::usrwork_request& request,
                              pkg::host::usrwork_response& response, std::int32_t timeout) {
    const std::int32_t api = request.get_api();
    const pkg::head hd = make_head(on.env, pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::USRWORK,
                                                          static_cast<std::uint8_t>(api)));
    const exchange_result sent =
        exchange(request, &response, on.stream, hd, {timeout, true, comm::SEND_MODE_FRAMED});
    if (sent.at == exchange_stage::encode) {
        TIRM_LOG_ERROR(k_tag, "encode api {} fail", api);
    } else if (sent.at == exchange_stage::decode) {
        TIRM_LOG_ERROR(k_tag, "decode api {} response fail", api);
    }
    if (!sent.ok()) {
        // The two codes passed here cover encode and decode failures, so callers can tell them
        // from a refusal by the card, which is k_usrwork_card.
        return sent.status_or(k_usrwork_encode, k_usrwork_decode);
    }
    if (response.get_api() != api) {
        TIRM_LOG_ERROR(k_tag, "response api {} is not equal to request api {}", response.get_api(),
                       api);
        return k_usrwork_other_api;
    }
    if (response.get_status() != 0) {
        TIRM_LOG_ERROR(k_tag, "request api {} return fail, status: {}", api, response.get_status());
        return k_usrwork_card;
    }
    return TIRM_SUCC;
}

// Undoes a start for which exec could not finish the host side. A failure is only logged, because
// exec is already returning the status of the step that went wrong.
void usrwork::abandon_worker(const place& on, std::uint32_t pid) {
    pkg::host::usrwork_request request;
    pkg::host::usrwork_response response;
    request.kill_worker(pid);
    if (invoke(on, request, response, k_no_timeout) != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_tag, "worker {} on device {} is left running", pid, on.env.device);
    }
}

void usrwork::give_back_ports(std::int32_t device, const std::uint32_t* ports) {
    device_manager::get_instance().destroy_usr_ports(device, k_usr_port_count, ports);
}

// Each step that fails gives back what the earlier ones obtained: first only the ports, then the
// running worker as well, and finally the open channel too. A new step that can fail must do the
// same from its place in the order.
std::uint32_t usrwork::exec(const char* path, const std::int32_t* argc, const char* const* argv,
                            std::int32_t* pid) {
    if (path == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_usrwork_nil;
    }
    place on;
    if (const std::uint32_t status = calling_place(on)) {
        return status;
    }
    std::vector<std::string> args;
    if (argc != nullptr && argv != nullptr && *argc > 0) {
        for (std::int32_t i = 0; i < *argc; ++i) {
            // Null entries are skipped, not passed on as empty strings: an argc of 3 with a null
            // in the middle yields two arguments. A null argc or argv, or a count of zero or less,
            // yields none.
            if (argv[i] != nullptr) {
                args.emplace_back(argv[i]);
            }
        }
    }
    // The ports belong to the card the request goes to.
    const auto device = static_cast<std::int32_t>(on.env.device);
    std::uint32_t ports[k_usr_port_count] = {};
    if (const std::uint32_t status =
            device_manager::get_instance().request_usr_ports(device, k_usr_port_count, ports)) {
        return status;
    }
    // A successful request may still leave ports at 0, which counts as not granted. With ports 7,
    // 0, 9, 11 the count is 3 of 4, so the whole set goes back and the call fails.
    const auto granted = static_cast<std::uint32_t>(
        std::count_if(std::begin(ports), std::end(ports), [](std::uint32_t p) { return p != 0; }));
    if (granted != k_usr_port_count) {
        TIRM_LOG_ERROR(k_tag, "device {} granted {} of {} usr ports", device, granted,
                       k_usr_port_count);
        give_back_ports(device, ports);
        return k_usrwork_card;
    }
    // The channel object is made before the worker is started, so running out of memory here
    // leaves nothing running on the card. The exception is caught on the spot because the ports
    // must be returned before the call ends.
    std::shared_ptr<usrworkchannel> channel;
    try {
        channel = std::make_shared<usrworkchannel>();
    } catch (const std::exception&) {
        TIRM_LOG_ERROR(k_tag, "Failed to create channel");
        give_back_ports(device, ports);
        return k_usrwork_card;
    }
    pkg::host::usrwork_request request;
    pkg::host::usrwork_response response;
    request.exec_worker(path, args, k_exec_param, k_usr_port_count,
                        std::vector<std::uint32_t>(std::begin(ports), std::end(ports)));
    if (const std::uint32_t status = invoke(on, request, response, k_no_timeout)) {
        TIRM_LOG_ERROR(k_tag, "exec_worker invoke failed, error: {}", status);
        give_back_ports(device, ports);
        return status;
    }
    const std::uint32_t worker = response.get_pid();
    // The pid becomes a signed 32-bit table key and result, and 0 is refused by every lookup. A
    // value such as 2147483648 would turn negative in the cast below, so it is rejected first.
    if (worker == 0 || worker > static_cast<std::uint32_t>(INT32_MAX)) {
        TIRM_LOG_ERROR(k_tag, "Invalid pid returned from exec_worker");
        give_back_ports(device, ports);
        return k_usrwork_card;
    }
    channel->set_pid(worker);
    comm::open_attr attr;
    attr.handshake = 0;
    attr.target = device;
    std::copy(std::begin(ports), std::end(ports), attr.ports);
    if (const std::uint32_t status = channel->open(attr)) {
        TIRM_LOG_ERROR(k_tag, "Failed to open channel, error: {}", status);
        abandon_worker(on, worker);
        give_back_ports(device, ports);
        return status;
    }
    const auto id = static_cast<std::int32_t>(worker);
    // The entry gets its own shared reference to the channel, so the local one can still close it
    // if the entry is refused.
    if (const std::uint32_t status = add_process(id, process{device, path, channel})) {
        TIRM_LOG_ERROR(k_tag, "Failed to add process, error: {}", status);
        channel->close();
        abandon_worker(on, worker);
        give_back_ports(device, ports);
        return status;
    }
    // The pid is an optional result: with a null pointer the worker still runs and is still in the
    // table.
    if (pid != nullptr) {
        *pid = id;
    }
    TIRM_LOG_DEBUG(k_tag, "exec {} with pid {} succ", path, id);
    return TIRM_SUCC;
}

std::uint32_t usrwork::kill(std::int32_t pid) {
    // Checked ahead of get_process, which would answer the same pid with k_usrwork_table_pid
    // instead.
    if (pid == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid pid");
        return k_usrwork_no_process;
    }
    // Only workers this process started may be killed, and only on their card.
    process entry;
    if (const std::uint32_t status = get_process(pid, entry)) {
        return status;
    }
    place on;
    if (const std::uint32_t status = card_place(entry.device, on)) {
        return status;
    }
    pkg::host::usrwork_request request;
    pkg::host::usrwork_response response;
    request.kill_worker(static_cast<std::uint32_t>(pid));
    // The entry is removed only after the card has confirmed the kill. If the request fails, the
    // worker stays in the table and the kill can be tried again.
    if (const std::uint32_t status = invoke(on, request, response, k_no_timeout)) {
        return status;
    }
    // A failure is logged but not returned, since the worker is already gone from the card. It can
    // happen when another thread removed the entry after the lookup above.
    if (const std::uint32_t status = del_process(entry.device, pid)) {
        TIRM_LOG_ERROR(k_tag, "Failed to delete process, error: {}", status);
    }
    TIRM_LOG_INFO(k_tag, "kill process {} succ", pid);
    return TIRM_SUCC;
}

std::uint32_t usrwork::send(std::int32_t pid, const void* data, std::uint32_t size,
                            std::int32_t timeout) {
    if (data == nullptr || size == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid parameters");
        return k_usrwork_nil;
    }
    // This is a copy of the table entry, and its shared reference keeps the channel object alive
    // while data is sent without the lock, even if a kill erases the entry meanwhile.
    process entry;
    if (const std::uint32_t status = channel_of(pid, entry, __func__)) {
        return status;
    }
    if (const std::uint32_t status = entry.channel->send(data, size, timeout)) {
        TIRM_LOG_ERROR(k_tag, "Failed to send data, error: {}", status);
        return status;
    }
    TIRM_LOG_INFO(k_tag, "send {} bytes to process {} succ", size, pid);
    return TIRM_SUCC;
}

std::uint32_t usrwork::recv(std::int32_t pid, void* buffer, std::uint32_t size,
                            std::uint32_t* received, std::int32_t timeout) {
    if (buffer == nullptr || size == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid parameters");
        return k_usrwork_nil;
    }
    process entry;
    if (const std::uint32_t status = channel_of(pid, entry, __func__)) {
        return status;
    }
    std::uint32_t length = 0;
    const std::uint32_t status = entry.channel->recv(buffer, size, &length, timeout);
    // Written before the status is checked, so the caller gets a defined length on failure too: 0
    // unless the channel reported something else.
    if (received != nullptr) {
        *received = length;
    }
    if (status != TIRM_SUCC) {
        TIRM_LOG_ERROR(k_tag, "Failed to recv data, error: {}", status);
        return status;
    }
    TIRM_LOG_INFO(k_tag, "recv {} bytes from process {} succ", length, pid);
    return TIRM_SUCC;
}

// Records a worker and drops the entries its pid makes obsolete. These are collected under the
// lock, but their channels are closed and their ports returned after it is released.
std::uint32_t usrwork::add_process(std::int32_t pid, process entry) {
    std::vector<std::shared_ptr<usrworkchannel>> replaced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (pid == 0) {
            TIRM_LOG_ERROR(k_tag, "invalid pid");
            return k_usrwork_table_pid;
        }
        const auto key = std::make_pair(entry.device, pid);
        for (auto it = processes_.begin(); it != processes_.end();) {
            // The card reused the pid: its earlier worker is gone there. So
            // is a worker of that pid whose card went offline, on any card:
            // a card that comes back numbers its workers anew, and the pid
            // names the new one from now on.
            const bool lost = it->second.channel && it->second.channel->lost();
            // Suppose worker 42 is added for card 1. An old entry for card 1 and pid 42 is dropped
            // in any case, while one for card 0 and pid 42 goes only if its channel is lost. If it
            // is not, both stay and get_process has to choose between them.
            if (it->first == key || (it->first.second == pid && lost)) {
                TIRM_LOG_WARN(k_tag, "Process with pid {} already exists, overwriting", pid);
                // The channel is moved out before the erase, which would otherwise release the
                // entry's reference to it along with its record of the ports.
                replaced.push_back(std::move(it->second.channel));
                it = processes_.erase(it);
            } else {
                ++it;
            }
        }
        TIRM_LOG_INFO(k_tag, "Added process pid {} with path {}", pid, entry.path);
        // The loop has already removed an entry with this key, which matters because emplace would
        // leave an existing one in place. The path is logged first because the entry is moved away
        // here.
        processes_.emplace(key, std::move(entry));
    }
    for (const std::shared_ptr<usrworkchannel>& channel : replaced) {
        if (channel) {
            channel->close();
            give_back_ports(channel->attr().target, channel->attr().ports);
        }
    }
    return TIRM_SUCC;
}

std::uint32_t usrwork::del_process(std::int32_t device, std::int32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    if (pid == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid pid");
        return k_usrwork_table_pid;
    }
    auto found = processes_.find(std::make_pair(device, pid));
    if (found == processes_.end()) {
        TIRM_LOG_WARN(k_tag, "Process with pid {} not found for deletion", pid);
        return k_usrwork_no_process;
    }
    // This is a reference into the table entry, so closing the channel and returning its ports
    // must come before the erase. Unlike in add_process, both happen with the lock held.
    if (const std::shared_ptr<usrworkchannel>& channel = found->second.channel) {
        channel->close();
        give_back_ports(channel->attr().target, channel->attr().ports);
    }
    processes_.erase(found);
    TIRM_LOG_INFO(k_tag, "Deleted process pid {}", pid);
    return TIRM_SUCC;
}

// Shared lookup for send and recv. The caller passes its own function name so that the log lines
// name the operation that failed and not this helper.
std::uint32_t usrwork::channel_of(std::int32_t pid, process& entry, const char* function) {
    if (pid == 0) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__, "invalid pid");
        return k_usrwork_no_process;
    }
    if (const std::uint32_t status = get_process(pid, entry)) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                        "Process with pid {} not found", pid);
        return status;
    }
    if (!entry.channel) {
        tirm::log::line(spdlog::level::err, k_tag, function, __LINE__,
                        "Channel for pid {} is invalid", pid);
        return k_usrwork_card;
    }
    return TIRM_SUCC;
}

// Finds a worker by pid alone and copies its entry out. If only card 0 runs pid 42, that entry is
// returned even while card 1 is current. If cards 0 and 1 both run it, the current card picks one,
// and with card 2 current the result is k_usrwork_no_process.
std::uint32_t usrwork::get_process(std::int32_t pid, process& entry) {
    if (pid == 0) {
        TIRM_LOG_ERROR(k_tag, "invalid pid");
        return k_usrwork_table_pid;
    }
    // Only when several cards run a worker of the pid does the current card decide.
    std::int32_t current = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto matches = std::count_if(processes_.begin(), processes_.end(),
                                           [pid](const auto& e) { return e.first.second == pid; });
        if (matches == 1) {
            entry = std::find_if(processes_.begin(), processes_.end(), [pid](const auto& e) {
                        return e.first.second == pid;
                    })->second;
            return TIRM_SUCC;
        }
        if (matches == 0) {
            TIRM_LOG_ERROR(k_tag, "Process with pid {} not found", pid);
            return k_usrwork_no_process;
        }
    }
    // The lock was released before this call, so the table may have changed by the time it is
    // taken again. That is why the lookup below starts afresh and can still find nothing.
    place on;
    if (calling_place(on) == TIRM_SUCC) {
        current = static_cast<std::int32_t>(on.env.device);
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto found = processes_.find(std::make_pair(current, pid));
    if (found == processes_.end()) {
        TIRM_LOG_ERROR(k_tag, "Process with pid {} not found on device {}", pid, current);
        return k_usrwork_no_process;
    }
    entry = found->second;
    return TIRM_SUCC;
}

}  // namespace tirm::rt

namespace {

using tirm::rt::usrwork;

// No exception crosses the C boundary: one that escapes a call (no memory for
// a request or a path) ends it as a failure of the service.
template <typename Call>
tirmrtStatus guarded(Call call) noexcept {
    try {
        return call();
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR("usrwork", "usrwork call fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR("usrwork", "usrwork call fail");
    }
    return tirm::rt::k_usrwork_card;
}

}  // namespace

tirmrtStatus tirmrtExecWorker(const char* path, const int32_t* argc, const char* const* argv,
                              int32_t* pid) {
    TIRM_RT_ADMIT_CALL();
    // The service is fetched inside the guarded call, so an exception while it is first created
    // also becomes a status.
    return guarded([&] { return usrwork::get_instance().exec(path, argc, argv, pid); });
}

tirmrtStatus tirmrtKillWorker(int32_t pid) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return usrwork::get_instance().kill(pid); });
}

tirmrtStatus tirmrtWorkerSend(int32_t pid, const void* data, uint32_t size, int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return usrwork::get_instance().send(pid, data, size, timeout); });
}

tirmrtStatus tirmrtWorkerRecv(int32_t pid, void* buffer, uint32_t size, uint32_t* received,
                              int32_t timeout) {
    TIRM_RT_ADMIT_CALL();
    return guarded(
        [&] { return usrwork::get_instance().recv(pid, buffer, size, received, timeout); });
}

// Goes through the same admission and exception guard as the worker calls, so an exception here is
// reported as k_usrwork_card as well.
tirmrtStatus tirmrtTransferFile(const char* src, const char* dst, int32_t policy) {
    TIRM_RT_ADMIT_CALL();
    return guarded([&] { return usrwork::get_instance().transfer_file(src, dst, policy); });
}
