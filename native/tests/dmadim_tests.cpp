// The rules of the DMA library beyond its rows: the descriptor that follows a
// transfer record (its size by mode), the refused callback, the time-out of
// the wait for a transfer, the one byte of a fill.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "export_rows.h"
#include "fake_runtime.h"
#include "tirm_dmadim.h"

namespace tirm::native_test {
namespace {

constexpr std::int32_t k_not_supported = static_cast<std::int32_t>(0x81300604);

class dmadim_library : public library_test {
  protected:
    dmadim_library() : library_test({param(std::int32_t{0})}) {}
};

void no_op(void*) {}

// Modes 0, 4 and 5 carry 24 bytes of descriptor and every other mode in the table 56, 0xFFFFFFFF
// included.
TEST_F(dmadim_library, a_transfer_sends_the_descriptor_of_its_mode_and_nothing_past_it) {
    const struct {
        std::uint32_t mode;
        std::size_t descriptor;
    } cases[] = {{0, 24}, {4, 24}, {5, 24}, {1, 56}, {2, 56}, {3, 56}, {6, 56}, {0xFFFFFFFF, 56}};
    // Longer than the longest descriptor, with a different value in each byte, so a wrong length
    // or a wrong start shows in the comparison.
    std::array<std::uint8_t, 64> descriptor{};
    for (std::size_t i = 0; i < descriptor.size(); ++i) {
        descriptor[i] = static_cast<std::uint8_t>(i);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        TM_DMADIM_TRANSFER_T transfer{};
        transfer.desc = descriptor.data();
        transfer.mode = c.mode;
        EXPECT_EQ(TIRM_DMADIM_Cfg(2, &transfer), 0);
        const auto params = sent().params;
        ASSERT_EQ(params.size(), 3u);
        EXPECT_EQ(params[2],
                  std::string(reinterpret_cast<const char*>(descriptor.data()), c.descriptor));
    }
}

// The record has two faults at once, and the callback has to be found first, since the log must
// not name a nil pointer. Nothing is sent and no token is drawn.
TEST_F(dmadim_library, a_transfer_with_a_callback_is_refused_whatever_else_it_holds) {
    log_capture log;
    TM_DMADIM_TRANSFER_T transfer{};
    transfer.callback = no_op;  // and no descriptor
    EXPECT_EQ(TIRM_DMADIM_Cfg(2, &transfer), k_not_supported);
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_EQ(fake().tokens, 0);
    EXPECT_TRUE(log.has("dmadim", "TM_DMADIM_Cfg", "callback is not supported yet"));
    EXPECT_EQ(log.count("nil pointer"), 0);
}

// The card gets the caller's time-out unchanged while the task waits longer: 1000 is sent as 1000
// and waited for 4000. Negative values are the same on both sides.
TEST_F(dmadim_library, the_wait_for_a_transfer_sends_its_time_out_and_waits_3000_ms_longer) {
    const struct {
        std::int32_t timeout;
        std::int32_t task;
    } cases[] = {{1000, 4000}, {0, 3000}, {-1, -1}, {-5, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        SetUp();
        // SetUp gives an answer with the return code alone; this call also takes a state record,
        // so the answer is replaced by one with both.
        answer_with({param(std::int32_t{0}), std::string(sizeof(TM_DMADIM_STATE_T), '\1')});
        TM_DMADIM_STATE_T state{};
        EXPECT_EQ(TIRM_DMADIM_Waitdone(4, &state, c.timeout), 0);
        EXPECT_EQ(fake().timeout, c.task);
        EXPECT_EQ(sent().params[1], param(c.timeout));
    }
}

// 0x1FF keeps 0xFF, 0x100 keeps 0, and -2, which is 0xFFFFFFFE, keeps 0xFE.
TEST_F(dmadim_library, a_fill_sends_the_low_byte_of_its_value) {
    const struct {
        std::int32_t value;
        char byte;
    } cases[] = {{0x1FF, '\xFF'}, {0x100, '\0'}, {-2, '\xFE'}, {0x7F, '\x7F'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetUp();
        EXPECT_EQ(TIRM_DMA_MemSet(0x1000, c.value, 64), 0);
        EXPECT_EQ(sent().params[1], std::string(1, c.byte));
    }
}

}  // namespace
}  // namespace tirm::native_test
