// The card's NPU engine and its answers to the runtime's engine packages.

#include "services/engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "frame/service.h"
#include "tirm/log.h"
#include "tirm/pkg/device/runtime.h"
#include "tirm/pkg/modules.h"
#include "tirm/runtime/engine/request.pb.h"
#include "tirm/runtime/engine/response.pb.h"
#include "tirm/runtime/request.pb.h"

namespace tirm::sim::card_detail {
namespace {

// Keeps the state of one simulated NPU and turns engine requests into calls on it, with one reply
// for each. Control enters at run_engine, which hands a decoded request to serve_engine for
// dispatch by API and then answers with either the results or a refusal body. One mutex guards the
// NPU flag and the model and context maps; image parsing and model computation happen outside it,
// so they do not hold up other calls. The order of use is init, load, create_context, run.
// Descriptions are shared pointers, so a model unloaded during a run stays readable until that run
// ends.
constexpr const char* k_tag = "card";
constexpr std::uint8_t k_max_kind = 3;

namespace eng = ::tirm::runtime::engine;
using engine_request = eng::request::Payload;

// Copies the bytes instead of casting the pointer, because C++ forbids reading a float through an
// integer pointer. For example, 1.0f gives 0x3f800000.
std::uint32_t float_bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Appends one entry per tensor in the model's order and clears nothing first, so the caller passes
// lists that are still empty. Layout and data type are cast, not mapped: the model's numbers must
// agree with the protocol's enums.
void fill_metas(const std::vector<model::tensor>& tensors,
                google::protobuf::RepeatedPtrField<eng::Meta>* metas) {
    for (const model::tensor& t : tensors) {
        eng::Meta* meta = metas->Add();
        meta->set_name(t.name);
        meta->set_layout(static_cast<eng::Layout>(t.layout));
        meta->set_data_type(static_cast<eng::DataType>(t.data_type));
        // A tensor with two shapes gets two groups, each with its own size and dims.
        for (const model::shape& s : t.shapes) {
            eng::OneMeta* group = meta->add_groups();
            group->set_size(s.size);
            for (std::uint64_t d : s.dims) {
                group->add_dims(d);
            }
        }
    }
}

// Keeps the order of the list, since run pairs buffers with the model's inputs and outputs by
// position. Addresses are not checked here; run resolves them.
std::vector<engine_buffer> buffers_of(const google::protobuf::RepeatedPtrField<eng::Desc>& list) {
    std::vector<engine_buffer> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const eng::Desc& d : list) {
        out.push_back({d.addr(), d.size()});
    }
    return out;
}

// A refusal still carries every field its API must return, with values that
// stand for nothing, so that the host's check of the answer lets it read the
// status.
void fill_refusal(eng::API api, eng::response::Body* out) {
    // Ids count up from 1, so the largest 64-bit value does not pass for a real one. Zero would be
    // ambiguous: memory_usage reads model 0 as every model, and run reads context 0 as the model's
    // first context.
    constexpr std::uint64_t k_no_id = std::numeric_limits<std::uint64_t>::max();
    switch (api) {
        case eng::GetNpuType:
            out->set_vnpu_kind(eng::Disable);
            break;
        case eng::GetEngineVersion:
            out->set_engine_version(engine_state::version());
            break;
        case eng::LoadModel:
            out->set_model_id(k_no_id);
            break;
        case eng::GetModelVersion:
            out->set_model_version("none");
            break;
        case eng::GetModelType:
            out->set_model_type(eng::NPU1);
            break;
        case eng::GetMemoryUsage:
            out->set_sys_size(0);
            out->set_cmm_size(0);
            break;
        case eng::CreateContext:
            out->set_context_id(k_no_id);
            break;
        case eng::GetModelIoInfo:
            // One default entry on each side, so that neither list is empty.
            out->mutable_io_meta()->add_inputs();
            out->mutable_io_meta()->add_outputs();
            break;
        case eng::GetAffinity:
            out->set_affinity(engine_state::k_all_cores);
            break;
        // The other APIs get nothing here, so their refusal carries the status alone.
        default:
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------- engine state

std::int32_t engine_state::init(std::uint8_t kind) {
    // Checked before any state changes, so a refused kind leaves the NPU as it was. Kinds 0 to 3
    // pass, 4 does not.
    if (kind > k_max_kind) {
        TIRM_LOG_ERROR(k_tag, "virtual npu kind {} is unknown", kind);
        return k_engine_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    initialised_ = true;
    kind_ = kind;
    return k_engine_ok;
}

// Clears the flag only; kind, models and contexts survive, so ids given out earlier work again
// after the next init. Until then load, create_context and run answer k_engine_not_ready, while
// find, unload and memory_usage still serve. A run already past its check finishes.
std::int32_t engine_state::finalize() {
    std::lock_guard<std::mutex> guard(lock_);
    initialised_ = false;
    return k_engine_ok;
}

// Takes the lock, which is not recursive, so a method that already holds lock_ must read the field
// directly, as create_context and run do.
bool engine_state::initialised() const {
    std::lock_guard<std::mutex> guard(lock_);
    return initialised_;
}

std::uint8_t engine_state::vnpu_kind() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kind_;
}

const char* engine_state::version() {
    return "simulated npu engine 1.0.0";
}

// Touches neither the maps nor the NPU flag, so it needs no lock and works before init.
std::int32_t engine_state::inspect(std::uint64_t address, std::uint64_t size,
                                   model::description* out) const {
    // Matters only where size_t is narrower than 64 bits: there the cast below would cut the size
    // short.
    if (size > std::numeric_limits<std::size_t>::max()) {
        return k_engine_bad_address;
    }
    const std::uint8_t* image = memory_.range(address, size);
    // An empty image is reported as a bad address, not as a bad model.
    if (image == nullptr || size == 0) {
        TIRM_LOG_ERROR(k_tag, "model image [{:#x}, +{}) is not in card memory", address, size);
        return k_engine_bad_address;
    }
    std::string why;
    if (!model::parse(image, static_cast<std::size_t>(size), out, &why)) {
        TIRM_LOG_ERROR(k_tag, "model image at {:#x} is refused: {}", address, why);
        return k_engine_bad_model;
    }
    return k_engine_ok;
}

std::int32_t engine_state::load(std::uint64_t address, std::uint64_t size, std::uint32_t owner,
                                std::uint64_t* model_id) {
    if (!initialised()) {
        TIRM_LOG_ERROR(k_tag, "load of a model before the npu is initialised");
        return k_engine_not_ready;
    }
    // Parsed into a private object before the lock is taken, so a bad image leaves the maps and
    // the id counter untouched.
    auto d = std::make_shared<model::description>();
    // k_engine_ok is 0, so the branch is taken for failures only.
    if (const std::int32_t status = inspect(address, size, d.get())) {
        return status;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Tested under the same lock as the insertion, so two loads cannot both take the last place:
    // with 63 models loaded, one becomes the 64th and the other gets k_engine_full.
    if (models_.size() >= k_max_models) {
        TIRM_LOG_ERROR(k_tag, "{} models are loaded already", models_.size());
        return k_engine_full;
    }
    // An id is used up only once nothing can refuse the load, so failed loads leave no gaps in the
    // numbering.
    const std::uint64_t id = next_model_++;
    models_[id].description = std::move(d);
    models_[id].owner = owner;
    *model_id = id;
    return k_engine_ok;
}

std::int32_t engine_state::unload(std::uint64_t model_id) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = models_.find(model_id);
    if (found == models_.end()) {
        TIRM_LOG_ERROR(k_tag, "unload of unknown model {}", model_id);
        return k_engine_unknown;
    }
    // The contexts go first, because their list lives in the model entry that the erase below
    // destroys. This also gives their places back to the k_max_contexts limit.
    for (std::uint64_t context : found->second.contexts) {
        contexts_.erase(context);
    }
    models_.erase(found);
    return k_engine_ok;
}

// Hands out a share of the description, so the caller can go on reading it after the lock is
// released, even if the model is unloaded meanwhile.
std::shared_ptr<const model::description> engine_state::find(std::uint64_t model_id) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = models_.find(model_id);
    return found == models_.end() ? nullptr : found->second.description;
}

std::int32_t engine_state::memory_usage(std::uint64_t model_id, std::uint64_t* sys_size,
                                        std::uint64_t* cmm_size) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::uint64_t sys = 0;
    std::uint64_t cmm = 0;
    // No model has id 0, so it is free to mean the total. Models with sys sizes 10 and 20 give 30;
    // with none loaded the sums are 0 and the status is still ok.
    if (model_id == 0) {
        for (const auto& [id, m] : models_) {
            sys += m.description->sys_size;
            cmm += m.description->cmm_size;
        }
    } else {
        const auto found = models_.find(model_id);
        if (found == models_.end()) {
            return k_engine_unknown;
        }
        sys = found->second.description->sys_size;
        cmm = found->second.description->cmm_size;
    }
    *sys_size = sys;
    *cmm_size = cmm;
    return k_engine_ok;
}

std::vector<npu_block> engine_state::npu_blocks() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<npu_block> blocks;
    // The map is sorted by id, so blocks come out in load order.
    for (const auto& [id, m] : models_) {
        // Here the cmm size precedes the sys size, the reverse of memory_usage's order.
        blocks.push_back({id, m.owner, m.description->cmm_size, m.description->sys_size});
    }
    return blocks;
}

