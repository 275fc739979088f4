// P2P units and bandwidth tests against two and four simulated cards: the
// table every card holds, direct transfers between the cards' memory, the
// engine's all-gather inside a group, and the release of everything a failed
// create obtained.

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

#include "tirm/driver/ioctl.h"
#include "tirm/os/device.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"

namespace tirm::rt::integration::p2p_tests {
namespace {

constexpr tirmrtStatus k_nil = 0x80300b02;
constexpr tirmrtStatus k_invalid = 0x80300b03;
constexpr tirmrtStatus k_failed = 0x80300b0b;
constexpr tirmrtStatus k_card_failed = 0x80300b0c;
constexpr tirmrtStatus k_task_timeout = 0x80300405;
constexpr tirmrtStatus k_not_active = 0x80300183;
constexpr tirmrtStatus k_engine_card_failed = 0x8030070c;
constexpr tirmrtStatus k_engine_decode = 0x80300709;
constexpr std::uint32_t k_region = 1 << 20;

// The unit record behind a handle, as a unit's owner sees it.
struct unit_record {
    std::uint32_t count;
    std::uint32_t devices[8];
    std::uint32_t cmm_sizes[8];
    std::uint8_t activated[8];
    std::uint8_t allocated[8];
    std::uint64_t cmm_addrs[8];
};

tirmrtP2PUnitAttr unit_of(std::initializer_list<std::uint32_t> cards,
                          std::uint32_t size = k_region) {
    tirmrtP2PUnitAttr attr{};
    for (std::uint32_t card : cards) {
        attr.devices[attr.count] = card;
        attr.cmm_sizes[attr.count] = size;
        ++attr.count;
    }
    return attr;
}

tirmrtP2PTest block(std::uint32_t device, std::initializer_list<std::uint32_t> peers,
                    std::uint32_t chunk = 4096, std::uint32_t loops = 4) {
    tirmrtP2PTest t{};
    t.device = device;
    t.timeout = 10000;
    for (std::uint32_t peer : peers) {
        t.configs[t.count++] = {peer, loops, 0, chunk};
    }
    return t;
}

// The calling thread works on the card's default context.
void use_card(std::uint32_t card) {
    tirmrtContext context = nullptr;
    ASSERT_EQ(tirmrtGetDefaultContext(&context, static_cast<std::int32_t>(card)), TIRM_SUCC);
    ASSERT_EQ(tirmrtSetCurrentContext(context), TIRM_SUCC);
}

void* address_of(tirmrtP2PUnit unit, std::uint32_t index) {
    return reinterpret_cast<void*>(
        static_cast<std::uintptr_t>(static_cast<unit_record*>(unit)->cmm_addrs[index]));
}

template <std::uint32_t Cards>
class p2p_cards : public sim_runtime<Cards> {
  protected:
    void TearDown() override {
        sim::driver::instance().set_answer_hook({});
        sim_runtime<Cards>::TearDown();
    }
    void SetUp() override {
        sim_runtime<Cards>::SetUp();
        for (std::uint32_t card = 1; card <= Cards; ++card) {
            held_before[card - 1] = sim_runtime<Cards>::card_state(card).allocations;
        }
    }
    // Allocations the card holds beyond those it held when the test began
    // (a card keeps what an earlier test left on it).
    std::uint32_t allocations(std::uint32_t card) {
        return sim_runtime<Cards>::card_state(card).allocations - held_before[card - 1];
    }
    std::uint32_t held_before[Cards] = {};
};

using p2p_two = p2p_cards<2>;
using p2p_four = p2p_cards<4>;

TEST_F(p2p_two, UnitHoldsMemoryAndCardsUntilDestroyed) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    ASSERT_NE(unit, nullptr);
    const auto* record = static_cast<const unit_record*>(unit);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(record->activated[i], 1);
        EXPECT_EQ(record->allocated[i], 1);
        EXPECT_NE(record->cmm_addrs[i], 0u);
        EXPECT_EQ(allocations(i + 1), 1u);
    }
    // The thread is left on the last card.
    std::int32_t device = 0;
    EXPECT_EQ(tirmrtGetDevice(&device), TIRM_SUCC);
    EXPECT_EQ(device, 2);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
    for (std::uint32_t card = 1; card <= 2; ++card) {
        EXPECT_EQ(allocations(card), 0u);
        tirmrtContext context = nullptr;
        EXPECT_EQ(tirmrtGetDefaultContext(&context, static_cast<std::int32_t>(card)), k_not_active);
    }
}

