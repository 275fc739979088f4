/*
 * Serves the io-controls of the host device. A request's code and buffer sizes are checked against
 * one table, its input is copied into a local record, the shared state does the work, and a reply
 * passes through the answer hook before it reaches the caller. Each handle takes a file id from
 * the state when it is made and gives it back when destroyed; port grants and link-event waits are
 * kept under that id. Results are errno values, with 0 for success. The link-event wait is served
 * by the asynchronous entry only, the other requests by the synchronous one.
 */
#include "devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "state.h"
#include "tirm/log.h"

namespace tirm::sim::detail {
namespace {

namespace abi = ::tirm::driver;

constexpr const char* k_tag = "driver";

// The smallest input and output each request takes.
struct request_sizes {
    std::uint32_t code;
    std::size_t in;
    std::size_t out;
};
// An output size of 0 marks a request without an output record: a wake-up answers nothing, and
// process ids go to the address given in the input. Both port-request layouts are 40 bytes, so one
// row covers all four kinds.
constexpr request_sizes k_request_sizes[] = {
    {abi::IOC_TM_PORT_REQUEST, sizeof(abi::port_request), sizeof(abi::port_request)},
    {abi::IOC_TM_LINK_STATUS_GET, abi::k_link_status_input_size, abi::k_link_status_size},
    {abi::IOC_TM_DEVICE_LIST_GET, sizeof(abi::device_list), sizeof(abi::device_list)},
    {abi::IOC_TM_WAKE_UP, abi::k_wake_up_size, 0},
    {abi::IOC_TM_BUS_INFO_GET, sizeof(abi::bus_request), sizeof(abi::bus_request)},
    {abi::IOC_TM_PID_NUM_GET, sizeof(abi::pid_num_request), sizeof(abi::pid_num_request)},
    {abi::IOC_TM_PID_INFO_GET, sizeof(abi::pid_info_request), 0},
    {abi::IOC_TM_LINK_EVENT_WAIT, abi::k_link_event_input_size, sizeof(std::uint32_t)},
};

// in_size and out_size are 0 for a missing buffer.
bool sizes_fit(std::uint32_t code, std::size_t in_size, std::size_t out_size) {
    const auto* end = std::end(k_request_sizes);
    const auto* it = std::find_if(std::begin(k_request_sizes), end,
                                  [code](const request_sizes& r) { return r.code == code; });
    // Unknown codes end here, so the default branch of io_control is left with the link-event wait
    // alone.
    if (it == end) {
        TIRM_LOG_WARN(k_tag, "unknown request {:#x}", code);
        return false;
    }
    if (in_size < it->in || out_size < it->out) {
        TIRM_LOG_WARN(k_tag, "request {:#x} with input {} and output {} bytes, needs {} and {}",
                      code, in_size, out_size, it->in, it->out);
        return false;
    }
    return true;
}

class host_file final : public os::device_file {
  public:
    // Opening may start the simulated cards, and destroying the handle drops the port grants made
    // through it.
    host_file() : id_(state::get().open_file()) {}
    ~host_file() override { state::get().close_file(id_); }

    int io_control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                   std::size_t out_size, std::size_t* returned) override {
        *returned = 0;
        // A null buffer counts as 0 bytes and fails wherever the table asks for more. The handlers
        // below rely on this and copy from in and to out without another check.
        if (!sizes_fit(code, in ? in_size : 0, out ? out_size : 0)) {
            return EINVAL;
        }
        switch (code) {
            case abi::IOC_TM_PORT_REQUEST:
                return port_request(in, out, returned);
            case abi::IOC_TM_LINK_STATUS_GET: {
                std::uint32_t states[abi::k_max_devices];
                state::get().link_states(states);
                // The array is passed by reference with its full type, so sizeof in answer gives
                // 1024 bytes, 256 states of four bytes.
                return answer(code, states, out, returned);
            }
            case abi::IOC_TM_DEVICE_LIST_GET:
                return device_list(out, returned);
            case abi::IOC_TM_WAKE_UP:
                // The waits are ended before the hook is asked, so an error from the hook does not
                // hold them back. There is no record to show it, hence null and 0.
                state::get().wake_up(id_);
                return state::get().apply_answer_hook(code, nullptr, 0);
            case abi::IOC_TM_BUS_INFO_GET:
                return bus_info(in, out, returned);
            case abi::IOC_TM_PID_NUM_GET:
                return pid_num(in, out, returned);
            case abi::IOC_TM_PID_INFO_GET:
                return pid_info(in);
            default:  // the link-event wait
                TIRM_LOG_WARN(k_tag, "the link-event wait is asynchronous only");
                return EINVAL;
        }
    }

