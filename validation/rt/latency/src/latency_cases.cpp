// tirm_ut_rt_latency: the runtime's latency loopback on the selected card.
// Large payloads go framed, small ones as single messages, random sizes in
// the automatic mode; the timed cases print one line per payload size.

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <utility>

#include "tirm/validation/startup.h"
#include "tirm/validation/tools.h"
#include "tirm_rt.h"

namespace {

constexpr std::uint64_t k_mib = 1048576;
constexpr std::uint64_t k_largest = 8 * k_mib;
constexpr std::uint8_t k_fill = 0xAC;
constexpr std::size_t k_shown_bytes = 10;

// The sizes of the single-message cases, in bytes.
constexpr std::uint32_t k_message_sizes[] = {4, 8, 16, 32, 64, 128, 256, 512};

// One random size from each range, bounds included.
constexpr std::pair<std::uint64_t, std::uint64_t> k_random_ranges[] = {
    {1, 10},           {10, 100},         {100, 512},         {512, 1024},
    {1024, 2048},      {2048, 4096},      {4096, 8192},       {8192, 16384},
    {16384, 32768},    {32768, 65536},    {65536, 131072},    {131072, 262144},
    {262144, 524288},  {524288, 1048576}, {1048576, 2097152}, {2097152, 4194304},
    {4194304, 8388608}};

// A host buffer of `size` bytes whose contents are not set; null, with a
// failure of the case, when there is no memory for it.
std::unique_ptr<std::uint8_t[]> host_buffer(std::uint64_t size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) {
        ADD_FAILURE() << "cannot allocate a host buffer of " << size << " bytes";
    }
    return buffer;
}

// "label", the size, the average of a series that took `sum` microseconds and
// the rate in `unit_bytes` per second, each right-aligned in 10 characters.
void print_loopback_line(const char* label, std::uint64_t size, std::uint64_t sum,
                         double unit_bytes, const char* unit) {
    const double average = static_cast<double>(sum) / k_series;
    const double rate = static_cast<double>(size) / (average / 1000000.0) / unit_bytes;
    std::cout << label << std::setw(10) << size << " bytes " << std::setw(10) << std::fixed
              << std::setprecision(2) << average << " us " << std::setw(10) << rate << unit
              << std::endl;
}

void print_first_bytes(const char* label, const std::uint8_t* data, std::uint64_t size) {
    std::printf("%s", label);
    for (std::uint64_t i = 0; i < size && i < k_shown_bytes; ++i) {
        std::printf("%02x ", data[i]);
    }
    std::printf("\n");
}

// Runs body(data, size) on a host buffer of each framed size, 1 MiB to 8 MiB
// in steps of 1 MiB, one buffer at a time.
template <typename Body>
void for_each_framed_size(Body body) {
    for (std::uint64_t size = k_mib; size <= k_largest; size += k_mib) {
        const auto buffer = host_buffer(size);
        if (buffer) {
            body(buffer.get(), size);
        }
    }
}

}  // namespace

class tirmrtLatencyTest : public ::testing::Test {};

TEST_F(tirmrtLatencyTest, Case01_tirmrtLoopBackRateWithoutCheck) {
    const bool performCheck = false;
    for_each_framed_size([&](std::uint8_t* data, std::uint64_t size) {
        const std::uint64_t sum = time_series([&] {
            EXPECT_EQ(TIRM_SUCC,
                      tirmrtLatencyLoopback(data, static_cast<uint32_t>(size), performCheck, 1));
        });
        print_loopback_line("latency loopback: ", size, sum, 1048576.0, " MB/s");
    });
}

TEST_F(tirmrtLatencyTest, Case02_tirmrtLoopBackWithCheck) {
    const bool performCheck = true;
    for_each_framed_size([&](std::uint8_t* data, std::uint64_t size) {
        fill_random(data, size);
        print_first_bytes("random Hex of the first 10 bytes: ", data, size);
        EXPECT_EQ(TIRM_SUCC,
                  tirmrtLatencyLoopback(data, static_cast<uint32_t>(size), performCheck, 1));
        std::memset(data, k_fill, size);
        print_first_bytes("memset Hex of the first 10 bytes: ", data, size);
        EXPECT_EQ(TIRM_SUCC,
                  tirmrtLatencyLoopback(data, static_cast<uint32_t>(size), performCheck, 1));
    });
}

TEST_F(tirmrtLatencyTest, Case03_tirmrtLoopBackRandomSizeWithCheck) {
    const bool performCheck = true;
    for (const auto& [low, high] : k_random_ranges) {
        const std::uint64_t size =
            std::uniform_int_distribution<std::uint64_t>(low, high)(random_engine);
        const auto buffer = host_buffer(size);
        if (!buffer) {
            continue;
        }
        std::uint8_t* data = buffer.get();
        std::printf("randomize size %zu\n", static_cast<std::size_t>(size));
        fill_random(data, size);
        EXPECT_EQ(TIRM_SUCC,
                  tirmrtLatencyLoopback(data, static_cast<uint32_t>(size), performCheck, -1));
        std::memset(data, k_fill, size);
        EXPECT_EQ(TIRM_SUCC,
                  tirmrtLatencyLoopback(data, static_cast<uint32_t>(size), performCheck, -1));
    }
}

namespace {

// The timed single-message series of one case: random payloads of every
// message size, with or without the byte check of the echo.
void message_series(const bool performCheck) {
    for (const std::uint32_t size : k_message_sizes) {
        const auto buffer = host_buffer(size);
        if (!buffer) {
            continue;
        }
        std::uint8_t* data = buffer.get();
        fill_random(data, size);
        const std::uint64_t sum = time_series(
            [&] { EXPECT_EQ(TIRM_SUCC, tirmrtLatencyLoopback(data, size, performCheck, 0)); });
        print_loopback_line("MSG latency loopback: ", size, sum, 1024.0, " KB/s");
    }
}

}  // namespace

TEST_F(tirmrtLatencyTest, Case04_tirmrtLoopBackMSGWithoutCheck) {
    message_series(false);
}

TEST_F(tirmrtLatencyTest, Case05_tirmrtLoopBackMSGWithCheck) {
    message_series(true);
}
