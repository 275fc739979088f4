// The routes of the peer-to-peer program: rings, the sources of each kind of
// test, refused settings and the result line.

#include "routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tirm::validation;

// Four cards listed with ids that differ from their indexes.
tirmrtDeviceList four_cards() {
    tirmrtDeviceList list{};
    list.num = 4;
    // With ids equal to indexes, code that mixed up the two would still pass.
    const std::uint32_t ids[] = {11, 12, 13, 14};
    for (int k = 0; k < 4; ++k) {
        list.devices[k] = ids[k];
    }
    return list;
}

// One call of make_p2p_ring and the entries it should return.
struct ring_case {
    int devices;
    int start;
    int number;
    std::vector<int> ring;
};

TEST(p2p_routes, RingsStartAtTheStartModuloTheCardsAndHoldAtMostTheCards) {
    // In order: a plain ring, a start past the end (5 % 4 = 1), a negative start counted from the
    // end, a part of the cards, more endpoints asked for than cards, and no cards at all, where
    // the ring must stay empty.
    const ring_case cases[] = {
        {4, 0, 4, {0, 1, 2, 3}}, {4, 5, 4, {1, 2, 3, 0}}, {4, -1, 4, {3, 0, 1, 2}},
        {4, 2, 2, {2, 3}},       {2, 0, 4, {0, 1}},       {0, 3, 4, {}},
    };
    for (const ring_case& c : cases) {
        EXPECT_EQ(make_p2p_ring(c.devices, c.start, c.number), c.ring)
            << c.devices << " cards from " << c.start << ", " << c.number << " endpoints";
    }
}

TEST(p2p_routes, EndpointIndexIsTheFirstListedPlaceOfTheId) {
    const tirmrtDeviceList list = four_cards();
    EXPECT_EQ(endpoint_index(list, 11), 0);
    EXPECT_EQ(endpoint_index(list, 14), 3);
    // An id that is not listed gives -1, not the number of cards.
    EXPECT_EQ(endpoint_index(list, 15), -1);
}

// The routes of a test as (source index, target index) pairs.
std::vector<std::pair<int, int>> routes(p2p_test_type type, const p2p_settings& s) {
    const tirmrtDeviceList list = four_cards();
    tirmrtP2PTestDesc desc{};
    const std::string refused = build_p2p_test(type, s, list, &desc);
    // Does not stop the helper on failure. A refused description has no sources, so the caller
    // then gets an empty list and its own comparison fails too.
    EXPECT_EQ(refused, "");
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < desc.count; ++i) {
        // The timeout is written out as a number, so a change to k_p2p_source_timeout_ms shows up
        // here.
        EXPECT_EQ(desc.sources[i].timeout, 10000);
        for (std::uint32_t t = 0; t < desc.sources[i].count; ++t) {
            const tirmrtP2PTarget& target = desc.sources[i].targets[t];
            EXPECT_EQ(target.loop_count, s.count);
            EXPECT_EQ(target.loop_interval, s.interval);
            EXPECT_EQ(target.chunk_size, s.size);
            // The description holds ids; turning them back into indexes lets the expected routes
            // be written as list places.
            pairs.emplace_back(endpoint_index(list, desc.sources[i].device),
                               endpoint_index(list, target.target_id));
        }
    }
    return pairs;
}

TEST(p2p_routes, EachKindOfTestSendsAlongItsRoutes) {
    p2p_settings s;
    // These three differ from the defaults of 1, 0 and 0x100000, so a setting that was not copied
    // to a target would be noticed.
    s.count = 3;
    s.interval = 2;
    s.size = 4096;
    using pairs = std::vector<std::pair<int, int>>;
    s.src = 2;
    s.tar = 0;
    EXPECT_EQ(routes(p2p_test_type::single, s), (pairs{{2, 0}}));
    // The same settings serve here: a broadcast ignores tar, and source 2 is skipped among the
    // targets.
    EXPECT_EQ(routes(p2p_test_type::broadcast, s), (pairs{{2, 0}, {2, 1}, {2, 3}}));
    // Past the four cards on purpose: 5 wraps to 1, so the ring runs 1 2 3 0. The open ring then
    // lacks only the link from 0 to 1.
    s.src = 5;
    EXPECT_EQ(routes(p2p_test_type::ring, s), (pairs{{1, 2}, {2, 3}, {3, 0}, {0, 1}}));
    EXPECT_EQ(routes(p2p_test_type::ring_no_e2e, s), (pairs{{1, 2}, {2, 3}, {3, 0}}));
    s.src = 0;
    // A ring smaller than the list must close over its own two entries: 1 goes back to 0, not on
    // to 2.
    s.num = 2;
    EXPECT_EQ(routes(p2p_test_type::ring, s), (pairs{{0, 1}, {1, 0}}));
}

