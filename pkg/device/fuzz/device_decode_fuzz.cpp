// Feeds arbitrary host requests to every card-side decoder, in the frame of
// decode_fuzz.h. A module call is decoded whole and read in place, and both
// must give the same call. An SVC-T blob is also read from the last parameter
// of a video encoder call.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "decode_fuzz.h"
#include "tirm/pkg/device/native.h"
#include "tirm/pkg/device/p2p.h"
#include "tirm/pkg/device/system.h"
#include "tirm/pkg/device/usrwork.h"

namespace {

using namespace tirm::pkg::device;
using namespace tirm::pkg::fuzz;

// Reads the call's command and parameters every way a card module reads them.
template <typename T>
void read_module_call(T& r) {
    const std::int32_t api = r.get_api();
    std::uint32_t value = 0;
    std::uint64_t wide = 0;
    tirm::pkg::array run{};
    // The command is the one the call itself carries, so the reads are not tied to one fixed
    // command. The outputs take parameters 0, 1 and 2 in order as 4 bytes, 8 bytes and a whole
    // run; a failed read stops there, which does not disturb the reads below because they name
    // their index.
    keep(r.unpack(api, &value, &wide, &run));
    // Index -1 lies below the range, and a call with two parameters also gets 2 and 3 past its
    // end, where get_param must give an empty string.
    for (std::int32_t i = -1; i < 4; ++i) {
        keep(r.get_param_size(i));
        keep(r.get_param(i).size());
    }
    // Only venc_response has deserialize_gop_svc_t, so the branch must be dropped at compile time
    // for the other modules.
    if constexpr (std::is_same_v<T, venc_response>) {
        tirm::pkg::svct::gop_svc_t svc{};
        std::vector<std::uint8_t> mem;
        // Any parameter may be taken for a blob here, not just the last. svc points into mem,
        // which the next blob rebuilds, so the strings are read before the loop moves on.
        for (std::int32_t i = 0; r.get_array(i, run); ++i) {
            if (r.deserialize_gop_svc_t(run.data, run.size, svc, mem)) {
                for (char** s = svc.strings; s != nullptr && *s != nullptr; ++s) {
                    // The copy reads up to the terminating zero, so each string of the rebuilt
                    // table is touched in full.
                    keep(std::string(*s).size());
                }
            }
        }
    }
}

// Decoded whole and read in place, a call is the same call: the same command
// and the same parameters, byte for byte.
template <typename T>
void fuzz_module(const std::uint8_t* data, std::size_t size) {
    T whole;
    const bool decoded_whole = whole.decode(data, static_cast<std::uint32_t>(size));
    T in_place;
    const bool read_in_place = in_place.decode_in_place(data, static_cast<std::uint32_t>(size));
    // Both objects are read even when their decode failed: the getters have to cope with a
    // rejected call too.
    for (T* r : {&whole, &in_place}) {
        read_envelope(*r);
        read_module_call(*r);
    }
    if (decoded_whole != read_in_place) {
        std::abort();
    }
    // Both results are equal from here on, so one flag speaks for both.
    if (!read_in_place) {
        return;
    }
    if (whole.get_api() != in_place.get_api()) {
        std::abort();
    }
    tirm::pkg::array a{};
    tirm::pkg::array b{};
    std::int32_t i = 0;
    // i outlives the loop to hold the parameter count of the whole decode. With three parameters,
    // 0 to 2 are compared and i ends at 3, which the in-place call must then refuse as well.
    for (; whole.get_array(i, a); ++i) {
        if (!in_place.get_array(i, b) || a.size != b.size ||
            (a.size != 0 && std::memcmp(a.data, b.data, a.size) != 0)) {
            std::abort();
        }
    }
    if (in_place.get_array(i, b)) {
        std::abort();
    }
}

void fuzz_control(const std::uint8_t* data, std::size_t size) {
    control_response r;
    decoded(r, data, size);
    keep(r.get_module());
    // The unsigned operands make the whole sum unsigned, so it wraps instead of overflowing.
    keep(r.get_cmd() + r.get_pid() + r.get_tid() + r.get_context() + r.get_stream() +
         r.get_event() + r.get_timeout() + r.get_pcie_sub_vendor_id() + r.get_pcie_sub_device_id());
    keep(r.get_shell_cmd().size() + r.get_shell_args().size());
}

void fuzz_latency(const std::uint8_t* data, std::size_t size) {
    latency_response r;
    decoded(r, data, size);
    latency_response in_place;
    keep(in_place.decode_in_place(data, static_cast<std::uint32_t>(size)));
    for (const latency_response* each : {&r, &in_place}) {
        std::uint64_t count = 0;
        const std::uint8_t* bytes = each->get_latency_data(count);
        // The last byte shows whether the count fits the bytes: for 16 it reads index 15. A count
        // of 0 has no last byte.
        if (count != 0) {
            keep(bytes[count - 1]);
        }
    }
}

void fuzz_log(const std::uint8_t* data, std::size_t size) {
    log_response r;
    decoded(r, data, size);
    keep(r.get_type() + r.get_flag());
}

void fuzz_p2p(const std::uint8_t* data, std::size_t size) {
    p2p_response r;
    decoded(r, data, size);
    keep(r.get_api() + r.get_target_id() + r.get_timeout());
    keep(r.get_configs().size() + r.get_bandwidth_test_configs().size());
}

void fuzz_usrwork(const std::uint8_t* data, std::size_t size) {
    usrwork_response r;
    decoded(r, data, size);
    keep(r.get_api() + r.get_pid() + r.get_timeout() + r.get_data_size() + r.get_policy());
    keep(r.get_src_path().size() + r.get_dst_path().size() + r.get_path().size() +
         r.get_argv().size() + r.get_ports().size() + r.get_port_count());
    keep_data(r);
}

constexpr fuzz_kind k_kinds[] = {
    fuzz_base<response>,
    fuzz_base<runtime_response>,
    fuzz_base<system_response>,
    fuzz_base<native_response>,
    fuzz_module<sys_response>,
    fuzz_module<vdec_response>,
    fuzz_module<venc_response>,
    fuzz_module<ivps_response>,
    fuzz_module<ive_response>,
    fuzz_module<npu_response>,
    fuzz_control,
    fuzz_latency,
    fuzz_log,
    fuzz_p2p,
    fuzz_usrwork,
    fuzz_module<dmadim_response>,
    fuzz_module<dsp_response>,
};

}  // namespace

// libFuzzer calls this once before the first input. Rejected packages are common here, and each
// would write an error line.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tirm::pkg::fuzz::silence_log();
    return 0;
}

// The input is only valid during this call, so objects decoded in place must not outlive it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirm::pkg::fuzz::run(k_kinds, data, size);
    return 0;
}
