// Card memory and copies through the C interface against a simulated card:
// the data of every copy kind is checked, from 1 byte to 16 MiB.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tirm/os/device.h"
#include "tirm/pcie/mmb_dev.h"
#include "tirm/test/card_buffer.h"
#include "tirm/test/log_capture.h"
#include "tirm/test/pattern.h"
#include "tirm/test/sim_fixture.h"
#include "tirm_rt.h"

namespace memory_tests {
namespace {

using tirm::test::pattern;

using tirm::test::card_buffer;

// Allocates card memory, moves known patterns through it with waiting and queued calls, and
// compares what comes back with what was sent. MemoryIntegration activates the card before each
// test and resets it afterwards; card_buffer and host_phy_buffer supply the two ends of the
// copies. Waiting calls are judged by their own status, while queued ones report only that they
// were accepted, so their outcome is read from tirmrtSynchronizeStream and from the data. Further
// tests cover refused card ranges, releases and copies of zero bytes.
constexpr tirmrtStatus k_ok = 0;
constexpr std::int32_t k_card = 1;
constexpr std::size_t k_mib = 1024 * 1024;

using bytes = std::vector<std::uint8_t>;

// Host memory with a physical address, from the host driver's memory-block device.
class host_phy_buffer {
  public:
    // A constructor has no status to return: when a step fails, data_ stays null and valid() is
    // false, so a test must check valid() before it uses either address.
    explicit host_phy_buffer(std::uint32_t size) {
        namespace mmb = tirm::pcie::mmb;
        handle_ = tirm::os::open_device(mmb::k_device_path);
        if (handle_ == tirm::os::k_invalid_handle) {
            return;
        }
        mmb::mem_record record{};
        record.device = k_card;
        record.size = size;
        std::size_t returned = 0;
        std::uint64_t length = size;
        std::uint64_t mapped = 0;
        // The order matters: the allocation fills the record with the block's physical address,
        // and the mapping on the same handle then gives the address the process can use. The
        // members are set only when both worked, so a physical address is never kept without its
        // mapping.
        if (tirm::os::io_control(handle_, mmb::IOCTL_MMB_ALLOC_NONCACHED, &record, sizeof(record),
                                 &record, sizeof(record), &returned) &&
            tirm::os::io_control(handle_, mmb::IOCTL_MMB_MMAP, &length, sizeof(length), &mapped,
                                 sizeof(mapped), &returned)) {
            phy_ = record.phy;
            data_ = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(mapped));
        }
    }
    ~host_phy_buffer() {
        // Closing the handle is the one release step here, so neither address may be used once the
        // object is gone.
        if (handle_ != tirm::os::k_invalid_handle) {
            tirm::os::close_device(handle_);
        }
    }
    // A copy would close the same handle a second time.
    host_phy_buffer(const host_phy_buffer&) = delete;
    host_phy_buffer& operator=(const host_phy_buffer&) = delete;
    bool valid() const { return data_ != nullptr; }
    // The physical address, carried in a pointer as the copies take it.
    void* phy() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(phy_)); }
    // The process's own view of the block that phy() names to the card: tests fill and check the
    // bytes here and pass phy() to the copy.
    std::uint8_t* data() const { return data_; }

  private:
    tirm::os::handle handle_ = tirm::os::k_invalid_handle;
    std::uint64_t phy_ = 0;
    std::uint8_t* data_ = nullptr;
};

// One card, active on the test's thread, whose current context is then the
// card's default context.
class MemoryIntegration : public tirm::rt::integration::one_card {
  protected:
    void SetUp() override {
        tirm::rt::integration::one_card::SetUp();
        ASSERT_EQ(tirmrtSetDevice(k_card), k_ok);
    }
    void TearDown() override {
        // EXPECT rather than ASSERT, so that the base fixture is still torn down when the reset
        // fails.
        EXPECT_EQ(tirmrtResetDevice(k_card), k_ok);
        tirm::rt::integration::one_card::TearDown();
    }
};

