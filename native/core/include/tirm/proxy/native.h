#pragma once

// The road of a module call: a module object lives for one exported call; it
// packs the request, `invoke` runs it as a task on the calling thread's current
// context and default stream and decodes the card's answer, and the outputs
// are read from the response. `call` runs the three stages and tells which one
// failed; the libraries turn that outcome into their status.

#include <cstdint>
#include <tuple>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/arrays.h"
#include "tirm/status.h"
#include "tirm_rt/stream.h"

namespace tirm::proxy {

// The time-out given to the task: a negative value unchanged (no limit), else
// timeout_ms + 3000, held at the largest 32-bit value.
std::int32_t task_timeout(std::int32_t timeout_ms);

// Runs one encoded call: places it on the current context's default stream,
// writes the header (type: api << 16 | module << 8 | 1), encodes `request`, runs
// it as a task and decodes the answer into `response`. env_out, when given,
// receives the call's environment before anything is sent. 0 when the answer
// decoded; the runtime's status when a look-up or the task fails;
// module_status(module, CAUSE_ENCODE_FAILED) when nothing could be encoded and
// module_status(module, CAUSE_DECODE_FAILED) when the answer does not decode.
std::uint32_t run_call(pkg::host::request& request, pkg::host::response& response, std::int32_t api,
                       std::uint8_t module, std::int32_t timeout_ms, stream_env* env_out);

// The inputs of a call: each becomes one parameter, in order (kinds as the
// packer takes them, and the arrays of arrays.h). It refers to the values given, so it is made
// inside the expression of the call that packs them.
template <typename... A>
struct inputs {
    std::tuple<const A&...> values;
};
template <typename... A>
inputs<A...> in(const A&... values) {
    return {std::tuple<const A&...>(values...)};
}

// The stage of a call that failed, or done.
enum class stage : std::uint8_t { pack, invoke, unpack, done };

struct outcome {
    stage at = stage::done;
    // invoke's status when the call failed there, else 0.
    std::uint32_t status = 0;

    bool ok() const { return at == stage::done; }
};

// The proxy of one module library over its request and response classes.
template <typename REQ, typename RESP>
class native {
  public:
    explicit native(std::uint8_t module_id) : module(module_id) {}
    virtual ~native() = default;
    native(const native&) = delete;
    native& operator=(const native&) = delete;

    virtual std::uint32_t invoke(std::int32_t timeout_ms, stream_env* env_out) {
        return run_call(request, response, request.get_api(), module, timeout_ms, env_out);
    }

    // Packs the inputs with the command, runs the call with the time-out and
    // reads the answer's parameters in order into outs (the return code first
    // where the answer has one), each at its exact size. env_out, when given,
    // receives the call's environment.
    template <typename... A, typename... O>
    outcome call(std::int32_t api, std::int32_t timeout_ms, stream_env* env_out,
                 const inputs<A...>& args, O*... outs) {
        return pack(api, args) ? run_packed(api, timeout_ms, env_out, outs...)
                               : outcome{stage::pack};
    }

    // As call, with `bytes` as the last parameter, sent from where the caller
    // keeps them instead of being copied into the module message.
    template <typename... A, typename... O>
    outcome call_referring(std::int32_t api, std::int32_t timeout_ms, stream_env* env_out,
                           const inputs<A...>& args, const pkg::array& bytes, O*... outs) {
        return pack(api, args) && request.refer_param(bytes)
                   ? run_packed(api, timeout_ms, env_out, outs...)
                   : outcome{stage::pack};
    }

  protected:
    REQ request;
    RESP response;
    const std::uint8_t module;

  private:
    template <typename... A>
    bool pack(std::int32_t api, const inputs<A...>& args) {
        return std::apply([&](const A&... values) { return request.pack(api, wire_of(values)...); },
                          args.values);
    }

    template <typename... O>
    outcome run_packed(std::int32_t api, std::int32_t timeout_ms, stream_env* env_out, O*... outs) {
        if (const std::uint32_t status = invoke(timeout_ms, env_out)) {
            return {stage::invoke, status};
        }
        if (!response.unpack(api, outs...)) {
            return {stage::unpack};
        }
        return {};
    }
};

// The status of a call of a module library that returns the card's code: the
// return code once the answer was read, invoke's status when the call path
// failed, else 0x8130MM08 (packing) or 0x8130MM09 (reading the answer).
inline std::int32_t module_result(std::uint8_t module, const outcome& o, std::int32_t ret) {
    switch (o.at) {
        case stage::pack:
            return static_cast<std::int32_t>(module_status(module, CAUSE_ENCODE_FAILED));
        case stage::invoke:
            return static_cast<std::int32_t>(o.status);
        case stage::unpack:
            return static_cast<std::int32_t>(module_status(module, CAUSE_DECODE_FAILED));
        default:
            return ret;
    }
}

}  // namespace tirm::proxy
