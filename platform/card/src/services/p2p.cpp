/*
 * Holds one card's membership in a peer-to-peer group and copies the card's own region into its
 * peers' memory over the fabric, timing each copy. setup checks the host's table and opens the
 * region as a bus window; remove and the destructor close it. bandwidth_test and all_gather first
 * take a copy of the group through view, then work without the group's lock, so a long test does
 * not block a removal. Each copy runs under one lock shared by the cards of the process.
 * service::run_p2p maps host requests to these calls and sends the reply.
 */
#include "services/p2p.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "frame/service.h"
#include "memory/memory.h"
#include "tirm/log.h"
#include "tirm/pkg/device/p2p.h"
#include "tirm/pkg/modules.h"
#include "tirm/process_static.h"
#include "tirm/sim/codes.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::card_detail {
namespace {

constexpr const char* k_tag = "card";

constexpr std::int32_t k_ok = codes::k_card_ok;
constexpr std::int32_t k_io_error = codes::k_card_io_error;
constexpr std::int32_t k_bad_address = codes::k_card_bad_address;
constexpr std::int32_t k_bad_request = codes::k_card_invalid;
constexpr std::int32_t k_no_table = codes::k_card_no_device;
constexpr std::int32_t k_timed_out = codes::k_card_timed_out;
constexpr std::int32_t k_stopped = codes::k_card_canceled;

// A test without its own time-out ends after this long.
constexpr std::int32_t k_default_test_ms = 10000;

namespace p2p_api = ::tirm::runtime::p2p;
using clock_type = std::chrono::steady_clock;

// Card-to-card copies run one at a time across the cards of this process: in a
// ring, a card's own window is another card's target, and the simulated cards
// share one address space where two copies over the same bytes would race.
std::mutex& peer_copy_lock() {
    static process_static<std::mutex> lock(left_at_exit);
    return *lock;
}

// Whether [address, address + size) lies in the memory that card `id` has on the fabric.
bool in_card_memory(std::uint32_t id, std::uint64_t address, std::uint64_t size) {
    // The number of whole card spans between the memory base and the top of the 64-bit range.
    // Refusing larger ids keeps the base computed below, and the end of that card's span, from
    // wrapping.
    constexpr std::uint64_t k_cards_on_fabric =
        (~0ULL - fabric::k_card_memory_base) / fabric::k_card_memory_span;
    if (id >= k_cards_on_fabric) {
        return false;
    }
    const std::uint64_t base = fabric::k_card_memory_base + id * fabric::k_card_memory_span;
    // Compares offsets instead of computing address + size, which could wrap. The test of size
    // must come before the subtraction that relies on it. With a span of 0x1000 and a size of
    // 0x400, offset 0xC00 passes and 0xC01 fails.
    return address >= base && size <= fabric::k_card_memory_span &&
           address - base <= fabric::k_card_memory_span - size;
}

// Microseconds of a duration in nanoseconds, rounded up: a transfer never takes no time.
std::uint64_t micros(std::uint64_t ns) {
    // 1000 ns give 1, 1001 ns give 2, and 0 is lifted to 1.
    return std::max<std::uint64_t>(1, (ns + 999) / 1000);
}

// The result points into the table and holds only while that table is neither changed nor
// destroyed; null when the id is absent.
const p2p_peer* find(const std::vector<p2p_peer>& table, std::uint32_t id) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [id](const p2p_peer& p) { return p.target_id == id; });
    return found == table.end() ? nullptr : &*found;
}

// Copies len bytes from this card's window on the bus into a peer's memory and
// gives how long the copy took in nanoseconds (at least 1); 0 when the fabric
// refuses the copy.
std::uint64_t timed_copy(std::uint64_t to, std::uint64_t from, std::uint64_t len) {
    // Taken before the clock starts, so waiting for another card's copy does not count as transfer
    // time.
    std::lock_guard<std::mutex> copying(peer_copy_lock());
    const auto start = clock_type::now();
    if (!fabric::dma_copy(to, from, len, fabric::side::host)) {
        return 0;
    }
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count();
    // A copy too quick for the clock would measure 0, which callers read as a refusal.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ns));
}

}  // namespace

