// Two threads beside the main thread: each with its own context and stream,
// both on one stream of the main thread, and a producer whose event a
// consumer's stream waits for. The main thread makes and fills every buffer
// before the threads start and frees them after both are joined; every check
// inside a thread is non-fatal.

#include <functional>
#include <thread>

#include "memory_cases.h"

namespace {

using host_table = void* [2];
using device_table = void* [2][2];

// Runs the set, upload and compare sequence on the row of card buffers picked by threadId, with a
// context and stream that belong to this thread. The two threads share no card or host buffer,
// which is why they need no lock.
void multi_stream_worker(host_table& hostMem, device_table& devMem, const std::uint64_t& size,
                         int threadId) {
    const std::int32_t device_id = g_device_id;
    tirmrtContext context = nullptr;
    tirmrtStream stream = nullptr;
    // The context comes first because the stream is created after it on the same thread; at the
    // end the two are destroyed in the opposite order.
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateContext(&context, device_id));
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[threadId][0], 0, size, stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[threadId][0], hostMem[threadId], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[threadId][1], 0, size, stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[threadId][1], hostMem[threadId], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcmpAsync(devMem[threadId][0], devMem[threadId][1], size, stream));
    // Waiting here lets the thread finish only once its card work is done. The main thread frees
    // the buffers right after the joins and relies on that.
    EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyContext(context));
}

// Both threads issue work on the same stream, so their operations may interleave in any order.
// Each thread still issues its own calls in sequence and touches only row threadId, so
// interleaving does not alter what its compare reads. The stream belongs to the main thread and is
// not destroyed here.
void shared_stream_worker(host_table& hostMem, device_table& devMem, const std::uint64_t& size,
                          tirmrtStream& sharedStream, int threadId) {
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[threadId][0], 0, size, sharedStream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[threadId][0], hostMem[threadId], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, sharedStream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[threadId][1], 0, size, sharedStream));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[threadId][1], hostMem[threadId], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, sharedStream));
    EXPECT_EQ(TIRM_SUCC,
              tirmrtMemcmpAsync(devMem[threadId][0], devMem[threadId][1], size, sharedStream));
    // The stream may also hold operations from the other thread, so this wait can cover more than
    // this thread's own work.
    EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(sharedStream));
}

// Loads both card buffers of row 0 from hostMem[0] on its own stream and then records the event.
// The event handle is made and destroyed by the main thread; this function just uses it.
void producer(host_table& hostMem, device_table& devMem, const std::uint64_t& size,
              tirmrtEvent& syncEvent) {
    const std::int32_t device_id = g_device_id;
    tirmrtContext context = nullptr;
    tirmrtStream stream1 = nullptr;
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateContext(&context, device_id));
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[0][0], 0, size, stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[0][0], hostMem[0], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[0][1], 0, size, stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[0][1], hostMem[0], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream1));
    // Recorded after the two uploads on the same stream, so the event marks the point where row 0
    // is loaded. Moving it up would signal before the data is there.
    EXPECT_EQ(TIRM_SUCC, tirmrtRecordEvent(syncEvent, stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream1));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyContext(context));
}

// Waits for the producer's event on its own stream, then loads row 1 from hostMem[1]. It does not
// read row 0: the case exercises the event wait and not a handover of data.
void consumer(host_table& hostMem, device_table& devMem, const std::uint64_t& size,
              tirmrtEvent& syncEvent) {
    const std::int32_t device_id = g_device_id;
    tirmrtContext context = nullptr;
    tirmrtStream stream2 = nullptr;
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateContext(&context, device_id));
    EXPECT_EQ(TIRM_SUCC, tirmrtCreateStream(&stream2));
    // The wait is put on stream2 ahead of its other operations, so that the sets and uploads below
    // come behind the event.
    EXPECT_EQ(TIRM_SUCC, tirmrtStreamWaitEvent(stream2, syncEvent));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[1][0], 0, size, stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[1][0], hostMem[1], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemsetAsync(devMem[1][1], 0, size, stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpyAsync(devMem[1][1], hostMem[1], size,
                                           TIRM_MEMCPY_HOST_TO_DEVICE, stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtSynchronizeStream(stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(stream2));
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyContext(context));
}

