// The DMA module (native module 6): k_channels channels and the one-call
// copies, fills and checksums, all on card memory at physical addresses. Every
// range a transfer reads or writes must lie inside one live allocation of the
// card memory; lines of a copy are moved as memmove moves them.
//
// A channel is opened by its number (the argument of Open), takes one
// transfer (Cfg: the record's mode and the descriptor behind it), runs it when
// started (the bytes have moved when Start answers, with the transfer's code)
// and keeps its state until Waitdone collects it; Waitdone's time-out is not
// needed, as a started transfer is done. A configured transfer may be started
// again. Start's second argument is not used.
//
// Return codes (params.h):
//   k_call_invalid        parameters that do not read (outputs 0), a channel
//                         number outside 0 .. k_channels - 1, a record with a
//                         callback, a mode outside TM_DMADIM_MODE_E (MemCopyXD:
//                         other than the 2D and 3D copies), a descriptor of
//                         another size than the mode's, a size, width, height
//                         or depth of 0, a transfer that moves or sums more
//                         bytes in all than the card has memory;
//   k_call_bad_channel    a channel that is not open;
//   k_call_busy           Open of an open channel;
//   k_call_not_permitted  Start without a configured transfer, Waitdone
//                         without a transfer done since the last one;
//   k_call_bad_address    a range outside every live allocation.
// Checksums are the sum of the bytes read, each unsigned, modulo 2^32.

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "memory/memory.h"
#include "modules/card_bytes.h"
#include "modules/modules.h"
#include "tirm_native/tm_dmadim.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::DMADIM_API;

constexpr std::int32_t k_channels = 8;

enum class operation : std::uint8_t { copy, fill, checksum };

// One transfer in the shape every mode reduces to: planes of lines of bytes.
struct transfer {
    operation op = operation::copy;
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 1;
    std::uint64_t depth = 1;
    std::uint64_t src_stride = 0;
    std::uint64_t src_plane_stride = 0;
    std::uint64_t dst_stride = 0;
    std::uint64_t dst_plane_stride = 0;
    std::uint8_t value = 0;
};

struct outcome {
    std::int32_t rc = k_call_ok;
    std::uint32_t checksum = 0;
};

transfer line(operation op, std::uint64_t src, std::uint64_t dst, std::uint64_t size,
              std::uint8_t value = 0) {
    transfer t;
    t.op = op;
    t.src = src;
    t.dst = dst;
    t.width = size;
    t.value = value;
    return t;
}

transfer from_1d(operation op, const TM_DMADIM_DESC_1D_T& d) {
    return line(op, d.src, d.dst, d.size, static_cast<std::uint8_t>(d.value));
}

transfer from_xd(operation op, const TM_DMADIM_DESC_XD_T& d, bool planes) {
    transfer t = line(op, d.src, d.dst, d.width, static_cast<std::uint8_t>(d.value));
    t.height = d.height;
    t.depth = planes ? d.depth : 1;
    t.src_stride = d.src_stride;
    t.src_plane_stride = d.src_plane_stride;
    t.dst_stride = d.dst_stride;
    t.dst_plane_stride = d.dst_plane_stride;
    return t;
}

// The transfer a mode and its descriptor describe; none for a mode outside the
// enumeration or a descriptor of another size.
std::optional<transfer> transfer_of(std::uint32_t mode, const pkg::array& desc) {
    TM_DMADIM_DESC_1D_T d1{};
    TM_DMADIM_DESC_XD_T dx{};
    const bool one = desc.size == sizeof(d1);
    const bool xd = desc.size == sizeof(dx);
    if (one) {
        std::memcpy(&d1, desc.data, sizeof(d1));
    } else if (xd) {
        std::memcpy(&dx, desc.data, sizeof(dx));
    }
    switch (mode) {
        case TM_DMADIM_MODE_COPY_1D:
            return one ? std::optional(from_1d(operation::copy, d1)) : std::nullopt;
        case TM_DMADIM_MODE_FILL_1D:
            return one ? std::optional(from_1d(operation::fill, d1)) : std::nullopt;
        case TM_DMADIM_MODE_CHECKSUM_1D:
            return one ? std::optional(from_1d(operation::checksum, d1)) : std::nullopt;
        case TM_DMADIM_MODE_COPY_2D:
            return xd ? std::optional(from_xd(operation::copy, dx, false)) : std::nullopt;
        case TM_DMADIM_MODE_COPY_3D:
            return xd ? std::optional(from_xd(operation::copy, dx, true)) : std::nullopt;
        case TM_DMADIM_MODE_FILL_2D:
            return xd ? std::optional(from_xd(operation::fill, dx, false)) : std::nullopt;
        case TM_DMADIM_MODE_CHECKSUM_2D:
            return xd ? std::optional(from_xd(operation::checksum, dx, false)) : std::nullopt;
        default:
            return std::nullopt;
    }
}

