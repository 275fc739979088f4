// The DSP module (native module 7): k_cores cores, each off, on (powered
// without an image), loaded or running. PowerOn turns an off core on;
// LoadBin copies an image out of card memory into a core that is on or
// loaded (the copy is the core's own before the card answers, so the host may
// free the card buffer at once); EnableCore runs a loaded core and
// DisableCore stops it; PowerOff turns a core off from any state, and its
// image goes. A running core runs each PRC message at once (TM_DSP_CMD_E,
// tm_dsp.h); a query answers any core's state.
//
// Return codes (params.h):
//   k_call_invalid        parameters that do not read (outputs 0), a core
//                         outside 0 .. k_cores - 1, an image size record
//                         whose length is not 1 .. k_image_limit or whose
//                         other words are not 0, an unknown message command or
//                         one of 0 bytes;
//   k_call_not_permitted  PowerOn of a core that is not off, PowerOff of an
//                         off core, LoadBin into an off core, EnableCore of a
//                         core that is not loaded, DisableCore or PRC of a
//                         core that is not running;
//   k_call_busy           LoadBin into a running core;
//   k_call_bad_address    an image or a message range outside every live
//                         allocation of card memory.
//
// Deterministic answers: a query gives the core's state, its image's size,
// the sum of the image's bytes as the core holds them (each unsigned, modulo
// 2^32), the value it was loaded with, the messages run since it was last
// enabled and the query's second and third values as received; all but the
// state and the values are 0 for a core without an image.

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "memory/memory.h"
#include "modules/card_bytes.h"
#include "modules/modules.h"
#include "tirm/pkg/dsp_image.h"
#include "tirm_native/tm_dsp.h"

namespace tirm::sim::card_detail {
namespace {

using api = pkg::native::DSP_API;

constexpr std::int32_t k_cores = 2;
constexpr std::int64_t k_image_limit = 16 << 20;

class dsp_module final : public module_frame<dsp_module, pkg::native::DSP> {
  public:
    explicit dsp_module(const module_resources& resources);

    bool answers_at_once() const override { return true; }

  private:
    struct core {
        TM_DSP_CORE_STATE_E state = TM_DSP_CORE_OFF;
        std::vector<std::uint8_t> image;
        std::uint32_t image_sum = 0;
        std::int32_t image_value = 0;
        std::uint32_t messages = 0;
    };

    void power_on(const params& in, answer& out);
    void power_off(const params& in, answer& out);
    void load_bin(const params& in, answer& out);
    void enable(const params& in, answer& out);
    void disable(const params& in, answer& out);
    void prc(const params& in, answer& out);
    void query(const params& in, answer& out);

    // The core of the number; null for a number outside the cores.
    core* core_of(std::int32_t number);
    // Moves the core of a call with the core alone from one state to another.
    void change(const params& in, answer& out, bool (*allowed)(TM_DSP_CORE_STATE_E),
                void (*to)(core&));
    // Runs a message on card memory: the return code, and the result.
    std::int32_t run(const TM_DSP_MESSAGE_T& message, std::int32_t* result) const;