TEST_F(MemoryIntegration, WaitingCopiesMoveTheDataOfEverySize) {
    for (std::size_t size : {std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                             std::size_t{4097}, k_mib + 7, 4 * k_mib, 16 * k_mib}) {
        SCOPED_TRACE(size);
        card_buffer a(size);
        card_buffer b(size);
        ASSERT_EQ(a.status(), k_ok);
        ASSERT_EQ(b.status(), k_ok);
        // The seed is the size's low byte: 1023 gives 255, 4097 gives 1, and 4 MiB gives 0.
        const bytes in = pattern(size, static_cast<std::uint8_t>(size));
        bytes out(size, 0);
        ASSERT_EQ(tirmrtMemcpy(a.get(), in.data(), size, TIRM_MEMCPY_HOST_TO_DEVICE), k_ok);
        ASSERT_EQ(tirmrtMemcpy(b.get(), a.get(), size, TIRM_MEMCPY_DEVICE_TO_DEVICE), k_ok);
        // Compares the buffers on the card before anything is read back, which separates a bad
        // copy between them from a bad copy to the host.
        ASSERT_EQ(tirmrtMemcmp(a.get(), b.get(), size), k_ok);
        ASSERT_EQ(tirmrtMemcpy(out.data(), b.get(), size, TIRM_MEMCPY_DEVICE_TO_HOST), k_ok);
        EXPECT_EQ(out, in);
    }
}

TEST_F(MemoryIntegration, KindsWithoutMeaningCopyCardToCard) {
    card_buffer a(4096);
    card_buffer b(4096);
    const bytes in = pattern(4096, 9);
    bytes out(4096, 0);
    ASSERT_EQ(tirmrtMemcpy(a.get(), in.data(), in.size(), TIRM_MEMCPY_HOST_TO_DEVICE), k_ok);
    // Kind 7 is expected to act like TIRM_MEMCPY_DEVICE_TO_DEVICE; reading b back below shows that
    // the bytes really moved and not just that the status was good.
    ASSERT_EQ(tirmrtMemcpy(b.get(), a.get(), in.size(), 7), k_ok);
    ASSERT_EQ(tirmrtMemcpy(out.data(), b.get(), out.size(), TIRM_MEMCPY_DEVICE_TO_HOST), k_ok);
    EXPECT_EQ(out, in);
}

TEST_F(MemoryIntegration, PhysicalHostMemoryCopiesBothWays) {
    constexpr std::uint32_t size = 3 * k_mib + 5;
    host_phy_buffer source(size);
    host_phy_buffer destination(size);
    ASSERT_TRUE(source.valid());
    ASSERT_TRUE(destination.valid());
    const bytes in = pattern(size, 3);
    std::memcpy(source.data(), in.data(), size);
    // Cleared first, so that bytes left in the block cannot pass for copied ones.
    std::memset(destination.data(), 0, size);
    card_buffer a(size);
    ASSERT_EQ(tirmrtMemcpy(a.get(), source.phy(), size, TIRM_MEMCPY_HOST_PHY_TO_DEVICE), k_ok);
    ASSERT_EQ(tirmrtMemcpy(destination.phy(), a.get(), size, TIRM_MEMCPY_DEVICE_TO_HOST_PHY), k_ok);
    EXPECT_EQ(std::memcmp(destination.data(), in.data(), size), 0);
}

