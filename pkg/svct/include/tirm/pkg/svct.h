#pragma once

// The SVC-T GOP blob: the flat form in which the configuration strings of an
// encoder channel in SVC-T mode travel next to the channel attribute, whose
// own string-table pointer means nothing on the other side. Both sides write
// and read it the same way:
//
//   offset 0  u32 GOP size
//   offset 4  u32 count of strings
//   offset 8  the strings in table order, each with its NUL, back to back
//
// Little-endian, no padding. The reader rebuilds the table into a byte vector:
// (count + 1) pointers, the last one null, then a copy of the whole blob into
// which the pointers point.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace tirm::pkg::svct {

// The SVC-T member of the encoder's GOP attribute: a null-ended table of
// configuration strings and the GOP size, laid out as the chip's structure.
struct gop_svc_t {
    char** strings;
    std::uint32_t u32GopSize;
};
static_assert(sizeof(gop_svc_t) == 16 && offsetof(gop_svc_t, u32GopSize) == 8);

// The blob's fixed head: GOP size and count.
inline constexpr std::uint32_t k_blob_head_size = 8;

// Writes the blob of the strings before the table's null entry (a null table
// counts as none) into a new zero-filled allocation that the caller frees with
// free(). False with data null and size 0 when it cannot be allocated or does
// not fit in 32 bits.
bool serialize_gop_svc_t(const char* const* strings, std::uint32_t gop_size, std::uint8_t*& data,
                         std::uint32_t& size);
bool serialize_gop_svc_t(const gop_svc_t& svc, std::uint8_t*& data, std::uint32_t& size);

// Reads a blob into mem and points the table at it; a count of 0 empties mem
// and gives a null table. False, with an error line and nothing written, for
// an absent or empty blob, one shorter than its head, or one whose strings
// with their NULs do not all lie within size. mem keeps its memory when the
// new table is smaller.
bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, char**& strings,
                           std::uint32_t& gop_size, std::vector<std::uint8_t>& mem);
bool deserialize_gop_svc_t(const std::uint8_t* data, std::uint32_t size, gop_svc_t& svc,
                           std::vector<std::uint8_t>& mem);

// The same for the chip's own SVC-T member (the table in pFrameCfg, the GOP
// size in u32GopSize), the written blob's address kept as a byte run's
// read-only data pointer; the caller frees it with free() all the same.
template <typename Svc>
bool serialize_chip_gop_svc_t(const Svc& svc, const std::uint8_t*& data, std::uint32_t& size) {
    std::uint8_t* blob = nullptr;
    const bool written = serialize_gop_svc_t(svc.pFrameCfg, svc.u32GopSize, blob, size);
    data = blob;
    return written;
}
template <typename Svc>
bool deserialize_chip_gop_svc_t(const std::uint8_t* data, std::uint32_t size, Svc& svc,
                                std::vector<std::uint8_t>& mem) {
    return deserialize_gop_svc_t(data, size, svc.pFrameCfg, svc.u32GopSize, mem);
}

// Byte entries keyed by device id and then by channel (or group) id. An entry
// is made empty on first use and never removed, so that the data handed out
// from it stays where it is until the same device and channel are written
// again. One lock covers the whole store.
class chn_data_store {
  public:
    // Runs f(entry) with the store locked for the whole call, making the entry
    // when absent, and gives f's result.
    template <typename F>
    decltype(auto) with_entry(int device, int channel, F&& f) {
        std::lock_guard<std::mutex> guard(m_lock);
        return f(m_entries[device][channel]);
    }

    // Reads the blob into the entry of (device, channel) and points svc at it,
    // as one locked step. A failed read leaves the entry as it was and makes
    // svc's table null.
    bool rebuild_gop_svc_t(int device, int channel, const std::uint8_t* data, std::uint32_t size,
                           gop_svc_t& svc);

  private:
    std::mutex m_lock;
    std::map<int, std::map<int, std::vector<std::uint8_t>>> m_entries;
};

}  // namespace tirm::pkg::svct
