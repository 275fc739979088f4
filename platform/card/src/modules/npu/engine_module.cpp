// The engine module: the NPU library's calls, served from the card's NPU
// engine (shared with the runtime's engine packages). Run buffers travel as
// 96-byte wire entries, IO descriptions as the wire's meta records.

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/modules.h"
#include "services/engine.h"
#include "tirm/log.h"
#include "tirm/pkg/engine_io.h"
#include "tirm_native/tm_engine.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::ENGINE_API;
namespace meta_record = pkg::engine_io::meta_record;
namespace buffer_entry = pkg::engine_io::buffer_entry;

// Caps instead of wrapping, so an oversized value reads as the largest one: 4294967301 gives
// 4294967295, where a plain cast would give 5.
std::uint32_t clamp_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

// The wire records of one direction of a group; false when a tensor lacks the
// group or has more dimensions than a record holds.
bool meta_list(const std::vector<model::tensor>& tensors, std::uint32_t group, std::string* out) {
    // The first pass checks each tensor and finds the longest name before anything is written, so
    // a refusal leaves *out as it was. An empty tensor list passes and gives an empty string.
    std::size_t longest = 0;
    for (const model::tensor& t : tensors) {
        if (group >= t.shapes.size() || t.shapes[group].dims.size() > meta_record::max_dims) {
            return false;
        }
        longest = std::max(longest, t.name.size());
    }
    constexpr std::size_t step = meta_record::size_step;
    // One record size serves the whole list, so record i starts at i * record. It is the offset of
    // the name plus the longest name and its terminator, rounded up to a multiple of the step and
    // never below the base size. With a step of 8, for example, 101 bytes would become 104.
    const std::size_t record = std::max<std::size_t>(
        meta_record::base_size, (meta_record::name + longest + 1 + step - 1) / step * step);
    // The zero fill does real work: unused dimensions, the padding and the terminator of each name
    // are not written later and rely on it.
    out->assign(record * tensors.size(), '\0');
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        const model::tensor& t = tensors[i];
        const model::shape& s = t.shapes[group];
        char* r = &(*out)[i * record];
        // Copies byte by byte because a record inside a string has no alignment promise for 32-bit
        // stores.
        const auto put = [r](std::uint32_t offset, std::uint32_t value) {
            std::memcpy(r + offset, &value, sizeof(value));
        };
        put(meta_record::layout, t.layout);
        put(meta_record::memory_type, 0);
        put(meta_record::data_type, t.data_type);
        put(meta_record::extra, meta_record::no_extra);
        put(meta_record::size, clamp_u32(s.size));
        put(meta_record::dims, static_cast<std::uint32_t>(s.dims.size()));
        for (std::size_t d = 0; d < s.dims.size(); ++d) {
            // The wire's dimensions are signed 32-bit, so a larger one is capped at INT_MAX rather
            // than turning negative.
            const auto dim = static_cast<std::int32_t>(std::min<std::uint64_t>(s.dims[d], INT_MAX));
            std::memcpy(r + meta_record::shape + 4 * d, &dim, sizeof(dim));
        }
        std::memcpy(r + meta_record::name, t.name.data(), t.name.size());
    }
    return true;
}

// The buffers of a run from their wire entries; false for a list that does not
// hold `count` entries or an entry with more strides than it has room for.
bool buffers_of(const pkg::array& entries, std::uint32_t count, std::vector<engine_buffer>* out) {
    // The product is taken in 64 bits so that a huge count cannot wrap round to match a short
    // list. This test also bounds the copies below: a count of 2 needs exactly 192 bytes, and a
    // count of 0 needs an empty run and yields no buffers.
    if (entries.size != static_cast<std::uint64_t>(count) * buffer_entry::bytes) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t words[buffer_entry::strides];
        // Only the words ahead of the stride list are copied out, since the entry points into the
        // decoded call and may not be aligned for 64-bit reads.
        std::memcpy(words, entries.data + static_cast<std::size_t>(i) * buffer_entry::bytes,
                    sizeof(words));
        // The stride count is checked although the strides themselves are not passed on; only
        // address and size reach the engine. On a refusal *out may already hold earlier entries,
        // so the caller must not use it.
        if (words[buffer_entry::stride_count] > buffer_entry::max_strides) {
            return false;
        }
        out->push_back({words[buffer_entry::phy], words[buffer_entry::size]});
    }
    return true;
}

// Each handler follows one pattern: read the parameters, ask the engine only if they read, then
// pack one reply. The module keeps no state of its own between calls; models, contexts and
// affinity are held behind the shared engine.
class engine_module final : public module_frame<engine_module, pkg::native::ENGINE> {
  public:
    explicit engine_module(const module_resources& resources);

