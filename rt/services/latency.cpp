/*
 * Sends the caller's bytes to the card and compares what comes back. The C entry point keeps one
 * service object per thread, whose loopback lends the bytes to the request, runs invoke for the
 * exchange, then checks length and, if asked, content. Request and response are reused from call
 * to call, so each call has to set its own data and timestamp.
 */
#include "latency.h"

#include <cstring>
#include <exception>

#include "core/admission.h"
#include "tirm/log.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/rt/exchange.h"
#include "tirm/status.h"
#include "tirm_rt.h"

namespace tirm::rt {

namespace {

constexpr const char* k_tag = "latency";

constexpr std::uint32_t k_status_no_memory = rt_status(PART_CONTROL, CAUSE_ALLOC_FAILED);
constexpr std::uint32_t k_status_encode = rt_status(PART_CONTROL, CAUSE_ENCODE_FAILED);
constexpr std::uint32_t k_status_decode = rt_status(PART_CONTROL, CAUSE_DECODE_FAILED);
constexpr std::uint32_t k_status_mismatch = rt_status(PART_CONTROL, CAUSE_PART_SPECIFIC + 1);

constexpr std::int32_t k_no_timeout = -1;

}  // namespace

std::uint32_t latency::invoke(std::int32_t timeout, std::int64_t send_mode) {
    tirmrtStream stream = nullptr;
    stream_env env{};
    // The stream and its ids come from the calling thread's current context; without them there is
    // nothing to address the package to.
    if (const std::uint32_t ret = current_default_stream(stream, env)) {
        return ret;
    }
    const pkg::head hd = make_head(env, pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::SYSTEM,
                                                       pkg::runtime::system::LATENCY));
    // The service lives on with its thread, so the stamp is renewed for each call.
    request_.set_timestamp(0);
    const exchange_result sent =
        exchange(request_, &response_, stream, hd, {timeout, true, send_mode});
    if (sent.at == exchange_stage::encode) {
        TIRM_LOG_ERROR(k_tag, "encode latency package fail");
    } else if (sent.at == exchange_stage::decode) {
        TIRM_LOG_ERROR(k_tag, "decode latency package fail");
    }
    // Encode and decode failures get this part's own codes, passed here in that order.
    return sent.status_or(k_status_encode, k_status_decode);
}

std::uint32_t latency::loopback(const void* data, std::uint32_t size, bool perform_check,
                                std::int64_t send_mode) {
    // The bytes go from the caller's memory straight into the package; the
    // reference ends with the exchange.
    request_.refer_latency_data(data, data == nullptr ? 0 : size);
    const std::uint32_t ret = invoke(k_no_timeout, send_mode);
    // Cleared before the status is looked at, so a failed exchange also leaves no pointer to the
    // caller's memory in the kept request.
    request_.refer_latency_data(nullptr, 0);
    if (ret != 0) {
        return ret;
    }
    std::uint64_t length = 0;
    const std::uint8_t* echo = response_.get_latency_data(length);
    // The length is checked first because memcmp below reads size bytes from both sides.
    if (length != size) {
        TIRM_LOG_ERROR(k_tag, "sent {} bytes, but loopback recv {} bytes", size, length);
        return k_status_mismatch;
    }
    if (perform_check && size != 0 && std::memcmp(echo, data, size) != 0) {
        TIRM_LOG_ERROR(k_tag, "loopback check data fail");
        return k_status_mismatch;
    }
    return TIRM_SUCC;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtLatencyLoopback(const void* data, uint32_t size, bool perform_check,
                                   int32_t send_mode) {
    TIRM_RT_ADMIT_CALL();
    try {
        // One service per thread, kept: its package and answer keep the memory
        // of their bytes, so repeated loopbacks copy into pages already mapped.
        thread_local tirm::rt::latency service;
        return service.loopback(data, size, perform_check, send_mode);
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "latency loopback fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "latency loopback fail");
    }
    // Reached only after an exception, since the normal path returns inside the try block.
    return tirm::rt::k_status_no_memory;
}
