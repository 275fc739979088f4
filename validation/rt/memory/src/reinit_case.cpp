// The runtime shut down and started again with a configured DMA buffer size,
// then the synchronous copy chain.

#include "memory_cases.h"

TEST_F(tirmrtDeviceTest, Case17_tirmrtMemcpyScatterList8M) {
    const std::int32_t device_id = g_device_id;
    const char* json = "{\"dma buf size\": \"0x880000\"}";
    ASSERT_EQ(TIRM_SUCC, tirmrtResetDevice(device_id));
    ASSERT_EQ(TIRM_SUCC, tirmFinalize());
    ASSERT_EQ(TIRM_SUCC, tirmInit(json));
    ASSERT_EQ(TIRM_SUCC, tirmrtSetDevice(device_id));
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        copy_chain(size);
        if (HasFatalFailure()) {
            return;
        }
    }
}