  private:
    // Packs the return code and the outputs; a call the engine refused is logged.
    template <typename... Outputs>
    void finish(const params& in, answer& out, std::int32_t rc, const Outputs&... outputs) const {
        // The outputs are packed whatever rc says, so a refused call answers with the same
        // parameter layout as a good one. Handlers therefore start their outputs at zero or empty.
        note(in, rc);
        out.pack(rc, outputs...);
    }
    void note(const params& in, std::int32_t rc) const;
    // The model the call's only parameter names; rc tells why there is none.
    std::shared_ptr<const model::description> model_of(const params& in, std::int32_t* rc) const;

    void get_version(const params& in, answer& out);
    void npu_reset(const params& in, answer& out);
    void init(const params& in, answer& out);
    void get_vnpu_attr(const params& in, answer& out);
    void deinit(const params& in, answer& out);
    void get_model_type(const params& in, answer& out);
    void create_handle(const params& in, answer& out);  // and CreateHandleV2
    void destroy_handle(const params& in, answer& out);
    void get_io_info(const params& in, answer& out);  // and GetGroupIOInfo
    void get_group_io_info_count(const params& in, answer& out);
    void get_handle_model_type(const params& in, answer& out);
    void get_model_tools_version(const params& in, answer& out);
    void create_context(const params& in, answer& out);  // and CreateContextV2
    void run(const params& in, answer& out);             // RunSync, RunSyncV2, RunGroupIOSync
    void set_affinity(const params& in, answer& out);
    void get_affinity(const params& in, answer& out);
    void get_cmm_usage(const params& in, answer& out);

    // Borrowed, not owned: the runtime's engine packages work on the same object, and it has to
    // outlive this module.
    engine_state& engine_;
};

// Commands that differ only in their parameters share a handler, which tells them apart by
// in.api(). Adding a command to a shared handler means checking its branches too: run, for
// instance, takes whatever is neither RunSync nor RunSyncV2 as the form with a group.
engine_module::engine_module(const module_resources& resources)
    : module_frame(
          resources.card,
          {
              {api::TM_ENGINE_GetVersion, &engine_module::get_version},
              {api::TM_ENGINE_NPUReset, &engine_module::npu_reset},
              {api::TM_ENGINE_Init, &engine_module::init},
              {api::TM_ENGINE_GetVNPUAttr, &engine_module::get_vnpu_attr},
              {api::TM_ENGINE_Deinit, &engine_module::deinit},
              {api::TM_ENGINE_GetModelType, &engine_module::get_model_type},
              {api::TM_ENGINE_CreateHandle, &engine_module::create_handle},
              {api::TM_ENGINE_CreateHandleV2, &engine_module::create_handle},
              {api::TM_ENGINE_DestroyHandle, &engine_module::destroy_handle},
              {api::TM_ENGINE_GetIOInfo, &engine_module::get_io_info},
              {api::TM_ENGINE_GetGroupIOInfoCount, &engine_module::get_group_io_info_count},
              {api::TM_ENGINE_GetGroupIOInfo, &engine_module::get_io_info},
              {api::TM_ENGINE_GetHandleModelType, &engine_module::get_handle_model_type},
              {api::TM_ENGINE_CreateContext, &engine_module::create_context},
              {api::TM_ENGINE_CreateContextV2, &engine_module::create_context},
              {api::TM_ENGINE_RunSync, &engine_module::run},
              {api::TM_ENGINE_RunSyncV2, &engine_module::run},
              {api::TM_ENGINE_RunGroupIOSync, &engine_module::run},
              {api::TM_ENGINE_SetAffinity, &engine_module::set_affinity},
              {api::TM_ENGINE_GetAffinity, &engine_module::get_affinity},
              {api::TM_ENGINE_GetCMMUsage, &engine_module::get_cmm_usage},
              {api::TM_ENGINE_GetModelToolsVersion, &engine_module::get_model_tools_version},
          }),
      engine_(resources.engine) {}

void engine_module::note(const params& in, std::int32_t rc) const {
    if (rc != k_engine_ok) {
        TIRM_LOG_WARN("card", "card {}: engine call {} answered {}", card(), in.api(), rc);
    }
}

// Sets *rc on both paths, so callers need no check of their own: k_call_invalid when the
// parameters do not read, k_engine_unknown when the handle names no model. The shared pointer
// keeps the description alive while the handler uses it, even if the engine drops the model
// meanwhile.
std::shared_ptr<const model::description> engine_module::model_of(const params& in,
                                                                  std::int32_t* rc) const {
    std::uint64_t handle = 0;
    if (!in.read(&handle)) {
        *rc = k_call_invalid;
        return nullptr;
    }
    std::shared_ptr<const model::description> d = engine_.find(handle);
    *rc = d ? k_engine_ok : k_engine_unknown;
    return d;
}

