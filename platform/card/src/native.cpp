// The card's answers to native module calls. The engine module is served from
// the card's NPU engine; every other module is answered with a refusal in the
// shape of its answer (its command echoed, the return code first).
//
// Parameters are read exactly as the host writes them: every value and
// structure of its own size, the run buffers as 96-byte wire entries. A call
// whose parameters do not read gets k_engine_invalid with the outputs of its
// answer zero-filled, so that the host always finds the answer it expects.

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "service.h"
#include "tirm/log.h"
#include "tirm/native/request.pb.h"
#include "tirm/native/response.pb.h"
#include "tirm/pkg/engine_io.h"
#include "tirm/pkg/packer.h"
#include "tirm_native/tm_engine.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";
// Goes out as the return code of every module that `refuse` answers; the engine's own failures use
// the k_engine_ codes instead.
constexpr std::int32_t k_not_supported = -95;

namespace engine_api = ::tirm::native::module::engine;
using engine_request = engine_api::Request;
using engine_response = engine_api::Response;
using params = google::protobuf::RepeatedPtrField<std::string>;

namespace meta_record = pkg::engine_io::meta_record;
namespace buffer_entry = pkg::engine_io::buffer_entry;

// A request's parameters, read the way the host's answers are read.
class param_source {
  public:
    // Only a reference is kept, so the request must outlive the source. `read_params` meets this
    // by using the source within one call.
    explicit param_source(const params& p) : m_params(p) {}

    // The size must match exactly: a 4-byte parameter is not widened into an 8-byte handle, it
    // fails the read. On failure `dst` is left untouched, so outputs keep the zeros their callers
    // gave them.
    bool get_data(std::int32_t index, void* dst, std::uint64_t size) const {
        if (index < 0 || index >= m_params.size() || m_params.Get(index).size() != size) {
            return false;
        }
        std::memcpy(dst, m_params.Get(index).data(), size);
        return true;
    }
    // Takes a parameter of any length, because a byte run carries its own size. Nothing is copied:
    // `out` points into the request and is valid only while the request lives and stays unchanged.
    bool get_array(std::int32_t index, pkg::array& out) const {
        if (index < 0 || index >= m_params.size()) {
            return false;
        }
        out.data = reinterpret_cast<const std::uint8_t*>(m_params.Get(index).data());
        out.size = static_cast<std::uint32_t>(m_params.Get(index).size());
        return true;
    }

  private:
    const params& m_params;
};

// True when the request carries exactly these parameters, each of its size.
template <typename... Outs>
bool read_params(const engine_request& in, Outs*... outs) {
    // The reader counts the parameters it takes in `index`, and the comparison runs after the
    // read, so a request with surplus parameters is turned down as well as one with too few.
    // Called without outputs, this accepts only an empty parameter list.
    std::uint32_t index = 0;
    const param_source source(in.params());
    return pkg::output_reader<param_source>(source, index).read(outs...) &&
           index == static_cast<std::uint32_t>(in.params_size());
}

// Each piece the packer hands over becomes one more `params` entry, so the order of the appended
// values is the order on the wire. The callback keeps the raw pointer: the response must outlive
// the packer.
template <typename Response>
pkg::packer answer_params(Response* out) {
    return pkg::packer([out](const void* data, std::uint64_t size) {
        out->add_params(data, static_cast<std::size_t>(size));
        return true;
    });
}

// A view, not a copy. The string has to stay alive and unchanged until the packer has taken the
// bytes, as the two local lists of `answer_io_info` do.
pkg::array bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint32_t>(s.size())};
}

// Saturates instead of wrapping: a size of 0x100000000 is reported as 0xFFFFFFFF, where a plain
// cast would report 0.
std::uint32_t clamp_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

