// A model's IO information (asked of the card once, then read on the host)
// and the IO objects that name the card buffers of a run.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "core/admission.h"
#include "core/registry.h"
#include "engine.h"
#include "tirm/process_static.h"

namespace tirm::rt {
namespace {

// Gives callers of the C interface a model's IO information, asked of the card in one request and
// then read from host memory, and IO objects that pair its input and output names with card
// buffers. A handle is the address of an object held by a per-process registry, and each call
// looks it up there before reading the object. The usual order is to get the information, create
// an IO object from it, set buffers by index or name, execute, then destroy both. Input and output
// functions share the same helpers and differ in the side record they pass.
constexpr std::size_t k_max_dims = sizeof(tirmrtEngineIODims::dims) / sizeof(std::int32_t);

// The input or output side of a call, with the names its lines carry.
struct side {
    // Selects the vector that metas and buffers return. The texts below do not affect a result:
    // they stand in for the function name in the line logged for a bad index, group or name.
    bool input;
    const char* name;        // get_input_name / get_output_name
    const char* index;       // get_input_index / get_output_index
    const char* data_type;   // get_input_data_type / ...
    const char* layout;      // get_input_data_layout / ...
    const char* size;        // get_input_size / ...
    const char* dims;        // get_input_dims / ...
    const char* get_buffer;  // get_input / get_output
    const char* set_buffer;  // set_input / set_output
};

// The fields are filled by position and eight of them are const char*, so a changed order in side
// would still compile and put the wrong names in the log.
constexpr side k_inputs{true,
                        "get_input_name",
                        "get_input_index",
                        "get_input_data_type",
                        "get_input_data_layout",
                        "get_input_size",
                        "get_input_dims",
                        "get_input",
                        "set_input"};
constexpr side k_outputs{false,
                         "get_output_name",
                         "get_output_index",
                         "get_output_data_type",
                         "get_output_data_layout",
                         "get_output_size",
                         "get_output_dims",
                         "get_output",
                         "set_output"};

// The IO information and the IO objects handed out and not destroyed yet,
// held for their callers: a handle is the object itself.
template <typename T>
using owned_handles = handle_registry<T, std::shared_ptr<T>>;

// The function-local static is built once, on the first call, even when several threads arrive
// together. The registry's share keeps an object alive between calls, since each call drops its
// own share when it returns.
owned_handles<engine_io_info>& live_io_infos() {
    static process_static<owned_handles<engine_io_info>> registry;
    return *registry;
}

// IO objects have a registry of their own, so the handle of a live IO object is not found when it
// is passed where IO information is expected, and the reverse.
owned_handles<engine_io>& live_ios() {
    static process_static<owned_handles<engine_io>> registry;
    return *registry;
}

// The live object behind a handle (taken out of the registry for a destroy),
// or empty after the "Null pointer" or "Unknown" line, which names the handle.
template <typename T>
std::shared_ptr<T> live(owned_handles<T>& registry, const char* function, int line,
                        const void* handle, const char* name, bool take) {
    // Null is told apart from an unknown handle in the log alone: both come back empty, and the
    // callers that return a status turn both into k_engine_nil.
    if (handle == nullptr) {
        null_pointer(function, line, name);
        return nullptr;
    }
    // The result holds a share of the object, so a destroy on another thread cannot free it while
    // this call still uses it. With take, that share is what remains once the registry has let go.
    std::shared_ptr<T> found = take ? registry.take(handle) : registry.find(handle);
    if (!found) {
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line, "Unknown {}({}).", name,
                          fmt::ptr(handle));
    }
    return found;
}

// The name is the one shown in the log line. tirmrtEngineCreateIO passes "info" here, the other
// callers "ioInfo". Leave take false for anything but a destroy, or the handle stops working after
// the call.
std::shared_ptr<engine_io_info> info_of(const char* function, int line, tirmrtEngineIOInfo handle,
                                        const char* name = "ioInfo", bool take = false) {
    return live(live_io_infos(), function, line, handle, name, take);
}

std::shared_ptr<engine_io> io_of(const char* function, int line, tirmrtEngineIO handle,
                                 bool take = false) {
    return live(live_ios(), function, line, handle, "io", take);
}

// The reference points into info, so the caller has to keep the shared_ptr from info_of for as
// long as it reads the list.
const std::vector<engine_io_meta>& metas(const engine_io_info& info, const side& s) {
    return s.input ? info.inputs : info.outputs;
}

// Gives a list that can be changed in place. Its length was fixed when tirmrtEngineCreateIO filled
// it; the setters replace the content of entries and do not add any.
std::vector<engine_io_buffer>& buffers(engine_io& io, const side& s) {
    return s.input ? io.inputs : io.outputs;
}

// A status in place of a 64-bit value: widened with its sign.
std::uint64_t widened(std::uint32_t status) {
    // The step through int32 copies the top bit into the upper half: 0x80000001 becomes
    // 0xFFFFFFFF80000001, while 5 stays 5. Casting the result back to 32 bits gives the status
    // again.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(status)));
}

// No vector can have an entry at this position, so the value cannot clash with a real result, and
// 0 stays free to mean the first entry.
constexpr std::size_t k_no_name = std::numeric_limits<std::size_t>::max();

// The position of the first entry whose name is exactly `name`, or k_no_name.
template <typename Entry>
std::size_t find_name(const std::vector<Entry>& list, const char* name) {
    // The name must be non-null and end in a zero byte; index_by_name, set_by_name and get_by_name
    // check for null before they come here.
    const std::size_t len = std::strlen(name);
    const auto found = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
        // Comparing the lengths first keeps memcmp inside the entry's text and rules out prefixes:
        // "data" does not match "data_1". When two entries have the same name, the first one is
        // found, and the second can be reached by index only.
        return e.name.size() == len && std::memcmp(e.name.data(), name, len) == 0;
    });
    return found == list.end() ? k_no_name : static_cast<std::size_t>(found - list.begin());
}