p2p_group::~p2p_group() {
    std::lock_guard<std::mutex> guard(lock_);
    unmap();
}

// Can be called repeatedly: a window of 0 is not unmapped again. With the table cleared too, view
// reports no group.
void p2p_group::unmap() {
    if (window_ != 0) {
        fabric::unmap_memory(window_);
        window_ = 0;
    }
    table_.clear();
}

std::optional<p2p_group::group_view> p2p_group::view(const char* work) {
    std::lock_guard<std::mutex> guard(lock_);
    const p2p_peer* self = find(table_, card_);
    // The region is looked up again here, so a group whose memory range no longer resolves counts
    // as no group.
    if (window_ == 0 || self == nullptr ||
        memory_.range(self->cmm_phy_addr, self->cmm_size) == nullptr) {
        TIRM_LOG_ERROR(k_tag, "card {}: {} without a p2p group", card_, work);
        return std::nullopt;
    }
    // The table is copied under the lock, and self is passed as an index because the pointer
    // refers to table_, which a later setup or remove may change.
    return group_view{window_, table_, static_cast<std::size_t>(self - table_.data())};
}

std::int32_t p2p_group::setup(const std::vector<p2p_peer>& table) {
    if (table.empty() || table.size() > k_max_cards) {
        TIRM_LOG_ERROR(k_tag, "card {}: a p2p table of {} cards is refused", card_, table.size());
        return k_bad_request;
    }
    const p2p_peer* self = nullptr;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const p2p_peer& p = table[i];
        // Looks only at the entries before this one, so the second of two equal ids is the one
        // refused. The size limit above keeps this pairwise search short.
        const bool repeated = std::any_of(table.begin(), table.begin() + i, [&](const p2p_peer& q) {
            return q.target_id == p.target_id;
        });
        if (repeated || p.cmm_size == 0 ||
            !in_card_memory(p.target_id, p.cmm_phy_addr, p.cmm_size)) {
            TIRM_LOG_ERROR(k_tag, "card {}: p2p entry of card {} ({:#x}, {} bytes) is refused",
                           card_, p.target_id, p.cmm_phy_addr, p.cmm_size);
            return k_bad_request;
        }
        if (p.target_id == card_) {
            self = &p;
        }
    }
    // Null both when the table leaves this card out and when its entry is not a range of this
    // card's memory.
    std::uint8_t* region = self ? memory_.range(self->cmm_phy_addr, self->cmm_size) : nullptr;
    if (region == nullptr) {
        TIRM_LOG_ERROR(k_tag, "card {}: the p2p table holds no region of this card's memory",
                       card_);
        return k_bad_address;
    }
    // The checks are done before the lock and the unmap, so a refused table leaves the present
    // group working.
    std::lock_guard<std::mutex> guard(lock_);
    // The old window has to close before window_ is overwritten, or its mapping could no longer be
    // released. If the new mapping then fails, the card is left in no group.
    unmap();
    window_ = fabric::map_memory(fabric::side::host, region, self->cmm_size);
    if (window_ == 0) {
        TIRM_LOG_ERROR(k_tag, "card {}: p2p region cannot be opened to the bus", card_);
        return k_io_error;
    }
    table_ = table;
    TIRM_LOG_INFO(k_tag, "card {}: p2p group of {} cards set up", card_, table_.size());
    return k_ok;
}

// Succeeds without a group as well, so a repeated removal is harmless.
std::int32_t p2p_group::remove() {
    std::lock_guard<std::mutex> guard(lock_);
    unmap();
    return k_ok;
}

