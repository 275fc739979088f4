#pragma once

// The card's NPU engine: whether the NPU runs and with which virtual-NPU kind,
// the models loaded from card memory, their execution contexts and affinity
// sets, and the runs that write a model's outputs into card buffers.
//
// One engine per card, shared by every front end that reaches it (the
// runtime's engine packages and the native engine module calls). Every
// operation is safe to call from any stream worker at the same time; each
// returns a card status (0, or one of the negative codes below) and writes its
// outputs only on success.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "services/shell.h"
#include "tirm/sim/model.h"

namespace tirm::sim::card_detail {

// Card statuses of the engine, as the card's C library reports them.
inline constexpr std::int32_t k_engine_ok = 0;
inline constexpr std::int32_t k_engine_not_ready = -1;     // the NPU is not initialised
inline constexpr std::int32_t k_engine_unknown = -2;       // no such model or context
inline constexpr std::int32_t k_engine_bad_model = -8;     // the image is not a model
inline constexpr std::int32_t k_engine_bad_address = -14;  // a range outside card memory
inline constexpr std::int32_t k_engine_invalid = -22;      // an argument the engine refuses
inline constexpr std::int32_t k_engine_full = -28;         // too many models or contexts

// One card buffer of a run.
struct engine_buffer {
    std::uint64_t addr = 0;
    std::uint64_t size = 0;
};

class engine_state {
  public:
    // Models and contexts that may exist at one time.
    static constexpr std::size_t k_max_models = 64;
    static constexpr std::size_t k_max_contexts = 1024;
    // Affinity sets are masks of the three NPU cores.
    static constexpr std::uint32_t k_all_cores = 7;

    explicit engine_state(card_memory& memory) : memory_(memory) {}
    engine_state(const engine_state&) = delete;
    engine_state& operator=(const engine_state&) = delete;

    // NPU set-up. Init starts the NPU with a virtual-NPU kind (0 to 3), also
    // when it already runs (the new kind replaces the old); finalize stops it
    // and keeps the loaded models. The kind reads back as the last one set.
    std::int32_t init(std::uint8_t kind);
    std::int32_t finalize();
    bool initialised() const;
    std::uint8_t vnpu_kind() const;
    // The version text of the engine software on the card.
    static const char* version();

    // Reads the image at [address, address + size) of card memory without
    // loading it (the model type of an image).
    std::int32_t inspect(std::uint64_t address, std::uint64_t size, model::description* out) const;
    // Loads the image at [address, address + size) of card memory for the host
    // process `owner`; the engine keeps what it needs, so the memory may be
    // freed at once. Needs the NPU initialised. Model ids count from 1 and are
    // never reused.
    std::int32_t load(std::uint64_t address, std::uint64_t size, std::uint32_t owner,
                      std::uint64_t* model_id);
    // Unloads a model and ends its contexts.
    std::int32_t unload(std::uint64_t model_id);
    // The description of a loaded model; null when there is none of that id.
    std::shared_ptr<const model::description> find(std::uint64_t model_id) const;
    // The memory a loaded model needs; model id 0 gives the sums over every
    // loaded model.
    std::int32_t memory_usage(std::uint64_t model_id, std::uint64_t* sys_size,
                              std::uint64_t* cmm_size) const;
    // The memory each loaded model holds, by model id, with its owner.
    std::vector<npu_block> npu_blocks() const;
    // The runs that succeeded since the card started.
    std::uint64_t runs() const { return runs_.load(); }
    // A model's affinity set (1 to 7; all cores when never set).
    std::int32_t set_affinity(std::uint64_t model_id, std::uint32_t set);
    std::int32_t get_affinity(std::uint64_t model_id, std::uint32_t* set) const;

    // A new execution context of a loaded model (needs the NPU initialised).
    // Context ids count from 1 over all models and are never reused.
    std::int32_t create_context(std::uint64_t model_id, std::uint64_t* context_id);

    // Runs the model on card buffers: one buffer per input and per output, in
    // the model's order, each at least its size in the group. Context 0 names
    // the model's first context. Batch 0 and 1 run the model's own batch; a
    // larger dynamic batch is refused. The outputs are written only when every
    // check passes.
    std::int32_t run(std::uint64_t model_id, std::uint64_t context_id, std::uint32_t group,
                     std::uint32_t batch, const std::vector<engine_buffer>& inputs,
                     const std::vector<engine_buffer>& outputs);

  private:
    struct loaded_model {
        std::shared_ptr<const model::description> description;
        std::uint32_t owner = 0;
        std::uint32_t affinity = k_all_cores;
        std::vector<std::uint64_t> contexts;  // in creation order
    };

    card_memory& memory_;
    mutable std::mutex lock_;
    bool initialised_ = false;
    std::uint8_t kind_ = 0;
    std::uint64_t next_model_ = 1;
    std::uint64_t next_context_ = 1;
    std::map<std::uint64_t, loaded_model> models_;
    std::map<std::uint64_t, std::uint64_t> contexts_;  // context id -> model id
    std::atomic<std::uint64_t> runs_{0};
};

}  // namespace tirm::sim::card_detail