// Failure is nullptr, with the reason in the log. The share taken here ends on return, so the text
// relies on the registry's share and must not be used after tirmrtEngineDestroyIOInfo.
const char* name_by_index(const char* function, tirmrtEngineIOInfo info, const side& s,
                          std::uint32_t index) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io_info> found = info_of(function, __LINE__, info);
    if (!found) {
        return nullptr;
    }
    const std::vector<engine_io_meta>& list = metas(*found, s);
    if (index >= list.size()) {
        invalid(s.name, __LINE__, "index", index);
        return nullptr;
    }
    // The text belongs to the IO information and lives as long as it does.
    return list[index].name.c_str();
}

// The position and the failure status come back through the same int32 return value, so a caller
// has to tell a status from an index by its value. Position 0 is a normal result for the first
// entry.
std::int32_t index_by_name(const char* function, tirmrtEngineIOInfo info, const side& s,
                           const char* name) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io_info> live_info = info_of(function, __LINE__, info);
    if (!live_info) {
        return static_cast<std::int32_t>(k_engine_nil);
    }
    if (name == nullptr) {
        return static_cast<std::int32_t>(null_pointer(function, __LINE__, "name"));
    }
    const std::size_t found = find_name(metas(*live_info, s), name);
    if (found == k_no_name) {
        // The line for an unknown name carries the side's own label and shows the name that was
        // asked for, while the null checks above log under the C function's name.
        return static_cast<std::int32_t>(invalid(s.index, __LINE__, "name", name));
    }
    return static_cast<std::int32_t>(found);
}

// The data type (or layout) of an entry, widened.
std::uint32_t attribute(const char* function, tirmrtEngineIOInfo info, const side& s,
                        std::uint32_t index, std::uint32_t* out, bool layout) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io_info> found = info_of(function, __LINE__, info);
    if (!found) {
        return k_engine_nil;
    }
    // The output pointer is checked before the index, so a call with both wrong reports the null
    // pointer. On every failure here *out keeps its earlier value.
    if (out == nullptr) {
        return null_pointer(function, __LINE__, layout ? "layout" : "type");
    }
    const std::vector<engine_io_meta>& list = metas(*found, s);
    if (index >= list.size()) {
        return invalid(layout ? s.layout : s.data_type, __LINE__, "index", index);
    }
    *out = layout ? list[index].layout : list[index].data_type;
    return TIRM_SUCC;
}

