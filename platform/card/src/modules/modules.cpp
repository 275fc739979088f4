// The card's native modules and the way a native call reaches its module.

#include "modules/modules.h"

#include "frame/service.h"

namespace tirm::sim::card_detail {

// Every module of the card is made here: the modelled ones by their factories,
// one line each, then a refusing module for every id left.
card_modules::card_modules(const module_resources& resources) {
    add(make_engine_module(resources));
    add(make_sys_module(resources));
    add(make_dmadim_module(resources));
    add(make_dsp_module(resources));
    add(make_ivps_module(resources));
    add(make_ive_module(resources));
    add(make_venc_module(resources));
    add(make_vdec_module(resources));
    add_unmodelled(resources.card, std::make_integer_sequence<std::uint8_t, k_count>{});
}

void card_modules::add(std::unique_ptr<card_module> module) {
    modules_.at(module->id()) = std::move(module);
}

template <std::uint8_t... Ids>
void card_modules::add_unmodelled(std::uint32_t card, std::integer_sequence<std::uint8_t, Ids...>) {
    // Each id without a module gets one.
    ((modules_[Ids] || (modules_[Ids] = std::make_unique<unmodelled_module<Ids>>(card))), ...);
}

card_module* card_modules::find(std::uint32_t id) const {
    return id < k_count ? modules_[id].get() : nullptr;
}

// A call that did not decode is refused with the command its header names.
void service::run_native(const job& j) {
    const std::unique_ptr<pkg::device::request> reply =
        j.call ? j.module->serve(static_cast<const pkg::device::native_response&>(*j.call))
               : j.module->refuse(pkg::type_api(j.hd.type), k_call_invalid);
    answer(j, *reply);
}

}  // namespace tirm::sim::card_detail
