/*
 * Keeps the simulated cards, the open handles, the port grants and the link-event waits. The first
 * open reads the wanted card count and starts the cards through the launcher; ports are then
 * granted against the listed cards, and a link change becomes an event for each open handle.
 * cards_lock_ covers the running cards, the launcher and the wanted count, while lock_ covers
 * handles, links, grants and hooks. Where both are needed, cards_lock_ is taken first. Hooks,
 * request completions and the fabric are called with lock_ released, because they may lead back
 * into functions that take it.
 */
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "tirm/log.h"
#include "tirm/os/process.h"
#include "tirm/process_static.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::detail {
namespace {

namespace abi = ::tirm::driver;

constexpr const char* k_tag = "driver";
constexpr std::uint32_t k_default_cards = 1;
// Card ids start at 1 and index the link-state array directly, so the highest id must stay below
// the array's size.
static_assert(driver::k_max_cards < abi::k_max_devices);

// Unset or empty gives one card, and "0" is a valid count that gives none.
std::uint32_t configured_card_count() {
    const char* text = std::getenv("TIRM_SIM_CARDS");
    if (!text || !*text) {
        return k_default_cards;
    }
    const std::string value(text);
    // Digits only: strtoull alone would accept a sign or leading blanks, and would turn "-1" into
    // a huge number.
    if (value.find_first_not_of("0123456789") != std::string::npos) {
        TIRM_LOG_WARN(k_tag, "TIRM_SIM_CARDS \"{}\" is not a card count, using {}", value,
                      k_default_cards);
        return k_default_cards;
    }
    // A count too large for the type reads as its largest value.
    const unsigned long long count = std::strtoull(text, nullptr, 10);
    if (count > driver::k_max_cards) {
        TIRM_LOG_WARN(k_tag, "TIRM_SIM_CARDS {} is above {}, using {}", value, driver::k_max_cards,
                      driver::k_max_cards);
        return driver::k_max_cards;
    }
    return static_cast<std::uint32_t>(count);
}

// The cards stay at exit when calls still run that may reach them
// (os::leave_objects_at_exit).
[[maybe_unused]] const bool g_checked_at_exit =
    (check_before_exit_destruction(&os::objects_go_at_exit), true);

}  // namespace

state& state::get() {
    // A child of a fork leaves its parent's cards alone: they run on its
    // parent's threads, in its parent's sandboxes. A child that opens the
    // driver starts cards of its own.
    static process_static<state> instance([](const state*) { return new state; });
    return *instance;
}

state::~state() {
    // The cards are stopped while the other members still exist, since a running card can call
    // back into this object through lose_link.
    std::lock_guard<std::mutex> guard(cards_lock_);
    stop_cards_above(0);
}

file_id state::open_file() {
    std::lock_guard<std::mutex> cards(cards_lock_);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // True again after all handles were closed, so the environment is read anew and the set of
        // cards adjusted at the next such open.
        first = files_.empty();
    }
    if (first) {
        wanted_ = configured_card_count();
        start_and_list_cards();
    }
    file_id file = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        file = next_file_++;
        files_[file];
    }
    // Comes after the handle is entered, because listening depends on whether any handle is open.
    listen_while_open();
    return file;
}

void state::close_file(file_id file) {
    std::lock_guard<std::mutex> cards(cards_lock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        files_.erase(file);
        // Grants end with the handle that made them, even if they name different processes. The
        // cards themselves keep running and stay listed; they only stop listening once no handle
        // is left.
        port_grants_.erase(std::remove_if(port_grants_.begin(), port_grants_.end(),
                                          [file](const port_grant& g) { return g.file == file; }),
                           port_grants_.end());
        for (auto it = usr_ports_.begin(); it != usr_ports_.end();) {
            it = it->second.file == file ? usr_ports_.erase(it) : std::next(it);
        }
    }
    listen_while_open();
}

// Callers hold cards_lock_, which keeps running_ steady, but not lock_, which is taken here just
// long enough to look at the handles.
void state::listen_while_open() {
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        open = !files_.empty();
    }
    for (const auto& [card, running] : running_) {
        if (open) {
            running->listen();
        } else {
            running->stop_listening();
        }
    }
}

std::uint32_t state::card_count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::uint32_t>(alive_.size());
}

