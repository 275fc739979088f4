#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tirm/os/device.h"

namespace {

using namespace tirm::os;

// Echoes synchronous requests; keeps asynchronous ones until told to finish.
class echo_file : public device_file {
  public:
    static inline std::shared_ptr<async_request> pending;
    static inline int cancels = 0;

    int io_control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                   std::size_t out_size, std::size_t* returned) override {
        if (code != 1) {
            return EINVAL;
        }
        *returned = std::min(in_size, out_size);
        std::memcpy(out, in, *returned);
        return 0;
    }
    int start_io_control(const std::shared_ptr<async_request>& request) override {
        pending = request;
        return 0;
    }
    void cancel(const async_request&) override { ++cancels; }
};

class device_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            register_device("echo_dev", [](int*) { return std::make_unique<echo_file>(); }));
        dev = open_device("\\\\.\\echo_dev");
        ASSERT_NE(dev, k_invalid_handle);
        echo_file::pending.reset();
        echo_file::cancels = 0;
    }
    void TearDown() override {
        close_device(dev);
        unregister_device("echo_dev");
    }
    handle dev = k_invalid_handle;
};

TEST_F(device_test, unknown_names_and_handles_fail_with_their_error) {
    EXPECT_EQ(open_device("\\\\.\\no_such_dev"), k_invalid_handle);
    EXPECT_EQ(last_error(), ENOENT);
    // Handles are counted up, so one this far past dev has not been given out.
    EXPECT_FALSE(io_control(dev + 1000, 1, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(last_error(), EBADF);
    // SetUp has taken the name, so this opener is refused and does not run.
    EXPECT_FALSE(register_device("echo_dev", [](int*) { return nullptr; }));
}

TEST_F(device_test, synchronous_request_reaches_the_stand_in) {
    char in[4] = {'a', 'b', 'c', 'd'};
    char out[8] = {};
    std::size_t returned = 0;
    ASSERT_TRUE(io_control(dev, 1, in, sizeof(in), out, sizeof(out), &returned));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    EXPECT_FALSE(io_control(dev, 2, in, sizeof(in), out, sizeof(out), &returned));
    EXPECT_EQ(last_error(), EINVAL);
}

TEST_F(device_test, asynchronous_request_completes_from_another_thread) {
    std::uint32_t out = 0;
    overlapped ov;
    ASSERT_TRUE(io_control_async(dev, 7, nullptr, 0, &out, sizeof(out), ov));
    // Nothing has answered yet: the wait times out after 10 ms and the request stays pending.
    EXPECT_FALSE(wait_io(ov, 10));
    std::size_t returned = 0;
    EXPECT_FALSE(io_result(dev, ov, &returned));
    std::thread finisher([] {
        const std::uint32_t value = 42;
        echo_file::pending->complete(&value, sizeof(value));
    });
    EXPECT_TRUE(wait_io(ov, -1));
    finisher.join();
    ASSERT_TRUE(io_result(dev, ov, &returned));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out, 42u);
}

TEST_F(device_test, cancel_and_close_end_a_pending_request_without_writing) {
    std::uint32_t out = 0;
    overlapped first, second;
    ASSERT_TRUE(io_control_async(dev, 7, nullptr, 0, &out, sizeof(out), first));
    ASSERT_TRUE(cancel_io(dev, first));
    // A wait of zero is enough, because cancel_io has ended the request before it returns.
    EXPECT_TRUE(wait_io(first, 0));
    EXPECT_FALSE(io_result(dev, first, nullptr));
    EXPECT_EQ(last_error(), ECANCELED);
    const std::uint32_t value = 9;
    // The late answer finds the request ended, so the 9 is not copied and out stays 0.
    EXPECT_FALSE(first.request->complete(&value, sizeof(value)));
    EXPECT_EQ(out, 0u);

    ASSERT_TRUE(io_control_async(dev, 7, nullptr, 0, &out, sizeof(out), second));
    ASSERT_TRUE(close_device(dev));
    EXPECT_TRUE(wait_io(second, 0));
    EXPECT_FALSE(io_result(dev, second, nullptr));
    // One cancel comes from cancel_io and one from close_device, which passes over first because
    // that had already ended.
    EXPECT_EQ(echo_file::cancels, 2);
    // The bare name finds the same device as the prefixed one, and TearDown closes this handle.
    dev = open_device("echo_dev");
}

}  // namespace
