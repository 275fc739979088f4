// Asynchronous set, upload and compare on streams of the main thread.

#include "memory_cases.h"

// Each round loads two card buffers from one random host buffer through a single stream and has
// the card compare them. Sizes run from 1 to 8 MiB, with all buffers and the stream made anew for
// each.
TEST_F(tirmrtDeviceTest, Case12_tirmrtMemAsync) {
    for (std::uint64_t n = 1; n <= 8; ++n) {
        const std::uint64_t size = n * k_mib;
        print_size_line(size);
        void* hostMem[1] = {nullptr};
        void* devMem[2] = {nullptr, nullptr};
        tirmrtStream stream = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[0], size));
        fill_random(hostMem[0], size);
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[0], size, policy));
        ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[1], size, policy));
        ASSERT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream));
        // The set and the upload write the same range, so the outcome depends on the stream
        // keeping the order in which they were issued: the zeros must not land after the upload.
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[0], 0, size, stream));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[0], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[1], 0, size, stream));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[1], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream));
        // Both buffers were filled from hostMem[0], so a match is expected. The compare is issued
        // last on the same stream because it reads what the four operations before it write.
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcmpAsync(devMem[0], devMem[1], size, stream));
        // Both ways of waiting are covered by alternating them: 2, 4, 6 and 8 MiB wait without a
        // limit, while 1, 3, 5 and 7 MiB pass 1000 as the timeout.
        if (n % 2 == 0) {
            EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream));
        } else {
            EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStreamWithTimeout(stream, 1000));
        }
        // The stream and the buffers are released after the wait, since the asynchronous
        // operations use this memory until they have finished.
        EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream));
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[0]));
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[1]));
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[0]));
    }
}

// One thread drives two streams at once: stream1 works on card buffers 0 and 1, stream2 on 2 and
// 3. The streams share just the host buffer, which they read and never write, so they need no
// ordering between them.
TEST_F(tirmrtDeviceTest, Case13_SingleThreadMultiStream) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        void* hostMem[1] = {nullptr};
        void* devMem[4] = {nullptr, nullptr, nullptr, nullptr};
        tirmrtStream stream1 = nullptr;
        tirmrtStream stream2 = nullptr;
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[0], size));
        fill_random(hostMem[0], size);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[i], size, policy));
        }
        ASSERT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream1));
        ASSERT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream2));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[0], 0, size, stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[0], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[1], 0, size, stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[1], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[2], 0, size, stream2));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[2], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream2));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[3], 0, size, stream2));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[3], hostMem[0], size,
                                               TIRM_MEMCPY_HOST_TO_DEVICE, stream2));
        // Each compare stays on the stream that loaded its pair. A compare across the pairs would
        // need the two streams to be synchronized first.
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcmpAsync(devMem[0], devMem[1], size, stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtMemcmpAsync(devMem[2], devMem[3], size, stream2));
        // Both streams are waited for before either is destroyed and before any buffer is freed,
        // as hostMem[0] serves uploads on both.
        EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream2));
        EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream1));
        EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream2));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[i]));
        }
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[0]));
    }
}
