/*
 * Prints the size and timing lines and runs the copy chains that the memory cases share. A chain
 * sends random host data to one card buffer, on to a second one and back into another host buffer,
 * where a byte comparison judges all three copies together. The plain and cached chains differ in
 * the card allocation call and in the invalidate calls. Fatal checks leave only the chain, so
 * callers have to test for a fatal failure afterwards.
 */
#include "memory_cases.h"

#include <cstring>
#include <iomanip>
#include <iostream>

void print_size_line(std::uint64_t size, const char* lead) {
    // The width applies just to the next item printed, while std::hex stays in force, hence the
    // return to std::dec before the line ends.
    std::cout << lead << std::setw(8) << std::dec << size << "(0x" << std::hex << size << ")"
              << std::dec << ": " << std::endl;
}

void print_measured(const char* label, std::uint64_t size, std::uint64_t sum, bool with_rate) {
    const double average = static_cast<double>(sum) / k_series;
    std::cout << label << std::setw(10) << std::dec << size << std::setw(10) << std::hex << size
              << std::dec << std::setw(10) << std::fixed << std::setprecision(2) << average
              << " us ";
    if (with_rate) {
        // Bytes divided by seconds, times 2^-20. For 8388608 bytes at an average of 2000 us that
        // is 8388608 / 0.002 = 4194304000 bytes per second, printed as 4000.00 MB/s.
        const double rate = static_cast<double>(size) / (average / 1000000.0) * 9.5367431640625e-07;
        std::cout << std::setw(10) << rate << " MB/s";
    }
    std::cout << std::endl;
}

void copy_chain(std::uint64_t size) {
    void* hostMem[2] = {nullptr, nullptr};
    void* devMem[2] = {nullptr, nullptr};
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[0], size));
    fill_random(hostMem[0], size);
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[0], size, policy));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemset(devMem[0], 0, size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem[0], hostMem[0], size, TIRM_MEMCPY_HOST_TO_DEVICE));
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[1], size));
    // Zeroing the target first keeps leftover memory contents from passing for a successful copy.
    std::memset(hostMem[1], 0, size);
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem[1], size, policy));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem[1], devMem[0], size, TIRM_MEMCPY_DEVICE_TO_DEVICE));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(hostMem[1], devMem[1], size, TIRM_MEMCPY_DEVICE_TO_HOST));
    EXPECT_EQ(0, ::memcmp(hostMem[0], hostMem[1], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[0]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[1]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[0]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[1]));
}

void cached_copy_chain(std::uint64_t size) {
    void* hostMem[2] = {nullptr, nullptr};
    void* devMem[2] = {nullptr, nullptr};
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[0], size));
    fill_random(hostMem[0], size);
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocCached(&devMem[0], size, policy));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemset(devMem[0], 0, size));
    // The invalidate sits between a write to the range and its next use, here the upload; the one
    // after the upload precedes the card-to-card copy that reads devMem[0]. A new step that writes
    // card memory in this chain needs its own invalidate.
    EXPECT_EQ(TIRM_SUCC, tirmrtMemInvalidate(devMem[0], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem[0], hostMem[0], size, TIRM_MEMCPY_HOST_TO_DEVICE));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemInvalidate(devMem[0], size));
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocHost(&hostMem[1], size));
    std::memset(hostMem[1], 0, size);
    ASSERT_EQ(TIRM_SUCC, tirmrtMallocCached(&devMem[1], size, policy));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem[1], devMem[0], size, TIRM_MEMCPY_DEVICE_TO_DEVICE));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemInvalidate(devMem[1], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(hostMem[1], devMem[1], size, TIRM_MEMCPY_DEVICE_TO_HOST));
    EXPECT_EQ(0, ::memcmp(hostMem[0], hostMem[1], size));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[0]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem[1]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[0]));
    EXPECT_EQ(TIRM_SUCC, tirmrtFreeHost(hostMem[1]));
}
