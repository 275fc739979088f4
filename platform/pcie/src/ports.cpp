#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tirm/process_static.h"
#include "tirm/sim/fabric.h"

namespace tirm::sim::fabric {
namespace {

// Bounds of one direction's queue, so that a peer that never reads cannot make
// the writer grow without limit.
constexpr std::size_t k_queue_messages = 4096;
constexpr std::uint64_t k_queue_bytes = 256ULL << 20;

struct link_end {
    bool open = false;
    // The other end's session ended (it closed, or the link went down) since
    // this end last opened.
    bool hung_up = false;
    std::deque<std::vector<std::uint8_t>> inbox;
    std::uint64_t inbox_bytes = 0;
    std::uint32_t waiting_reads = 0;

    void discard() {
        inbox.clear();
        inbox_bytes = 0;
    }
};

struct link {
    std::mutex lock;
    std::condition_variable changed;
    link_end ends[2];
};

// A program's choice for itself, which a child of a fork keeps: nothing waits
// on it.
std::atomic<bool> instant_read_timeouts{false};

link_end& end_of(link& l, side s) {
    return l.ends[static_cast<int>(s)];
}
link_end& other_end(link& l, side s) {
    return l.ends[s == side::host ? 1 : 0];
}

// Every link of the process. Made at first use and left at exit: the
// simulated card and the runtime close their ports while the process exits,
// after function-local statics made later than they were are already gone.
struct link_table {
    std::mutex lock;
    std::map<std::uint32_t, std::unique_ptr<link>> links;

    static link_table& get() {
        // Destroyed only at the library's unload, by the process that made
        // it; a child of a fork has one of its own.
        static process_static<link_table> instance(left_at_exit);
        return *instance;
    }
};

link* find_link(std::uint32_t port) {
    if (port >= k_port_limit) {
        return nullptr;
    }
    link_table& table = link_table::get();
    std::lock_guard<std::mutex> guard(table.lock);
    std::unique_ptr<link>& entry = table.links[port];
    if (!entry) {
        entry = std::make_unique<link>();
    }
    return entry.get();
}

}  // namespace

int port_open(side s, std::uint32_t port) {
    link* l = find_link(port);
    if (!l) {
        return k_port_invalid;
    }
    std::lock_guard<std::mutex> guard(l->lock);
    link_end& mine = end_of(*l, s);
    mine.open = true;
    mine.hung_up = false;
    mine.discard();
    return 0;
}

int port_close(side s, std::uint32_t port) {
    link* l = find_link(port);
    if (!l) {
        return k_port_invalid;
    }
    std::lock_guard<std::mutex> guard(l->lock);
    link_end& mine = end_of(*l, s);
    if (!mine.open) {
        return k_port_invalid;
    }
    // Only a session that still had a peer hangs up on the other end. Once this
    // end was hung up, the other end's session it talked to is gone, and the
    // one open there now (if any) is a newer one that this close must not end.
    if (!mine.hung_up) {
        other_end(*l, s).hung_up = true;
    }
    mine.open = false;
    mine.discard();
    l->changed.notify_all();
    return 0;
}

int port_write(side s, std::uint32_t port, const void* data, std::uint64_t len) {
    link* l = find_link(port);
    if (!l) {
        return k_port_invalid;
    }
    if (!data || len == 0) {
        return k_port_bad_argument;
    }
    std::lock_guard<std::mutex> guard(l->lock);
    link_end& mine = end_of(*l, s);
    if (!mine.open) {
        return k_port_invalid;
    }
    if (mine.hung_up) {
        return k_port_hung_up;
    }
    link_end& peer = other_end(*l, s);
    if (peer.inbox.size() >= k_queue_messages || len > k_queue_bytes - peer.inbox_bytes) {
        return k_port_busy;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    peer.inbox.emplace_back(bytes, bytes + len);
    peer.inbox_bytes += len;
    l->changed.notify_all();
    return 0;
}

std::int64_t port_read(side s, std::uint32_t port, void* buffer, std::uint64_t len,
                       std::int32_t timeout_ms) {
    link* l = find_link(port);
    if (!l) {
        return k_port_invalid;
    }
    if (!buffer) {
        return k_port_bad_argument;
    }
    std::unique_lock<std::mutex> guard(l->lock);
    link_end& mine = end_of(*l, s);
    auto ready = [&mine] { return !mine.open || !mine.inbox.empty() || mine.hung_up; };
    if (!ready()) {
        if (timeout_ms == 0 || (timeout_ms > 0 && instant_read_timeouts.load())) {
            return 0;
        }
        ++mine.waiting_reads;
        bool woken = true;
        if (timeout_ms < 0) {
            l->changed.wait(guard, ready);
        } else {
            woken = l->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), ready);
        }
        --mine.waiting_reads;
        if (!woken) {
            return 0;
        }
    }
    if (!mine.open) {
        return k_port_invalid;
    }
    if (mine.inbox.empty()) {
        return k_port_hung_up;
    }
    std::vector<std::uint8_t> message = std::move(mine.inbox.front());
    mine.inbox.pop_front();
    mine.inbox_bytes -= message.size();
    const std::uint64_t n = std::min<std::uint64_t>(len, message.size());
    std::memcpy(buffer, message.data(), n);
    return static_cast<std::int64_t>(n);
}

void link_down(const std::vector<std::uint32_t>& ports) {
    // Every link is held while any of them goes down, so that no end sees one
    // port of the lost link down and another still up. Taken in port order, so
    // two losses of overlapping links cannot hold each other up.
    std::vector<std::uint32_t> order(ports);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::vector<link*> links;
    std::vector<std::unique_lock<std::mutex>> guards;
    for (std::uint32_t port : order) {
        if (link* l = find_link(port)) {
            links.push_back(l);
            guards.emplace_back(l->lock);
        }
    }
    for (link* l : links) {
        for (link_end& e : l->ends) {
            e.hung_up = true;
            e.discard();
        }
        l->changed.notify_all();
    }
}

std::uint32_t waiting_reads(side s, std::uint32_t port) {
    link* l = find_link(port);
    if (!l) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(l->lock);
    return end_of(*l, s).waiting_reads;
}

void set_instant_read_timeouts(bool instant) {
    instant_read_timeouts.store(instant);
}

}  // namespace tirm::sim::fabric