// Returns a size or a widened status in the same 64 bits. A bad index or group gives
// k_engine_no_entry, where attribute answers a bad index with k_engine_invalid.
std::uint64_t size_by_index(const char* function, tirmrtEngineIOInfo info, const side& s,
                            std::uint32_t group, std::uint32_t index) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io_info> found = info_of(function, __LINE__, info);
    if (!found) {
        return widened(k_engine_nil);
    }
    const std::vector<engine_io_meta>& list = metas(*found, s);
    if (index >= list.size()) {
        return widened(invalid(s.size, __LINE__, "index", index, k_engine_no_entry));
    }
    // The group is checked against this entry's own shapes, which is why the index has to be
    // checked first. With two shape groups, 0 and 1 are accepted and 2 is refused.
    if (group >= list[index].shapes.size()) {
        return widened(invalid(s.size, __LINE__, "group", group, k_engine_no_entry));
    }
    return list[index].shapes[group].size;
}

// Follows the checks of size_by_index, but returns a plain status and writes the shape to the
// caller's record. Nothing in the record is written until the checks have passed.
std::uint32_t dims_by_index(const char* function, tirmrtEngineIOInfo info, const side& s,
                            std::uint32_t group, std::uint32_t index, tirmrtEngineIODims* dims) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io_info> found = info_of(function, __LINE__, info);
    if (!found) {
        return k_engine_nil;
    }
    if (dims == nullptr) {
        return null_pointer(function, __LINE__, "dims");
    }
    const std::vector<engine_io_meta>& list = metas(*found, s);
    if (index >= list.size()) {
        return invalid(s.dims, __LINE__, "index", index, k_engine_no_entry);
    }
    if (group >= list[index].shapes.size()) {
        return invalid(s.dims, __LINE__, "group", group, k_engine_no_entry);
    }
    // The caller's record holds 32 dimensions: a longer shape is cut there.
    const std::vector<std::uint64_t>& all = list[index].shapes[group].dims;
    // The limit comes from the size of the dims array in the record, so it follows a change of
    // that type. A shape of 40 dimensions against a limit of 32 gives the first 32, a warning, and
    // dimCount 32; the call still succeeds.
    const std::size_t count = std::min(all.size(), k_max_dims);
    if (all.size() > k_max_dims) {
        TIRM_LOG_WARN(k_engine_tag, "shape of {} dimensions, {} given", all.size(), k_max_dims);
    }
    dims->dimCount = static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Keeps the low 32 bits of each dimension: 224 stays 224, and a 64-bit value with every
        // bit set becomes -1. Array elements from dimCount on are left as the caller had them.
        dims->dims[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(all[i]));
    }
    return TIRM_SUCC;
}

// Shared by both setters. A null buffer gives k_engine_nil and a zero size k_engine_invalid. Since
// neither is accepted, a setter cannot return an entry to its initial state of null and 0.
std::uint32_t check_buffer(const char* function, const void* data_buffer, std::uint64_t size) {
    if (data_buffer == nullptr) {
        return null_pointer(function, __LINE__, "dataBuffer");
    }
    if (size == 0) {
        ::tirm::log::line(spdlog::level::err, k_engine_tag, function, __LINE__,
                          "Invalid buffer size({}).", size);
        return k_engine_invalid;
    }
    return TIRM_SUCC;
}

void store(engine_io_buffer& entry, void* data_buffer, std::uint64_t size) {
    // The pointer is kept as a plain number and is not followed here. The IO object does not own
    // the buffer: destroying the object does not free it, and storing again simply replaces the
    // old address and size.
    entry.buffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data_buffer));
    entry.size = size;
}