std::int32_t p2p_group::bandwidth_test(const std::vector<p2p_transfer>& transfers,
                                       std::int32_t timeout_ms,
                                       const std::function<bool(std::uint32_t)>& pause,
                                       p2p_figures& figures) {
    if (transfers.empty() || transfers.size() > k_max_transfers) {
        TIRM_LOG_ERROR(k_tag, "card {}: a bandwidth test of {} peers is refused", card_,
                       transfers.size());
        return k_bad_request;
    }
    const std::optional<group_view> group = view("bandwidth test");
    if (!group) {
        return k_no_table;
    }
    const p2p_peer& self = group->table[group->self];
    // Every transfer is checked before the first copy, so a bad one late in the list means that
    // nothing was moved. peers[k] belongs to transfers[k].
    std::vector<p2p_peer> peers;
    for (const p2p_transfer& t : transfers) {
        const p2p_peer* peer = find(group->table, t.target_id);
        // The chunk is read from this card's region and written to the peer's, so it must fit in
        // both. A loop count of 0 is refused, which also keeps the average from dividing by zero.
        if (peer == nullptr || t.target_id == card_ || t.chunk_size == 0 ||
            t.chunk_size > peer->cmm_size || t.chunk_size > self.cmm_size || t.loop_count == 0) {
            TIRM_LOG_ERROR(k_tag, "card {}: transfer of {} x {} bytes to card {} is refused", card_,
                           t.loop_count, t.chunk_size, t.target_id);
            return k_bad_request;
        }
        peers.push_back(*peer);
    }
    // One deadline covers the whole test, pauses included, not each transfer.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(
                                                  timeout_ms > 0 ? timeout_ms : k_default_test_ms);
    std::uint64_t total_ns = 0;
    std::uint64_t count = 0;
    std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t longest = 0;
    for (std::size_t k = 0; k < transfers.size(); ++k) {
        const p2p_transfer& t = transfers[k];
        for (std::uint32_t loop = 0; loop < t.loop_count; ++loop) {
            // The first copy to each peer starts without a pause; the interval separates only
            // repeats to the same peer.
            const std::uint32_t interval = loop == 0 ? 0 : t.loop_interval;
            // Counts the coming pause in, so the test gives up at once instead of sleeping past
            // its limit: 9990 ms into a 10000 ms test, an interval of 20 ms ends it. A copy that
            // has begun is not interrupted and may finish after the deadline.
            if (clock_type::now() + std::chrono::milliseconds(interval) >= deadline) {
                TIRM_LOG_ERROR(k_tag, "card {}: bandwidth test passes its {} ms", card_,
                               timeout_ms);
                return k_timed_out;
            }
            if (interval != 0 && !pause(interval)) {
                return k_stopped;
            }
            // Each loop copies the start of the window to the start of the peer's region, so
            // repeats overwrite the same bytes.
            const std::uint64_t ns = timed_copy(peers[k].cmm_phy_addr, group->window, t.chunk_size);
            if (ns == 0) {
                TIRM_LOG_ERROR(k_tag, "card {}: transfer of {} bytes to card {} fail", card_,
                               t.chunk_size, t.target_id);
                return k_io_error;
            }
            total_ns += ns;
            ++count;
            shortest = std::min(shortest, ns);
            longest = std::max(longest, ns);
        }
    }
    // The figures pool the copies to all peers under the first target's id, and are written only
    // when the whole test succeeds. Copies of 1500 and 2600 ns give an average of 3, a minimum of
    // 2 and a maximum of 3 microseconds, as each value is rounded up on its own.
    figures.target_id = transfers.front().target_id;
    figures.avg = micros(total_ns / count);
    figures.min = micros(shortest);
    figures.max = micros(longest);
    return k_ok;
}

