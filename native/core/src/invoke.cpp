/*
 * Takes a module call from stream look-up to decoded answer. The look-up yields both the stream
 * and the environment the header is built from, so it has to succeed before the exchange can
 * start.
 */
#include <limits>

#include "tirm/pkg/head.h"
#include "tirm/proxy/native.h"
#include "tirm/rt/exchange.h"

namespace tirm::proxy {

namespace {

// The task is sent by size: one message up to 1024 bytes, framed above.
constexpr std::int64_t k_send_mode_auto = -1;
constexpr std::int32_t k_answer_margin_ms = 3000;

}  // namespace

std::int32_t task_timeout(std::int32_t timeout_ms) {
    if (timeout_ms < 0) {
        return timeout_ms;
    }
    // Summed in 64 bits because the margin can pass the 32-bit limit: 1000 gives 4000, while
    // 2147483000 is held at 2147483647.
    const std::int64_t total = static_cast<std::int64_t>(timeout_ms) + k_answer_margin_ms;
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(total < limit ? total : limit);
}

std::uint32_t run_call(pkg::host::request& request, pkg::host::response& response, std::int32_t api,
                       std::uint8_t module, std::int32_t timeout_ms, stream_env* env_out) {
    const std::int32_t timeout = task_timeout(timeout_ms);
    tirmrtStream stream = nullptr;
    stream_env env{};
    if (const std::uint32_t status = rt::current_default_stream(stream, env)) {
        return status;
    }
    // Filled before the exchange, so the caller has it even when the exchange fails; a failed
    // look-up leaves it untouched.
    if (env_out != nullptr) {
        *env_out = env;
    }
    const pkg::head hd = rt::make_head(
        env, pkg::make_type(pkg::KIND_NATIVE, module, static_cast<std::uint8_t>(api)));
    return rt::exchange(request, &response, stream, hd, {timeout, true, k_send_mode_auto})
        .status_or(module_status(module, CAUSE_ENCODE_FAILED),
                   module_status(module, CAUSE_DECODE_FAILED));
}

}  // namespace tirm::proxy