// The two functions that return no status: a text, and nothing the host reads.
void engine_module::get_version(const params&, answer& out) {
    // The text takes the place of the return code, so this goes round finish, which would put a
    // code first.
    out.pack(engine_state::version());
}

void engine_module::npu_reset(const params&, answer& out) {
    // Answers success without touching the engine: loaded models and contexts stay as they are.
    out.pack(std::int32_t{k_engine_ok});
}

void engine_module::init(const params& in, answer& out) {
    TM_ENGINE_NPU_ATTR_T attr{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&attr)) {
        // The range is tested before narrowing to 8 bits; without it a mode of 256 would reach the
        // engine as 0. A mode out of range is k_engine_invalid, apart from the k_call_invalid of a
        // call that does not read.
        rc = attr.hard_mode <= UINT8_MAX ? engine_.init(static_cast<std::uint8_t>(attr.hard_mode))
                                         : k_engine_invalid;
    }
    finish(in, out, rc);
}

void engine_module::get_vnpu_attr(const params& in, answer& out) {
    TM_ENGINE_NPU_ATTR_T attr{};
    std::int32_t rc = k_call_invalid;
    // A read without outputs holds only when the call carries no parameters at all.
    if (in.read()) {
        rc = engine_.initialised() ? k_engine_ok : k_engine_not_ready;
        // The mode is filled in even when the engine is not initialised; the return code alone
        // tells the host which case it is.
        attr.hard_mode = engine_.vnpu_kind();
    }
    finish(in, out, rc, &attr);
}

void engine_module::deinit(const params& in, answer& out) {
    finish(in, out, in.read() ? engine_.finalize() : k_call_invalid);
}

void engine_module::get_model_type(const params& in, answer& out) {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    std::int32_t type = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&address, &size)) {
        model::description d;
        // Works on the model at the given address without loading it, so no handle is made. What a
        // failed inspection left in the description is dropped and the type is answered as 0.
        rc = engine_.inspect(address, size, &d);
        type = rc == k_engine_ok ? d.model_type : 0;
    }
    finish(in, out, rc, type);
}

// The second form adds flags and a name, which the card does not use.
void engine_module::create_handle(const params& in, answer& out) {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    pkg::array name;
    std::uint64_t handle = 0;
    // The command has to pick the form, because read fails on leftover parameters: reading a
    // CreateHandleV2 call with the two outputs of the first form would be refused. Flags and name
    // are read for that reason alone.
    const bool read = in.api() == api::TM_ENGINE_CreateHandle
                          ? in.read(&address, &size)
                          : in.read(&address, &size, &flags, &name);
    // The host process id goes to the engine with the load. The handle stays 0 when the call did
    // not read, as load is then not reached.
    const std::int32_t rc =
        read ? engine_.load(address, size, in.caller().pid, &handle) : k_call_invalid;
    finish(in, out, rc, handle);
}

void engine_module::destroy_handle(const params& in, answer& out) {
    std::uint64_t handle = 0;
    finish(in, out, in.read(&handle) ? engine_.unload(handle) : k_call_invalid);
}

// The IO description of a group: return code, the two lists with their counts,
// the group count and the group.
void engine_module::get_io_info(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint32_t group = 0;
    // GetIOInfo names no group, so group stays 0 and the host gets the first one.
    const bool read =
        in.api() == api::TM_ENGINE_GetIOInfo ? in.read(&handle) : in.read(&handle, &group);
    std::int32_t rc = read ? k_engine_ok : k_call_invalid;
    std::string inputs;
    std::string outputs;
    std::uint32_t in_count = 0;
    std::uint32_t out_count = 0;
    std::uint32_t groups = 0;
    // Each check guards the next: the model must exist before its group count is asked, and the
    // group must be in range before the records are built. With 2 groups, group 1 is served and
    // group 2 is k_engine_invalid.
    if (rc == k_engine_ok) {
        const std::shared_ptr<const model::description> d = engine_.find(handle);
        if (!d) {
            rc = k_engine_unknown;
        } else if (group >= d->groups()) {
            rc = k_engine_invalid;
        } else if (!meta_list(d->inputs, group, &inputs) ||
                   !meta_list(d->outputs, group, &outputs)) {
            // The inputs may already be built when the outputs fail, so both lists are cleared to
            // match the counts, which are still 0.
            rc = k_engine_invalid;
            inputs.clear();
            outputs.clear();
        } else {
            in_count = static_cast<std::uint32_t>(d->inputs.size());
            out_count = static_cast<std::uint32_t>(d->outputs.size());
            groups = d->groups();
        }
    }
    // The byte runs point into the two local strings, which must live until the reply is packed.
    // The group is echoed back on failure as well.
    finish(in, out, rc, bytes_of(inputs), in_count, bytes_of(outputs), out_count, groups, group);
}

