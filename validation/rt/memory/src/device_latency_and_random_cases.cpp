// Card-to-card copy latency, and the copy chains on sizes that are no whole
// number of MiB.

#include "memory_cases.h"
#include "random_sizes.h"

TEST_F(tirmrtDeviceTest, Case09_tirmrtMemcpyFromDeviceToDeviceLatency) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        void* devMem[2] = {nullptr, nullptr};
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[0], size, policy));
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[1], size, policy));
        // The lambda is the single copy being timed; time_series returns the total for the series,
        // which print_measured divides by k_series. Allocation stays outside the timing.
        const std::uint64_t sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC,
                      tirmrtMemcpy(devMem[1], devMem[0], size, TIRM_MEMCPY_DEVICE_TO_DEVICE));
        });
        print_measured("size: ", size, sum, false);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[0]));
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[1]));
    }
}

TEST_F(tirmrtDeviceTest, Case10_tirmrtMemcpyRandom) {
    // One generator serves all eight rounds, so each draw continues the same sequence. Its seed
    // comes from std::random_device, and the printed size line is the record of what was drawn.
    random_sizes sizes;
    for (std::uint64_t n = 1; n <= 8; ++n) {
        // For n = 8 the result lies between 8388609 and 8389632 bytes, slightly above k_largest.
        const std::uint64_t size = sizes.next(n);
        print_size_line(size);
        copy_chain(size);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(tirmrtDeviceTest, Case11_tirmrtMemcpyCachedRandom) {
    random_sizes sizes;
    for (std::uint64_t n = 1; n <= 8; ++n) {
        const std::uint64_t size = sizes.next(n);
        print_size_line(size);
        cached_copy_chain(size);
        if (HasFatalFailure()) {
            return;
        }
    }
}