TEST_F(p2p_two, TestMovesARegionIntoThePeersMemoryBothWays) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    for (std::uint32_t from = 1; from <= 2; ++from) {
        const std::uint32_t to = 3 - from;
        SCOPED_TRACE(testing::Message() << from << " to " << to);
        const auto fill = static_cast<std::uint8_t>(0x50 + from);
        use_card(from);
        ASSERT_EQ(tirmrtMemset(address_of(unit, from - 1), fill, k_region), TIRM_SUCC);
        tirmrtP2PTestConfig config{};
        config.count = 1;
        config.tests[0] = block(from, {to}, k_region, 2);
        ASSERT_EQ(tirmrtP2PTriggerTest(nullptr, &config), TIRM_SUCC);
        EXPECT_EQ(config.results[0].target_id, to);
        EXPECT_GE(config.results[0].avg, config.results[0].min);
        EXPECT_GE(config.results[0].max, config.results[0].avg);
        EXPECT_GT(config.results[0].min, 0u);
        use_card(to);
        std::vector<std::uint8_t> landed(k_region);
        ASSERT_EQ(tirmrtMemcpy(landed.data(), address_of(unit, to - 1), k_region,
                               TIRM_MEMCPY_DEVICE_TO_HOST),
                  TIRM_SUCC);
        EXPECT_EQ(std::vector<std::uint8_t>(k_region, fill), landed);
    }
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_two, DestroyGoesOnWhenACardWasReleasedBehindTheUnit) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    ASSERT_EQ(tirmrtResetDevice(2), TIRM_SUCC);
    // Card 2 has no default context any more: nothing is sent to another card in its place.
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), k_not_active);
    EXPECT_EQ(allocations(1), 0u);
    tirmrtContext context = nullptr;
    EXPECT_EQ(tirmrtGetDefaultContext(&context, 1), k_not_active);
}

TEST_F(p2p_two, TransfersThatDoNotFitTheGroupAreRefusedByTheCard) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    const tirmrtP2PTest refused[] = {
        block(1, {1}),                // to itself
        block(1, {2}, k_region + 1),  // larger than the regions
        block(1, {2}, 0),             // nothing to move
        block(1, {2}, 4096, 0),       // no transfer at all
        block(2, {1}, 4096, 100000),  // cannot end within its time-out
    };
    for (const tirmrtP2PTest& t : refused) {
        tirmrtP2PTestConfig config{};
        config.count = 1;
        config.tests[0] = t;
        config.tests[0].timeout = 200;
        config.tests[0].configs[0].loop_interval = 50;
        EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, &config), k_card_failed);
    }
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_two, CardMissingFromTheDriverRecordStillJoins) {
    sim::driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t) {
            if (code == driver::IOC_TM_P2P_CONFIG_GET) {
                reinterpret_cast<driver::TIRM_P2P_CONFIG_RECORD*>(answer)->count = 1;
            }
            return 0;
        });
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_two, DriverRecordCountIsNotBelieved) {
    sim::driver::instance().set_answer_hook(
        [](std::uint32_t code, std::uint8_t* answer, std::size_t) {
            if (code == driver::IOC_TM_P2P_CONFIG_GET) {
                reinterpret_cast<driver::TIRM_P2P_CONFIG_RECORD*>(answer)->count = 0xFFFFFFFF;
            }
            return 0;
        });
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_two, FailedCreateReleasesWhatItObtained) {
    struct failing {
        const char* name;
        tirmrtP2PUnitAttr attr;
        bool hold_p2p_device;
    };
    const failing cases[] = {
        {"unknown card", unit_of({1, 9}), false},
        {"memory refused", unit_of({1, 2}, 0xF0000000), false},
        {"p2p device busy", unit_of({1, 2}), true},
        {"card listed twice: its table is refused", unit_of({1, 1}), false},
    };
    for (const failing& c : cases) {
        SCOPED_TRACE(c.name);
        const os::handle held =
            c.hold_p2p_device ? os::open_device(driver::k_p2p_device_path) : os::k_invalid_handle;
        tirmrtP2PUnit unit = &unit;
        EXPECT_EQ(tirmrtCreateP2PUnit(&c.attr, &unit), k_failed);
        EXPECT_EQ(unit, nullptr);
        if (held != os::k_invalid_handle) {
            os::close_device(held);
        }
        for (std::uint32_t card = 1; card <= 2; ++card) {
            EXPECT_EQ(allocations(card), 0u);
            tirmrtContext context = nullptr;
            EXPECT_EQ(tirmrtGetDefaultContext(&context, static_cast<std::int32_t>(card)),
                      k_not_active);
        }
    }
}