std::int32_t engine_state::set_affinity(std::uint64_t model_id, std::uint32_t set) {
    // All three low bits set make 7, so this range test is a full mask test: 5 (binary 101) names
    // two cores and passes, 8 (binary 1000) is refused.
    if (set == 0 || set > k_all_cores) {
        TIRM_LOG_ERROR(k_tag, "affinity set {:#x} names no npu cores", set);
        return k_engine_invalid;
    }
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = models_.find(model_id);
    if (found == models_.end()) {
        return k_engine_unknown;
    }
    found->second.affinity = set;
    return k_engine_ok;
}

std::int32_t engine_state::get_affinity(std::uint64_t model_id, std::uint32_t* set) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = models_.find(model_id);
    if (found == models_.end()) {
        return k_engine_unknown;
    }
    *set = found->second.affinity;
    return k_engine_ok;
}

std::int32_t engine_state::create_context(std::uint64_t model_id, std::uint64_t* context_id) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) {
        TIRM_LOG_ERROR(k_tag, "context of model {} before the npu is initialised", model_id);
        return k_engine_not_ready;
    }
    const auto found = models_.find(model_id);
    if (found == models_.end()) {
        return k_engine_unknown;
    }
    // The limit is shared by all models, so one model with many contexts leaves fewer for the
    // rest.
    if (contexts_.size() >= k_max_contexts) {
        TIRM_LOG_ERROR(k_tag, "{} engine contexts exist already", contexts_.size());
        return k_engine_full;
    }
    const std::uint64_t id = next_context_++;
    // A context is recorded twice: the map lets run check which model an id belongs to, and the
    // model's own list serves context 0 and unload. Both must change together.
    contexts_[id] = model_id;
    found->second.contexts.push_back(id);
    *context_id = id;
    return k_engine_ok;
}

