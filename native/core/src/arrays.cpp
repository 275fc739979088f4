#include "tirm/proxy/arrays.h"

#include <atomic>

namespace tirm::proxy {

namespace {

// The test's choice for the process, which a child of a fork keeps: nothing
// waits on it.
std::atomic<buffer_source> g_buffer_source{nullptr};

}  // namespace

std::optional<std::uint32_t> array_bytes(std::int64_t count, std::uint64_t entry_size) {
    if (count < 0) {
        return std::nullopt;
    }
    const auto n = static_cast<std::uint64_t>(count);
    if (entry_size != 0 && n > k_max_array_bytes / entry_size) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(n * entry_size);
}

void set_buffer_source(buffer_source source) {
    g_buffer_source.store(source);
}

bool flat_buffer::allocate(std::uint32_t size) {
    m_size = size;
    if (size == 0) {
        m_data.reset();
        return true;
    }
    const buffer_source source = g_buffer_source.load();
    m_data.reset(static_cast<std::uint8_t*>(source != nullptr ? source(size) : std::malloc(size)));
    return m_data != nullptr;
}

}  // namespace tirm::proxy
