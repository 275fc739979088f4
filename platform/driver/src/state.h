#pragma once

// The simulated driver's state, shared by its two devices and its control
// interface: the listed cards and their links, the port grants of every open
// handle, the pending link-event waits and the running simulated cards.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"
#include "tirm/sim/driver.h"

namespace tirm::sim::detail {

// Identifies one open handle of "tirm_host" (never reused).
using file_id = std::uint64_t;

class state {
  public:
    static state& get();
    ~state();

    // An open of "tirm_host": the first open while none is open reads the card
    // count again, starts the cards and lists those that started.
    file_id open_file();
    // Gives back everything granted through the handle and forgets its waits;
    // the last handle closed lets the cards wait for no host.
    void close_file(file_id file);

    std::uint32_t card_count() const;
    bool listed(std::uint32_t card) const;
    bool link_alive(std::uint32_t card) const;
    bool set_link_alive(std::uint32_t card, bool alive);
    void link_states(std::uint32_t (&states)[::tirm::driver::k_max_devices]) const;

    // Errors are errno values.
    int grant_ports(file_id file, std::uint32_t card, std::uint32_t pid);
    int release_ports(file_id file, std::uint32_t card, std::uint32_t pid);
    int grant_usr_ports(file_id file, std::uint32_t card, std::uint32_t pid, std::uint32_t count,
                        std::uint32_t* ports);
    int release_usr_ports(file_id file, std::uint32_t card, std::uint32_t pid, std::uint32_t count,
                          const std::uint32_t* ports);
    // The distinct processes holding ports or user ports of the card, ascending.
    std::vector<std::uint32_t> holders(std::uint32_t card) const;

    // Link events: a wait completes with the events latched since the last
    // wait of its handle, or with the next one.
    int start_wait(file_id file, const std::shared_ptr<os::async_request>& request);
    void cancel_wait(file_id file, const os::async_request& request);
    void wake_up(file_id file);
    void raise_link_event(std::uint32_t mask);

    void set_answer_hook(driver::answer_hook hook);
    int apply_answer_hook(std::uint32_t code, void* answer, std::size_t size) const;
    void set_wait_hook(driver::wait_hook hook);

    void set_card_launcher(driver::card_launcher launcher);

  private:
    struct port_grant {
        file_id file;
        std::uint32_t card;
        std::uint32_t pid;
    };
    struct file_events {
        std::optional<std::uint32_t> latched;
        std::vector<std::shared_ptr<os::async_request>> waits;
    };
    using pending_completions =
        std::vector<std::pair<std::shared_ptr<os::async_request>, std::uint32_t>>;

    // Adds mask to a handle's events (lock_ held): its waits end, or the mask
    // is latched for its next wait.
    void post_event(file_events& events, std::uint32_t mask, pending_completions& done);
    void complete_waits(const pending_completions& done) const;
    std::vector<std::uint32_t> usr_ports_of(std::uint32_t card) const;
    // Starts the wanted cards that do not run, from id 1 up to the first that
    // cannot start, and lists the cards that run (cards_lock_ held).
    void start_and_list_cards();
    // Null, with the reason in *why, when the card cannot start.
    std::unique_ptr<card::running_card> start_card(std::uint32_t card, std::string* why);
    // Stops the running cards with ids above last, the highest first
    // (cards_lock_ held).
    void stop_cards_above(std::uint32_t last);
    // Lets the running cards wait for a host only while a handle is open: no
    // host reaches them through a closed driver, and a program that has
    // stopped its runtime keeps no link thread of theirs. They keep running,
    // with their state, until they are stopped (cards_lock_ held).
    void listen_while_open();

    mutable std::mutex lock_;  // everything below except the card services
    std::vector<bool> alive_;  // index card - 1
    std::map<file_id, file_events> files_;
    file_id next_file_ = 1;
    std::vector<port_grant> port_grants_;  // one entry per kind-1 grant
    std::map<std::uint32_t, port_grant> usr_ports_;
    // User ports come from their own range, above every card's own ports.
    static constexpr std::uint32_t k_first_usr_port = 4096;
    static_assert(driver::card_ports(driver::k_max_cards)[3] < k_first_usr_port);
    std::uint32_t next_usr_port_ = k_first_usr_port;
    driver::answer_hook hook_;
    driver::wait_hook wait_hook_;

    // Taken before lock_ when both are needed; cards start and stop under it
    // alone, so that they may call the driver.
    std::mutex cards_lock_;
    driver::card_launcher launcher_ = card::start;
    // The card count read at the last first open; none before the first.
    std::optional<std::uint32_t> wanted_;
    std::map<std::uint32_t, std::unique_ptr<card::running_card>> running_;
};

}  // namespace tirm::sim::detail