// Works in two stages: under the lock it checks the NPU, model and context and takes a share of
// the description; without the lock it checks the arguments, resolves the buffers and computes.
std::int32_t engine_state::run(std::uint64_t model_id, std::uint64_t context_id,
                               std::uint32_t group, std::uint32_t batch,
                               const std::vector<engine_buffer>& inputs,
                               const std::vector<engine_buffer>& outputs) {
    std::shared_ptr<const model::description> d;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!initialised_) {
            TIRM_LOG_ERROR(k_tag, "run of model {} before the npu is initialised", model_id);
            return k_engine_not_ready;
        }
        const auto found = models_.find(model_id);
        if (found == models_.end()) {
            TIRM_LOG_ERROR(k_tag, "run of unknown model {}", model_id);
            return k_engine_unknown;
        }
        const std::vector<std::uint64_t>& own = found->second.contexts;
        // Context 0 passes if the model has at least one context. Any other id must exist and
        // belong to this very model: a context made for model 1 is unknown to model 2.
        const bool context_ok = context_id == 0 ? !own.empty() : [&] {
            const auto c = contexts_.find(context_id);
            return c != contexts_.end() && c->second == model_id;
        }();
        if (!context_ok) {
            TIRM_LOG_ERROR(k_tag, "model {} has no engine context {}", model_id, context_id);
            return k_engine_unknown;
        }
        // Past this block `found` may dangle, since an unload can erase the entry; only this
        // shared copy may be used.
        d = found->second.description;
    }
    // Group is an index from 0, so a model with 2 groups takes 0 and 1. The counts must match
    // exactly because buffers carry no names.
    if (batch > 1 || group >= d->groups() || inputs.size() != d->inputs.size() ||
        outputs.size() != d->outputs.size()) {
        TIRM_LOG_ERROR(k_tag,
                       "run of model {} refused: batch {}, group {} of {}, {} inputs of {}, {} "
                       "outputs of {}",
                       model_id, batch, group, d->groups(), inputs.size(), d->inputs.size(),
                       outputs.size(), d->outputs.size());
        return k_engine_invalid;
    }
    std::vector<model::input_view> in;
    for (const engine_buffer& b : inputs) {
        in.push_back({memory_.range(b.addr, b.size), b.size});
    }
    std::vector<model::output_view> out;
    for (const engine_buffer& b : outputs) {
        out.push_back({memory_.range(b.addr, b.size), b.size});
    }
    auto outside = [](const auto& view) { return view.data == nullptr; };
    // Every buffer is resolved before computing starts, so a bad last output cannot leave earlier
    // outputs written.
    if (std::any_of(in.begin(), in.end(), outside) ||
        std::any_of(out.begin(), out.end(), outside)) {
        TIRM_LOG_ERROR(k_tag, "run of model {}: a buffer lies outside card memory", model_id);
        return k_engine_bad_address;
    }
    if (!model::compute(*d, group, in, out)) {
        TIRM_LOG_ERROR(k_tag, "run of model {}: a buffer is smaller than group {} needs", model_id,
                       group);
        return k_engine_invalid;
    }
    // Atomic, because the lock is no longer held here and runs() reads the count without it.
    ++runs_;
    return k_engine_ok;
}

