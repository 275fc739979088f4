// Allocation of plain and cached card memory, the synchronous copy chains and
// the comparison on the card.

#include "memory_cases.h"

// The sizes step by 64 KiB from 65536 up to and including k_largest, which makes 8388608 / 65536 =
// 128 rounds. Each block is freed before the next is requested, so no two are held at once.
TEST_F(tirmrtDeviceTest, Case01_tirmrtMalloc) {
    for (std::uint64_t size = 65536; size <= k_largest; size += 65536) {
        print_size_line(size);
        void* devMem = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, size, policy));
        ASSERT_NE(nullptr, devMem);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
    }
}

TEST_F(tirmrtDeviceTest, Case02_tirmrtMallocCached) {
    for (std::uint64_t size = 65536; size <= k_largest; size += 65536) {
        print_size_line(size);
        void* devMem = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocCached(&devMem, size, policy));
        ASSERT_NE(nullptr, devMem);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
    }
}

TEST_F(tirmrtDeviceTest, Case03_tirmrtMemcpy) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        copy_chain(size);
        // A fatal check inside copy_chain returns from that helper alone. Without this test the
        // loop would carry on with the next size after a broken chain.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(tirmrtDeviceTest, Case04_tirmrtMemcpyCached) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        cached_copy_chain(size);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(tirmrtDeviceTest, Case05_tirmrtMemcmp) {
    const std::uint64_t size = k_mib;
    void* devMem[2] = {nullptr, nullptr};
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[0], size, policy));
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[1], size, policy));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemset(devMem[0], 0xAA, size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemset(devMem[1], 0xBB, size));
    // The comparison answers through its return code: 0xAA against 0xBB must give something other
    // than TIRM_SUCC. Refilling the second buffer with 0xAA then has to turn the same call into a
    // success, which shows that the first result came from the contents.
    EXPECT_NE(TIRM_SUCC, tirmrtMemcmp(devMem[0], devMem[1], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemset(devMem[1], 0xAA, size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcmp(devMem[0], devMem[1], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[0]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[1]));
}
