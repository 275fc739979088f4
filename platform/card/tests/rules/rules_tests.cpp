// The system module's own rules: what the link table takes and refuses, and
// which synchronisations the time stamp clock takes, at chosen moments.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "modules/params.h"
#include "modules/sys/links.h"
#include "modules/sys/pts_clock.h"

namespace {

using namespace tirm::sim::card_detail;
using namespace std::chrono_literals;

TM_MOD_INFO_T decoder(std::int32_t grp, std::int32_t chn) {
    return {TM_ID_VDEC, grp, chn};
}
TM_MOD_INFO_T ivps(std::int32_t grp, std::int32_t chn) {
    return {TM_ID_IVPS, grp, chn};
}
TM_MOD_INFO_T encoder(std::int32_t grp, std::int32_t chn) {
    return {TM_ID_VENC, grp, chn};
}

enum class op { link, unlink };

struct link_step {
    const char* what;
    op call;
    TM_MOD_INFO_T src;
    TM_MOD_INFO_T dst;
    std::int32_t rc;
};

// One table, run in order on one link table: each row sees the rows before.
TEST(link_table_test, takes_and_refuses_links_by_the_card_rules) {
    const link_step steps[] = {
        {"decoder to image processing", op::link, decoder(0, 2), ivps(1, 2), k_call_ok},
        {"the same pair again", op::link, decoder(0, 2), ivps(1, 2), k_call_exists},
        {"a second source for the destination", op::link, decoder(0, 1), ivps(1, 2), k_call_busy},
        {"a decoder is no destination", op::link, ivps(0, 2), decoder(1, 2), k_call_not_permitted},
        {"an encoder is no source", op::link, encoder(0, 0), ivps(0, 0), k_call_not_permitted},
        {"unlink of a pair of no roles", op::unlink, ivps(0, 2), decoder(1, 2),
         k_call_not_permitted},
        {"one group to itself", op::link, ivps(3, 0), ivps(3, 1), k_call_invalid},
        {"image processing between groups", op::link, ivps(3, 0), ivps(4, 1), k_call_ok},
        {"a channel beyond the module's", op::link, ivps(0, 5), encoder(0, 0), k_call_invalid},
        {"a group beyond the module's", op::link, decoder(256, 0), ivps(0, 0), k_call_invalid},
        {"an encoder group other than 0", op::link, ivps(0, 0), encoder(1, 0), k_call_invalid},
        {"a negative channel", op::link, decoder(0, -1), ivps(0, 0), k_call_invalid},
        {"an unknown module", op::link, {99, 0, 0}, ivps(0, 0), k_call_invalid},
        {"unlink from another source", op::unlink, decoder(0, 1), ivps(1, 2), k_call_no_entry},
        {"unlink of the pair", op::unlink, decoder(0, 2), ivps(1, 2), k_call_ok},
        {"unlink of it again", op::unlink, decoder(0, 2), ivps(1, 2), k_call_no_entry},
        {"the destination is free again", op::link, decoder(0, 1), ivps(1, 2), k_call_ok},
    };
    link_table links;
    for (const link_step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call == op::link ? links.link(s.src, s.dst) : links.unlink(s.src, s.dst), s.rc);
    }
}

TEST(link_table_test, a_source_feeds_six_destinations_in_the_order_they_were_linked) {
    link_table links;
    for (std::int32_t grp = 0; grp < TM_LINK_DEST_MAX; ++grp) {
        ASSERT_EQ(links.link(decoder(2, 0), ivps(grp, 0)), k_call_ok);
    }
    EXPECT_EQ(links.link(decoder(2, 0), encoder(0, 0)), k_call_no_space);
    ASSERT_EQ(links.unlink(decoder(2, 0), ivps(1, 0)), k_call_ok);
    ASSERT_EQ(links.link(decoder(2, 0), encoder(0, 9)), k_call_ok);

    TM_LINK_DEST_T dests{};
    ASSERT_EQ(links.destinations_of(decoder(2, 0), &dests), k_call_ok);
    ASSERT_EQ(dests.count, 6u);
    const std::int32_t groups[] = {0, 2, 3, 4, 5};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dests.dests[i].mod_id, TM_ID_IVPS);
        EXPECT_EQ(dests.dests[i].grp_id, groups[i]);
    }
    EXPECT_EQ(dests.dests[5].mod_id, TM_ID_VENC);
    EXPECT_EQ(dests.dests[5].chn_id, 9);

    TM_MOD_INFO_T src{};
    ASSERT_EQ(links.source_of(encoder(0, 9), &src), k_call_ok);
    EXPECT_EQ(src.mod_id, TM_ID_VDEC);
    EXPECT_EQ(src.grp_id, 2);
}