// Checks run in the order handle, buffer, size, index, and the entry is changed after the last of
// them, so a failed call leaves the earlier buffer in place.
std::uint32_t set_by_index(const char* function, tirmrtEngineIO io, const side& s,
                           std::uint32_t index, void* data_buffer, std::uint64_t size) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io> target = io_of(function, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    if (const std::uint32_t status = check_buffer(function, data_buffer, size)) {
        return status;
    }
    std::vector<engine_io_buffer>& list = buffers(*target, s);
    if (index >= list.size()) {
        return invalid(s.set_buffer, __LINE__, "index", index);
    }
    store(list[index], data_buffer, size);
    return TIRM_SUCC;
}

// Works like set_by_index once the name is resolved. The names compared are the copies made by
// tirmrtEngineCreateIO, so the IO information need not exist any more.
std::uint32_t set_by_name(const char* function, tirmrtEngineIO io, const side& s, const char* name,
                          void* data_buffer, std::uint64_t size) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io> target = io_of(function, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    if (name == nullptr) {
        return null_pointer(function, __LINE__, "name");
    }
    if (const std::uint32_t status = check_buffer(function, data_buffer, size)) {
        return status;
    }
    std::vector<engine_io_buffer>& list = buffers(*target, s);
    const std::size_t found = find_name(list, name);
    if (found == k_no_name) {
        return invalid(s.set_buffer, __LINE__, "name", name);
    }
    store(list[found], data_buffer, size);
    return TIRM_SUCC;
}

// The two null pointers give different statuses: k_engine_nil for dataBuffer, k_engine_invalid for
// size. Both are needed, as load writes through them without a further check.
std::uint32_t check_out(const char* function, void** data_buffer, std::uint64_t* size) {
    if (data_buffer == nullptr) {
        return null_pointer(function, __LINE__, "dataBuffer");
    }
    if (size == nullptr) {
        return null_pointer(function, __LINE__, "size", k_engine_invalid);
    }
    return TIRM_SUCC;
}

// The reverse of store. An entry that has not been set yet reads as a null pointer and size 0, and
// the getters still return success for it.
void load(const engine_io_buffer& entry, void** data_buffer, std::uint64_t* size) {
    *data_buffer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry.buffer));
    *size = entry.size;
}

std::uint32_t get_by_index(const char* function, tirmrtEngineIO io, const side& s,
                           std::uint32_t index, void** data_buffer, std::uint64_t* size) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io> target = io_of(function, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    if (const std::uint32_t status = check_out(function, data_buffer, size)) {
        return status;
    }
    const std::vector<engine_io_buffer>& list = buffers(*target, s);
    if (index >= list.size()) {
        return invalid(s.get_buffer, __LINE__, "index", index);
    }
    load(list[index], data_buffer, size);
    return TIRM_SUCC;
}

// The name is checked before the output pointers, and these before the search. Neither output is
// written unless the name is found.
std::uint32_t get_by_name(const char* function, tirmrtEngineIO io, const side& s, const char* name,
                          void** data_buffer, std::uint64_t* size) {
    log_start(function, __LINE__);
    const std::shared_ptr<engine_io> target = io_of(function, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    if (name == nullptr) {
        return null_pointer(function, __LINE__, "name");
    }
    if (const std::uint32_t status = check_out(function, data_buffer, size)) {
        return status;
    }
    const std::vector<engine_io_buffer>& list = buffers(*target, s);
    const std::size_t found = find_name(list, name);
    if (found == k_no_name) {
        return invalid(s.get_buffer, __LINE__, "name", name);
    }
    load(list[found], data_buffer, size);
    return TIRM_SUCC;
}

// The common road of the waiting and the sending run. Both ids must be non-zero; the group goes on
// as given, without a check here.
std::uint32_t run(const char* function, std::uint64_t model_id, std::uint64_t context_id,
                  std::uint32_t group, tirmrtEngineIO io, tirmrtStream stream, bool expect_reply) {
    log_start(function, __LINE__);
    if (model_id == 0) {
        return invalid_id(function, __LINE__, "model", model_id);
    }
    if (context_id == 0) {
        return invalid_id(function, __LINE__, "context", context_id);
    }
    // Holding this share until execute returns keeps the IO object alive for the whole call, even
    // if another thread destroys its handle meanwhile.
    const std::shared_ptr<engine_io> target = io_of(function, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    // execute returns its own status unchanged; k_engine_encode stands in when an exception ends
    // the call.
    return guarded(
        [&] {
            return engine().execute(model_id, context_id, group, *target, stream, expect_reply);
        },
        k_engine_encode);
}

}  // namespace
}  // namespace tirm::rt