// The wire records of one direction of a group; false when a tensor lacks the
// group or has more dimensions than a record holds.
bool meta_list(const std::vector<model::tensor>& tensors, std::uint32_t group, std::string* out) {
    // The first pass checks every tensor before anything is written, so `out` is untouched when
    // the result is false. It also finds the longest name, because all records of a list share one
    // width.
    std::size_t longest = 0;
    for (const model::tensor& t : tensors) {
        if (group >= t.shapes.size() || t.shapes[group].dims.size() > meta_record::max_dims) {
            return false;
        }
        longest = std::max(longest, t.name.size());
    }
    constexpr std::size_t step = meta_record::size_step;
    // A record must hold the longest name and its closing zero, is rounded up to a multiple of the
    // step and is never shorter than the base size. If names began at offset 100 and the step were
    // 8, a longest name of 10 characters would need 111 bytes and get 112.
    const std::size_t record = std::max<std::size_t>(
        meta_record::base_size, (meta_record::name + longest + 1 + step - 1) / step * step);
    // The zero fill does real work: it closes every name and leaves the unused dimensions at 0. An
    // empty tensor list gives an empty string, and the loop below does not run.
    out->assign(record * tensors.size(), '\0');
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        const model::tensor& t = tensors[i];
        const model::shape& s = t.shapes[group];
        char* r = &(*out)[i * record];
        // Fields are copied bytewise because a record is a stretch of a string, not an aligned
        // structure.
        const auto put = [r](std::uint32_t offset, std::uint32_t value) {
            std::memcpy(r + offset, &value, sizeof(value));
        };
        put(meta_record::layout, t.layout);
        put(meta_record::memory_type, 0);
        put(meta_record::data_type, t.data_type);
        put(meta_record::extra, meta_record::no_extra);
        put(meta_record::size, clamp_u32(s.size));
        put(meta_record::dims, static_cast<std::uint32_t>(s.dims.size()));
        // The dimension count was checked against `max_dims` in the first pass, which keeps these
        // writes inside the shape field. Each dimension takes four bytes and is capped at INT_MAX,
        // since the wire value is signed and a larger one would turn negative.
        for (std::size_t d = 0; d < s.dims.size(); ++d) {
            const auto dim = static_cast<std::int32_t>(std::min<std::uint64_t>(s.dims[d], INT_MAX));
            std::memcpy(r + meta_record::shape + 4 * d, &dim, sizeof(dim));
        }
        // Copies the name without a terminator; the closing zero is already there from the fill,
        // and the record width reserved a byte for it.
        std::memcpy(r + meta_record::name, t.name.data(), t.name.size());
    }
    return true;
}

// The buffers of a run from their wire entries; false for a list that does not
// hold `count` entries or an entry with more strides than it has room for.
bool buffers_of(const pkg::array& entries, std::uint32_t count, std::vector<engine_buffer>* out) {
    // The product is taken in 64 bits so that a large `count` cannot wrap around to a small size
    // that happens to match. Three buffers need exactly 288 bytes, and a count of 0 needs an empty
    // run.
    if (entries.size != static_cast<std::uint64_t>(count) * buffer_entry::bytes) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Holds just the words in front of the strides; the stride values themselves are not read.
        // Copying them out avoids relying on the alignment of the request's bytes.
        std::uint64_t words[buffer_entry::strides];
        std::memcpy(words, entries.data + static_cast<std::size_t>(i) * buffer_entry::bytes,
                    sizeof(words));
        // Entries before the bad one have already been added to `out`, so a caller must drop the
        // list when the result is false. `run` does so by returning at once.
        if (words[buffer_entry::stride_count] > buffer_entry::max_strides) {
            return false;
        }
        out->push_back({words[buffer_entry::phy], words[buffer_entry::size]});
    }
    return true;
}