TEST_F(p2p_two, ArgumentsThatDoNotFitAreRefusedBeforeAnything) {
    tirmrtP2PUnit unit = nullptr;
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    EXPECT_EQ(tirmrtCreateP2PUnit(nullptr, &unit), k_nil);
    EXPECT_EQ(tirmrtCreateP2PUnit(&attr, nullptr), k_nil);
    attr.count = 9;
    EXPECT_EQ(tirmrtCreateP2PUnit(&attr, &unit), k_invalid);
    EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, nullptr), k_nil);

    tirmrtP2PTestConfig config{};
    config.count = 9;
    EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, &config), k_invalid);
    config.count = 1;
    config.tests[0] = block(1, {2});
    config.tests[0].count = 8;
    EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, &config), k_invalid);
    EXPECT_EQ(allocations(1), 0u);
}

TEST_F(p2p_two, TestOfNoBlocksRunsNothing) {
    for (std::int32_t count : {0, -1}) {
        tirmrtP2PTestConfig config{};
        config.count = count;
        config.tests[0] = block(7, {8});
        // A block that ran would fail: the card does not exist.
        EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, &config), TIRM_SUCC);
    }
}

TEST_F(p2p_two, DestroyOfNullEmptyAndGoneUnits) {
    EXPECT_EQ(tirmrtDestoryP2PUnit(nullptr), TIRM_SUCC);
    tirmrtP2PUnitAttr attr{};
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), k_invalid);
}

TEST_F(p2p_two, TestWithoutAGroupIsACardFailure) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtP2PTestConfig config{};
    config.count = 1;
    config.tests[0] = block(1, {2});
    config.results[0].avg = 77;
    EXPECT_EQ(tirmrtP2PTriggerTest(nullptr, &config), k_card_failed);
    // A failed block leaves its result slot as it was.
    EXPECT_EQ(config.results[0].avg, 77u);
}

