#pragma once

// The sizes of the random-size copy cases: a whole number of MiB plus 1 to
// 1024 bytes, the extra bytes drawn from a minimal-standard generator of the
// case run's own (not the program's random engine).

#include <cstdint>
#include <random>

class random_sizes {
  public:
    random_sizes() : random_sizes(std::random_device{}()) {}
    // The generator reduces the seed modulo 2^31 - 1, a seed of 0 becoming 1.
    explicit random_sizes(std::uint32_t seed) : generator_(seed) {}

    std::uint64_t next(std::uint64_t mib) { return mib * 1048576 + extra_(generator_); }

  private:
    std::minstd_rand generator_;
    std::uniform_int_distribution<std::uint64_t> extra_{1, 1024};
};