// A waiting copy between host and card runs only when its card range lies
// inside one live allocation. Any other fails as a copy that did not go
// through, with its line, and moves no byte: neither the allocations on the
// card nor the host memory change.
TEST_F(MemoryIntegration, WaitingCopiesStayInsideOneAllocation) {
    constexpr std::size_t k_block = 4096;
    constexpr tirmrtStatus k_not_sent = 0x8030040c;
    // Not const, because it tracks what a should hold: each served copy to the card is applied
    // here too.
    bytes in_a = pattern(k_block, 1);
    const bytes in_b = pattern(k_block, 2);
    card_buffer a(in_a);
    card_buffer b(in_b);
    void* freed = nullptr;
    // Allocated while a and b are live, so its range is apart from theirs, and freed at once. The
    // address is kept for the cases that aim at memory no longer allocated.
    ASSERT_EQ(tirmrtMalloc(&freed, k_block, 0), k_ok);
    ASSERT_EQ(tirmrtFree(freed), k_ok);
    host_phy_buffer phy(2 * k_block);
    ASSERT_TRUE(phy.valid());

    // Where the card end of a case lies: in a at an offset, or in freed memory.
    constexpr std::size_t k_freed = SIZE_MAX;
    struct copy_case {
        const char* what;
        tirmrtMemcpyKind kind;
        std::size_t offset;
        std::size_t size;
        // True when offset + size stays within the 4096 bytes of a: 100 + 3996 = 4096 is served,
        // while 4095 + 2 = 4097 is refused for a single byte too many. Cases in freed memory are
        // refused whatever their size.
        bool served;
    } const cases[] = {
        {"into a and on into b", TIRM_MEMCPY_HOST_TO_DEVICE, 0, 2 * k_block, false},
        {"out of a and on out of b", TIRM_MEMCPY_DEVICE_TO_HOST, 0, 2 * k_block, false},
        {"into the last byte of a and one more", TIRM_MEMCPY_HOST_TO_DEVICE, k_block - 1, 2, false},
        {"from host physical memory past the end of a", TIRM_MEMCPY_HOST_PHY_TO_DEVICE, 1, k_block,
         false},
        {"to host physical memory past the end of a", TIRM_MEMCPY_DEVICE_TO_HOST_PHY, k_block - 8,
         16, false},
        {"into freed memory", TIRM_MEMCPY_HOST_TO_DEVICE, k_freed, k_block, false},
        {"out of freed memory", TIRM_MEMCPY_DEVICE_TO_HOST, k_freed, k_block, false},
        {"into the whole of a", TIRM_MEMCPY_HOST_TO_DEVICE, 0, k_block, true},
        {"out of the end of a", TIRM_MEMCPY_DEVICE_TO_HOST, 100, k_block - 100, true},
        {"from host physical memory into the end of a", TIRM_MEMCPY_HOST_PHY_TO_DEVICE, 96,
         k_block - 96, true},
        {"to host physical memory out of a", TIRM_MEMCPY_DEVICE_TO_HOST_PHY, 0, k_block, true},
    };
    // Goes up with each case that writes to the card, and starts clear of the seeds 1 and 2 of a
    // and b, so that data from an earlier case is not taken for this one's.
    std::uint8_t seed = 10;
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool to_card =
            c.kind == TIRM_MEMCPY_HOST_TO_DEVICE || c.kind == TIRM_MEMCPY_HOST_PHY_TO_DEVICE;
        const bool physical =
            c.kind == TIRM_MEMCPY_HOST_PHY_TO_DEVICE || c.kind == TIRM_MEMCPY_DEVICE_TO_HOST_PHY;
        // The host end holds new data for the card, or a mark the card must overwrite.
        const bytes host_before = to_card ? pattern(c.size, seed++) : bytes(c.size, 0xEE);
        bytes host_virtual = host_before;
        // host_bytes is where the test itself reads and writes, host_end below is what the copy is
        // given. For ordinary memory they are the same address; for physical memory they are two
        // names of one block.
        std::uint8_t* host_bytes = physical ? phy.data() : host_virtual.data();
        std::memcpy(host_bytes, host_before.data(), c.size);
        void* host_end = physical ? phy.phy() : host_virtual.data();
        void* card_end = c.offset == k_freed ? freed : a.at(c.offset);

        tirm::test::log_capture log;
        // The destination comes first in tirmrtMemcpy, so the two ends change places with the
        // direction.
        const tirmrtStatus status = to_card ? tirmrtMemcpy(card_end, host_end, c.size, c.kind)
                                            : tirmrtMemcpy(host_end, card_end, c.size, c.kind);
        const bytes host_after(host_bytes, host_bytes + c.size);
        if (c.served) {
            EXPECT_EQ(status, k_ok);
            // Only served cases get here, and none of them has the offset k_freed, which would put
            // the iterator far outside in_a.
            const auto in_card = in_a.begin() + static_cast<std::ptrdiff_t>(c.offset);
            if (to_card) {
                // Later cases build on this: the copy out of the end of a expects the bytes that
                // the case before it wrote into the whole of a.
                std::copy(host_before.begin(), host_before.end(), in_card);
            } else {
                EXPECT_EQ(host_after,
                          bytes(in_card, in_card + static_cast<std::ptrdiff_t>(c.size)));
            }
        } else {
            EXPECT_EQ(status, k_not_sent);
            // For a copy to the host this is the 0xEE mark, so even a partly delivered copy is
            // noticed.
            EXPECT_EQ(host_after, host_before);
            char line[128];
            std::snprintf(
                line, sizeof(line), "copy of %zu bytes %s device address %#llx (kind %d) fail: %#x",
                c.size, to_card ? "to" : "from",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(card_end)),
                static_cast<int>(c.kind), k_not_sent);
            EXPECT_TRUE(log.has("memory", "memcpy", line)) << line;
        }
        // Both allocations are read in full after every case, served or not, so a write that ran
        // over from a into b shows up in the case that caused it.
        EXPECT_EQ(a.read(), in_a);
        EXPECT_EQ(b.read(), in_b);
    }
}

