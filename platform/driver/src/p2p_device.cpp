#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "devices.h"
#include "state.h"
#include "tirm/log.h"
#include "tirm/process_static.h"

namespace tirm::sim::detail {
namespace {

namespace abi = ::tirm::driver;

// Whether a handle of this process's device is open: it is opened without
// sharing. A child of a fork has a device of its own, which the handle its
// parent may have held at the fork does not hold. Left at exit, for a handle
// closed late.
struct p2p_use {
    std::atomic<bool> open{false};
};
std::atomic<bool>& p2p_open() {
    static process_static<p2p_use> use(left_at_exit);
    return use->open;
}

// The peer-to-peer device: the PCI addresses of the first eight listed cards.
class p2p_file final : public os::device_file {
  public:
    ~p2p_file() override { p2p_open() = false; }

    int io_control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                   std::size_t out_size, std::size_t* returned) override {
        *returned = 0;
        constexpr std::size_t k_size = sizeof(abi::TIRM_P2P_CONFIG_RECORD);
        if (code != abi::IOC_TM_P2P_CONFIG_GET || !in || in_size < k_size || !out ||
            out_size < k_size) {
            TIRM_LOG_WARN("driver", "p2p request {:#x} with input {} and output {} bytes", code,
                          in_size, out_size);
            return EINVAL;
        }
        abi::TIRM_P2P_CONFIG_RECORD record{};
        record.count = std::min(state::get().card_count(), abi::k_max_p2p_entries);
        for (std::uint32_t k = 0; k < record.count; ++k) {
            const std::uint32_t card = k + 1;
            abi::p2p_config_entry& entry = record.entries[k];
            entry.device_id = card;
            entry.dma_pci_addr = driver::dma_pci_addr(card);
            entry.mbox_pci_addr = driver::mbox_pci_addr(card);
            entry.driver_data[1] = driver::bus_number(card);
        }
        if (const int error = state::get().apply_answer_hook(code, &record, k_size)) {
            return error;
        }
        std::memcpy(out, &record, k_size);
        *returned = k_size;
        return 0;
    }
};

}  // namespace

std::unique_ptr<os::device_file> open_p2p_device(int* error) {
    if (p2p_open().exchange(true)) {
        *error = EBUSY;
        return nullptr;
    }
    return std::make_unique<p2p_file>();
}

}  // namespace tirm::sim::detail