// Takes lock_ through card_count, so code that already holds lock_ makes the range test itself, as
// the grant functions do.
bool state::listed(std::uint32_t card) const {
    return card >= 1 && card <= card_count();
}

bool state::link_alive(std::uint32_t card) const {
    std::lock_guard<std::mutex> guard(lock_);
    return card >= 1 && card <= alive_.size() && alive_[card - 1];
}

// May run on a card's thread through lose_link. It takes lock_ but not cards_lock_, so a card can
// report a lost link while another thread is starting or stopping cards.
bool state::set_link_alive(std::uint32_t card, bool alive) {
    pending_completions done;
    std::vector<std::uint32_t> lost_ports;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (card < 1 || card > alive_.size()) {
            return false;
        }
        // Without this a repeated call would raise a second event for a link that did not change.
        if (alive_[card - 1] == alive) {
            return true;
        }
        alive_[card - 1] = alive;
        TIRM_LOG_INFO(k_tag, "link of card {} is {}", card, alive ? "up" : "down");
        for (auto& [file, events] : files_) {
            post_event(events, alive ? abi::k_link_event_up : abi::k_link_event_down, done);
        }
        if (!alive) {
            // Gathered under lock_ for use after it is released. The grants stay in place: a lost
            // link does not take ports from their holders.
            lost_ports = usr_ports_of(card);
            for (std::uint32_t port : driver::card_ports(card)) {
                lost_ports.push_back(port);
            }
        }
    }
    // The fabric hears of the lost ports before the pending waits complete, so a waiter woken by
    // the down event finds that already done.
    if (!lost_ports.empty()) {
        fabric::link_down(lost_ports);
    }
    complete_waits(done);
    return true;
}

void state::link_states(std::uint32_t (&states)[abi::k_max_devices]) const {
    std::fill(std::begin(states), std::end(states), 0u);
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < alive_.size(); ++i) {
        // State i + 1 belongs to card i + 1, and entry 0 stays 0. With card 1 up and card 2 down
        // the array begins 0, 1, 0.
        states[i + 1] = alive_[i] ? 1 : 0;
    }
}

int state::grant_ports(file_id file, std::uint32_t card, std::uint32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    if (card < 1 || card > alive_.size()) {
        TIRM_LOG_WARN(k_tag, "card {} is not listed", card);
        return ENODEV;
    }
    if (!alive_[card - 1]) {
        TIRM_LOG_WARN(k_tag, "link of card {} is down", card);
        return ENOLINK;
    }
    // Grants are not exclusive: each success adds a record, even for the same handle, card and
    // process, and needs a release of its own.
    port_grants_.push_back({file, card, pid});
    return 0;
}

// Removes one matching record. The link is not checked, so ports can be given back while it is
// down.
int state::release_ports(file_id file, std::uint32_t card, std::uint32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(port_grants_.begin(), port_grants_.end(), [&](const port_grant& g) {
        return g.file == file && g.card == card && g.pid == pid;
    });
    if (it == port_grants_.end()) {
        TIRM_LOG_WARN(k_tag, "process {} holds no ports of card {}", pid, card);
        return EINVAL;
    }
    port_grants_.erase(it);
    return 0;
}

int state::grant_usr_ports(file_id file, std::uint32_t card, std::uint32_t pid, std::uint32_t count,
                           std::uint32_t* ports) {
    std::lock_guard<std::mutex> guard(lock_);
    if (card < 1 || card > alive_.size()) {
        TIRM_LOG_WARN(k_tag, "card {} is not listed", card);
        return ENODEV;
    }
    if (!alive_[card - 1]) {
        TIRM_LOG_WARN(k_tag, "link of card {} is down", card);
        return ENOLINK;
    }
    constexpr std::uint32_t k_pool = fabric::k_port_limit - k_first_usr_port;
    // Tested for the whole request before anything is entered, so a grant is all or nothing. It
    // also guarantees that the search for a free number below comes to an end.
    if (usr_ports_.size() + count > k_pool) {
        TIRM_LOG_WARN(k_tag, "no {} user ports left", count);
        return ENOSPC;
    }
    // Numbers are handed out in turn, so that a number given back is not
    // granted again at once, the last one granted included: a channel that a
    // program keeps open past its driver handle's close still uses it.
    const auto advance = [this] {
        // After the last number below the limit the search goes back to the first user port.
        next_usr_port_ =
            next_usr_port_ + 1 < fabric::k_port_limit ? next_usr_port_ + 1 : k_first_usr_port;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        // After a wrap the next number may still be held from an earlier round, so held ones are
        // passed over.
        while (usr_ports_.count(next_usr_port_)) {
            advance();
        }
        ports[i] = next_usr_port_;
        usr_ports_[next_usr_port_] = {file, card, pid};
        advance();
    }
    return 0;
}

