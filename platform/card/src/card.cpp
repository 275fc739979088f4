// Card start, the running cards by id and the test control calls.

#include <map>
#include <mutex>

#include "service.h"
#include "tirm/pcie/dma.h"
#include "tirm/sim/card.h"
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

  private:
    const std::uint32_t id_;
    std::unique_ptr<service> service_;
};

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

std::unique_ptr<running_card> start(const wiring& w, std::string* why) {
    auto s = service::start(w, why);
    if (!s) {
        return nullptr;
    }
    return std::make_unique<listed_card>(w.id, std::move(s));
}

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