// ------------------------------------------------------------ C interface

using namespace tirm;
using namespace tirm::rt;

tirmrtStatus tirmrtEngineGetIOInfo(uint64_t modelId, tirmrtEngineIOInfo* ioInfo) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (ioInfo == nullptr) {
        return null_pointer(__func__, __LINE__, "ioInfo");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status =
                e.call([&](tirm::pkg::host::engine_request& r) { r.get_model_io_info(modelId); });
            if (status == TIRM_SUCC) {
                // The information goes into an object of its own because the engine, and the
                // answer inside it, end with this block.
                auto made = std::make_shared<engine_io_info>(e.response().get_io_info());
                // The registry must take its share before the handle is handed out: made ends with
                // this block, and without that share the handle would point to a freed object. If
                // adding throws, *ioInfo is still untouched and the call returns k_engine_decode.
                live_io_infos().add(made);
                *ioInfo = made.get();
            }
            return status;
        },
        k_engine_decode);
}

tirmrtStatus tirmrtEngineDestroyIOInfo(tirmrtEngineIOInfo ioInfo) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    // Taking the object out of the registry makes the handle unknown to later calls. The returned
    // share is dropped at the end of this statement, which frees the object unless another running
    // call still holds one.
    return info_of(__func__, __LINE__, ioInfo, "ioInfo", true) ? TIRM_SUCC : k_engine_nil;
}

// The count and the failure status share the return value. A model without inputs gives 0, which
// is not an error.
uint32_t tirmrtEngineGetNumInputs(tirmrtEngineIOInfo ioInfo) {
    TIRM_RT_ADMIT_CALL_WITH(k_engine_nil);
    log_start(__func__, __LINE__);
    const std::shared_ptr<engine_io_info> info = info_of(__func__, __LINE__, ioInfo);
    return info ? static_cast<std::uint32_t>(metas(*info, k_inputs).size()) : k_engine_nil;
}

uint32_t tirmrtEngineGetNumOutputs(tirmrtEngineIOInfo ioInfo) {
    TIRM_RT_ADMIT_CALL_WITH(k_engine_nil);
    log_start(__func__, __LINE__);
    const std::shared_ptr<engine_io_info> info = info_of(__func__, __LINE__, ioInfo);
    return info ? static_cast<std::uint32_t>(metas(*info, k_outputs).size()) : k_engine_nil;
}

// Takes the number of groups from the first input alone; outputs and further inputs are not
// consulted. The size and dims queries check a group against the entry they read.
tirmrtStatus tirmrtEngineGetShapeGroupsCount(tirmrtEngineIOInfo ioInfo, int32_t* count) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    const std::shared_ptr<engine_io_info> info = info_of(__func__, __LINE__, ioInfo);
    if (!info) {
        return k_engine_nil;
    }
    if (count == nullptr) {
        return null_pointer(__func__, __LINE__, "count");
    }
    // A model without inputs has no shape group to count.
    const std::vector<engine_io_meta>& inputs = metas(*info, k_inputs);
    *count = inputs.empty() ? 0 : static_cast<std::int32_t>(inputs.front().shapes.size());
    return TIRM_SUCC;
}

// The admission macro is given nullptr, the same value name_by_index returns for a failed look-up.
const char* tirmrtEngineGetInputNameByIndex(tirmrtEngineIOInfo ioInfo, uint32_t index) {
    TIRM_RT_ADMIT_CALL_WITH(nullptr);
    return name_by_index(__func__, ioInfo, k_inputs, index);
}

const char* tirmrtEngineGetOutputNameByIndex(tirmrtEngineIOInfo ioInfo, uint32_t index) {
    TIRM_RT_ADMIT_CALL_WITH(nullptr);
    return name_by_index(__func__, ioInfo, k_outputs, index);
}