// A run: the handle (and the context, and the group) and the six IO parameters.
std::int32_t run(engine_state& engine, const engine_request& in) {
    using api = engine_api::ENGINE_API;
    // What a variant does not carry stays 0: RunSync runs with context 0 and group 0, RunSyncV2
    // with group 0.
    std::uint64_t handle = 0;
    std::uint64_t context = 0;
    std::uint32_t group = 0;
    pkg::array in_entries;
    pkg::array out_entries;
    std::uint32_t in_count = 0;
    std::uint32_t out_count = 0;
    std::uint32_t batch = 0;
    std::uint32_t flags = 0;
    // The variants differ only in their leading parameters; the same six follow. That makes 7
    // parameters for RunSync, 8 for RunSyncV2 and 9 for RunGroupIOSync, and `read_params` rejects
    // any other number.
    const auto read = [&](auto*... lead) {
        return read_params(in, lead..., &in_entries, &in_count, &out_entries, &out_count, &batch,
                           &flags);
    };
    // The last branch stands for RunGroupIOSync without testing for it, because `answer_engine`
    // calls `run` for these three commands only. A further variant routed here needs a branch of
    // its own.
    const bool sound = in.api() == api::TM_ENGINE_RunSync     ? read(&handle)
                       : in.api() == api::TM_ENGINE_RunSyncV2 ? read(&handle, &context)
                                                              : read(&handle, &context, &group);
    std::vector<engine_buffer> inputs;
    std::vector<engine_buffer> outputs;
    // The order matters: the entry views and counts mean something only after a sound read, and
    // the short circuit keeps `buffers_of` from looking at them otherwise.
    if (!sound || !buffers_of(in_entries, in_count, &inputs) ||
        !buffers_of(out_entries, out_count, &outputs)) {
        return k_engine_invalid;
    }
    return engine.run(handle, context, group, batch, inputs, outputs);
}

// The IO description of a group: return code, the two lists with their counts,
// the group count and the group. Gives the return code.
std::int32_t answer_io_info(const engine_state& engine, std::int32_t rc, std::uint64_t handle,
                            std::uint32_t group, const pkg::packer& out) {
    std::string inputs;
    std::string outputs;
    std::uint32_t in_count = 0;
    std::uint32_t out_count = 0;
    std::uint32_t groups = 0;
    // A caller whose parameters did not read passes its error in `rc`. The lookup is then skipped
    // and the answer goes out with empty lists and zero counts.
    if (rc == k_engine_ok) {
        // Sharing ownership keeps the description alive while the lists are built, even if the
        // handle is unloaded meanwhile.
        const std::shared_ptr<const model::description> d = engine.find(handle);
        if (!d) {
            rc = k_engine_unknown;
        } else if (group >= d->groups()) {
            rc = k_engine_invalid;
        } else if (!meta_list(d->inputs, group, &inputs) ||
                   !meta_list(d->outputs, group, &outputs)) {
            rc = k_engine_invalid;
            // The input list may be complete when the output list fails, so both are emptied. A
            // failed answer must not carry records beside a count of 0.
            inputs.clear();
            outputs.clear();
        } else {
            in_count = static_cast<std::uint32_t>(d->inputs.size());
            out_count = static_cast<std::uint32_t>(d->outputs.size());
            groups = d->groups();
        }
    }
    // Success and failure both end here, so the answer has the same seven values either way. The
    // group goes back as it was read, also when it was out of range.
    out.append(rc, bytes_of(inputs), in_count, bytes_of(outputs), out_count, groups, group);
    return rc;
}

