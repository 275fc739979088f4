// The running cards by id, the test control calls, and the launcher that this
// library hands the driver stand-in while it is loaded.

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "service.h"
#include "tirm/log.h"
#include "tirm/pcie/dma.h"
#include "tirm/sim/card.h"
#include "tirm/sim/driver.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim {
namespace {

using card_detail::service;

struct registry {
    std::mutex lock;
    std::map<std::uint32_t, service*> cards;

    static registry& get() {
        static registry one;
        return one;
    }
};

// A card the driver runs: listed in the registry from start to stop.
class listed_card final : public driver::card_service {
  public:
    listed_card(std::uint32_t id, std::unique_ptr<service> s) : id_(id), service_(std::move(s)) {
        registry& r = registry::get();
        std::lock_guard<std::mutex> guard(r.lock);
        r.cards[id_] = service_.get();
    }
    ~listed_card() override {
        {
            registry& r = registry::get();
            std::lock_guard<std::mutex> guard(r.lock);
            r.cards.erase(id_);
        }
        service_.reset();
    }

  private:
    const std::uint32_t id_;
    std::unique_ptr<service> service_;
};

// The fault that TIRM_SIM_FAULT names, hitting without end; none when the
// variable is not set or names no fault.
std::optional<card::fault> fault_from_environment() {
    const char* text = std::getenv("TIRM_SIM_FAULT");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    if (std::strcmp(text, "compare_equal") == 0) {
        card::fault f;
        f.kind = card::fault_kind::compare_equal;
        f.answers = 0;
        return f;
    }
    TIRM_LOG_WARN("card", "TIRM_SIM_FAULT \"{}\" names no fault: none is armed", text);
    return std::nullopt;
}

std::unique_ptr<driver::card_service> launch(std::uint32_t id) {
    auto s = service::start(id);
    if (!s) {
        return nullptr;
    }
    if (const std::optional<card::fault> f = fault_from_environment()) {
        s->set_fault(*f);
    }
    return std::make_unique<listed_card>(id, std::move(s));
}

template <typename Call>
bool with_card(std::uint32_t id, Call call) {
    registry& r = registry::get();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.cards.find(id);
    if (it == r.cards.end()) {
        return false;
    }
    call(*it->second);
    return true;
}

// The lower layers keep their state in objects made at first use. Cards stop
// while this library unloads, so that state is made here, before the launcher
// is handed over: objects made earlier are destroyed later.
void make_lower_layers_outlive_cards() {
    fabric::port_close(fabric::side::card, fabric::k_port_limit - 1);
    fabric::side owner;
    fabric::owner_of(0, 1, &owner);
    TM_PCIe_CloseDmaDev(-1);
}

// The driver starts the cards through this library's launcher while it is
// loaded; the registry is made first, so that it outlives the cards.
struct launcher_registration {
    launcher_registration() {
        registry::get();
        make_lower_layers_outlive_cards();
        driver::instance().set_card_launcher(launch);
    }
    ~launcher_registration() { driver::instance().set_card_launcher({}); }
} const g_launcher_registration;

}  // namespace

namespace card {

bool set_fault(std::uint32_t id, const fault& f) {
    return with_card(id, [&f](service& s) { s.set_fault(f); });
}

bool clear_fault(std::uint32_t id) {
    return with_card(id, [](service& s) { s.clear_fault(); });
}

bool get_state(std::uint32_t id, state* out) {
    if (!out) {
        return false;
    }
    return with_card(id, [out](service& s) { *out = s.get_state(); });
}

}  // namespace card
}  // namespace tirm::sim
