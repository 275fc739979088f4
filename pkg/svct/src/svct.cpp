/*
 * Flattens a null-ended table of strings and a GOP size into one blob, and rebuilds such a table
 * from a blob. The writer measures the strings first and allocates once; the reader finds the end
 * of every counted string before it touches its outputs, so a refused blob leaves them as they
 * were. The rebuilt pointers and the bytes they point to share one vector, so resizing or
 * destroying that vector ends the table's life. The store runs the same reader on its own vector,
 * under its lock.
 */
#include "tirm/pkg/svct.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "tirm/log.h"

namespace tirm::pkg::svct {

namespace {

constexpr std::size_t k_pointer_size = sizeof(char*);

// Copies the bytes because a blob may start at any address, aligned or not.
std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void write_u32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}

// Writes the table of pointers to the strings of the blob copy behind it (a
// blob whose strings all end within it) and its null end.
void point_strings(std::uint8_t* table, std::size_t count) {
    // Skips the pointers, the null end and the blob's head: with 2 strings, 3 * 8 + 8 puts the
    // first string at byte 32.
    char* at = reinterpret_cast<char*>(table + (count + 1) * k_pointer_size + k_blob_head_size);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(table + i * k_pointer_size, &at, k_pointer_size);
        // The reader has already found a NUL for each counted string, so strlen stays inside the
        // copy.
        at += std::strlen(at) + 1;
    }
    const char* end = nullptr;
    std::memcpy(table + count * k_pointer_size, &end, k_pointer_size);
}

}  // namespace

bool serialize_gop_svc_t(const char* const* strings, std::uint32_t gop_size, std::uint8_t*& data,
                         std::uint32_t& size) {
    // Cleared first, so that both failure returns leave null and 0.
    data = nullptr;
    size = 0;
    std::size_t count = 0;
    std::size_t total = k_blob_head_size;
    // "A" and "BC" give 8 + 2 + 3 = 13 bytes.
    for (; strings != nullptr && strings[count] != nullptr; ++count) {
        total += std::strlen(strings[count]) + 1;
    }
    // Each string adds at least one byte, so a total within 32 bits also means that the count fits
    // its field.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        TIRM_LOG_ERROR("package", "svc serialize size {} exceeds 32 bits", total);
        return false;
    }
    auto* blob = static_cast<std::uint8_t*>(std::calloc(total, 1));
    if (blob == nullptr) {
        TIRM_LOG_ERROR("package", "malloc svc serialize memory fail");
        return false;
    }
    write_u32(blob, gop_size);
    write_u32(blob + 4, static_cast<std::uint32_t>(count));
    std::size_t at = k_blob_head_size;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t len = std::strlen(strings[i]) + 1;
        std::memcpy(blob + at, strings[i], len);
        at += len;
    }
    data = blob;
    size = static_cast<std::uint32_t>(total);
    return true;
}

bool serialize_gop_svc_t(const gop_svc_t& svc, std::uint8_t*& data, std::uint32_t& size) {
    return serialize_gop_svc_t(svc.strings, svc.u32GopSize, data, size);
}

bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, char**& strings,
                           std::uint32_t& gop_size, std::vector<std::uint8_t>& mem) {
    if (data == nullptr || size == 0) {
        TIRM_LOG_ERROR("package", "svc blob is empty");
        return false;
    }
    if (size < k_blob_head_size) {
        TIRM_LOG_ERROR("package", "svc blob of {} bytes is shorter than its head", size);
        return false;
    }
    // The head check above keeps this read inside the blob and the subtraction below from
    // wrapping.
    const std::uint32_t count = read_u32(data + 4);
    // Every string takes at least its NUL byte.
    if (count > size - k_blob_head_size) {
        TIRM_LOG_ERROR("package", "svc blob of {} bytes cannot hold {} strings", size, count);
        return false;
    }
    std::size_t at = k_blob_head_size;
    for (std::uint32_t i = 0; i < count; ++i) {
        // When at has reached size, the search covers no bytes and gives null, so a string missing
        // altogether is refused too.
        const void* nul = std::memchr(data + at, 0, size - at);
        if (nul == nullptr) {
            TIRM_LOG_ERROR("package", "svc blob string {} of {} is not ended within {} bytes", i,
                           count, size);
            return false;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) + 1;
    }
    if (count == 0) {
        mem.clear();
        strings = nullptr;
        gop_size = read_u32(data);
        return true;
    }
    const std::size_t table_size = (static_cast<std::size_t>(count) + 1) * k_pointer_size;
    try {
        // May move the buffer, so the pointers are made only afterwards, and data must not lie
        // inside mem. If it throws, mem and the outputs are unchanged.
        mem.resize(table_size + size);
    } catch (const std::bad_alloc&) {
        TIRM_LOG_ERROR("package", "svc deserialize memory of {} bytes fail", table_size + size);
        return false;
    }
    std::memcpy(mem.data() + table_size, data, size);
    point_strings(mem.data(), count);
    strings = reinterpret_cast<char**>(mem.data());
    gop_size = read_u32(data);
    return true;
}

bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, gop_svc_t& svc,
                           std::vector<std::uint8_t>& mem) {
    return deserialize_gop_svc_t(data, size, svc.strings, svc.u32GopSize, mem);
}

bool chn_data_store::rebuild_gop_svc_t(int device, int channel, const std::uint8_t* data,
                                       std::uint32_t size, gop_svc_t& svc) {
    const bool ok = with_entry(device, channel, [&](std::vector<std::uint8_t>& entry) {
        return deserialize_gop_svc_t(data, size, svc, entry);
    });
    if (!ok) {
        // Only the table is reset; the GOP size keeps the value the caller had in it.
        svc.strings = nullptr;
    }
    return ok;
}

}  // namespace tirm::pkg::svct
