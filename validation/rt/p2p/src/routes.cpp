// The routes of the peer-to-peer validation program.

#include "routes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

namespace tirm::validation {
namespace {

// Turns the settings and the device list into a test description, and a description back into
// text. build_p2p_test zeroes the description, has settings_error check the settings, and then
// appends sources and targets through add_source and add_target, which use the count fields as the
// next free slot. Those two check no bounds, so the zeroing and the check must come first. Routes
// are worked out in list indexes and stored as device ids; endpoint_index turns ids back into
// indexes for the printed lines.
void add_target(tirmrtP2PSource& source, std::uint32_t device, const p2p_settings& s) {
    tirmrtP2PTarget& t = source.targets[source.count++];
    t.target_id = device;
    t.loop_count = s.count;
    t.loop_interval = s.interval;
    t.chunk_size = s.size;
}

// Returns a reference into desc, so the caller can go on adding targets to the source it has just
// opened.
tirmrtP2PSource& add_source(tirmrtP2PTestDesc* desc, std::uint32_t device) {
    tirmrtP2PSource& source = desc->sources[desc->count++];
    source.device = device;
    source.timeout = static_cast<std::int32_t>(k_p2p_source_timeout_ms);
    return source;
}

// Gives "index:id", such as "2:13" for id 13 in third place; an id that is not listed shows index
// -1.
std::string endpoint_text(const tirmrtDeviceList& list, std::uint32_t id) {
    return std::to_string(endpoint_index(list, id)) + ":" + std::to_string(id);
}

// Why the settings do not fit; empty when they do.
std::string settings_error(p2p_test_type type, const p2p_settings& s,
                           const tirmrtDeviceList& list) {
    const auto cards = static_cast<std::int32_t>(list.num);
    // Applies to every kind of test, even the single transfer whose route does not depend on num,
    // because num also sets how many endpoints the unit gets. It also keeps the source and target
    // slots within their limits: a broadcast over 8 endpoints has 7 targets.
    if (s.num < 1 || s.num > cards || s.num > TIRM_P2P_MAX_DEVICES) {
        return "p2p number " + std::to_string(s.num) + " is not within 1 to " +
               std::to_string(std::min<std::int32_t>(cards, TIRM_P2P_MAX_DEVICES));
    }
    auto listed = [&](std::int32_t index) { return index >= 0 && index < cards; };
    switch (type) {
        case p2p_test_type::single:
            if (!listed(s.src) || !listed(s.tar)) {
                return "ep index " + std::to_string(s.src) + " or " + std::to_string(s.tar) +
                       " is outside the " + std::to_string(cards) + " listed devices";
            }
            return {};
        case p2p_test_type::broadcast:
            // The bound is num, not the number of cards, since a broadcast walks only the first
            // num endpoints. With num 3, source 3 is refused even if four cards are listed.
            if (s.src < 0 || s.src >= s.num) {
                return "broadcast source ep index " + std::to_string(s.src) + " is outside the " +
                       std::to_string(s.num) + " p2p endpoints";
            }
            return {};
        case p2p_test_type::ring:
        case p2p_test_type::ring_no_e2e:
            // Any src will do for a ring, because make_p2p_ring wraps it into the list.
            return {};
    }
    return "unknown test type";
}

}  // namespace

std::vector<int> make_p2p_ring(int device_count, int start, int number) {
    std::vector<int> ring;
    // Capping at device_count means no endpoint comes up twice: 2 cards and number 4 give 2
    // entries. A negative count becomes 0.
    const int k = std::max(0, std::min(device_count, number));
    try {
        ring.resize(static_cast<std::size_t>(k));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "error mnalloc\n");
        return {};
    }
    // k of at least 1 implies device_count of at least 1, so the remainders below never divide by
    // zero.
    if (k >= 1) {
        int first = start % device_count;
        // The remainder keeps the sign of start in C++: -1 % 4 is -1, and adding 4 makes it 3, the
        // last card.
        if (first < 0) {
            first += device_count;
        }
        for (int i = 0; i < k; ++i) {
            ring[static_cast<std::size_t>(i)] = (first + i) % device_count;
        }
    }
    std::printf("p2p_ring: ");
    for (int entry : ring) {
        std::printf("%d ", entry);
    }
    std::printf("\n");
    return ring;
}

