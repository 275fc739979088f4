// Copies between card memory and host memory that the card reaches by physical
// address, and the host-to-card and card-to-host latency tables. The paths
// through DMA buffers are measured only with enough free contiguous host memory.

#include <cstring>

#include "cma.h"
#include "memory_cases.h"
#include "tirm/comm/dma_buffer.h"

using tirm::comm::dma_buffer;
using tirm::comm::dma_memory;

namespace {

// Compared with cma_free_bytes, so it is in bytes; its value equals k_largest, 8 MiB. Below it,
// Case06 uses smaller sizes and tolerates failed allocations, and the latency cases skip their DMA
// buffer paths.
constexpr std::uint64_t k_enough_cma = 8388608;
// The frame sizes measured before the sizes in MiB steps.
constexpr std::uint64_t k_frame_sizes[] = {345600, 777600, 3110400, 12441600};

// Calls measure for the four frame sizes and then for 1 to 8 MiB, twelve sizes in all. A fatal
// check within measure leaves only that call, so the failure state is tested after each one to
// stop the remaining sizes.
template <typename Measure>
void for_each_latency_size(Measure measure) {
    for (std::uint64_t size : k_frame_sizes) {
        measure(size);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        measure(size);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}
}  // namespace

TEST_F(tirmrtDeviceTest, Case06_tirmrtMemcpyFromHostPhyToDevice) {
    const std::uint64_t cma = cma_free_bytes();
    // An answer of 0 from cma_free_bytes is below the threshold, so the bound becomes 4 MiB and
    // the sizes 1, 2, 3 and 4 MiB are tried. With 8 MiB or more reported the loop goes up to
    // k_largest.
    const std::uint64_t bound = cma >= k_enough_cma ? k_largest : 4 * k_mib;
    for (std::uint64_t size = k_mib; size <= bound; size += k_mib) {
        print_size_line(size);
        dma_buffer host_mem1(g_device_id);
        dma_buffer host_mem2(g_device_id);
        if (!host_mem1.alloc(size)) {
            // With little contiguous memory reported, a failed allocation is an expected limit and
            // ends the case without a failure. With enough reported, the same event is a fatal
            // failure carrying the size in decimal and hexadecimal.
            if (cma < k_enough_cma) {
                return;
            }
            ASSERT_TRUE(false) << "allocate " << size << " (0x" << std::hex << size << std::dec
                               << ")"
                               << " bytes fail";
        }
        if (!host_mem2.alloc(size)) {
            // The first buffer is already held when the second allocation fails, so it is given
            // back before either way out.
            host_mem1.free();
            if (cma < k_enough_cma) {
                return;
            }
            ASSERT_TRUE(false) << "allocate " << size << " (0x" << std::hex << size << std::dec
                               << ")"
                               << " bytes fail";
        }
        // The processor reaches the buffers through vir, while the copies below are handed phy.
        // Both buffers get separate random contents, so the final match has to come from the round
        // trip over the card.
        fill_random(host_mem1.blks[0].vir, size);
        fill_random(host_mem2.blks[0].vir, size);
        void* dev_mem = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&dev_mem, size, policy));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemset(dev_mem, 0, size));
        // The physical address travels in a pointer parameter; the copy kind tells the runtime how
        // to take it. It must not be dereferenced on the host.
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(dev_mem, reinterpret_cast<void*>(host_mem1.blks[0].phy),
                                          size, TIRM_MEMCPY_HOST_PHY_TO_DEVICE));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(reinterpret_cast<void*>(host_mem2.blks[0].phy), dev_mem,
                                          size, TIRM_MEMCPY_DEVICE_TO_HOST_PHY));
        EXPECT_EQ(0, ::memcmp(host_mem1.blks[0].vir, host_mem2.blks[0].vir, size));
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(dev_mem));
        host_mem1.free();
        host_mem2.free();
    }
}