TEST(p2p_routes, SettingsBeyondTheCardsTheUnitOrTheListAreRefused) {
    // Only the settings that decide a refusal; the others keep their defaults.
    struct refused_case {
        p2p_test_type type;
        int src;
        int tar;
        int num;
    };
    const refused_case cases[] = {
        {p2p_test_type::single, 0, 1, 5},     // more endpoints than cards
        {p2p_test_type::ring, 0, 1, 0},       // no endpoint
        {p2p_test_type::single, -1, 1, 4},    // source before the list
        {p2p_test_type::single, 0, 4, 4},     // target after the list
        {p2p_test_type::broadcast, 3, 1, 3},  // source outside the unit
        {p2p_test_type::broadcast, -2, 1, 3},
    };
    const tirmrtDeviceList list = four_cards();
    for (const refused_case& c : cases) {
        p2p_settings s;
        s.src = c.src;
        s.tar = c.tar;
        s.num = c.num;
        tirmrtP2PTestDesc desc{};
        // A leftover count, so that the 0 expected below proves build_p2p_test cleared the
        // description even though it refused the settings.
        desc.count = 9;
        EXPECT_NE(build_p2p_test(c.type, s, list, &desc), "")
            << static_cast<int>(c.type) << " " << c.src << " " << c.tar << " " << c.num;
        EXPECT_EQ(desc.count, 0);
    }
    tirmrtDeviceList many{};
    // Nine cards are listed, so the card limit alone would let num 9 through; the refusal has to
    // come from the unit limit, and the message names the smaller of the two, 8.
    many.num = 9;
    p2p_settings nine;
    nine.num = 9;
    tirmrtP2PTestDesc desc{};
    EXPECT_EQ(build_p2p_test(p2p_test_type::ring, nine, many, &desc),
              "p2p number 9 is not within 1 to 8");
}

TEST(p2p_routes, TheResultLineShowsTheFiguresAndTheRate) {
    const tirmrtDeviceList list = four_cards();
    p2p_settings s;
    s.count = 2;
    s.size = 1048576;
    s.src = 2;
    tirmrtP2PTestDesc desc{};
    ASSERT_EQ(build_p2p_test(p2p_test_type::broadcast, s, list, &desc), "");
    // Figures set by hand in place of a run, since result_line only reads them from the
    // description.
    desc.results[0].avg = 500000;
    desc.results[0].min = 400000;
    desc.results[0].max = 600000;
    // The rate is 2 loops of 1 MiB over 2 times 0.5 s, so 2 MB/s. The brackets hold every endpoint
    // but the source, index 2.
    EXPECT_EQ(result_line(desc, 0, list, true),
              "p2p test src:2:13 to tar:[0:11 1:12 3:14],  count: 2,  size: 1048576,  max: "
              "600000us, avg: 500000us, min: 400000us, rate: 2 MB/s. \n");
    EXPECT_EQ(route_lines(desc, list),
              "route from EP[2:13] to EP[0:11]\nroute from EP[2:13] to EP[1:12]\n"
              "route from EP[2:13] to EP[3:14]\n");
    s.tar = 3;
    // Building again zeroes the whole description, including the figures set above. That is why
    // the next line expects 0us throughout and a rate of inf, 2 MiB over no time.
    ASSERT_EQ(build_p2p_test(p2p_test_type::single, s, list, &desc), "");
    EXPECT_EQ(result_line(desc, 0, list, false),
              "p2p test src:2:13 to tar:3:14,  count: 2,  size: 1048576,  max: 0us, avg: 0us, "
              "min: 0us, rate: inf MB/s. \n");
}

}  // namespace