int state::release_usr_ports(file_id file, std::uint32_t card, std::uint32_t pid,
                             std::uint32_t count, const std::uint32_t* ports) {
    std::lock_guard<std::mutex> guard(lock_);
    // Empty slots (port 0) are skipped; any other port must be this holder's.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (ports[i] == 0) {
            continue;
        }
        auto it = usr_ports_.find(ports[i]);
        if (it == usr_ports_.end() || it->second.file != file || it->second.card != card ||
            it->second.pid != pid) {
            TIRM_LOG_WARN(k_tag, "user port {} is not held by process {} on card {}", ports[i], pid,
                          card);
            return EINVAL;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        usr_ports_.erase(ports[i]);
    }
    return 0;
}

std::vector<std::uint32_t> state::holders(std::uint32_t card) const {
    std::lock_guard<std::mutex> guard(lock_);
    // The set merges both kinds of grant: a process with two card grants and three user ports
    // appears once. The ids come out in ascending order.
    std::set<std::uint32_t> pids;
    for (const port_grant& g : port_grants_) {
        if (g.card == card) {
            pids.insert(g.pid);
        }
    }
    for (const auto& [port, g] : usr_ports_) {
        if (g.card == card) {
            pids.insert(g.pid);
        }
    }
    return {pids.begin(), pids.end()};
}

// Takes no lock: the caller must hold lock_.
std::vector<std::uint32_t> state::usr_ports_of(std::uint32_t card) const {
    std::vector<std::uint32_t> ports;
    for (const auto& [port, g] : usr_ports_) {
        if (g.card == card) {
            ports.push_back(port);
        }
    }
    return ports;
}

int state::start_wait(file_id file, const std::shared_ptr<os::async_request>& request) {
    driver::wait_hook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hook = wait_hook_;
    }
    // Runs before the handle is looked up and without lock_. A link event raised from the hook is
    // not lost: with no other wait pending it is latched, and the code below finds it.
    if (hook) {
        hook();
    }
    pending_completions done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = files_.find(file);
        if (it == files_.end()) {
            return EBADF;
        }
        file_events& events = it->second;
        // A latched event answers this wait at once and is used up. The request then completes
        // before this function returns, so the starter must be ready for that.
        if (events.latched) {
            done.emplace_back(request, *events.latched);
            events.latched.reset();
        } else {
            events.waits.push_back(request);
        }
    }
    complete_waits(done);
    return 0;
}

// Finds only requests still pending. One that an event has already moved to a completion list is
// no longer here and completes normally.
void state::cancel_wait(file_id file, const os::async_request& request) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(file);
    if (it == files_.end()) {
        return;
    }
    auto& waits = it->second.waits;
    waits.erase(std::remove_if(waits.begin(), waits.end(),
                               [&](const auto& w) { return w.get() == &request; }),
                waits.end());
}

void state::wake_up(file_id file) {
    pending_completions done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A wake-up ends the waits pending on the handle. With none pending
        // it wakes nobody and is not kept: whoever asked for it stops its
        // watch by a flag of its own, and a wait started after it must not
        // end at once as though a link event had come.
        auto it = files_.find(file);
        // The test matters because post_event would otherwise latch the wake-up bit.
        if (it != files_.end() && !it->second.waits.empty()) {
            post_event(it->second, abi::k_link_event_wake_up, done);
        }
    }
    complete_waits(done);
}

void state::raise_link_event(std::uint32_t mask) {
    pending_completions done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [file, events] : files_) {
            post_event(events, mask, done);
        }
    }
    complete_waits(done);
}

// Called with lock_ held; it only collects the finished waits, and the caller completes them after
// unlocking. A handle never has pending waits and a latched mask together, since a mask is latched
// only when nobody waits and a wait is kept only when nothing is latched.
void state::post_event(file_events& events, std::uint32_t mask, pending_completions& done) {
    if (events.waits.empty()) {
        // Events add up until the next wait takes them: down (0x01) followed by up (0x10) is
        // delivered as one mask, 0x11, which does not tell their order.
        events.latched = events.latched.value_or(0) | mask;
        return;
    }
    for (auto& wait : events.waits) {
        done.emplace_back(std::move(wait), mask);
    }
    events.waits.clear();
}