TEST_F(p2p_four, RingOfFourRunsAtTheSameTime) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2, 3, 4});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    tirmrtP2PTestConfig config{};
    config.count = 4;
    for (std::uint32_t j = 0; j < 4; ++j) {
        config.tests[j] = block(j + 1, {(j + 1) % 4 + 1});
    }
    EXPECT_EQ(tirmrtP2PTriggerTest(unit, &config), TIRM_SUCC);
    for (std::uint32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(config.results[j].target_id, (j + 1) % 4 + 1);
        EXPECT_GT(config.results[j].avg, 0u);
    }
    // A broadcast: one block with three peers.
    tirmrtP2PTestConfig broadcast{};
    broadcast.count = 1;
    broadcast.sources[0] = block(2, {1, 3, 4});
    EXPECT_EQ(tirmrtP2PTriggerTest(unit, &broadcast), TIRM_SUCC);
    EXPECT_EQ(broadcast.results[0].target_id, 1u);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_four, ResultIsTheLastFailingBlocksStatus) {
    tirmrtP2PUnitAttr attr = unit_of({1, 2, 3, 4});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    tirmrtP2PTestConfig config{};
    config.count = 3;
    config.tests[0] = block(1, {7});  // not in the group: the card refuses
    config.tests[1] = block(2, {1});  // fine
    config.tests[2] = block(3, {4});  // answered too late
    config.tests[2].timeout = 0;
    // Card 3 answers its context's creation and then the test late.
    sim::card::fault late;
    late.kind = sim::card::fault_kind::delay;
    late.answers = 2;
    late.delay_ms = 3300;
    ASSERT_TRUE(sim::card::set_fault(3, late));
    EXPECT_EQ(tirmrtP2PTriggerTest(unit, &config), k_task_timeout);
    EXPECT_EQ(config.results[1].target_id, 1u);
    EXPECT_EQ(config.results[0].target_id, 0u);
    EXPECT_EQ(config.results[2].target_id, 0u);
    sim::card::clear_fault(3);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

// The engine's bandwidth test is an all-gather: every card copies its block
// (at its place in the group) into that place of each peer's region, and the
// figures are the times the card took for those copies.
TEST_F(p2p_two, EngineAllGatherMovesEachCardsBlockIntoItsPeerAndTimesIt) {
    constexpr std::uint32_t k_block = 64 << 10;
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    auto block_of = [](std::uint32_t card) {
        return test::pattern(k_block, static_cast<std::uint8_t>(card));
    };
    auto region_place = [&](std::uint32_t card, std::uint32_t place) {
        return static_cast<std::uint8_t*>(address_of(unit, card - 1)) + place * k_block;
    };
    for (std::uint32_t card = 1; card <= 2; ++card) {
        use_card(card);
        ASSERT_EQ(tirmrtMemset(address_of(unit, card - 1), 0, k_region), TIRM_SUCC);
        const std::vector<std::uint8_t> own = block_of(card);
        ASSERT_EQ(tirmrtMemcpy(region_place(card, card - 1), own.data(), k_block,
                               TIRM_MEMCPY_HOST_TO_DEVICE),
                  TIRM_SUCC);
    }
    for (std::uint32_t card = 1; card <= 2; ++card) {
        SCOPED_TRACE(testing::Message() << "card " << card);
        use_card(card);
        tirmrtEngineP2pBwResult bw{};
        std::fill(std::begin(bw.results), std::end(bw.results), 0xABCDu);
        ASSERT_EQ(tirmrtEngineP2pBwTest(&bw, 1, k_block), TIRM_SUCC);
        ASSERT_EQ(bw.count, 10u);
        for (std::uint32_t i = 0; i < bw.count; ++i) {
            float ms = 0;
            std::memcpy(&ms, &bw.results[i], sizeof(ms));
            EXPECT_GT(ms, 0.0f) << "round " << i;
        }
        EXPECT_EQ(bw.results[10], 0u);
        EXPECT_EQ(bw.results[15], 0u);
    }
    // Both regions hold both blocks, byte for byte, and nothing past them.
    for (std::uint32_t card = 1; card <= 2; ++card) {
        SCOPED_TRACE(testing::Message() << "region of card " << card);
        use_card(card);
        std::vector<std::uint8_t> landed(k_region);
        ASSERT_EQ(tirmrtMemcpy(landed.data(), address_of(unit, card - 1), k_region,
                               TIRM_MEMCPY_DEVICE_TO_HOST),
                  TIRM_SUCC);
        std::vector<std::uint8_t> expected = block_of(1);
        const std::vector<std::uint8_t> second = block_of(2);
        expected.insert(expected.end(), second.begin(), second.end());
        expected.resize(k_region, 0);
        // The offset of the first byte that differs, the region's size when none does.
        EXPECT_EQ(
            std::mismatch(landed.begin(), landed.end(), expected.begin()).first - landed.begin(),
            static_cast<std::ptrdiff_t>(k_region));
    }
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

TEST_F(p2p_two, EngineAllGatherThatCannotRunCountsNoFigures) {
    ASSERT_EQ(tirmrtSetDevice(1), TIRM_SUCC);
    tirmrtEngineP2pBwResult bw{};
    bw.results[0] = 0x1234;
    // Without a group there is no peer to copy to.
    EXPECT_EQ(tirmrtEngineP2pBwTest(&bw, 1, 1024), k_engine_card_failed);
    EXPECT_EQ(bw.count, 0u);
    EXPECT_EQ(bw.results[0], 0x1234u);
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    use_card(1);
    // Two blocks of this size do not fit a region.
    EXPECT_EQ(tirmrtEngineP2pBwTest(&bw, 1, k_region / 2 + 1), k_engine_card_failed);
    EXPECT_EQ(bw.count, 0u);
    // A failed answer keeps the figures and counts none.
    sim::card::fault cut;
    cut.kind = sim::card::fault_kind::truncate;
    cut.length = 40;
    ASSERT_TRUE(sim::card::set_fault(1, cut));
    EXPECT_EQ(tirmrtEngineP2pBwTest(&bw, 1, 1024), k_engine_decode);
    EXPECT_EQ(bw.count, 0u);
    EXPECT_EQ(bw.results[0], 0x1234u);
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

// A slow card ends the trigger at its bound, and the test's context does not
// stay behind on the card: its removal is sent even when the bound is spent.
TEST_F(p2p_two, SlowTriggerEndsAtItsBoundAndLeavesNoContextOnTheCard) {
    struct slow_card {
        const char* name;
        sim::card::fault fault;
    };
    // The delayed card answers its context's creation within the bound and the
    // test past it. The card may answer a case's removal after the next case
    // has set its fault, which that answer then takes: the case that drops
    // every answer comes last, where a late answer changes nothing, and not
    // first, where it would take a delay meant for the next test.
    const slow_card cases[] = {
        {"the card answers the test late", {sim::card::fault_kind::delay, 2, 2000, 0}},
        {"the card stops answering", {sim::card::fault_kind::drop, 0, 0, 0}},
    };
    tirmrtP2PUnitAttr attr = unit_of({1, 2});
    tirmrtP2PUnit unit = nullptr;
    ASSERT_EQ(tirmrtCreateP2PUnit(&attr, &unit), TIRM_SUCC);
    for (const slow_card& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::card::state before = card_state(1);
        ASSERT_TRUE(sim::card::set_fault(1, c.fault));
        tirmrtP2PTestConfig config{};
        config.count = 1;
        config.tests[0] = block(1, {2});
        config.tests[0].timeout = 100;
        // The block's time-out and the host's margin, and a margin for a
        // loaded machine.
        const std::chrono::milliseconds limit(100 + 3000 + 2000);
        const auto start = clock_type::now();
        auto trigger = std::async(std::launch::async,
                                  [&config] { return tirmrtP2PTriggerTest(nullptr, &config); });
        if (trigger.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the trigger waits past its bound";
            // A lost link ends every wait for the card.
            sim::driver::instance().set_link_alive(1, false);
        }
        EXPECT_EQ(trigger.get(), k_task_timeout);
        EXPECT_LT(ms_since(start), limit.count());
        sim::card::clear_fault(1);
        // The card takes the removal once the work queued before it is done.
        EXPECT_TRUE(eventually([&] {
            const sim::card::state now = card_state(1);
            return now.contexts == before.contexts && now.streams == before.streams;
        })) << "card 1 holds "
            << card_state(1).contexts << " contexts, " << before.contexts << " before the trigger";
    }
    EXPECT_EQ(tirmrtDestoryP2PUnit(unit), TIRM_SUCC);
}

}  // namespace
}  // namespace tirm::rt::integration::p2p_tests