    card_memory& memory_;
    std::mutex lock_;  // over the cores
    std::array<core, k_cores> cores_;
};

dsp_module::dsp_module(const module_resources& resources)
    : module_frame(resources.card,
                   {
                       {api::TM_DSP_PowerOn, &dsp_module::power_on},
                       {api::TM_DSP_PowerOff, &dsp_module::power_off},
                       {api::TM_DSP_LoadBin, &dsp_module::load_bin},
                       {api::TM_DSP_EnableCore, &dsp_module::enable},
                       {api::TM_DSP_DisableCore, &dsp_module::disable},
                       {api::TM_DSP_PRC, &dsp_module::prc},
                       {api::TM_DSP_Query, &dsp_module::query},
                   }),
      memory_(resources.memory) {}

dsp_module::core* dsp_module::core_of(std::int32_t number) {
    return number >= 0 && number < k_cores ? &cores_[static_cast<std::size_t>(number)] : nullptr;
}

void dsp_module::change(const params& in, answer& out, bool (*allowed)(TM_DSP_CORE_STATE_E),
                        void (*to)(core&)) {
    std::int32_t number = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (core* c = core_of(number)) {
            rc = allowed(c->state) ? k_call_ok : k_call_not_permitted;
            if (rc == k_call_ok) {
                to(*c);
            }
        }
    }
    finish(in, out, rc);
}

void dsp_module::power_on(const params& in, answer& out) {
    change(
        in, out, [](TM_DSP_CORE_STATE_E s) { return s == TM_DSP_CORE_OFF; },
        [](core& c) { c.state = TM_DSP_CORE_ON; });
}

void dsp_module::power_off(const params& in, answer& out) {
    change(
        in, out, [](TM_DSP_CORE_STATE_E s) { return s != TM_DSP_CORE_OFF; },
        [](core& c) { c = core{}; });
}

void dsp_module::enable(const params& in, answer& out) {
    change(
        in, out, [](TM_DSP_CORE_STATE_E s) { return s == TM_DSP_CORE_LOADED; },
        [](core& c) {
            c.state = TM_DSP_CORE_RUNNING;
            c.messages = 0;
        });
}

void dsp_module::disable(const params& in, answer& out) {
    change(
        in, out, [](TM_DSP_CORE_STATE_E s) { return s == TM_DSP_CORE_RUNNING; },
        [](core& c) { c.state = TM_DSP_CORE_LOADED; });
}

void dsp_module::load_bin(const params& in, answer& out) {
    std::int32_t number = 0;
    std::uint64_t address = 0;
    pkg::dsp_image::file_size_record record{};
    std::int32_t value = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&number, &address, &record, &value)) {
        std::lock_guard<std::mutex> guard(lock_);
        core* c = core_of(number);
        const bool sized = record.length > 0 && record.length <= k_image_limit &&
                           record.position == 0 && record.state == 0;
        const auto length = static_cast<std::uint64_t>(record.length);
        const std::uint8_t* image = sized ? memory_.range(address, length) : nullptr;
        if (c == nullptr || !sized) {
            rc = k_call_invalid;
        } else if (c->state == TM_DSP_CORE_OFF) {
            rc = k_call_not_permitted;
        } else if (c->state == TM_DSP_CORE_RUNNING) {
            rc = k_call_busy;
        } else if (image == nullptr) {
            rc = k_call_bad_address;
        } else {
            c->image.assign(image, image + length);
            c->image_sum = byte_sum(c->image.data(), c->image.size());
            c->image_value = value;
            c->messages = 0;
            c->state = TM_DSP_CORE_LOADED;
            rc = k_call_ok;
        }
    }
    finish(in, out, rc);
}

std::int32_t dsp_module::run(const TM_DSP_MESSAGE_T& message, std::int32_t* result) const {
    if (message.size == 0) {
        return k_call_invalid;
    }
    switch (message.cmd) {
        case TM_DSP_CMD_SUM: {
            const std::uint8_t* src = memory_.range(message.src, message.size);
            if (src == nullptr) {
                return k_call_bad_address;
            }
            *result = static_cast<std::int32_t>(byte_sum(src, message.size));
            return k_call_ok;
        }
        case TM_DSP_CMD_COPY: {
            const std::uint8_t* src = memory_.range(message.src, message.size);
            std::uint8_t* dst = memory_.range(message.dst, message.size);
            if (src == nullptr || dst == nullptr) {
                return k_call_bad_address;
            }
            std::memmove(dst, src, message.size);
            return k_call_ok;
        }
        default:
            return k_call_invalid;
    }
}

// The second value is a time-out the card does not need.
void dsp_module::prc(const params& in, answer& out) {
    TM_DSP_MESSAGE_T message{};
    std::int32_t number = 0;
    std::int32_t timeout_ms = 0;
    std::int32_t result = 0;
    std::int32_t rc = k_call_invalid;
    if (in.read(&message, &number, &timeout_ms)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (core* c = core_of(number)) {
            rc = c->state == TM_DSP_CORE_RUNNING ? run(message, &result) : k_call_not_permitted;
            c->messages += rc == k_call_ok ? 1 : 0;
        }
    }
    finish(in, out, rc, result);
}

void dsp_module::query(const params& in, answer& out) {
    std::int32_t number = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    TM_DSP_QUERY_RESULT_T result{};
    std::int32_t rc = k_call_invalid;
    if (in.read(&number, &second, &third)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (const core* c = core_of(number)) {
            result.state = c->state;
            result.image_size = static_cast<std::uint32_t>(c->image.size());
            result.image_sum = c->image_sum;
            result.image_value = c->image_value;
            result.messages = c->messages;
            result.values[0] = second;
            result.values[1] = third;
            rc = k_call_ok;
        }
    }
    finish(in, out, rc, &result);
}

}  // namespace

std::unique_ptr<card_module> make_dsp_module(const module_resources& resources) {
    return std::make_unique<dsp_module>(resources);
}

}  // namespace tirm::sim::card_detail