bool has_bytes(const transfer& t) {
    return t.width != 0 && t.height != 0 && t.depth != 0;
}

// The bytes from the first of the transfer's lines to the end of its last;
// none when that does not fit in 64 bits.
std::optional<std::uint64_t> span(const transfer& t, std::uint64_t stride,
                                  std::uint64_t plane_stride) {
    std::uint64_t lines = 0;
    std::uint64_t planes = 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(t.height - 1, stride, &lines) ||
        __builtin_mul_overflow(t.depth - 1, plane_stride, &planes) ||
        __builtin_add_overflow(lines, planes, &total) ||
        __builtin_add_overflow(total, t.width, &total)) {
        return std::nullopt;
    }
    return total;
}

// Lines may overlap (a stride below the width, 0 included), so the ranges of
// a transfer do not bound its work: the bytes it moves or sums in all may not
// exceed limit, which keeps one transfer from holding the engine for ever.
bool within_work(const transfer& t, std::uint64_t limit) {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    return !__builtin_mul_overflow(t.height, t.depth, &lines) &&
           !__builtin_mul_overflow(lines, t.width, &bytes) && bytes <= limit;
}

// The bytes of one side of the transfer in card memory; null when they are
// not inside one live allocation.
std::uint8_t* side_of(card_memory& memory, const transfer& t, std::uint64_t address,
                      std::uint64_t stride, std::uint64_t plane_stride) {
    const std::optional<std::uint64_t> bytes = span(t, stride, plane_stride);
    return bytes ? memory.range(address, *bytes) : nullptr;
}

outcome run(card_memory& memory, const transfer& t) {
    if (!has_bytes(t)) {
        return {k_call_invalid};
    }
    const bool reads = t.op != operation::fill;
    const bool writes = t.op != operation::checksum;
    std::uint8_t* src =
        reads ? side_of(memory, t, t.src, t.src_stride, t.src_plane_stride) : nullptr;
    std::uint8_t* dst =
        writes ? side_of(memory, t, t.dst, t.dst_stride, t.dst_plane_stride) : nullptr;
    if ((reads && src == nullptr) || (writes && dst == nullptr)) {
        return {k_call_bad_address};
    }
    if (!within_work(t, memory.size())) {
        return {k_call_invalid};
    }
    outcome o;
    for (std::uint64_t z = 0; z < t.depth; ++z) {
        for (std::uint64_t y = 0; y < t.height; ++y) {
            std::uint8_t* from = reads ? src + z * t.src_plane_stride + y * t.src_stride : nullptr;
            std::uint8_t* to = writes ? dst + z * t.dst_plane_stride + y * t.dst_stride : nullptr;
            switch (t.op) {
                case operation::copy:
                    std::memmove(to, from, t.width);
                    break;
                case operation::fill:
                    std::memset(to, t.value, t.width);
                    break;
                case operation::checksum:
                    o.checksum += byte_sum(from, t.width);
                    break;
            }
        }
    }
    return o;
}

class dmadim_module final : public module_frame<dmadim_module, pkg::native::DMADIM> {
  public:
    explicit dmadim_module(const module_resources& resources);

    bool answers_at_once() const override { return true; }

  private:
    struct channel {
        bool open = false;
        std::optional<transfer> configured;
        std::optional<TM_DMADIM_STATE_T> done;
    };

    void open(const params& in, answer& out);
    void configure(const params& in, answer& out);
    void start(const params& in, answer& out);
    void wait_done(const params& in, answer& out);
    void close(const params& in, answer& out);
    void mem_copy(const params& in, answer& out);
    void mem_set(const params& in, answer& out);
    void mem_copy_xd(const params& in, answer& out);
    void check_sum(const params& in, answer& out);

    // The open channel of the number, or null with the refusal in rc.
    channel* open_channel(std::int32_t number, std::int32_t* rc);

    card_memory& memory_;
    std::mutex lock_;  // over the channels; a channel's transfer runs under it
    std::array<channel, k_channels> channels_;
};

