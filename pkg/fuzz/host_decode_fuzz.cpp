// Feeds arbitrary answers to every host answer kind, in the frame of
// decode_fuzz.h.

#include <cstddef>
#include <cstdint>

#include "decode_fuzz.h"
#include "tirm/pkg/host/engine.h"
#include "tirm/pkg/host/memory.h"
#include "tirm/pkg/host/p2p.h"
#include "tirm/pkg/host/system.h"
#include "tirm/pkg/host/usrwork.h"

namespace {

using namespace tirm::pkg::host;
using namespace tirm::pkg::fuzz;

// Nothing here depends on whether the decode accepted the bytes, so the getters also run on an
// answer that was refused. The other handlers follow the same pattern.
void fuzz_memory(const std::uint8_t* data, std::size_t size) {
    memory_response r;
    decoded(r, data, size);
    keep(r.get_api());
    keep(r.get_status());
    keep(r.get_address());
}

void fuzz_engine(const std::uint8_t* data, std::size_t size) {
    engine_response r;
    decoded(r, data, size);
    keep(r.get_status());
    keep(r.get_npu_type());
    keep(r.get_model_id());
    keep(r.get_model_version().size());
    keep(r.get_model_type());
    keep(r.get_sys_size());
    keep(r.get_cmm_size());
    keep(r.get_context_id());
    keep(r.get_affinity());
    keep(r.get_p2p_result().size());
    // The getter returns by value, so this copy has to outlive the loop, which holds pointers into
    // it. Going through pointers lets one body walk both lists without copying the vectors.
    const engine_io_info info = r.get_io_info();
    for (const auto* list : {&info.inputs, &info.outputs}) {
        for (const engine_io_meta& m : *list) {
            keep(m.name.size() + m.layout + m.data_type);
            for (const engine_io_shape& s : m.shapes) {
                keep(s.size + s.dims.size() + s.aux_dims.size());
            }
        }
    }
}

// The getters run whatever command the answer names, which also exercises reads of fields that the
// answer does not carry.
void fuzz_control(const std::uint8_t* data, std::size_t size) {
    control_response r;
    decoded(r, data, size);
    keep(r.get_cmd());
    keep(r.get_status());
    keep(r.get_pcie_sub_id_setup_status());
    keep(r.get_pid());
    keep(r.get_tid());
    keep(r.get_context());
    keep(r.get_stream());
    keep(r.get_event());
    keep(r.get_shell_cmd_output().size());
    keep(r.get_shell_cmd_status());
}

void fuzz_latency(const std::uint8_t* data, std::size_t size) {
    latency_response r;
    decoded(r, data, size);
    std::uint64_t count = 0;
    const std::uint8_t* bytes = r.get_latency_data(count);
    // With a count of 0, count - 1 would wrap to the largest 64-bit value. With a count of 5 this
    // reads bytes[4], so the reported length is tested against the memory behind the pointer.
    if (count != 0) {
        keep(bytes[count - 1]);
    }
    keep(r.get_latency_data().size());
}

void fuzz_log(const std::uint8_t* data, std::size_t size) {
    log_response r;
    decoded(r, data, size);
    keep(r.get_name().size());
    keep(r.get_content().size());
}

void fuzz_p2p(const std::uint8_t* data, std::size_t size) {
    p2p_response r;
    decoded(r, data, size);
    keep(r.get_api());
    keep(r.get_status());
    // Zeroed first, so the sum below reads defined values even if the getter writes nothing.
    tirm::pkg::runtime::p2p::bandwidth_test_result result{};
    r.get_bandwidth_test_result(result);
    keep(result.target_id + result.avg + result.min + result.max);
}

void fuzz_usrwork(const std::uint8_t* data, std::size_t size) {
    usrwork_response r;
    decoded(r, data, size);
    keep(r.get_api());
    keep(r.get_status());
    keep(r.get_pid());
    keep(r.get_recvlen());
    keep_data(r);
}

// A handler is reached only through its entry here, since run gets nothing but this table and the
// input.
constexpr fuzz_kind k_kinds[] = {
    fuzz_base<response>,
    fuzz_base<runtime_response>,
    fuzz_base<system_response>,
    fuzz_memory,
    fuzz_engine,
    fuzz_control,
    fuzz_latency,
    fuzz_log,
    fuzz_p2p,
    fuzz_usrwork,
};

}  // namespace

// libFuzzer calls this once, before the first input. Refused answers write an error line, which
// would otherwise flood the output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tirm::pkg::fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tirm::pkg::fuzz::run(k_kinds, data, size);
    return 0;
}