TEST_F(MemoryIntegration, MemsetAndMemcmp) {
    constexpr std::size_t size = 64 * 1024;
    card_buffer a(size);
    card_buffer b(size);
    ASSERT_EQ(tirmrtMemset(a.get(), 0x5A, size), k_ok);
    ASSERT_EQ(tirmrtMemset(b.get(), 0x5A, size), k_ok);
    EXPECT_EQ(tirmrtMemcmp(a.get(), b.get(), size), k_ok);
    // Changes the last of the 65536 bytes alone: the compare over the full size must notice it,
    // and the one over 65535 bytes must not.
    ASSERT_EQ(tirmrtMemset(b.at(size - 1), 0x00, 1), k_ok);
    EXPECT_NE(tirmrtMemcmp(a.get(), b.get(), size), k_ok);
    EXPECT_EQ(tirmrtMemcmp(a.get(), b.get(), size - 1), k_ok);
    bytes out(size, 0);
    ASSERT_EQ(tirmrtMemcpy(out.data(), b.get(), size, TIRM_MEMCPY_DEVICE_TO_HOST), k_ok);
    EXPECT_EQ(out.front(), 0x5A);
    EXPECT_EQ(out[size - 2], 0x5A);
    EXPECT_EQ(out.back(), 0x00);
}

TEST_F(MemoryIntegration, QueuedFormsRunInOrderOnAStream) {
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), k_ok);
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, 16 * k_mib}) {
        SCOPED_TRACE(size);
        card_buffer a(size);
        card_buffer b(size);
        const bytes in = pattern(size, 77);
        bytes out(size, 0);
        bytes filled(size, 0);
        // From here to the synchronisation the host vectors have to stay alive and unchanged,
        // since a queued copy may use them after its call has returned.
        ASSERT_EQ(tirmrtMemcpyAsync(a.get(), in.data(), size, TIRM_MEMCPY_HOST_TO_DEVICE, stream),
                  k_ok);
        ASSERT_EQ(tirmrtMemcpyAsync(b.get(), a.get(), size, TIRM_MEMCPY_DEVICE_TO_DEVICE, stream),
                  k_ok);
        ASSERT_EQ(tirmrtMemcmpAsync(a.get(), b.get(), size, stream), k_ok);
        ASSERT_EQ(tirmrtMemcpyAsync(out.data(), b.get(), size, TIRM_MEMCPY_DEVICE_TO_HOST, stream),
                  k_ok);
        // Overwrites the source of the earlier copy. If it ran ahead of the copy from a to b, out
        // would hold 0xC3 instead of the pattern.
        ASSERT_EQ(tirmrtMemsetAsync(a.get(), 0xC3, size, stream), k_ok);
        ASSERT_EQ(
            tirmrtMemcpyAsync(filled.data(), a.get(), size, TIRM_MEMCPY_DEVICE_TO_HOST, stream),
            k_ok);
        ASSERT_EQ(tirmrtSynchronizeStream(stream), k_ok);
        EXPECT_EQ(out, in);
        EXPECT_EQ(filled, bytes(size, 0xC3));
    }
    // Bad arguments are refused by the call itself, not by a later synchronisation.
    EXPECT_EQ(tirmrtMemcpyAsync(nullptr, nullptr, 8, TIRM_MEMCPY_HOST_TO_HOST, stream), 4u);
    EXPECT_EQ(tirmrtDestroyStream(stream), k_ok);
}

