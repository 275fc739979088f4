#pragma once

// The routes of the peer-to-peer validation program: which endpoints send to
// which in each kind of test, and the lines that show routes and results.
// An endpoint is a card named by its index in the runtime's device list.

#include <cstdint>
#include <string>
#include <vector>

#include "tirm_rt.h"

namespace tirm::validation {

// The kinds of test, as the command line numbers them.
enum class p2p_test_type : std::int32_t {
    single = 0,       // one endpoint to another
    ring = 1,         // each endpoint to the next, the last back to the first
    broadcast = 2,    // one endpoint to all others
    ring_no_e2e = 3,  // the ring without its closing link
};

// The command line's settings.
struct p2p_settings {
    std::int32_t type = 0;
    std::int32_t src = 0;
    std::int32_t tar = 1;
    std::int32_t num = 4;
    std::uint32_t count = 1;
    std::uint32_t interval = 0;
    std::uint32_t size = 0x100000;
};

// Every source of a test waits this long for its transfers.
inline constexpr std::uint32_t k_p2p_source_timeout_ms = 10000;

// The first min(device_count, number) endpoints from `start` on, wrapping at
// device_count (a start outside the list is taken modulo it, a negative one
// from the end); "p2p_ring: " and the entries are printed. Empty, after
// "error mnalloc" on the error stream, when there is no memory for it.
std::vector<int> make_p2p_ring(int device_count, int start, int number);

// The index of the first occurrence of `id` among the listed cards, or -1.
int endpoint_index(const tirmrtDeviceList& list, std::uint32_t id);

// Fills `desc` (zeroed first) with the sources of the test of `type`: every
// target with the settings' loop count, interval and chunk size, every source
// with k_p2p_source_timeout_ms. An empty text when it is built; otherwise why
// the settings do not fit the listed cards, a unit (at most 8 endpoints) or a
// test (at most 7 targets a source), with `desc` left zeroed.
std::string build_p2p_test(p2p_test_type type, const p2p_settings& s, const tirmrtDeviceList& list,
                           tirmrtP2PTestDesc* desc);

// One "route from EP[i:id] to EP[i:id]" line per target of every source.
std::string route_lines(const tirmrtP2PTestDesc& desc, const tirmrtDeviceList& list);

// The figures of source i and the rate they make; a broadcast lists all the
// source's targets in brackets.
std::string result_line(const tirmrtP2PTestDesc& desc, int i, const tirmrtDeviceList& list,
                        bool broadcast);

}  // namespace tirm::validation