int32_t tirmrtEngineGetInputIndexByName(tirmrtEngineIOInfo ioInfo, const char* name) {
    TIRM_RT_ADMIT_CALL_WITH(static_cast<std::int32_t>(k_engine_nil));
    return index_by_name(__func__, ioInfo, k_inputs, name);
}

int32_t tirmrtEngineGetOutputIndexByName(tirmrtEngineIOInfo ioInfo, const char* name) {
    TIRM_RT_ADMIT_CALL_WITH(static_cast<std::int32_t>(k_engine_nil));
    return index_by_name(__func__, ioInfo, k_outputs, name);
}

tirmrtStatus tirmrtEngineGetInputDataType(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                          uint32_t* type) {
    TIRM_RT_ADMIT_CALL();
    return attribute(__func__, ioInfo, k_inputs, index, type, false);
}

tirmrtStatus tirmrtEngineGetOutputDataType(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                           uint32_t* type) {
    TIRM_RT_ADMIT_CALL();
    return attribute(__func__, ioInfo, k_outputs, index, type, false);
}

tirmrtStatus tirmrtEngineGetInputDataLayout(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                            uint32_t* layout) {
    TIRM_RT_ADMIT_CALL();
    return attribute(__func__, ioInfo, k_inputs, index, layout, true);
}

tirmrtStatus tirmrtEngineGetOutputDataLayout(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                             uint32_t* layout) {
    TIRM_RT_ADMIT_CALL();
    return attribute(__func__, ioInfo, k_outputs, index, layout, true);
}

// The group comes before the index in the parameters, here and in the output and dims queries.
// Both are uint32_t, so swapped arguments compile without a complaint.
uint64_t tirmrtEngineGetInputSizeByIndex(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                         uint32_t index) {
    TIRM_RT_ADMIT_CALL_WITH(widened(k_engine_nil));
    return size_by_index(__func__, ioInfo, k_inputs, group, index);
}

uint64_t tirmrtEngineGetOutputSizeByIndex(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                          uint32_t index) {
    TIRM_RT_ADMIT_CALL_WITH(widened(k_engine_nil));
    return size_by_index(__func__, ioInfo, k_outputs, group, index);
}

tirmrtStatus tirmrtEngineGetInputDims(tirmrtEngineIOInfo ioInfo, uint32_t group, uint32_t index,
                                      tirmrtEngineIODims* dims) {
    TIRM_RT_ADMIT_CALL();
    return dims_by_index(__func__, ioInfo, k_inputs, group, index, dims);
}

tirmrtStatus tirmrtEngineGetOutputDims(tirmrtEngineIOInfo ioInfo, uint32_t group, uint32_t index,
                                       tirmrtEngineIODims* dims) {
    TIRM_RT_ADMIT_CALL();
    return dims_by_index(__func__, ioInfo, k_outputs, group, index, dims);
}

// Builds one entry per input and output, in the order of the information, so an index means the
// same in both objects. The names are copied, which lets the caller destroy the information before
// the IO object.
tirmrtStatus tirmrtEngineCreateIO(tirmrtEngineIOInfo ioInfo, tirmrtEngineIO* io) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    const std::shared_ptr<engine_io_info> info = info_of(__func__, __LINE__, ioInfo, "info");
    if (!info) {
        return k_engine_nil;
    }
    if (io == nullptr) {
        return null_pointer(__func__, __LINE__, "io");
    }
    return guarded(
        [&] {
            auto made = std::make_shared<engine_io>();
            for (const engine_io_meta& m : metas(*info, k_inputs)) {
                // Address 0 and size 0 mark a buffer as not set yet.
                made->inputs.push_back({m.name, 0, 0});
            }
            for (const engine_io_meta& m : metas(*info, k_outputs)) {
                made->outputs.push_back({m.name, 0, 0});
            }
            // As for the IO information, the registry takes its share before *io is written; an
            // exception before that point leaves *io as it was and gives k_engine_invalid.
            live_ios().add(made);
            *io = made.get();
            return TIRM_SUCC;
        },
        k_engine_invalid);
}