    int start_io_control(const std::shared_ptr<os::async_request>& request) override {
        // The only request that may be pending. A refusal here means the request was never handed
        // to the state.
        if (request->code() != abi::IOC_TM_LINK_EVENT_WAIT ||
            !sizes_fit(request->code(), request->input().size(), request->output_capacity())) {
            return EINVAL;
        }
        return state::get().start_wait(id_, request);
    }

    void cancel(const os::async_request& request) override {
        state::get().cancel_wait(id_, request);
    }

  private:
    // Hands out a filled record after the answer hook saw it.
    template <typename Record>
    static int answer(std::uint32_t code, Record& record, void* out, std::size_t* returned) {
        // The hook gets the local record and can change it. When it returns an error, the caller's
        // buffer stays as it was and the returned size stays 0.
        if (const int error = state::get().apply_answer_hook(code, &record, sizeof(record))) {
            return error;
        }
        std::memcpy(out, &record, sizeof(record));
        *returned = sizeof(record);
        return 0;
    }

    template <typename Record>
    static Record read(const void* in) {
        // Copying the bytes instead of casting the pointer puts no alignment demand on the
        // caller's buffer.
        Record record;
        std::memcpy(&record, in, sizeof(record));
        return record;
    }

    int port_request(const void* in, void* out, std::size_t* returned) {
        state& s = state::get();
        // The kind is the first field of both 40-byte layouts, so it can be read through either
        // before the right one is chosen.
        const auto kind = read<abi::port_request>(in).kind;
        if (kind == abi::k_ports_request || kind == abi::k_ports_release) {
            // For a release, count must be 1 to 4 and the slots must match the card's ports from
            // the first on: with count 2, slots 0 and 1 are compared. The range test comes first
            // and keeps the comparison inside the array.
            auto r = read<abi::port_request>(in);
            const auto ports = driver::card_ports(r.device);
            if (kind == abi::k_ports_request) {
                if (const int error = s.grant_ports(id_, r.device, r.pid)) {
                    return error;
                }
                r.count = abi::k_card_port_count;
                std::copy(ports.begin(), ports.end(), r.ports);
            } else if (r.count == 0 || r.count > abi::k_card_port_count ||
                       !std::equal(ports.begin(), ports.begin() + r.count, r.ports)) {
                // A caller may give back fewer ports than the card has when it was
                // granted fewer: the grant goes as a whole either way.
                TIRM_LOG_WARN(k_tag, "ports given back are not those of card {}", r.device);
                return EINVAL;
            } else if (const int error = s.release_ports(id_, r.device, r.pid)) {
                return error;
            }
            return answer(abi::IOC_TM_PORT_REQUEST, r, out, returned);
        }
        if (kind == abi::k_usr_ports_request || kind == abi::k_usr_ports_release) {
            auto r = read<abi::usr_port_request>(in);
            // Must precede the calls below, which walk count entries of an array with six slots.
            if (r.count > abi::k_max_usr_ports) {
                TIRM_LOG_WARN(k_tag, "{} user ports asked, at most {}", r.count,
                              abi::k_max_usr_ports);
                return EINVAL;
            }
            if (kind == abi::k_usr_ports_request) {
                // Clears what the caller left in the slots, so those past the grant read as empty:
                // a request for 2 ports returns two numbers and four zeros.
                std::fill(std::begin(r.ports), std::end(r.ports), 0u);
                if (const int error = s.grant_usr_ports(id_, r.device, r.pid, r.count, r.ports)) {
                    return error;
                }
            } else if (const int error =
                           s.release_usr_ports(id_, r.device, r.pid, r.count, r.ports)) {
                return error;
            }
            return answer(abi::IOC_TM_PORT_REQUEST, r, out, returned);
        }
        TIRM_LOG_WARN(k_tag, "unknown port request kind {}", kind);
        return EINVAL;
    }

