#pragma once

// The road of a module call: a module object lives for one exported call; its
// method packs the request, invoke runs it as a task on the calling thread's
// current context and default stream and decodes the card's answer, and the
// method reads the return code and the outputs from the response.

#include <cstdint>

#include "tirm/pkg/host/request.h"
#include "tirm/pkg/host/response.h"
#include "tirm_rt/stream.h"

namespace tirm::proxy {

// Causes of the module status codes 0x8130MMCC (MM the native module id).
enum module_cause : std::uint8_t {
    CAUSE_NIL_POINTER = 0x02,
    CAUSE_INVALID_VALUE = 0x03,
    CAUSE_UNSUPPORTED = 0x04,
    CAUSE_NO_MEMORY = 0x07,
    CAUSE_ENCODE = 0x08,
    CAUSE_DECODE = 0x09,
    CAUSE_SHORT_RESULT = 0x0A,
};

constexpr std::uint32_t module_status(std::uint8_t module, std::uint8_t cause) {
    return 0x81300000u | static_cast<std::uint32_t>(module) << 8 | cause;
}

// The time-out given to the task: a negative value unchanged (no limit), else
// timeout_ms + 3000, held at the largest 32-bit value.
std::int32_t task_timeout(std::int32_t timeout_ms);

// Runs one encoded call: places it on the current context's default stream,
// writes the header (type: api << 16 | module << 8 | 1), encodes `request`, runs
// it as a task and decodes the answer into `response`. env_out, when given,
// receives the call's environment before anything is sent. 0 when the answer
// decoded; the runtime's status when a look-up or the task fails;
// module_status(module, CAUSE_ENCODE) when nothing could be encoded and
// module_status(module, CAUSE_DECODE) when the answer does not decode.
std::uint32_t run_call(pkg::host::request& request, pkg::host::response& response, std::int32_t api,
                       std::uint8_t module, std::int32_t timeout_ms, stream_env* env_out);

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

  protected:
    REQ request;
    RESP response;
    const std::uint8_t module;
};

}  // namespace tirm::proxy