TEST_F(tirmrtDeviceTest, Case07_tirmrtMemcpyFromHostToDeviceLatency) {
    const std::uint64_t cma = cma_free_bytes();
    dma_buffer allocator(g_device_id);
    dma_memory cma_mem{};
    // The asserts in this lambda return from the lambda and not from the case;
    // for_each_latency_size sees the failure and stops. The allocator and cma_mem live outside and
    // are reused for each size.
    for_each_latency_size([&](std::uint64_t size) {
        void* hostMem = nullptr;
        void* devMem = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, size, policy));
        std::uint64_t sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem, hostMem, size, TIRM_MEMCPY_HOST_TO_DEVICE));
        });
        print_measured("host malloc  -> device cmm       size: ", size, sum, true);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));
        // This leaves the lambda for the current size only. The loop goes on, so the plain
        // host-to-card copy is still measured for all sizes when the DMA buffer paths are skipped.
        if (cma < k_enough_cma) {
            return;
        }

        ASSERT_EQ(true, allocator.alloc(size));
        // The addresses used in the timed copy are read from cma_mem, so it has to be assigned
        // again after each alloc. Freeing goes through the allocator, after which the addresses in
        // cma_mem must not be used.
        cma_mem = allocator;
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, size, policy));
        sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem, reinterpret_cast<void*>(cma_mem.blks[0].phy),
                                              size, TIRM_MEMCPY_HOST_PHY_TO_DEVICE));
        });
        print_measured("host cma phy -> device cmm       size: ", size, sum, true);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        // A copy by the processor between two host buffers; the card takes no part, and the line
        // is printed without a rate.
        sum = time_series([&] { std::memcpy(cma_mem.blks[0].vir, hostMem, size); });
        print_measured("host malloc  -> host   cma       size: ", size, sum, false);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));

        ASSERT_EQ(true, allocator.alloc(size, true, true));
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        // The flush belongs to the timed work, so the figure covers the copy and the write-back of
        // the cached buffer. The cast to 32 bits loses nothing, as the largest size measured is
        // 12441600 bytes.
        sum = time_series([&] {
            std::memcpy(allocator.blks[0].vir, hostMem, size);
            allocator.flush(allocator.blks[0].phy, allocator.blks[0].vir,
                            static_cast<std::uint32_t>(size));
        });
        print_measured("host malloc  -> host   sg  cache size: ", size, sum, false);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));
    });
}

// The counterpart of Case07 with the directions turned round: card to host memory, card to a
// physical address, and then two copies by the processor out of DMA buffers. The same threshold
// decides whether the last three are measured.
TEST_F(tirmrtDeviceTest, Case08_tirmrtMemcpyFromDeviceToHostLatency) {
    const std::uint64_t cma = cma_free_bytes();
    dma_buffer allocator(g_device_id);
    dma_memory cma_mem{};
    for_each_latency_size([&](std::uint64_t size) {
        void* hostMem = nullptr;
        void* devMem = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, size, policy));
        std::uint64_t sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(hostMem, devMem, size, TIRM_MEMCPY_DEVICE_TO_HOST));
        });
        print_measured("device cmm      -> host malloc size: ", size, sum, true);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));
        if (cma < k_enough_cma) {
            return;
        }

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator;
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, size, policy));
        // The destination is the physical address of the DMA block, so the copy kind has to be the
        // one for host physical memory, matching the reinterpreted pointer.
        sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(reinterpret_cast<void*>(cma_mem.blks[0].phy), devMem,
                                              size, TIRM_MEMCPY_DEVICE_TO_HOST_PHY));
        });
        print_measured("device cmm      -> host cma    size: ", size, sum, true);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        sum = time_series([&] { std::memcpy(hostMem, cma_mem.blks[0].vir, size); });
        print_measured("host cma        -> host malloc size: ", size, sum, false);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));

        // This path reads its address from the allocator itself, so cma_mem is not refreshed and
        // still describes the previous, freed buffer.
        ASSERT_EQ(true, allocator.alloc(size, true, true));
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem, size));
        sum = time_series([&] { std::memcpy(hostMem, allocator.blks[0].vir, size); });
        print_measured("host sg  cached -> host malloc size: ", size, sum, false);
        allocator.free();
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem));
    });
}