std::int32_t p2p_group::all_gather(std::uint64_t size, std::vector<float>& ms) {
    const std::optional<group_view> group = view("all-gather");
    if (!group) {
        return k_no_table;
    }
    const std::uint64_t blocks = group->table.size();
    // The division comes first so that size * blocks cannot wrap in the check of the regions.
    // Among 4 cards, blocks of 1 MiB need at least 4 MiB in every region, this card's included. A
    // group of one has no peer to copy to and is refused.
    const bool fits = size != 0 && blocks > 1 &&
                      size <= std::numeric_limits<std::uint64_t>::max() / blocks &&
                      std::all_of(group->table.begin(), group->table.end(),
                                  [&](const p2p_peer& p) { return size * blocks <= p.cmm_size; });
    if (!fits) {
        TIRM_LOG_ERROR(k_tag, "card {}: all-gather of {} bytes among {} cards is refused", card_,
                       size, blocks);
        return k_bad_request;
    }
    // The third card of the table with 1 MiB blocks works at offset 2 MiB. The place follows from
    // the table's order, so the cards need the same order for their blocks not to overlap.
    const std::uint64_t offset = group->self * size;
    // Cleared only once the request is accepted; if a copy fails later, ms keeps the times of the
    // rounds completed before it.
    ms.clear();
    for (std::uint32_t round = 0; round < k_gather_rounds; ++round) {
        std::uint64_t round_ns = 0;
        for (const p2p_peer& peer : group->table) {
            if (peer.target_id == card_) {
                continue;
            }
            // Source and target use the same offset, so the block lands in the peer's region where
            // it lies in this card's own.
            const std::uint64_t ns =
                timed_copy(peer.cmm_phy_addr + offset, group->window + offset, size);
            if (ns == 0) {
                TIRM_LOG_ERROR(k_tag, "card {}: all-gather copy of {} bytes to card {} fail", card_,
                               size, peer.target_id);
                return k_io_error;
            }
            round_ns += ns;
        }
        // The sum covers the copies alone, without the waits for the copy lock between them:
        // 2500000 ns become 2.5 ms.
        ms.push_back(static_cast<float>(static_cast<double>(round_ns) / 1e6));
    }
    return k_ok;
}

// ---------------------------------------------------------------- requests

// A request that did not decode is refused with the API its header names.
void service::run_p2p(const job& j) {
    const auto* call = j.call_as<pkg::device::p2p_response>();
    const std::int32_t api = call ? call->get_api() : pkg::type_api(j.hd.type);
    // Stays in force for a request that did not decode, an unknown API and a test meant for
    // another card, none of which sets a status.
    std::int32_t status = k_bad_request;
    p2p_figures figures{};
    if (call != nullptr) {
        switch (api) {
            case p2p_api::P2P_SETUP_CONFIG:
                status = p2p_.setup(call->get_configs());
                break;
            case p2p_api::P2P_REMOVE_CONFIG:
                status = p2p_.remove();
                break;
            case p2p_api::P2P_START_BANDWIDTH_TEST:
                // An absent target reads as 0, which names no card.
                if (call->get_target_id() != card_) {
                    TIRM_LOG_ERROR(k_tag, "card {}: bandwidth test meant for card {}", card_,
                                   call->get_target_id());
                    break;
                }
                // The test runs to its end inside this call, so the lambda's this and the
                // reference to figures stay valid throughout.
                status = p2p_.bandwidth_test(
                    call->get_bandwidth_test_configs(), call->get_timeout(),
                    [this](std::uint32_t ms) { return pause(ms); }, figures);
                break;
            default:
                TIRM_LOG_ERROR(k_tag, "card {}: unknown p2p api {}", card_, api);
                break;
        }
    }
    pkg::device::p2p_request reply;
    reply.set_api(api);
    reply.set_status(status);
    // Figures go out only with a finished test; otherwise they would still be the zeros they
    // started with.
    if (api == p2p_api::P2P_START_BANDWIDTH_TEST && status == k_ok) {
        reply.set_result(figures);
    }
    // Reached on every path, refusals included, so the host gets a status for each of these
    // requests.
    answer(j, reply);
}

}  // namespace tirm::sim::card_detail