// Allocates and fills the two host buffers, then the four card buffers, of one
// iteration; a fatal check ends it (the caller then ends its case).
void allocate_tables(host_table& hostMem, device_table& devMem, std::uint64_t size) {
    // The tables are references to the caller's arrays, so the pointers land in the case itself.
    // Host buffer i is the source for both card buffers of row i.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[i], size));
        fill_random(hostMem[i], size);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[i][j], size, policy));
        }
    }
}

// Releases one iteration's two host and four card buffers. Call it after both threads are joined,
// and only when allocate_tables ran to its end.
void free_tables(host_table& hostMem, device_table& devMem) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[i][j]));
        }
        EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[i]));
    }
}

}  // namespace

TEST_F(tirmrtDeviceTest, Case14_MultiThreadMultiStream) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        void* hostMem[2] = {nullptr, nullptr};
        void* devMem[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
        allocate_tables(hostMem, devMem, size);
        // The fatal checks in allocate_tables return from that function only; this test keeps the
        // threads from starting on null pointers.
        if (HasFatalFailure()) {
            return;
        }
        // std::thread copies its arguments, so the wrappers are needed to bind the worker's
        // reference parameters to these local arrays. They stay valid because both threads are
        // joined before the iteration ends. The last argument, 0 or 1, selects the row.
        std::thread first(multi_stream_worker, std::ref(hostMem), std::ref(devMem), std::cref(size),
                          0);
        std::thread second(multi_stream_worker, std::ref(hostMem), std::ref(devMem),
                           std::cref(size), 1);
        first.join();
        second.join();
        free_tables(hostMem, devMem);
    }
}

TEST_F(tirmrtDeviceTest, Case15_MultiThreadSharedStream) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        print_size_line(size);
        void* hostMem[2] = {nullptr, nullptr};
        void* devMem[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
        tirmrtStream sharedStream = nullptr;
        allocate_tables(hostMem, devMem, size);
        if (HasFatalFailure()) {
            return;
        }
        // Created on the main thread once the buffers exist, and handed to both workers by
        // reference.
        ASSERT_EQ(TIRM_SUCC, tirmrtCreateStream(&sharedStream));
        std::thread first(shared_stream_worker, std::ref(hostMem), std::ref(devMem),
                          std::cref(size), std::ref(sharedStream), 0);
        std::thread second(shared_stream_worker, std::ref(hostMem), std::ref(devMem),
                           std::cref(size), std::ref(sharedStream), 1);
        first.join();
        second.join();
        // Destroyed after both joins, since either thread might still be issuing work on it before
        // that.
        EXPECT_EQ(TIRM_SUCC, tirmrtDestroyStream(sharedStream));
        free_tables(hostMem, devMem);
    }
}

TEST_F(tirmrtDeviceTest, Case16_MultiThreadEventSync) {
    // A single size and a single round, unlike the two cases before it; the longer lead marks its
    // line in the output.
    const std::uint64_t size = k_mib;
    print_size_line(size, "********* size: ");
    void* hostMem[2] = {nullptr, nullptr};
    void* devMem[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    tirmrtEvent syncEvent = nullptr;
    allocate_tables(hostMem, devMem, size);
    if (HasFatalFailure()) {
        return;
    }
    // The event has to exist before either thread starts, because one records it and the other
    // waits for it through the same handle. For the same reason it is destroyed after both joins.
    ASSERT_EQ(TIRM_SUCC, tirmrtCreateEvent(&syncEvent));
    std::thread producing(producer, std::ref(hostMem), std::ref(devMem), std::cref(size),
                          std::ref(syncEvent));
    std::thread consuming(consumer, std::ref(hostMem), std::ref(devMem), std::cref(size),
                          std::ref(syncEvent));
    producing.join();
    consuming.join();
    EXPECT_EQ(TIRM_SUCC, tirmrtDestroyEvent(syncEvent));
    free_tables(hostMem, devMem);
}