// Queued work has no answer of its own: the stream's next synchronisation
// reports the first of it that failed, and the one after starts afresh.
TEST_F(MemoryIntegration, ASynchronisationReportsTheFirstFailureOfQueuedWork) {
    constexpr std::size_t size = 4096;
    tirmrtStream stream = nullptr;
    ASSERT_EQ(tirmrtCreateStream(&stream), k_ok);
    card_buffer a(size);
    card_buffer b(size);
    ASSERT_EQ(tirmrtMemsetAsync(a.get(), 1, size, stream), k_ok);
    ASSERT_EQ(tirmrtMemsetAsync(b.get(), 2, size, stream), k_ok);
    ASSERT_EQ(tirmrtMemcmpAsync(a.get(), b.get(), size, stream), k_ok);
    // Starts at byte 2048 and would reach 6144, past the 4096 bytes of a, so it fails as well. The
    // synchronisation must still report the compare queued before it, which found 1 against 2.
    ASSERT_EQ(tirmrtMemsetAsync(a.at(size / 2), 0, size, stream), k_ok);
    EXPECT_EQ(tirmrtSynchronizeStream(stream), static_cast<tirmrtStatus>(-1));
    // Comparing a with itself cannot find a difference, so an error here could only be left over
    // from the round before.
    ASSERT_EQ(tirmrtMemcmpAsync(a.get(), a.get(), size, stream), k_ok);
    EXPECT_EQ(tirmrtSynchronizeStream(stream), k_ok);
    EXPECT_EQ(tirmrtDestroyStream(stream), k_ok);
}

TEST_F(MemoryIntegration, ReleasesAreChecked) {
    void* address = nullptr;
    // 1 << 32 is one more than 32 bits can hold and would become 0 if cut to that width. It must
    // be refused, with the pointer left null.
    EXPECT_EQ(tirmrtMalloc(&address, std::size_t{1} << 32, 0), 0x80300503u);
    EXPECT_EQ(address, nullptr);
    ASSERT_EQ(tirmrtMallocCached(&address, 256, 0), k_ok);
    EXPECT_EQ(tirmrtMemFlush(address, 256), k_ok);
    EXPECT_EQ(tirmrtMemInvalidate(address, 256), k_ok);
    EXPECT_EQ(tirmrtFree(address), k_ok);
    // The pointer was passed by value, so it still holds the old address: a second free and a
    // flush of it get the same status, while a null address gets another.
    EXPECT_EQ(tirmrtFree(address), 0x80300581u);
    EXPECT_EQ(tirmrtMemFlush(address, 256), 0x80300581u);
    EXPECT_EQ(tirmrtMemFlush(nullptr, 256), 0x80300502u);
}

TEST_F(MemoryIntegration, ZeroByteCopiesAreDoneAtOnce) {
    card_buffer a(64);
    std::uint8_t host = 0;
    // With size 0 the single host byte is neither read nor written, and both directions succeed.
    EXPECT_EQ(tirmrtMemcpy(a.get(), &host, 0, TIRM_MEMCPY_HOST_TO_DEVICE), k_ok);
    EXPECT_EQ(tirmrtMemcpy(&host, a.get(), 0, TIRM_MEMCPY_DEVICE_TO_HOST), k_ok);
    // The card still answers afterwards.
    EXPECT_EQ(tirmrtMemset(a.get(), 1, 64), k_ok);
}

}  // namespace
}  // namespace memory_tests
