#pragma once

// Card memory for the integration tests, released at the end of the scope.

#include <cstdint>

#include "tirm_rt.h"

namespace tirm::test {

class card_buffer {
  public:
    explicit card_buffer(std::size_t size) { status_ = tirmrtMalloc(&address_, size, 0); }
    ~card_buffer() {
        if (status_ == TIRM_SUCC) {
            tirmrtFree(address_);
        }
    }
    card_buffer(const card_buffer&) = delete;
    card_buffer& operator=(const card_buffer&) = delete;
    tirmrtStatus status() const { return status_; }
    void* get() const { return address_; }
    std::uint64_t phy() const { return reinterpret_cast<std::uintptr_t>(address_); }

  private:
    void* address_ = nullptr;
    tirmrtStatus status_;
};

}  // namespace tirm::test
