#pragma once

// Control side of the simulated host driver. The driver serves the devices
// "tirm_host" and "p2p" through the device calls of tirm/os/device.h (records
// in tirm/driver/ioctl.h); this interface is for tests: the cards it lists,
// their links, odd answers on demand, and how the cards are started.
//
// Cards: the number of cards is read from TIRM_SIM_CARDS (default 1, at most
// k_max_cards, 0 for a host without cards) each time "tirm_host" is opened
// while no other handle of it is open. The driver then starts one simulated
// card (tirm/sim/card.h) for each id from 1 up and lists the cards it started:
// a card that cannot start is not listed, nor is any card above it, and an
// error line of the driver says why. The cards keep running, with their state,
// until the driver stops them, but wait for a host only while "tirm_host" is
// open: its last close ends their waiting (card::running_card::stop_listening),
// so that a program that has stopped its runtime keeps no link thread of theirs,
// and its next open lets them wait again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tirm/export.h"
#include "tirm/sim/card.h"

namespace tirm::sim {

class TIRM_EXPORT driver {
  public:
    // The one driver; calling it also makes sure the driver library is loaded.
    static driver& instance();

    static constexpr std::uint32_t k_max_cards = 64;

    // The fixed resources of card n: its four message ports 4n..4n+3, its PCI
    // bus number and the PCI addresses of its DMA engine and mailbox.
    static constexpr std::array<std::uint32_t, 4> card_ports(std::uint32_t card) {
        return {4 * card, 4 * card + 1, 4 * card + 2, 4 * card + 3};
    }
    static constexpr std::uint32_t bus_number(std::uint32_t card) { return 0x10 + card; }
    static constexpr std::uint64_t dma_pci_addr(std::uint32_t card) {
        return 0x0000'0060'0000'0000ULL + std::uint64_t{card} * 0x0100'0000ULL;
    }
    static constexpr std::uint64_t mbox_pci_addr(std::uint32_t card) {
        return dma_pci_addr(card) + 0x0010'0000ULL;
    }

    // The cards listed now (0 before "tirm_host" was first opened).
    std::uint32_t card_count() const;

    // Sets a listed card's link state. A change raises a link event (down or
    // up), and a lost link hangs up the card's message ports and user ports on
    // the fabric. False for a card that is not listed.
    bool set_link_alive(std::uint32_t card, bool alive);
    bool link_alive(std::uint32_t card) const;
    // Raises a link event with any mask, without a change of link state.
    void raise_link_event(std::uint32_t mask);

    // Called with every answer before it is handed out: the output record of a
    // request (the mask of a link-event wait, the process ids of a pid info
    // request), which the hook may change in place. A non-zero result makes the
    // request fail with that error instead; what the request did (a grant, a
    // wake-up) stays done, as when an answer is lost. An empty hook removes it.
    using answer_hook =
        std::function<int(std::uint32_t code, std::uint8_t* answer, std::size_t size)>;
    void set_answer_hook(answer_hook hook);

    // Called on the thread that starts a link-event wait, before the driver
    // takes the wait: a test may hold a link watch there, between its look at
    // its stop flag and its wait. An empty hook removes it.
    using wait_hook = std::function<void()>;
    void set_wait_hook(wait_hook hook);

    // Starts one card from the wiring the driver gives it; null, with the
    // reason in *why, when it cannot. The driver starts with card::start.
    using card_launcher =
        std::function<std::unique_ptr<card::running_card>(const card::wiring&, std::string* why)>;
    // Stops the running cards and starts them again with the given launcher:
    // now, when "tirm_host" was opened before, else at its first open. The
    // cards listed follow what the launcher started, even while "tirm_host" is
    // open. An empty launcher stops the cards and lists none until a launcher
    // is set again (a program stops the cards so before it exits). Cards start
    // and stop, and start and stop waiting for a host, on the thread that
    // opens or closes "tirm_host" or sets the launcher; a launcher or a card
    // doing so must neither open nor close "tirm_host" nor call
    // set_card_launcher.
    void set_card_launcher(card_launcher launcher);

  private:
    driver() = default;
};

}  // namespace tirm::sim