// Ends the IO object and its list of names and addresses. The card buffers themselves remain the
// caller's to free.
tirmrtStatus tirmrtEngineDestroyIO(tirmrtEngineIO io) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    return io_of(__func__, __LINE__, io, true) ? TIRM_SUCC : k_engine_nil;
}

tirmrtStatus tirmrtEngineSetInputBufferByIndex(tirmrtEngineIO io, uint32_t index, void* dataBuffer,
                                               uint64_t size) {
    TIRM_RT_ADMIT_CALL();
    return set_by_index(__func__, io, k_inputs, index, dataBuffer, size);
}

tirmrtStatus tirmrtEngineSetOutputBufferByIndex(tirmrtEngineIO io, uint32_t index, void* dataBuffer,
                                                uint64_t size) {
    TIRM_RT_ADMIT_CALL();
    return set_by_index(__func__, io, k_outputs, index, dataBuffer, size);
}

tirmrtStatus tirmrtEngineSetInputBufferByName(tirmrtEngineIO io, const char* name, void* dataBuffer,
                                              uint64_t size) {
    TIRM_RT_ADMIT_CALL();
    return set_by_name(__func__, io, k_inputs, name, dataBuffer, size);
}

tirmrtStatus tirmrtEngineSetOutputBufferByName(tirmrtEngineIO io, const char* name,
                                               void* dataBuffer, uint64_t size) {
    TIRM_RT_ADMIT_CALL();
    return set_by_name(__func__, io, k_outputs, name, dataBuffer, size);
}

tirmrtStatus tirmrtEngineGetInputBufferByIndex(tirmrtEngineIO io, uint32_t index, void** dataBuffer,
                                               uint64_t* size) {
    TIRM_RT_ADMIT_CALL();
    return get_by_index(__func__, io, k_inputs, index, dataBuffer, size);
}

tirmrtStatus tirmrtEngineGetOutputBufferByIndex(tirmrtEngineIO io, uint32_t index,
                                                void** dataBuffer, uint64_t* size) {
    TIRM_RT_ADMIT_CALL();
    return get_by_index(__func__, io, k_outputs, index, dataBuffer, size);
}

tirmrtStatus tirmrtEngineGetInputBufferByName(tirmrtEngineIO io, const char* name,
                                              void** dataBuffer, uint64_t* size) {
    TIRM_RT_ADMIT_CALL();
    return get_by_name(__func__, io, k_inputs, name, dataBuffer, size);
}

tirmrtStatus tirmrtEngineGetOutputBufferByName(tirmrtEngineIO io, const char* name,
                                               void** dataBuffer, uint64_t* size) {
    TIRM_RT_ADMIT_CALL();
    return get_by_name(__func__, io, k_outputs, name, dataBuffer, size);
}

tirmrtStatus tirmrtEngineSetDynamicBatchSize(tirmrtEngineIO io, uint32_t batchSize) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    const std::shared_ptr<engine_io> target = io_of(__func__, __LINE__, io);
    if (!target) {
        return k_engine_nil;
    }
    // The value is widened to 64 bits and stored without a check; 0, also the initial value, is
    // accepted. It stays in the IO object until it is set again.
    target->batch_size = batchSize;
    return TIRM_SUCC;
}

// Passes a null stream and waits for the answer, so a non-zero card status makes this call fail.
tirmrtStatus tirmrtEngineExecute(uint64_t modelId, uint64_t contextId, uint32_t group,
                                 tirmrtEngineIO io) {
    TIRM_RT_ADMIT_CALL();
    return run(__func__, modelId, contextId, group, io, nullptr, true);
}

// Sends the run without waiting for an answer. Success therefore says that the request was sent,
// not that the model ran or that the output buffers are filled.
tirmrtStatus tirmrtEngineExecuteAsync(uint64_t modelId, uint64_t contextId, uint32_t group,
                                      tirmrtEngineIO io, tirmrtStream stream) {
    TIRM_RT_ADMIT_CALL();
    return run(__func__, modelId, contextId, group, io, stream, false);
}
