/*
 * Passes the public driver calls on to the one shared state and registers both simulated devices
 * by name, so that an open through the os layer reaches their openers. The driver object adds no
 * checks or locking of its own: both are left to the state.
 */
#include "tirm/sim/driver.h"

#include "devices.h"
#include "state.h"

namespace tirm::sim {

driver& driver::instance() {
    static driver one;
    return one;
}

std::uint32_t driver::card_count() const {
    return detail::state::get().card_count();
}

// False means the card is not listed. Setting a link to the state it already has succeeds and
// raises no event.
bool driver::set_link_alive(std::uint32_t card, bool alive) {
    return detail::state::get().set_link_alive(card, alive);
}

bool driver::link_alive(std::uint32_t card) const {
    return detail::state::get().link_alive(card);
}

void driver::raise_link_event(std::uint32_t mask) {
    detail::state::get().raise_link_event(mask);
}

void driver::set_answer_hook(answer_hook hook) {
    detail::state::get().set_answer_hook(std::move(hook));
}

void driver::set_wait_hook(wait_hook hook) {
    detail::state::get().set_wait_hook(std::move(hook));
}

void driver::set_card_launcher(card_launcher launcher) {
    detail::state::get().set_card_launcher(std::move(launcher));
}

namespace {

// Serves the driver's devices while this library is loaded. The state is made
// first, so that no device is served before it is.
struct registration {
    registration() {
        detail::state::get();
        os::register_device(::tirm::driver::k_host_device_name, detail::open_host_device);
        os::register_device(::tirm::driver::k_p2p_device_name, detail::open_p2p_device);
    }
    // Only the names are withdrawn here; the state is not torn down with them.
    ~registration() {
        os::unregister_device(::tirm::driver::k_host_device_name);
        os::unregister_device(::tirm::driver::k_p2p_device_name);
    }
} const g_registration;

}  // namespace

}  // namespace tirm::sim