int endpoint_index(const tirmrtDeviceList& list, std::uint32_t id) {
    const std::uint32_t listed = std::min<std::uint32_t>(list.num, 256);
    for (std::uint32_t k = 0; k < listed; ++k) {
        if (static_cast<std::uint32_t>(list.devices[k]) == id) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

std::string build_p2p_test(p2p_test_type type, const p2p_settings& s, const tirmrtDeviceList& list,
                           tirmrtP2PTestDesc* desc) {
    // Clears the counts that add_source and add_target build on, and is also what leaves desc
    // empty when the settings are refused.
    std::memset(desc, 0, sizeof *desc);
    if (std::string error = settings_error(type, s, list); !error.empty()) {
        return error;
    }
    const auto device = [&list](int index) {
        return static_cast<std::uint32_t>(list.devices[index]);
    };
    switch (type) {
        case p2p_test_type::single:
            add_target(add_source(desc, device(s.src)), device(s.tar), s);
            break;
        case p2p_test_type::broadcast: {
            tirmrtP2PSource& source = add_source(desc, device(s.src));
            for (int k = 0; k < s.num; ++k) {
                // Compares ids, not indexes, so the source is left out of its own targets.
                if (device(k) != source.device) {
                    add_target(source, device(k), s);
                }
            }
            break;
        }
        case p2p_test_type::ring:
        case p2p_test_type::ring_no_e2e: {
            const std::vector<int> ring = make_p2p_ring(static_cast<int>(list.num), s.src, s.num);
            // A shorter ring, as after a failed allocation, would be indexed past its end below.
            if (ring.size() != static_cast<std::size_t>(s.num)) {
                return "no p2p ring of " + std::to_string(s.num) + " endpoints";
            }
            // Leaving out the last source drops exactly the closing link. With num 1 the ring is
            // one endpoint sending to itself, and the open ring has no source at all.
            const int sources = type == p2p_test_type::ring ? s.num : s.num - 1;
            for (int j = 0; j < sources; ++j) {
                // The remainder joins the last entry to the first. For src 5 on four cards the
                // ring is 1 2 3 0, and j = 3 takes ring[0], giving 0 to 1.
                const int next = ring[static_cast<std::size_t>((j + 1) % s.num)];
                add_target(add_source(desc, device(ring[static_cast<std::size_t>(j)])),
                           device(next), s);
            }
            break;
        }
    }
    return {};
}

std::string route_lines(const tirmrtP2PTestDesc& desc, const tirmrtDeviceList& list) {
    std::string lines;
    for (int i = 0; i < desc.count; ++i) {
        const tirmrtP2PSource& source = desc.sources[i];
        for (std::uint32_t t = 0; t < source.count; ++t) {
            // Long enough for the widest numbers: 26 characters of fixed text and four numbers of
            // at most 11 characters each.
            char line[96];
            std::snprintf(line, sizeof line, "route from EP[%d:%u] to EP[%d:%u]\n",
                          endpoint_index(list, source.device), source.device,
                          endpoint_index(list, source.targets[t].target_id),
                          source.targets[t].target_id);
            lines += line;
        }
    }
    return lines;
}

std::string result_line(const tirmrtP2PTestDesc& desc, int i, const tirmrtDeviceList& list,
                        bool broadcast) {
    const tirmrtP2PSource& source = desc.sources[i];
    const tirmrtP2PTestResult& result = desc.results[i];
    // build_p2p_test gives all targets of a source the same count and size, so the first one
    // speaks for them all.
    const tirmrtP2PTarget& first = source.targets[0];
    std::string targets;
    if (broadcast) {
        targets = "[";
        for (std::uint32_t t = 0; t < source.count; ++t) {
            targets += (t == 0 ? "" : " ") + endpoint_text(list, source.targets[t].target_id);
        }
        targets += "]";
    } else {
        targets = endpoint_text(list, first.target_id);
    }
    // MiB moved to one target over seconds taken, with avg as the microseconds of one loop. Two
    // loops of 1048576 bytes at avg 500000 are 2 MiB in 1 s, so 2 MB/s. The division is in
    // floating point, so an avg of 0 prints inf for a nonzero size and count.
    const double rate = (static_cast<double>(first.chunk_size) * first.loop_count / 1048576.0) /
                        (static_cast<double>(result.avg) * first.loop_count / 1000000.0);
    std::ostringstream line;
    line << "p2p test"
         << " src:" << endpoint_text(list, source.device) << " to tar:" << targets << ", "
         << " count: " << first.loop_count << ", "
         << " size: " << first.chunk_size << ", "
         << " max: " << result.max << "us,"
         << " avg: " << result.avg << "us,"
         << " min: " << result.min << "us,"
         << " rate: " << rate << " MB/s"
         << ". "
         << "\n";
    return line.str();
}

}  // namespace tirm::validation
