#pragma once

// The card's native modules, one per native module id, made in one place
// (modules.cpp). A modelled module lives in its own source file, which defines
// its factory below; every other id gets a module that refuses each call.

#include <array>
#include <cstdint>
#include <memory>

#include "modules/module.h"
#include "tirm/pkg/modules.h"

namespace tirm::sim::card_detail {

class card_memory;
class engine_state;
class pool_ids;

// What the card lends its modules; it outlives them.
struct module_resources {
    std::uint32_t card;
    card_memory& memory;
    // The NPU engine, shared with the runtime's engine packages.
    engine_state& engine;
    // The live pools of the system module, for the modules that name a pool.
    pool_ids& pools;
};

// The factories of the modelled modules, one per module source file.
std::unique_ptr<card_module> make_engine_module(const module_resources& resources);
std::unique_ptr<card_module> make_sys_module(const module_resources& resources);
std::unique_ptr<card_module> make_dmadim_module(const module_resources& resources);
std::unique_ptr<card_module> make_dsp_module(const module_resources& resources);
std::unique_ptr<card_module> make_ivps_module(const module_resources& resources);
std::unique_ptr<card_module> make_ive_module(const module_resources& resources);
std::unique_ptr<card_module> make_venc_module(const module_resources& resources);
std::unique_ptr<card_module> make_vdec_module(const module_resources& resources);

class card_modules {
  public:
    static constexpr std::size_t k_count = pkg::native::DSP + 1;

    explicit card_modules(const module_resources& resources);
    card_modules(const card_modules&) = delete;
    card_modules& operator=(const card_modules&) = delete;

    // The module of a native module id; null for an id above the last module.
    card_module* find(std::uint32_t id) const;

  private:
    void add(std::unique_ptr<card_module> module);
    template <std::uint8_t... Ids>
    void add_unmodelled(std::uint32_t card, std::integer_sequence<std::uint8_t, Ids...>);

    std::array<std::unique_ptr<card_module>, k_count> modules_;
};

}  // namespace tirm::sim::card_detail