// Answers one engine call of host process `caller` into `out` (its api already set).
void answer_engine(std::uint32_t card, engine_state& engine, std::uint32_t caller,
                   const engine_request& in, engine_response* answer) {
    using api = engine_api::ENGINE_API;
    const pkg::packer out = answer_params(answer);
    // The starting value is the answer for parameters that do not read: a case changes `rc` only
    // after its read succeeded, and otherwise appends it as it stands.
    std::int32_t rc = k_engine_invalid;
    std::uint64_t handle = 0;
    switch (in.api()) {
        // This command and NPUReset return directly: they do not look at the parameters and skip
        // the warning at the end. The version goes out alone, with no return code in front.
        case api::TM_ENGINE_GetVersion:
            out.append(engine_state::version());
            return;
        case api::TM_ENGINE_NPUReset:
            out.append(std::int32_t{k_engine_ok});
            return;
        case api::TM_ENGINE_Init: {
            TM_ENGINE_NPU_ATTR_T attr{};
            if (read_params(in, &attr)) {
                // The mode is narrowed to 8 bits for the engine. Without the range check a value
                // of 256 would arrive as mode 0.
                rc = attr.hard_mode <= UINT8_MAX
                         ? engine.init(static_cast<std::uint8_t>(attr.hard_mode))
                         : k_engine_invalid;
            }
            out.append(rc);
            break;
        }
        case api::TM_ENGINE_GetVNPUAttr: {
            TM_ENGINE_NPU_ATTR_T attr{};
            if (read_params(in)) {
                rc = engine.initialised() ? k_engine_ok : k_engine_not_ready;
                attr.hard_mode = engine.vnpu_kind();
            }
            out.append(rc, &attr);
            break;
        }
        case api::TM_ENGINE_Deinit:
            rc = read_params(in) ? engine.finalize() : rc;
            out.append(rc);
            break;
        case api::TM_ENGINE_GetModelType: {
            std::uint64_t address = 0;
            std::uint32_t size = 0;
            std::int32_t type = 0;
            if (read_params(in, &address, &size)) {
                // A temporary description, filled for this one query; the caller gets no handle
                // from it. The type is passed on only when the inspection succeeded.
                model::description d;
                rc = engine.inspect(address, size, &d);
                type = rc == k_engine_ok ? d.model_type : 0;
            }
            out.append(rc, type);
            break;
        }
        case api::TM_ENGINE_CreateHandle:
        case api::TM_ENGINE_CreateHandleV2: {
            std::uint64_t address = 0;
            std::uint32_t size = 0;
            std::uint32_t flags = 0;
            pkg::array name;
            // The first form has 2 parameters and V2 has 4. Since the count must match exactly,
            // neither form is accepted under the other's command.
            const bool read = in.api() == api::TM_ENGINE_CreateHandle
                                  ? read_params(in, &address, &size)
                                  : read_params(in, &address, &size, &flags, &name);
            if (read) {
                rc = engine.load(address, size, caller, &handle);
            }
            out.append(rc, handle);
            break;
        }
        case api::TM_ENGINE_DestroyHandle:
            rc = read_params(in, &handle) ? engine.unload(handle) : rc;
            out.append(rc);
            break;
        case api::TM_ENGINE_GetIOInfo:
        case api::TM_ENGINE_GetGroupIOInfo: {
            std::uint32_t group = 0;
            // GetIOInfo names no group and so describes group 0.
            const bool read = in.api() == api::TM_ENGINE_GetIOInfo
                                  ? read_params(in, &handle)
                                  : read_params(in, &handle, &group);
            // The helper appends the whole answer itself, so nothing may be appended here. Its
            // final code is kept for the warning below.
            rc = answer_io_info(engine, read ? k_engine_ok : rc, handle, group, out);
            break;
        }
        case api::TM_ENGINE_GetGroupIOInfoCount:
        case api::TM_ENGINE_GetHandleModelType:
        case api::TM_ENGINE_GetModelToolsVersion: {
            // Three queries share one lookup and differ only in the value they answer. `d` stays
            // null for unread parameters and for an unknown handle, and each answer tests it
            // before use.
            std::shared_ptr<const model::description> d;
            if (read_params(in, &handle)) {
                d = engine.find(handle);
                rc = d ? k_engine_ok : k_engine_unknown;
            }
            if (in.api() == api::TM_ENGINE_GetModelToolsVersion) {
                // This answer has no place for a return code; a failed lookup still reaches the
                // log through `rc`.
                out.append(d ? d->compiler_version.c_str() : "");
            } else if (in.api() == api::TM_ENGINE_GetGroupIOInfoCount) {
                out.append(rc, d ? d->groups() : 0u);
            } else {
                // The braces fix the type at 32 bits, because the packer writes a value at the
                // width of its type.
                out.append(rc, std::int32_t{d ? d->model_type : 0});
            }
            break;
        }
        case api::TM_ENGINE_CreateContext:
        case api::TM_ENGINE_CreateContextV2: {
            std::uint64_t context = 0;
            if (read_params(in, &handle)) {
                rc = engine.create_context(handle, &context);
            }
            // The context is created for both commands, but only V2 has a field to return its
            // number in.
            if (in.api() == api::TM_ENGINE_CreateContext) {
                out.append(rc);
            } else {
                out.append(rc, context);
            }
            break;
        }
        case api::TM_ENGINE_RunSync:
        case api::TM_ENGINE_RunSyncV2:
        case api::TM_ENGINE_RunGroupIOSync:
            rc = run(engine, in);
            out.append(rc);
            break;
        case api::TM_ENGINE_SetAffinity: {
            std::uint32_t set = 0;
            if (read_params(in, &handle, &set)) {
                rc = engine.set_affinity(handle, set);
            }
            out.append(rc);
            break;
        }
        case api::TM_ENGINE_GetAffinity: {
            std::uint32_t set = 0;
            if (read_params(in, &handle)) {
                rc = engine.get_affinity(handle, &set);
            }
            out.append(rc, set);
            break;
        }
        case api::TM_ENGINE_GetCMMUsage: {
            std::uint64_t sys_size = 0;
            std::uint64_t cmm_size = 0;
            if (read_params(in, &handle)) {
                rc = engine.memory_usage(handle, &sys_size, &cmm_size);
            }
            // Of the two figures only the CMM size is answered, capped to the 32-bit field. It is
            // 0 when the handle did not read.
            TM_ENGINE_CMM_INFO_T usage{clamp_u32(cmm_size)};
            out.append(rc, &usage);
            break;
        }
        default:
            // An unknown command gets the single return code, still k_engine_invalid from the
            // start.
            out.append(rc);
            break;
    }
    if (rc != k_engine_ok) {
        TIRM_LOG_WARN(k_tag, "card {}: engine call {} answered {}", card,
                      static_cast<int>(in.api()), rc);
    }
}