// Must be called without lock_, which apply_answer_hook takes. The hook is asked once for each
// request, so it can change or fail one answer and leave the others.
void state::complete_waits(const pending_completions& done) const {
    for (const auto& [request, mask] : done) {
        std::uint32_t answer = mask;
        const int error = apply_answer_hook(abi::IOC_TM_LINK_EVENT_WAIT, &answer, sizeof(answer));
        request->complete(&answer, sizeof(answer), error);
    }
}

void state::set_answer_hook(driver::answer_hook hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
}

int state::apply_answer_hook(std::uint32_t code, void* answer, std::size_t size) const {
    driver::answer_hook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The hook is copied and called unlocked, so it may use the driver or replace itself. A
        // call already under way goes on with the old copy.
        hook = hook_;
    }
    return hook ? hook(code, static_cast<std::uint8_t*>(answer), size) : 0;
}

void state::set_wait_hook(driver::wait_hook hook) {
    std::lock_guard<std::mutex> guard(lock_);
    wait_hook_ = std::move(hook);
}

void state::set_card_launcher(driver::card_launcher launcher) {
    std::lock_guard<std::mutex> guard(cards_lock_);
    // Cards made by the previous launcher are stopped before it is replaced, whether or not
    // handles are open.
    stop_cards_above(0);
    launcher_ = std::move(launcher);
    if (!launcher_) {
        std::lock_guard<std::mutex> list_guard(lock_);
        alive_.clear();
        TIRM_LOG_INFO(k_tag, "simulated cards stopped, none listed");
    } else if (wanted_) {
        start_and_list_cards();
        listen_while_open();
    }
}

// Stops cards from the highest id down, so those left still run from 1 without a gap. Callers hold
// cards_lock_.
void state::stop_cards_above(std::uint32_t last) {
    while (!running_.empty() && running_.rbegin()->first > last) {
        running_.erase(std::prev(running_.end()));
    }
}

// On failure returns null with a reason in why. The launcher runs under cards_lock_, so it must
// not open or close a driver handle or set another launcher on the same thread.
std::unique_ptr<card::running_card> state::start_card(std::uint32_t card, std::string* why) {
    card::wiring w;
    w.id = card;
    w.ports = driver::card_ports(card);
    w.lose_link = [this, card] { return set_link_alive(card, false); };
    if (!launcher_) {
        *why = "no card launcher is set";
        return nullptr;
    }
    // An exception from the launcher becomes a reason like any other failure, so opening the
    // driver goes on with fewer cards.
    try {
        auto started = launcher_(w, why);
        if (!started && why->empty()) {
            *why = "no reason given";
        }
        return started;
    } catch (const std::exception& e) {
        *why = e.what();
    } catch (...) {
        *why = "unknown failure";
    }
    return nullptr;
}

// Callers hold cards_lock_. Cards that already run are kept, and missing ones are started in order
// of id.
void state::start_and_list_cards() {
    const std::uint32_t wanted = wanted_.value_or(0);
    stop_cards_above(wanted);
    std::uint32_t listed = 0;
    for (std::uint32_t card = 1; card <= wanted; ++card) {
        if (!running_.count(card)) {
            std::string why;
            std::unique_ptr<card::running_card> started = start_card(card, &why);
            if (!started) {
                TIRM_LOG_ERROR(k_tag, "simulated card {} cannot start: {}; {} of {} card(s) listed",
                               card, why, listed, wanted);
                // Ids must have no gaps, so the first failure ends the list. With 4 wanted and
                // card 3 failing, cards 1 and 2 are listed, and a card 4 still running from before
                // is stopped below.
                break;
            }
            running_.emplace(card, std::move(started));
        }
        listed = card;
    }
    stop_cards_above(listed);
    std::lock_guard<std::mutex> guard(lock_);
    // Cards listed before keep their link state, and newly added ones begin with the link up.
    alive_.resize(listed, true);
    if (listed == wanted) {
        TIRM_LOG_INFO(k_tag, "{} card(s) listed", listed);
    }
}

}  // namespace tirm::sim::detail
