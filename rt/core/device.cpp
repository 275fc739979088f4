/*
 * Manages the life of one card and reads its properties. A device builds its transport, channel,
 * contexts and events in that order, open starts the transport before the channel, and disconnect
 * takes them down once. The properties come from shell commands run on the card: read_properties
 * sends them one by one through control, and parse_property hands each output to the parser with
 * the same index. The C exports check their pointers and pass the work to the device manager; the
 * property query also activates the card for its duration and then restores the calling thread's
 * bindings.
 */
#include "device.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "admission.h"
#include "control.h"
#include "device_manager.h"
#include "memory.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "device";

constexpr std::uint32_t k_status_nil = rt_status(PART_DEVICE, CAUSE_NULL_POINTER);
constexpr std::uint32_t k_status_not_supported = rt_status(PART_DEVICE, CAUSE_NOT_SUPPORTED);
constexpr std::uint32_t k_status_no_device = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 5);
constexpr std::uint32_t k_status_not_connected = rt_status(PART_DEVICE, CAUSE_PART_SPECIFIC + 4);
// Milliseconds for each command, not for the whole query: seven commands that each answer just in
// time can take about seven seconds.
constexpr std::int32_t k_property_timeout = 1000;

// The number after the first occurrence of key, read with the format; nothing
// when key does not occur.
void scan_after(const std::string& text, const char* key, const char* format,
                std::uint32_t* value) {
    // Scanning starts at the key, not behind it, so the format has to repeat the key. A blank in
    // the format matches any run of blanks: "MemTotal:    2048 kB" read with "MemTotal: %u" gives
    // 2048. If no number follows, the value keeps what it had.
    const std::size_t at = text.find(key);
    if (at != std::string::npos) {
        std::sscanf(text.c_str() + at, format, value);
    }
}

void parse_version(const std::string& text, tirmrtDeviceProperties& p) {
    // One byte is kept back for the terminator, so a longer text is cut and the field still ends
    // in a null character.
    const std::size_t n = std::min(text.size(), sizeof(p.version) - 1);
    std::memcpy(p.version, text.data(), n);
    p.version[n] = '\0';
}

void parse_uid(const std::string& text, tirmrtDeviceProperties& p) {
    static constexpr const char k_key[] = "tm_uid: 0x";
    const std::size_t at = text.find(k_key);
    if (at == std::string::npos) {
        return;
    }
    // The array form of k_key makes sizeof count its characters, here 10 without the terminator,
    // and parsing starts right after the "0x". "tm_uid: 0x1a2b" gives 6699.
    const unsigned long long value =
        std::strtoull(text.c_str() + at + sizeof(k_key) - 1, nullptr, 16);
    // A value above 32 bits is capped rather than wrapped: 0x1234567890 becomes 4294967295.
    p.uid = std::min<unsigned long long>(value, std::numeric_limits<std::uint32_t>::max());
}