dmadim_module::dmadim_module(const module_resources& resources)
    : module_frame(resources.card,
                   {
                       {api::TM_DMADIM_Open, &dmadim_module::open},
                       {api::TM_DMADIM_Cfg, &dmadim_module::configure},
                       {api::TM_DMADIM_Start, &dmadim_module::start},
                       {api::TM_DMADIM_Waitdone, &dmadim_module::wait_done},
                       {api::TM_DMADIM_Close, &dmadim_module::close},
                       {api::TM_DMA_MemCopy, &dmadim_module::mem_copy},
                       {api::TM_DMA_MemSet, &dmadim_module::mem_set},
                       {api::TM_DMA_MemCopyXD, &dmadim_module::mem_copy_xd},
                       {api::TM_DMA_CheckSum, &dmadim_module::check_sum},
                   }),
      memory_(resources.memory) {}

dmadim_module::channel* dmadim_module::open_channel(std::int32_t number, std::int32_t* rc) {
    if (number < 0 || number >= k_channels) {
        *rc = k_call_invalid;
        return nullptr;
    }
    channel& c = channels_[static_cast<std::size_t>(number)];
    *rc = c.open ? k_call_ok : k_call_bad_channel;
    return c.open ? &c : nullptr;
}

void dmadim_module::open(const params& in, answer& out) {
    std::int32_t number = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number) && number >= 0 && number < k_channels) {
        std::lock_guard<std::mutex> guard(lock_);
        channel& c = channels_[static_cast<std::size_t>(number)];
        rc = c.open ? k_call_busy : k_call_ok;
        c.open = true;
    }
    finish(in, out, rc);
}

void dmadim_module::configure(const params& in, answer& out) {
    std::int32_t number = 0;
    TM_DMADIM_TRANSFER_T record{};
    pkg::array desc;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number, &record, &desc)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (channel* c = open_channel(number, &rc)) {
            const std::optional<transfer> t = transfer_of(record.mode, desc);
            const bool sound = record.callback == nullptr && t && has_bytes(*t);
            rc = sound ? k_call_ok : k_call_invalid;
            if (sound) {
                c->configured = t;
            }
        }
    }
    finish(in, out, rc);
}

void dmadim_module::start(const params& in, answer& out) {
    std::int32_t number = 0;
    std::int32_t unused = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number, &unused)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (channel* c = open_channel(number, &rc)) {
            if (!c->configured) {
                rc = k_call_not_permitted;
            } else {
                const outcome o = run(memory_, *c->configured);
                c->done = TM_DMADIM_STATE_T{1, o.rc, o.checksum};
                rc = o.rc;
            }
        }
    }
    finish(in, out, rc);
}

void dmadim_module::wait_done(const params& in, answer& out) {
    std::int32_t number = 0;
    std::int32_t timeout_ms = 0;
    TM_DMADIM_STATE_T state{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&number, &timeout_ms)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (channel* c = open_channel(number, &rc)) {
            rc = c->done ? k_call_ok : k_call_not_permitted;
            if (c->done) {
                state = *c->done;
                c->done.reset();
            }
        }
    }
    finish(in, out, rc, &state);
}

void dmadim_module::close(const params& in, answer& out) {
    std::int32_t number = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (channel* c = open_channel(number, &rc)) {
            *c = channel{};
        }
    }
    finish(in, out, rc);
}

void dmadim_module::mem_copy(const params& in, answer& out) {
    std::uint64_t dst = 0;
    std::uint64_t src = 0;
    std::uint64_t size = 0;
    const bool read = in.read(&dst, &src, &size);
    finish(in, out, read ? run(memory_, line(operation::copy, src, dst, size)).rc : k_call_invalid);
}

void dmadim_module::mem_set(const params& in, answer& out) {
    std::uint64_t dst = 0;
    std::uint8_t value = 0;
    std::uint64_t size = 0;
    const bool read = in.read(&dst, &value, &size);
    finish(in, out,
           read ? run(memory_, line(operation::fill, 0, dst, size, value)).rc : k_call_invalid);
}

void dmadim_module::mem_copy_xd(const params& in, answer& out) {
    TM_DMADIM_DESC_XD_T desc{};
    std::int32_t mode = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&desc, &mode) &&
        (mode == TM_DMADIM_MODE_COPY_2D || mode == TM_DMADIM_MODE_COPY_3D)) {
        rc = run(memory_, from_xd(operation::copy, desc, mode == TM_DMADIM_MODE_COPY_3D)).rc;
    }
    finish(in, out, rc);
}

void dmadim_module::check_sum(const params& in, answer& out) {
    std::uint64_t src = 0;
    std::uint64_t size = 0;
    outcome o{k_call_invalid};
    if (in.read(&src, &size)) {
        o = run(memory_, line(operation::checksum, src, 0, size));
    }
    finish(in, out, o.rc, o.checksum);
}

}  // namespace

std::unique_ptr<card_module> make_dmadim_module(const module_resources& resources) {
    return std::make_unique<dmadim_module>(resources);
}

}  // namespace tirm::sim::card_detail
