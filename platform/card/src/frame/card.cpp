// Card start, the running cards by id and the test control calls.

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "frame/service.h"
#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/pcie/dma.h"
#include "tirm/process_static.h"
#include "tirm/sim/card.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim {
namespace {

using card_detail::service;

struct registry {
    std::mutex lock;
    std::map<std::uint32_t, service*> cards;

    static registry& get() {
        static process_static<registry> one;
        return *one;
    }
};

// The registry stays at exit when calls still run that may reach a card
// (os::leave_objects_at_exit).
[[maybe_unused]] const bool g_checked_at_exit =
    (check_before_exit_destruction(&os::objects_go_at_exit), true);

// A started card: listed in the registry from start to stop.
class listed_card final : public card::running_card {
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
    void stop_listening() override { service_->stop_link(); }
    void listen() override { service_->start_link(); }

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
    static constexpr std::pair<const char*, card::fault_kind> k_named[] = {
        {"compare_equal", card::fault_kind::compare_equal},
        {"flip_output", card::fault_kind::flip_output},
        {"short_echo", card::fault_kind::short_echo},
    };
    for (const auto& [name, kind] : k_named) {
        if (std::strcmp(text, name) == 0) {
            card::fault f;
            f.kind = kind;
            f.answers = 0;
            return f;
        }
    }
    TIRM_LOG_WARN("card", "TIRM_SIM_FAULT \"{}\" names no fault: none is armed", text);
    return std::nullopt;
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

// The lower layers keep their state in objects made at first use. The driver
// stand-in stops its cards while it unloads, after this library's objects were
// made, and objects made earlier are destroyed later: so the state the cards
// use is made here, while this library loads, together with the registry.
struct lower_layers_outlive_cards {
    lower_layers_outlive_cards() {
        registry::get();
        fabric::port_close(fabric::side::card, fabric::k_port_limit - 1);
        fabric::side owner;
        fabric::owner_of(0, 1, &owner);
        TM_PCIe_CloseDmaDev(-1);
    }
} const g_lower_layers_outlive_cards;

}  // namespace

namespace card {

running_card::~running_card() = default;
void running_card::stop_listening() {}
void running_card::listen() {}

std::unique_ptr<running_card> start(const wiring& w, std::string* why) {
    auto s = service::start(w, why);
    if (!s) {
        return nullptr;
    }
    if (const std::optional<card::fault> f = fault_from_environment()) {
        s->set_fault(*f);
    }
    return std::make_unique<listed_card>(w.id, std::move(s));
}

bool set_fault(std::uint32_t id, const fault& f) {
    return with_card(id, [&f](service& s) { s.set_fault(f); });
}

bool clear_fault(std::uint32_t id) {
    return with_card(id, [](service& s) { s.clear_fault(); });
}

bool release_held(std::uint32_t id) {
    return with_card(id, [](service& s) { s.release_held(); });
}

bool get_state(std::uint32_t id, state* out) {
    if (!out) {
        return false;
    }
    return with_card(id, [out](service& s) { *out = s.get_state(); });
}

bool get_served_commands(std::uint32_t id, std::uint32_t module,
                         std::vector<std::int32_t>* commands) {
    bool found = false;
    with_card(id, [&](service& s) {
        found = commands != nullptr && s.get_served_commands(module, commands);
    });
    return found;
}

}  // namespace card
}  // namespace tirm::sim