void parse_temperature(const std::string& text, tirmrtDeviceProperties& p) {
    // The number is stored as printed, with no change of unit: "45000" stays 45000. Text without a
    // leading number gives 0, and values outside 32 bits are clamped to the nearest limit.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    p.temperature = static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// The two figures are searched for separately, so their order does not matter and one missing line
// does not spoil the other field.
void parse_meminfo(const std::string& text, tirmrtDeviceProperties& p) {
    scan_after(text, "MemTotal:", "MemTotal: %u", &p.mem_total);
    scan_after(text, "MemFree:", "MemFree: %u", &p.mem_free);
}

void parse_cmm(const std::string& text, tirmrtDeviceProperties& p) {
    scan_after(text, "total size=", "total size=%u", &p.cmm_total);
    scan_after(text, "remain=", "remain=%u", &p.cmm_remain);
}

// Stores the busy share in hundredths of a percent, computed as everything that is not idle. For
// "CPU: 20% usr 4% sys 0% nic 75.5% idle" this is (100 - 75.5) * 100 = 2450.
void parse_cpu(const std::string& text, tirmrtDeviceProperties& p) {
    const std::size_t at = text.find("CPU:");
    if (at == std::string::npos) {
        return;
    }
    float usr = 0, sys = 0, nic = 0, idle = 0;
    // The first three numbers are read only to reach the idle one. All four must be found,
    // otherwise idle would still be 0 and the card would appear fully loaded.
    if (std::sscanf(text.c_str() + at, "CPU: %f%% usr %f%% sys %f%% nic %f%% idle", &usr, &sys,
                    &nic, &idle) == 4) {
        p.cpu_loading = static_cast<std::int32_t>((100.0f - idle) * 100.0f);
    }
}

// Averages every utilization figure in the text, in hundredths of a percent. With
// "utilization:30%" and "utilization:45%" the sum is 75 and the count 2, which gives 75 * 100 / 2
// = 3750.
void parse_npu(const std::string& text, tirmrtDeviceProperties& p) {
    static constexpr const char k_key[] = "utilization:";
    static constexpr std::size_t k_key_size = sizeof(k_key) - 1;
    std::int64_t sum = 0;
    std::int32_t count = 0;
    for (std::size_t at = text.find(k_key); at != std::string::npos;
         at = at + k_key_size < text.size() ? text.find(k_key, at + k_key_size)
                                            : std::string::npos) {
        // Set to 0 for each match, so an unreadable figure counts as an idle entry instead of
        // repeating the previous one.
        int percent = 0;
        std::sscanf(text.c_str() + at, "utilization:%d%%", &percent);
        sum += percent;
        ++count;
    }
    // Without any match the field is left alone, which also avoids a division by zero.
    if (count > 0) {
        p.npu_loading =
            static_cast<std::int32_t>(static_cast<float>(sum) * 100.0f / static_cast<float>(count));
    }
}

using property_parser = void (*)(const std::string&, tirmrtDeviceProperties&);
// Paired by index with k_property_command_texts, so both lists must change together. A list that
// is too short still compiles and leaves a null function pointer at the end.
constexpr std::array<property_parser, k_property_commands> k_property_parsers = {
    parse_version, parse_uid, parse_temperature, parse_meminfo, parse_cmm, parse_cpu, parse_npu,
};

}  // namespace

// External linkage comes from the extern declaration in the header; a namespace-scope const would
// otherwise be private to its source file. The filters keep the lines that the parser of the same
// index looks for.
const std::array<const char*, k_property_commands> k_property_command_texts = {
    "cat /proc/tm_proc/version",
    "cat /proc/tm_proc/uid",
    "cat /sys/class/thermal/thermal_zone0/temp",
    "cat /proc/meminfo | grep -E \"MemTotal|MemFree\"",
    "cat /proc/tm_proc/mem_cmm_info  | grep \"total size\"",
    "top -bn1 | grep -E \"CPU:\" | grep -v \"grep\"",
    "cat /proc/tm_proc/npu/top",
};

void parse_property(std::size_t index, const std::string& output,
                    tirmrtDeviceProperties& properties) {
    // An index past the last parser is ignored and the properties stay as they are.
    if (index < k_property_parsers.size()) {
        k_property_parsers[index](output, properties);
    }
}

// Members are initialised in the order the class declares them, and each one here uses an earlier
// one: the channel takes the transport, the contexts the channel, the events the contexts. A null
// transport is not noticed until open.
device::device(std::int32_t id, comm::COMM_TYPE type)
    : id_(id),
      comm_type_(type),
      comm_(tirm_create_comm_instance(type)),
      channel_(std::make_unique<channel>(comm_)),
      contexts_(std::make_unique<context_manager>(static_cast<std::uint32_t>(id), *channel_)),
      events_(std::make_unique<event_manager>(*contexts_)) {}

