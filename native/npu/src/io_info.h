#pragma once

// The engine's IO information on the host: records rebuilt from the card's IO
// meta records, kept per model (its card and handle) and shape group until the
// handle is destroyed, or its card gives the handle's value to another model;
// and the IO buffers of a run flattened into wire entries.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tirm/pkg/engine_io.h"
#include "tirm/pkg/modules.h"
#include "tirm/pkg/packer.h"
#include "tirm/status.h"
#include "tirm_native/tm_engine.h"

namespace tirm::npu {

// Statuses of the library's own failures.
inline constexpr std::uint32_t k_status_no_memory = 0x80300707;
inline constexpr std::uint32_t k_status_pack = 0x80300708;
inline constexpr std::uint32_t k_status_unpack = 0x80300709;
// A required pointer argument is null: the module status of the engine module.
inline constexpr std::uint32_t k_status_nil =
    module_status(pkg::native::ENGINE, CAUSE_NULL_POINTER);

// Fills count entries (zeroed by the caller) from a meta list: 0, or
// k_status_unpack when the list is malformed (a record shorter than its
// min_size, more than max_dims dimensions, a name without its zero inside the record;
// nothing is read outside the list), or k_status_no_memory. Entries filled
// before a failure are freed by free_io_info of the record that holds them.
std::uint32_t decode_meta(TM_ENGINE_IOMETA_T* entries, const std::uint8_t* list,
                          std::uint32_t length, std::uint32_t count);

struct io_info_deleter {
    void operator()(TM_ENGINE_IO_INFO_T* info) const;
};
using io_info_ptr = std::unique_ptr<TM_ENGINE_IO_INFO_T, io_info_deleter>;

// A record with both entry arrays decoded; 0, k_status_unpack for a malformed
// list or k_status_no_memory.
std::uint32_t new_io_info(pkg::array inputs, std::uint32_t input_count, pkg::array outputs,
                          std::uint32_t output_count, io_info_ptr& out);
// Frees every block of the record and the record itself; null is ignored.
void free_io_info(TM_ENGINE_IO_INFO_T* info);

void dump_io_info(const TM_ENGINE_IO_INFO_T* info);
void dump_io(const TM_ENGINE_IO_T& io);

// 0 when the IO set can be sent; otherwise logs why and gives k_status_pack
// (too many buffers or strides) or the nil-pointer status (a buffer array or a
// stride array missing for its count).
std::uint32_t check_io(const TM_ENGINE_IO_T& io);
// count wire entries of 96 bytes: addresses, size, stride count and strides
// (sign-extended), zero beyond. The buffers must have passed check_io.
std::vector<std::uint8_t> flatten_io_buffers(const TM_ENGINE_IO_BUFFER_T* buffers,
                                             std::uint32_t count);

// A model on a card: the card's id and the handle the card gave the model.
// Each card numbers its own models, so that one handle value names models of
// several cards.
struct card_model {
    std::uint32_t card = 0;
    std::uint64_t handle = 0;

    bool operator<(const card_model& o) const {
        return card != o.card ? card < o.card : handle < o.handle;
    }
};

// The process-wide cache: model on its card -> group index -> record. Every
// call but lock() must be made with the lock held.
class info_map_holder {
  public:
    using group_map = std::map<std::uint32_t, io_info_ptr>;

    std::mutex& lock() { return m_lock; }
    group_map* find(const card_model& model);
    group_map& insert(const card_model& model);
    // Frees every record of the model; false when it was not cached.
    bool erase(const card_model& model);

  private:
    std::mutex m_lock;
    std::map<card_model, group_map> m_models;
};

// This process's cache: a child of a fork has one of its own.
info_map_holder& io_cache();

}  // namespace tirm::npu
