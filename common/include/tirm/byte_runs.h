#pragma once

#include <cstdint>

namespace tirm {

// A block of bytes that lies in two runs, the front one and then, when
// back_size is not 0, the back one: a package whose bulk stays where the
// caller keeps it travels so without being joined into one buffer first.
struct byte_runs {
    const void* front = nullptr;
    std::uint64_t front_size = 0;
    const void* back = nullptr;
    std::uint64_t back_size = 0;

    std::uint64_t size() const { return front_size + back_size; }
};

}  // namespace tirm
