#include "io_info.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tirm/log.h"
#include "tirm/process_static.h"

namespace tirm::npu {

namespace {

constexpr const char* k_tag = "engine";

namespace meta_record = pkg::engine_io::meta_record;
namespace buffer_entry = pkg::engine_io::buffer_entry;

// Buffers of one direction that fit in one parameter of wire entries.
constexpr std::uint32_t k_max_buffers =
    std::numeric_limits<std::int32_t>::max() / buffer_entry::bytes;

std::uint32_t read_u32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

std::int32_t read_i32(const std::uint8_t* at) {
    std::int32_t v = 0;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// "{1 3 224 224}"; "{}" without dimensions.
std::string shape_text(const std::int32_t* shape, std::uint32_t n) {
    std::string text = "{";
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += std::to_string(shape[i]);
    }
    return text + "}";
}

// "<name>[i]: stride[n]: {s0, s1, s2}" followed by `end`.
std::string stride_text(const char* name, std::uint32_t index, const std::int32_t* strides,
                        std::uint32_t count, const char* end) {
    std::string text = fmt::format("{}[{}]: stride[{}]: {{", name, index, count);
    for (std::uint32_t j = 0; j < count; ++j) {
        text += std::to_string(strides[j]);
        text += j + 1 < count ? ", " : "}";
    }
    if (count == 0) {
        text += "}";
    }
    return text + end;
}

const char* name_or_empty(const char* name) {
    return name != nullptr ? name : "";
}

// A heap array of n values read from the record, null for none.
std::int32_t* copy_values(const std::uint8_t* at, std::uint32_t n, bool& no_memory) {
    if (n == 0) {
        return nullptr;
    }
    auto* values = static_cast<std::int32_t*>(std::calloc(n, sizeof(std::int32_t)));
    if (values == nullptr) {
        no_memory = true;
        return nullptr;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        values[i] = read_i32(at + i * sizeof(std::int32_t));
    }
    return values;
}

void free_entries(TM_ENGINE_IOMETA_T* entries, std::uint32_t count) {
    if (entries == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::free(entries[i].name);
        std::free(entries[i].shape);
        std::free(entries[i].strides);
        std::free(entries[i].extra);
    }
    std::free(entries);
}

}  // namespace

std::uint32_t decode_meta(TM_ENGINE_IOMETA_T* entries, const std::uint8_t* list,
                          std::uint32_t length, std::uint32_t count) {
    TIRM_LOG_DEBUG(k_tag, "Will decode meta.");
    if (count == 0) {
        return 0;
    }
    const std::uint32_t record_size = length / count;
    if (list == nullptr || record_size < meta_record::min_size) {
        TIRM_LOG_ERROR(k_tag, "Meta list of {} bytes for {} records refused.", length, count);
        return k_status_unpack;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = list + static_cast<std::uint64_t>(i) * record_size;
        const std::uint32_t n = read_u32(record + meta_record::dims);
        if (n > meta_record::max_dims) {
            TIRM_LOG_ERROR(k_tag, "Meta[{}] refused: {} dimensions.", i, n);
            return k_status_unpack;
        }
        const auto* name = reinterpret_cast<const char*>(record + meta_record::name);
        const void* name_end = std::memchr(name, 0, record_size - meta_record::name);
        if (name_end == nullptr) {
            TIRM_LOG_ERROR(k_tag, "Meta[{}] refused: its name has no end.", i);
            return k_status_unpack;
        }
        TM_ENGINE_IOMETA_T& entry = entries[i];
        bool no_memory = false;
        const std::size_t name_length = static_cast<const char*>(name_end) - name;
        entry.name = static_cast<char*>(std::malloc(name_length + 1));
        if (entry.name == nullptr) {
            return k_status_no_memory;
        }
        std::memcpy(entry.name, name, name_length + 1);
        entry.shape = copy_values(record + meta_record::shape, n, no_memory);
        entry.shape_size = static_cast<std::uint8_t>(n);
        entry.layout = read_u32(record + meta_record::layout);
        entry.memory_type = read_u32(record + meta_record::memory_type);
        entry.data_type = read_u32(record + meta_record::data_type);
        entry.size = read_u32(record + meta_record::size);
        entry.quantization = 0;
        const std::uint32_t extra = read_u32(record + meta_record::extra);
        if (extra != meta_record::no_extra) {
            entry.extra =
                static_cast<TM_ENGINE_IOMETA_EX_T*>(std::calloc(1, sizeof(TM_ENGINE_IOMETA_EX_T)));
            if (entry.extra == nullptr) {
                return k_status_no_memory;
            }
            entry.extra->color_space = extra;
        }
        if (read_i32(record + meta_record::strides) != 0) {
            entry.strides = copy_values(record + meta_record::strides, n, no_memory);
        }
        if (no_memory) {
            return k_status_no_memory;
        }
        TIRM_LOG_DEBUG(k_tag, "Meta[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.", i,
                       entry.name, shape_text(entry.shape, n), entry.size, entry.layout,
                       entry.data_type);
    }
    return 0;
}

void io_info_deleter::operator()(TM_ENGINE_IO_INFO_T* info) const {
    free_io_info(info);
}

std::uint32_t new_io_info(pkg::array inputs, std::uint32_t input_count, pkg::array outputs,
                          std::uint32_t output_count, io_info_ptr& out) {
    io_info_ptr info(
        static_cast<TM_ENGINE_IO_INFO_T*>(std::calloc(1, sizeof(TM_ENGINE_IO_INFO_T))));
    if (!info) {
        return k_status_no_memory;
    }
    // A count the list cannot hold is refused before anything is allocated for it.
    const auto fits = [](pkg::array list, std::uint32_t count) {
        return count == 0 || list.size / count >= meta_record::min_size;
    };
    if (!fits(inputs, input_count) || !fits(outputs, output_count)) {
        TIRM_LOG_ERROR(k_tag, "Meta lists of {} and {} bytes for {} and {} records refused.",
                       inputs.size, outputs.size, input_count, output_count);
        return k_status_unpack;
    }
    const auto entries = [](std::uint32_t count) {
        return count == 0 ? nullptr
                          : static_cast<TM_ENGINE_IOMETA_T*>(
                                std::calloc(count, sizeof(TM_ENGINE_IOMETA_T)));
    };
    info->inputs = entries(input_count);
    info->outputs = entries(output_count);
    if ((input_count != 0 && info->inputs == nullptr) ||
        (output_count != 0 && info->outputs == nullptr)) {
        return k_status_no_memory;
    }
    // The counts are set first, so that free_io_info reaches every entry filled so far.
    info->input_size = input_count;
    info->output_size = output_count;
    std::uint32_t status = decode_meta(info->inputs, inputs.data, inputs.size, input_count);
    if (status == 0) {
        status = decode_meta(info->outputs, outputs.data, outputs.size, output_count);
    }
    if (status == 0) {
        out = std::move(info);
    }
    return status;
}

void free_io_info(TM_ENGINE_IO_INFO_T* info) {
    if (info == nullptr) {
        return;
    }
    free_entries(info->inputs, info->input_size);
    free_entries(info->outputs, info->output_size);
    std::free(info);
}

void dump_io_info(const TM_ENGINE_IO_INFO_T* info) {
    TIRM_LOG_DEBUG(k_tag, "Info ptr: {:#x}.", reinterpret_cast<std::uintptr_t>(info));
    for (std::uint32_t i = 0; i < info->input_size; ++i) {
        const TM_ENGINE_IOMETA_T& m = info->inputs[i];
        TIRM_LOG_DEBUG(k_tag, "Input[{}] ptr: {:#x}.", i, reinterpret_cast<std::uintptr_t>(&m));
        TIRM_LOG_DEBUG(k_tag, "Input[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.",
                       i, name_or_empty(m.name), shape_text(m.shape, m.shape_size), m.size,
                       m.layout, m.data_type);
    }
    for (std::uint32_t i = 0; i < info->output_size; ++i) {
        const TM_ENGINE_IOMETA_T& m = info->outputs[i];
        TIRM_LOG_DEBUG(k_tag, "Output[{}] ptr: {:#x}.", i, reinterpret_cast<std::uintptr_t>(&m));
        TIRM_LOG_DEBUG(k_tag, "Output[{}]: name: {}, shape: {}, size: {}, layout: {}, format: {}.",
                       i, name_or_empty(m.name), shape_text(m.shape, m.shape_size), m.size,
                       m.layout, m.data_type);
    }
}

void dump_io(const TM_ENGINE_IO_T& io) {
    for (std::uint32_t i = 0; i < io.input_size; ++i) {
        const TM_ENGINE_IO_BUFFER_T& b = io.inputs[i];
        TIRM_LOG_DEBUG(k_tag, "pInputs[{}]: phy: {:#x}, vir: {:#x}, size: {}.", i, b.phy, b.vir,
                       b.size);
        if (b.strides != nullptr) {
            TIRM_LOG_DEBUG(k_tag, "{}", stride_text("pInputs", i, b.strides, b.stride_count, "."));
        }
        TIRM_LOG_DEBUG(k_tag, ".\n");
    }
    for (std::uint32_t i = 0; i < io.output_size; ++i) {
        const TM_ENGINE_IO_BUFFER_T& b = io.outputs[i];
        TIRM_LOG_DEBUG(k_tag, "pOutputs[{}]: phy {:#x}, vir: {:#x}, size: {}.", i, b.phy, b.vir,
                       b.size);
        if (b.strides != nullptr) {
            TIRM_LOG_DEBUG(k_tag, "{}", stride_text("pOutputs", i, b.strides, b.stride_count, ""));
        }
    }
}

namespace {

std::uint32_t check_buffers(const char* name, const TM_ENGINE_IO_BUFFER_T* buffers,
                            std::uint32_t count) {
    if (count > k_max_buffers) {
        TIRM_LOG_ERROR(k_tag, "{}: {} buffers refused, at most {} fit.", name, count,
                       k_max_buffers);
        return k_status_pack;
    }
    if (count != 0 && buffers == nullptr) {
        TIRM_LOG_ERROR(k_tag, "nil pointer");
        return k_status_nil;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const TM_ENGINE_IO_BUFFER_T& b = buffers[i];
        if (b.stride_count > buffer_entry::max_strides) {
            TIRM_LOG_ERROR(k_tag, "{}[{}]: {} strides refused, at most {} fit.", name, i,
                           b.stride_count, buffer_entry::max_strides);
            return k_status_pack;
        }
        if (b.stride_count != 0 && b.strides == nullptr) {
            TIRM_LOG_ERROR(k_tag, "nil pointer");
            return k_status_nil;
        }
    }
    return 0;
}

}  // namespace

std::uint32_t check_io(const TM_ENGINE_IO_T& io) {
    const std::uint32_t status = check_buffers("pInputs", io.inputs, io.input_size);
    return status != 0 ? status : check_buffers("pOutputs", io.outputs, io.output_size);
}

std::vector<std::uint8_t> flatten_io_buffers(const TM_ENGINE_IO_BUFFER_T* buffers,
                                             std::uint32_t count) {
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * buffer_entry::bytes, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const TM_ENGINE_IO_BUFFER_T& b = buffers[i];
        std::uint64_t words[buffer_entry::bytes / sizeof(std::uint64_t)] = {};
        words[buffer_entry::phy] = b.phy;
        words[buffer_entry::vir] = b.vir;
        words[buffer_entry::size] = b.size;
        words[buffer_entry::stride_count] = b.stride_count;
        for (std::uint32_t j = 0; j < b.stride_count && j < buffer_entry::max_strides; ++j) {
            words[buffer_entry::strides + j] =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(b.strides[j]));
        }
        std::memcpy(entries.data() + static_cast<std::size_t>(i) * buffer_entry::bytes, words,
                    sizeof(words));
    }
    return entries;
}

info_map_holder::group_map* info_map_holder::find(const card_model& model) {
    auto it = m_models.find(model);
    return it != m_models.end() ? &it->second : nullptr;
}

info_map_holder::group_map& info_map_holder::insert(const card_model& model) {
    return m_models[model];
}

bool info_map_holder::erase(const card_model& model) {
    return m_models.erase(model) != 0;
}

info_map_holder& io_cache() {
    // Made at the first use. A child of a fork makes its own: the cards it
    // opens number their handles anew, and a thread of its parent may have
    // held the lock at the fork. Left at exit, while a call may still use it:
    // the runtime waits for the module calls still running before its own
    // objects go, after this library's.
    static process_static<info_map_holder> cache(left_at_exit);
    return *cache;
}

}  // namespace tirm::npu
