#include "tirm/token.h"

#include <atomic>

namespace {
// A child of a fork counts on from its parent's count, as it was at the fork:
// nothing waits on it, and no token of the child repeats one it inherited.
std::atomic<uint64_t> next_token{1};
}  // namespace

extern "C" uint64_t tirmrtGetToken(void) {
    uint64_t token = next_token.fetch_add(1, std::memory_order_relaxed);
    // After 2^64 tokens the counter wraps; 0 is skipped so it is never handed out.
    if (token == 0) {
        token = next_token.fetch_add(1, std::memory_order_relaxed);
    }
    return token;
}