// ---------------------------------------------------------------- packages

namespace {

// Runs one engine request of host process `caller` into `out`; gives its
// status. The bandwidth test is an all-gather among the card's P2P group.
std::int32_t serve_engine(std::uint32_t card, engine_state& engine, p2p_group& p2p,
                          std::uint32_t caller, const engine_request& request,
                          eng::response::Body* out) {
    const auto& b = request.body();
    const eng::API api = request.head().api();
    std::int32_t status = k_engine_ok;
    // Each case writes only its own result fields; run_engine adds the API and status, and
    // replaces the body if the status is a failure.
    switch (api) {
        case eng::InitNpu:
            status = engine.init(static_cast<std::uint8_t>(b.vnpu_kind()));
            break;
        case eng::FinalNpu:
            status = engine.finalize();
            break;
        case eng::GetNpuType:
            out->set_vnpu_kind(static_cast<eng::VNpuKind>(engine.vnpu_kind()));
            break;
        case eng::GetEngineVersion:
            out->set_engine_version(engine_state::version());
            break;
        case eng::LoadModel: {
            std::uint64_t id = 0;
            // The caller's process id becomes the model's owner, which npu_blocks reports.
            status = engine.load(b.addr(), b.size(), caller, &id);
            if (status == k_engine_ok) {
                out->set_model_id(id);
            }
            break;
        }
        case eng::GetModelVersion:
        case eng::GetModelType:
        case eng::GetModelIoInfo: {
            // The three queries share one lookup, and holding `d` keeps the description alive
            // while the reply is filled.
            const auto d = engine.find(b.model_id());
            if (!d) {
                status = k_engine_unknown;
            } else if (api == eng::GetModelVersion) {
                out->set_model_version(d->compiler_version);
            } else if (api == eng::GetModelType) {
                out->set_model_type(static_cast<eng::NpuCore>(d->model_type));
            } else {
                fill_metas(d->inputs, out->mutable_io_meta()->mutable_inputs());
                fill_metas(d->outputs, out->mutable_io_meta()->mutable_outputs());
            }
            break;
        }
        case eng::GetMemoryUsage: {
            std::uint64_t sys = 0;
            std::uint64_t cmm = 0;
            status = engine.memory_usage(b.model_id(), &sys, &cmm);
            if (status == k_engine_ok) {
                out->set_sys_size(sys);
                out->set_cmm_size(cmm);
            }
            break;
        }
        case eng::UnloadModel:
            status = engine.unload(b.model_id());
            break;
        case eng::CreateContext: {
            std::uint64_t id = 0;
            status = engine.create_context(b.model_id(), &id);
            if (status == k_engine_ok) {
                out->set_context_id(id);
            }
            break;
        }
        case eng::RunModel:
            // The message's group is wider than the one run takes. Without this test 4294967296
            // would be cast to 0 and run group 0.
            if (b.group() > std::numeric_limits<std::uint32_t>::max() || b.run_option() != 0) {
                status = k_engine_invalid;
            } else {
                status = engine.run(b.model_id(), b.context_id(),
                                    static_cast<std::uint32_t>(b.group()), b.io().batch(),
                                    buffers_of(b.io().inputs()), buffers_of(b.io().outputs()));
            }
            break;
        case eng::SetAffinity:
            status = engine.set_affinity(b.model_id(), b.affinity());
            break;
        case eng::GetAffinity: {
            std::uint32_t set = 0;
            status = engine.get_affinity(b.model_id(), &set);
            if (status == k_engine_ok) {
                out->set_affinity(set);
            }
            break;
        }
        case eng::P2P: {
            // The test mode travels in the group field; the card knows no mode 0.
            if (b.group() == 0 || b.group() > std::numeric_limits<std::uint32_t>::max()) {
                TIRM_LOG_ERROR(k_tag, "card {}: bandwidth test mode {} refused", card, b.group());
                status = k_engine_invalid;
                break;
            }
            std::vector<float> ms;
            status = p2p.all_gather(b.size(), ms);
            // Each float is sent as its bit pattern, not as a converted number: 2.0f becomes
            // 0x40000000.
            for (float f : ms) {
                out->add_p2p_result(float_bits(f));
            }
            break;
        }
        default:
            TIRM_LOG_ERROR(k_tag, "card {}: unknown engine api {}", card, static_cast<int>(api));
            status = k_engine_invalid;
            break;
    }
    return status;
}

}  // namespace