    static int device_list(void* out, std::size_t* returned) {
        abi::device_list list{};
        list.count = state::get().card_count();
        // Ids start at 1 and have no gaps. With two cards the record holds count 2 and ids 1, 2,
        // then zeros.
        for (std::uint32_t i = 0; i < list.count; ++i) {
            list.ids[i] = i + 1;
        }
        return answer(abi::IOC_TM_DEVICE_LIST_GET, list, out, returned);
    }

    static int unlisted(std::uint32_t card) {
        TIRM_LOG_WARN(k_tag, "card {} is not listed", card);
        return ENODEV;
    }

    static int bus_info(const void* in, void* out, std::size_t* returned) {
        auto r = read<abi::bus_request>(in);
        // The same field carries the card id in and the bus number out, so the id is saved before
        // the record is overwritten.
        const std::uint32_t card = r.bus;
        if (!state::get().listed(card)) {
            return unlisted(card);
        }
        r = {driver::bus_number(card), 0, 0, 0};
        return answer(abi::IOC_TM_BUS_INFO_GET, r, out, returned);
    }

    static int pid_num(const void* in, void* out, std::size_t* returned) {
        auto r = read<abi::pid_num_request>(in);
        if (!state::get().listed(r.device)) {
            return unlisted(r.device);
        }
        // Counts distinct processes, not grants. The number may be out of date by the time the ids
        // are asked for, which pid_info copes with by cutting or padding.
        r.num = static_cast<std::uint32_t>(state::get().holders(r.device).size());
        return answer(abi::IOC_TM_PID_NUM_GET, r, out, returned);
    }

    // Fills the caller's num entries: the holders' ids (as many as fit), then zeros.
    static int pid_info(const void* in) {
        const auto r = read<abi::pid_info_request>(in);
        if (!state::get().listed(r.device)) {
            return unlisted(r.device);
        }
        // Asking for no entries succeeds before the address is looked at, so a null address is
        // fine here, and the hook is not called.
        if (r.num == 0) {
            return 0;
        }
        if (r.pids == 0) {
            TIRM_LOG_WARN(k_tag, "no buffer for {} process ids", r.num);
            return EFAULT;
        }
        std::vector<std::uint32_t> pids = state::get().holders(r.device);
        // With holders 10 and 20, num 3 yields 10, 20, 0 and num 1 yields 10. The hook sees the
        // ids kept, without the padding.
        pids.resize(std::min<std::size_t>(pids.size(), r.num));
        if (const int error = state::get().apply_answer_hook(abi::IOC_TM_PID_INFO_GET, pids.data(),
                                                             pids.size() * sizeof(std::uint32_t))) {
            return error;
        }
        // The address is used as a pointer in this process, and the caller must have room for num
        // entries there. Nothing is written until the hook has agreed.
        auto* buffer = reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(r.pids));
        std::copy(pids.begin(), pids.end(), buffer);
        std::fill(buffer + pids.size(), buffer + r.num, 0u);
        return 0;
    }

    const file_id id_;
};

}  // namespace

// Any number of handles may be open at once. Opening succeeds even when no card could be started;
// the device list is then empty.
std::unique_ptr<os::device_file> open_host_device(int*) {
    return std::make_unique<host_file>();
}

}  // namespace tirm::sim::detail