// A look-up that finds nothing gives its code and a zero output.
TEST(link_table_test, look_ups_of_unlinked_and_unknown_ends_are_refused_with_zero_outputs) {
    link_table links;
    TM_MOD_INFO_T src = decoder(1, 1);
    EXPECT_EQ(links.source_of(ivps(0, 0), &src), k_call_no_entry);
    EXPECT_EQ(src.mod_id, 0);
    TM_LINK_DEST_T dests{};
    dests.count = 3;
    EXPECT_EQ(links.destinations_of(decoder(0, 0), &dests), k_call_no_entry);
    EXPECT_EQ(dests.count, 0u);
    EXPECT_EQ(links.source_of({1, 0, 0}, &src), k_call_invalid);
    EXPECT_EQ(links.destinations_of(ivps(-1, 0), &dests), k_call_invalid);
}

using tp = pts_clock::clock::time_point;

TEST(pts_clock_test, starts_at_zero_runs_in_microseconds_and_takes_a_new_base) {
    const tp start{};
    pts_clock pts(start);
    EXPECT_EQ(pts.read(start), 0u);
    EXPECT_EQ(pts.read(start + 10ms), 10000u);
    pts.init_base(12345678, start + 20ms);
    EXPECT_EQ(pts.read(start + 20ms + 500us), 12346178u);
    // A moment before the base was set reads as that moment.
    EXPECT_EQ(pts.read(start + 19ms), 12345678u);
}

struct sync_case {
    const char* what;
    std::int64_t adjustment;          // from the value read
    std::chrono::microseconds later;  // from the read to the synchronisation
    bool taken;
};

// The clock is read at 1 s, then synchronised to the value read plus the
// adjustment, `later` after the read.
TEST(pts_clock_test, takes_a_synchronisation_within_a_millisecond_of_the_values_since_its_read) {
    const sync_case cases[] = {
        {"ahead by 1000 at once", 1000, 0us, true},
        {"ahead by 1000 after a while", 1000, 300us, true},
        {"back by 10", -10, 300us, true},
        {"back by 1000", -1000, 0us, true},
        {"back by 1001", -1001, 0us, false},
        {"back by 5000 after long", -5000, 10000us, false},
        {"ahead by 5000 at once", 5000, 0us, false},
        {"ahead by 5000, 3999 us on", 5000, 3999us, false},
        {"ahead by 5000, 4000 us on", 5000, 4000us, true},
        {"a second ahead", 1000000, 0us, false},
    };
    const tp start{};
    const tp read_at = start + 1s;
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.what);
        pts_clock pts(start);
        const std::uint64_t seen = pts.read(read_at);
        const tp at = read_at + c.later;
        const std::uint64_t before = pts.read(at);
        EXPECT_EQ(pts.sync(seen + static_cast<std::uint64_t>(c.adjustment), at), c.taken);
        EXPECT_EQ(pts.read(at), c.taken ? seen + static_cast<std::uint64_t>(c.adjustment) : before);
    }
}

TEST(pts_clock_test, a_new_base_is_the_value_a_synchronisation_is_measured_from) {
    const tp start{};
    pts_clock pts(start);
    pts.init_base(500000, start + 1s);
    EXPECT_FALSE(pts.sync(498000, start + 1s));
    EXPECT_TRUE(pts.sync(499000, start + 1s));
}

TEST(pts_clock_test, values_wrap_at_the_top) {
    const tp start{};
    pts_clock pts(start);
    constexpr std::uint64_t k_top = std::numeric_limits<std::uint64_t>::max();
    pts.init_base(k_top - 99, start);
    EXPECT_EQ(pts.read(start + 200us), 100u);
    EXPECT_TRUE(pts.sync(k_top - 500, start + 200us));
    EXPECT_EQ(pts.read(start + 300us), k_top - 400);
}

}  // namespace