void engine_module::get_group_io_info_count(const params& in, answer& out) {
    std::int32_t rc = k_call_invalid;
    const auto d = model_of(in, &rc);
    finish(in, out, rc, d ? d->groups() : 0u);
}

void engine_module::get_handle_model_type(const params& in, answer& out) {
    std::int32_t rc = k_call_invalid;
    const auto d = model_of(in, &rc);
    // The braces refuse a silent narrowing: the build fails if model_type could hold more than 32
    // bits.
    finish(in, out, rc, std::int32_t{d ? d->model_type : 0});
}

// A text alone, empty when there is no such model.
void engine_module::get_model_tools_version(const params& in, answer& out) {
    std::int32_t rc = k_call_invalid;
    const auto d = model_of(in, &rc);
    // The reply has no place for a return code, so the log is the only trace of why the text is
    // empty.
    note(in, rc);
    out.pack(d ? d->compiler_version.c_str() : "");
}

// The first form answers the return code alone.
void engine_module::create_context(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint64_t context = 0;
    // Both forms create the context in the same way; they differ only in whether its id is sent
    // back.
    const std::int32_t rc =
        in.read(&handle) ? engine_.create_context(handle, &context) : k_call_invalid;
    if (in.api() == api::TM_ENGINE_CreateContext) {
        finish(in, out, rc);
    } else {
        finish(in, out, rc, context);
    }
}

// The handle (and the context, and the group), then the six IO parameters.
void engine_module::run(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint64_t context = 0;
    std::uint32_t group = 0;
    pkg::array in_entries;
    pkg::array out_entries;
    std::uint32_t in_count = 0;
    std::uint32_t out_count = 0;
    std::uint32_t batch = 0;
    std::uint32_t flags = 0;
    // Puts the parameters that lead in each form before the six common ones, so that their order
    // is written once.
    const auto read = [&](auto*... lead) {
        return in.read(lead..., &in_entries, &in_count, &out_entries, &out_count, &batch, &flags);
    };
    // What a form does not carry keeps its 0: RunSync runs with context 0 and group 0, RunSyncV2
    // with group 0.
    const bool sound = in.api() == api::TM_ENGINE_RunSync     ? read(&handle)
                       : in.api() == api::TM_ENGINE_RunSyncV2 ? read(&handle, &context)
                                                              : read(&handle, &context, &group);
    std::vector<engine_buffer> inputs;
    std::vector<engine_buffer> outputs;
    // Evaluation stops at the first failure and the engine is then not called, so half-filled
    // buffer lists are never run. The flags are read only because read accepts no leftover
    // parameter; they are not passed on.
    const bool buffers = sound && buffers_of(in_entries, in_count, &inputs) &&
                         buffers_of(out_entries, out_count, &outputs);
    finish(in, out,
           buffers ? engine_.run(handle, context, group, batch, inputs, outputs) : k_call_invalid);
}

void engine_module::set_affinity(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint32_t set = 0;
    finish(in, out, in.read(&handle, &set) ? engine_.set_affinity(handle, set) : k_call_invalid);
}

void engine_module::get_affinity(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint32_t set = 0;
    // Without a readable handle the set is answered as 0 beside the error code.
    const std::int32_t rc = in.read(&handle) ? engine_.get_affinity(handle, &set) : k_call_invalid;
    finish(in, out, rc, set);
}

void engine_module::get_cmm_usage(const params& in, answer& out) {
    std::uint64_t handle = 0;
    std::uint64_t sys_size = 0;
    std::uint64_t cmm_size = 0;
    const std::int32_t rc =
        in.read(&handle) ? engine_.memory_usage(handle, &sys_size, &cmm_size) : k_call_invalid;
    // The structure's field has 32 bits, so a usage of 5000000000 is reported as 4294967295. The
    // engine also gives the system size, which has no place in this answer.
    const TM_ENGINE_CMM_INFO_T usage{clamp_u32(cmm_size)};
    finish(in, out, rc, &usage);
}

}  // namespace

// The class sits in an unnamed namespace, so this factory is the one way to make the module from
// outside.
std::unique_ptr<card_module> make_engine_module(const module_resources& resources) {
    return std::make_unique<engine_module>(resources);
}

}  // namespace tirm::sim::card_detail