// Under the flip_output fault, inverts the first byte of a run's first output.
void service::flip_first_output_byte(const eng::IoDesc& io) {
    // The test for outputs comes first, so the fault is not asked for when a run has no byte to
    // invert.
    if (io.outputs().empty() || !take_work_fault(card::fault_kind::flip_output)) {
        return;
    }
    if (std::uint8_t* byte = memory_->range(io.outputs(0).addr(), 1)) {
        *byte = static_cast<std::uint8_t>(~*byte);
        TIRM_LOG_INFO(k_tag, "card {}: first output byte of a run inverted", card_);
    }
}

// A request that did not decode is refused with the API its header names.
void service::run_engine(const job& j) {
    pkg::device::runtime_request reply;
    auto* part = static_cast<eng::response::Payload*>(reply.select(pkg::runtime::ENGINE));
    auto* out = part->mutable_body();
    // Starting values for a request that did not decode: the API comes from the header's type and
    // the status is already a refusal. A decoded request replaces both.
    eng::API api = static_cast<eng::API>(pkg::type_api(j.hd.type));
    std::int32_t status = k_engine_invalid;
    if (j.call) {
        const engine_request& request = j.runtime_body().engine_payload();
        api = request.head().api();
        status = serve_engine(card_, engine_, p2p_, j.call->get_env().pid, request, out);
        // Only after a successful run, when the outputs are in place; inverted any earlier, the
        // byte would be overwritten by the computation.
        if (status == k_engine_ok && api == eng::RunModel) {
            flip_first_output_byte(request.body().io());
        }
    }
    part->mutable_head()->set_api(api);
    if (status != k_engine_ok) {
        TIRM_LOG_ERROR(k_tag, "card {}: engine api {} fail: {}", card_, static_cast<int>(api),
                       status);
        // Drops whatever a failed call had already put in the body, such as partial bandwidth
        // results, before the refusal fields go in.
        out->Clear();
        fill_refusal(api, out);
    }
    // Set after the Clear above, which would otherwise wipe it.
    out->set_status(status);
    // A queued run is answered too: the host reads no answer for it.
    answer(j, reply);
}

}  // namespace tirm::sim::card_detail