// The grant is recorded first, so port_record shows it even when opening fails. On every false
// return opened_ has not been set by this call.
bool device::open(const driver::port_request& granted) {
    port_record_ = granted;
    TIRM_LOG_INFO(k_tag, "{} +++", id_);
    comm::open_attr attr;
    if (comm_type_ == comm::COMM_TYPE_PCIE) {
        // PCIe needs four ports and copies exactly the first four: a grant of 3 is refused, and of
        // a grant of 6 the last two are not passed on. Other transports are opened with the
        // default attributes.
        if (granted.count < k_min_pcie_ports) {
            TIRM_LOG_ERROR(k_tag, "pcie device {} needs at least 4 ports", id_);
            return false;
        }
        attr.handshake = 1;
        attr.target = id_;
        std::copy(granted.ports, granted.ports + k_min_pcie_ports, attr.ports);
    }
    if (!comm_) {
        TIRM_LOG_ERROR(k_tag, "device {} has no comm instance", id_);
        return false;
    }
    // Set before comm_->open, so that the transport already knows the buffer size when it opens.
    const comm::attr_value dma_buf_size{granted.dma_buf_size};
    comm_->set_attr(comm::k_dma_buf_size, &dma_buf_size);
    if (!comm_->open(attr)) {
        return false;
    }
    // A failed start undoes the open, so the transport does not stay open behind a device that
    // reports itself closed.
    if (!channel_->start()) {
        comm_->close();
        channel_->stop();
        return false;
    }
    // Set last, so that is_open turns true only once both the transport and the channel have
    // started.
    opened_.store(true);
    TIRM_LOG_INFO(k_tag, "{} ---", id_);
    return true;
}

void device::close() {
    TIRM_LOG_INFO(k_tag, "{} +++", id_);
    // A device that was not opened, or is already closed, does nothing here but log. Otherwise the
    // memory listing follows once the link is down.
    if (opened_.load()) {
        disconnect();
        memory_on_device_close(id_);
    }
    TIRM_LOG_INFO(k_tag, "{} ---", id_);
}

void device::disconnect() {
    // The exchange lets one caller through: if close and disconnect meet, the first sees true and
    // tears down, the second sees false and returns.
    if (opened_.exchange(false)) {
        // Offline first: a listen thread whose receive returns on the closed
        // transport then leaves its loop, so that stop can join it.
        channel_->offline();
        comm_->close();
        channel_->stop();
    }
}

void device::offline() {
    // Only the channel is marked. opened_ stays true and the transport stays open, so a later
    // close still has its full work to do.
    channel_->offline();
}

void device::synchronize() {
    contexts_->synchronize();
}

}  // namespace tirm::rt

namespace {

using namespace tirm;
using namespace tirm::rt;

// Restores the calling thread's card and context bindings when it leaves the
// scope, whatever the calls in between did to them.
class binding_guard {
  public:
    // Must be constructed before anything rebinds the thread, because it records the bindings as
    // they are at this moment.
    binding_guard() : tid_(tirm::os::thread_id()), context_(thread_contexts::lookup(tid_)) {
        had_device_ = device_manager::get_instance().bound_device(tid_, &device_);
    }
    ~binding_guard() {
        if (had_device_) {
            device_manager::get_instance().bind_thread(tid_, device_);
        }
        // Only a context that still exists is bound again.
        if (std::shared_ptr<context> earlier = context::find(context_)) {
            thread_contexts::bind(tid_, earlier.get());
        } else {
            // Reached when the thread had no context at the start or when that context has since
            // gone; leaving the query's own binding in place would change the caller's state.
            thread_contexts::unbind(tid_);
        }
    }
    binding_guard(const binding_guard&) = delete;
    binding_guard& operator=(const binding_guard&) = delete;

  private:
    std::uint32_t tid_;
    // A plain pointer that does not keep the context alive. It serves only as a key for
    // context::find, which must confirm it before it is used.
    context* context_;
    bool had_device_ = false;
    std::int32_t device_ = 0;
};

// Runs the property commands on the card through the calling thread's context
// there (or the card's default context); the first failure ends them.
std::uint32_t read_properties(device& card, tirmrtDeviceProperties& properties) {
    // Held for the whole loop, so the context outlives the commands sent on its default stream.
    std::shared_ptr<context> through = card.contexts().calling_context();
    if (!through) {
        return k_status_not_connected;
    }
    stream& on = *through->streams().default_stream();
    for (std::size_t i = 0; i < k_property_commands; ++i) {
        // Reset in each round, because execute_shell_cmd leaves the pointer alone when a command
        // prints nothing. Otherwise the text of an earlier command would reach the wrong parser.
        const char* output = nullptr;
        const std::uint32_t ret = control().execute_shell_cmd(
            on, k_property_command_texts[i], nullptr, 0, &output, k_property_timeout);
        if (ret != TIRM_SUCC) {
            return ret;
        }
        if (output != nullptr) {
            // Parsed before the next round, since the pointer refers to the thread's shell output,
            // which the next command with output overwrites.
            parse_property(i, output, properties);
        }
    }
    return TIRM_SUCC;
}

}  // namespace