// A module this card does not model: its command echoed and the refusal.
template <typename Request, typename Response>
void refuse(std::uint32_t card, int module, const Request& in, Response* out) {
    // A template because every module has its own message types; they need only `api` and
    // `params`. The code is the one parameter of the answer, with no zeroed outputs behind it.
    out->set_api(in.api());
    answer_params(out).append(k_not_supported);
    TIRM_LOG_WARN(k_tag, "card {}: native module {} (command {}) is not served", card, module,
                  static_cast<int>(in.api()));
}

}  // namespace

void service::run_native(const job& j) {
    // The envelope's head as every answer has it, with the native part in place
    // of the runtime part.
    ::tirm::response::Payload reply = make_reply(j);
    // `make_reply` prepares a runtime answer, so the module in its head is overwritten and its
    // runtime part removed before the native part is filled in.
    reply.mutable_head()->set_module(::tirm::NATIVE);
    reply.mutable_body()->clear_runtime_payload();
    const auto& native = j.payload->body().native_payload();
    const int module = native.head().module();
    auto* part = reply.mutable_body()->mutable_native_payload();
    part->mutable_head()->set_module(native.head().module());
    const auto& in = native.body();
    auto* out = part->mutable_body();
    switch (module) {
        case ::tirm::native::ENGINE: {
            engine_response* answer_part = out->mutable_engine_message();
            answer_part->set_api(in.engine_message().api());
            // The process number from the request's envelope is passed as the caller, and the
            // engine gets it with each model load.
            answer_engine(card_, engine_, j.payload->head().env().pid(), in.engine_message(),
                          answer_part);
            break;
        }
        case ::tirm::native::SYS:
            refuse(card_, module, in.sys_message(), out->mutable_sys_message());
            break;
        case ::tirm::native::VDEC:
            refuse(card_, module, in.vdec_message(), out->mutable_vdec_message());
            break;
        case ::tirm::native::VENC:
            refuse(card_, module, in.venc_message(), out->mutable_venc_message());
            break;
        case ::tirm::native::IVPS:
            refuse(card_, module, in.ivps_message(), out->mutable_ivps_message());
            break;
        case ::tirm::native::IVE:
            refuse(card_, module, in.ive_message(), out->mutable_ive_message());
            break;
        case ::tirm::native::DMADIM:
            refuse(card_, module, in.dmadim_message(), out->mutable_dmadim_message());
            break;
        case ::tirm::native::DSP:
            refuse(card_, module, in.dsp_message(), out->mutable_dsp_message());
            break;
        default:
            // No module message can be answered: the host refuses the answer.
            TIRM_LOG_ERROR(k_tag, "card {}: unknown native module {}", card_, module);
            break;
    }
    answer(j, reply);
}

}  // namespace tirm::sim::card_detail
