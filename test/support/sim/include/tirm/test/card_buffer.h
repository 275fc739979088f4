#pragma once

// Card memory of the calling thread's current context for a test, released
// at the end of its scope, with its content copied in and read back through
// the runtime's copies.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tirm_rt.h"

namespace tirm::test {

class card_buffer {
  public:
    using bytes = std::vector<std::uint8_t>;

    explicit card_buffer(std::size_t size) : size_(size) {
        status_ = tirmrtMalloc(&address_, size, 0);
        EXPECT_EQ(status_, TIRM_SUCC);
    }
    explicit card_buffer(const bytes& content) : card_buffer(content.size()) { write(content); }
    ~card_buffer() {
        if (status_ == TIRM_SUCC) {
            tirmrtFree(address_);
        }
    }
    card_buffer(const card_buffer&) = delete;
    card_buffer& operator=(const card_buffer&) = delete;

    tirmrtStatus status() const { return status_; }
    void* get() const { return address_; }
    void* at(std::size_t offset) const { return static_cast<std::uint8_t*>(address_) + offset; }
    std::size_t size() const { return size_; }
    // The card address, as the card's structures carry it.
    std::uint64_t phy() const { return reinterpret_cast<std::uintptr_t>(address_); }

    void write(const bytes& content, std::size_t offset = 0) const {
        ASSERT_LE(offset + content.size(), size_);
        EXPECT_EQ(tirmrtMemcpy(static_cast<std::uint8_t*>(address_) + offset, content.data(),
                               content.size(), TIRM_MEMCPY_HOST_TO_DEVICE),
                  TIRM_SUCC);
    }
    bytes read() const {
        bytes out(size_);
        EXPECT_EQ(tirmrtMemcpy(out.data(), address_, size_, TIRM_MEMCPY_DEVICE_TO_HOST), TIRM_SUCC);
        return out;
    }

  private:
    void* address_ = nullptr;
    std::size_t size_;
    tirmrtStatus status_;
};

}  // namespace tirm::test