tirmrtStatus tirmrtGetDevice(int32_t* id) {
    TIRM_RT_ADMIT_CALL();
    if (id == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    *id = device_manager::get_instance().get_current_device();
    // The negative id has already been written to the caller's variable at this point, so *id is
    // not left unchanged on failure.
    if (*id < 0) {
        TIRM_LOG_ERROR(k_tag, "current thread has no active device");
        return k_status_no_device;
    }
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetDeviceCount(uint32_t* count) {
    TIRM_RT_ADMIT_CALL();
    if (count == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    *count = device_manager::get_instance().device_count();
    return TIRM_SUCC;
}

tirmrtStatus tirmrtGetDeviceList(tirmrtDeviceList* list) {
    TIRM_RT_ADMIT_CALL();
    if (list == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    device_manager::get_instance().get_device_list(*list);
    return TIRM_SUCC;
}

tirmrtStatus tirmrtSetDevice(int32_t id) {
    TIRM_RT_ADMIT_CALL();
    return device_manager::get_instance().active(id);
}

tirmrtStatus tirmrtResetDevice(int32_t id) {
    TIRM_RT_ADMIT_CALL();
    return device_manager::get_instance().deactive(id);
}

tirmrtStatus tirmrtGetDeviceBusInfo(int32_t id, tirmrtDeviceBusInfo* info) {
    TIRM_RT_ADMIT_CALL();
    if (info == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    return device_manager::get_instance().get_bus_info(id, *info);
}

tirmrtStatus tirmrtGetDevicePidInfo(int32_t id, tirmrtDevicePidInfo* info) {
    TIRM_RT_ADMIT_CALL();
    if (info == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    return device_manager::get_instance().get_pid_info(id, *info);
}

// Fills the structure in two stages: the bus position from the manager, which needs no activation
// here, then the figures read on the card. The structure is cleared first, so a field whose output
// was missing or unreadable is 0. If a later command fails, fields read before it remain filled
// beside the error status.
tirmrtStatus tirmrtGetDeviceProperties(int32_t id, tirmrtDeviceProperties* properties) {
    TIRM_RT_ADMIT_CALL();
    if (properties == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    *properties = tirmrtDeviceProperties{};
    device_manager& devices = device_manager::get_instance();
    tirmrtDeviceBusInfo bus{};
    if (const std::uint32_t ret = devices.get_bus_info(id, bus)) {
        return ret;
    }
    properties->domain = bus.domain;
    properties->bus = bus.bus;
    properties->device = bus.device;
    // The caller's bindings come back at the end. The query's activation only
    // passes: the default context's binding stays for the card's first binding
    // activation, whether that comes during the query or after it.
    binding_guard keep_bindings;
    // A failed activation returns without deactive, as there is nothing to pair it with; the guard
    // still restores the bindings.
    if (const std::uint32_t ret = devices.active(id, device_manager::activation::passing)) {
        return ret;
    }
    std::shared_ptr<device> card = devices.get_device(id);
    const std::uint32_t ret = card ? read_properties(*card, *properties) : k_status_not_connected;
    // Runs whether or not the card was found or read, to balance the activation above. Its own
    // status is dropped so that the caller sees how the reading went. The guard was declared
    // earlier, so it restores the bindings after this.
    devices.deactive(id);
    return ret;
}

// Ignores the id and touches no device, so the answer is the same for every card.
tirmrtStatus tirmrtRebootDevice(int32_t) {
    TIRM_LOG_ERROR(k_tag,
                   "reboot device is not supported on Windows platform, and it will be supported "
                   "later");
    return k_status_not_supported;
}

tirmrtStatus tirmrtSynchronizeDevice(void) {
    TIRM_RT_ADMIT_CALL();
    return device_manager::get_instance().synchronize();
}
