#pragma once

// The card's native modules. Each native module id has one card module: a
// class that owns the module's state and a table from API id to handler. The
// frame decodes a call with the module's card-side package class, runs the
// handler its API names and gives back the answer, whose first parameter is
// the return code. An API without a handler is answered k_call_not_supported
// with its command echoed, so a module not modelled yet is a module with an
// empty table.
//
// A module is written as
//
//   class dsp_module final : public module_frame<dsp_module, native::DSP> {
//     public:
//       explicit dsp_module(const module_resources& r)
//           : module_frame(r.card, {{api::TM_DSP_PowerOn, &dsp_module::power_on}}) {}
//     private:
//       void power_on(const params& in, answer& out) {
//           std::int32_t core = 0;
//           out.pack(in.read(&core) ? power(core) : k_call_invalid);
//       }
//   };
//
// A handler reads its parameters with one in.read (false when they are not
// exactly these) and packs its answer in every case, the outputs zero when the
// call did not read, so that the host always finds the answer it expects. A
// handler that packs nothing is answered k_call_invalid alone.
//
// Handlers run on any stream worker, several at the same time: a module guards
// its own state.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "modules/params.h"
#include "tirm/log.h"
#include "tirm/pkg/device/native.h"

namespace tirm::sim::card_detail {

// A wait of a module call for its queue: until ready() holds or the time-out
// ends. A time-out of 0 does not wait, and none waits longer than
// k_longest_wait (a negative one waits that long), so that no call holds a
// card stream worker for ever.
inline constexpr std::chrono::milliseconds k_longest_wait{1000};

template <typename Ready>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              std::int32_t timeout_ms, Ready ready) {
    const std::chrono::milliseconds limit =
        timeout_ms < 0 ? k_longest_wait
                       : std::min(k_longest_wait, std::chrono::milliseconds(timeout_ms));
    return cv.wait_for(lock, limit, ready);
}

class card_module {
  public:
    virtual ~card_module() = default;

    // The native module id it serves.
    virtual std::uint8_t id() const = 0;
    // A package decoded as a call of this module; null (after the package
    // classes' log lines) when it is not one.
    virtual std::unique_ptr<pkg::device::native_response> decode(const void* package,
                                                                 std::uint32_t size) const = 0;
    // The answer to a call that decode gave.
    virtual std::unique_ptr<pkg::device::request> serve(
        const pkg::device::native_response& call) = 0;
    // The answer to a call of this module that did not decode: the status alone.
    virtual std::unique_ptr<pkg::device::request> refuse(std::int32_t api,
                                                         std::int32_t status) const = 0;
    // True when every call is answered at once: it neither waits (on the host,
    // a time-out or another call) nor computes for long, so it may run on the
    // receiver that took it while its stream is idle.
    virtual bool answers_at_once() const { return false; }
    // The commands it has a handler for, in ascending order.
    virtual std::vector<std::int32_t> served() const = 0;
};

// The frame of one module: Derived holds the state and the handlers, Call and
// Answer are the module's card-side package classes.
template <typename Derived, std::uint8_t Module,
          typename Call = pkg::device::module_response<Module>,
          typename Answer = pkg::device::module_request<Module>>
class module_frame : public card_module {
  public:
    using params = call_params<Call>;
    using answer = call_answer<Answer>;
    using handler = void (Derived::*)(const params& in, answer& out);
    using table = std::map<std::int32_t, handler>;

    std::uint8_t id() const final { return Module; }

    std::unique_ptr<pkg::device::native_response> decode(const void* package,
                                                         std::uint32_t size) const final {
        // A last parameter sent behind the envelope (a bit stream, say) is
        // read where it lies in the package, which the job keeps until the
        // call is answered.
        auto call = std::make_unique<Call>();
        if (!call->decode_in_place(package, size)) {
            return nullptr;
        }
        return call;
    }

    std::unique_ptr<pkg::device::request> serve(const pkg::device::native_response& decoded) final {
        const Call& call = static_cast<const Call&>(decoded);
        const std::int32_t api = call.get_api();
        auto reply = std::make_unique<Answer>();
        answer out(*reply, api);
        const auto found = handlers_.find(api);
        if (found == handlers_.end()) {
            TIRM_LOG_WARN("card", "card {}: native module {} (command {}) is not served", card_,
                          Module, api);
            out.pack(k_call_not_supported);
            return reply;
        }
        (static_cast<Derived&>(*this).*(found->second))(params(call), out);
        if (!out.packed()) {
            TIRM_LOG_ERROR("card", "card {}: native module {} command {} left no answer", card_,
                           Module, api);
            out.pack(k_call_invalid);
        }
        return reply;
    }

    std::unique_ptr<pkg::device::request> refuse(std::int32_t api,
                                                 std::int32_t status) const final {
        auto reply = std::make_unique<Answer>();
        reply->pack(api, status);
        return reply;
    }

    std::vector<std::int32_t> served() const final {
        std::vector<std::int32_t> commands;
        for (const auto& entry : handlers_) {
            commands.push_back(entry.first);
        }
        return commands;
    }

  protected:
    module_frame(std::uint32_t card, table handlers)
        : card_(card), handlers_(std::move(handlers)) {}

    std::uint32_t card() const { return card_; }

    // Packs the return code, after a line when it refuses the call, and the outputs.
    template <typename... Outputs>
    void finish(const params& in, answer& out, std::int32_t rc, const Outputs&... outputs) const {
        if (rc != 0) {
            TIRM_LOG_WARN("card", "card {}: native module {} command {} answered {}", card_, Module,
                          in.api(), rc);
        }
        out.pack(rc, outputs...);
    }

  private:
    const std::uint32_t card_;
    const table handlers_;
};

// A module the card does not model yet: every call is refused in its answer shape.
template <std::uint8_t Module>
class unmodelled_module final : public module_frame<unmodelled_module<Module>, Module> {
  public:
    explicit unmodelled_module(std::uint32_t card)
        : module_frame<unmodelled_module<Module>, Module>(card, {}) {}
};

}  // namespace tirm::sim::card_detail
