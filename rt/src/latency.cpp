/*
 * Sends a block of bytes to the card and checks what comes back against it. The C function runs
 * loopback on a service kept per thread; loopback puts the data into the request, invoke adds the
 * ids of the thread's default stream, sends the package and decodes the answer, and loopback then
 * compares the two. Request and response are members that the next call fills again, so two
 * threads must not use one service at once.
 */
#include "latency.h"

#include "caller.h"

#include <cstring>
#include <exception>

#include "status.h"
#include "task_scope.h"
#include "tirm/log.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/token.h"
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
    // A thread without a current context stops here, before anything is encoded.
    std::uint32_t ret = current_default_stream(stream, env);
    if (ret != TIRM_SUCC) {
        return ret;
    }
    pkg::head hd{};
    hd.type =
        pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::SYSTEM, pkg::runtime::system::LATENCY);
    // The same token goes into the header and to ask below, so both name one task.
    hd.seq_num = tirmrtGetToken();
    hd.device = env.device;
    hd.context = env.context;
    hd.stream = env.stream;
    hd.command = 0;
    request_.set_env(caller_env());
    request_.set_timestamp(0);
    std::uint32_t length = 0;
    const std::uint8_t* package = request_.encode(hd, length);
    if (package == nullptr) {
        TIRM_LOG_ERROR(k_tag, "encode latency package fail");
        return k_status_encode;
    }
    task_scope task;
    void* answer = nullptr;
    std::uint32_t answer_size = 0;
    ret = task.ask(stream, hd.seq_num, package, length, timeout, send_mode, &answer, &answer_size);
    if (ret != TIRM_SUCC) {
        return ret;
    }
    if (!response_.decode(answer, answer_size)) {
        TIRM_LOG_ERROR(k_tag, "decode latency package fail");
        return k_status_decode;
    }
    return TIRM_SUCC;
}

std::uint32_t latency::loopback(const void* data, std::uint32_t size, bool perform_check,
                                std::int64_t send_mode) {
    // Null data is sent as zero bytes, yet the echo is still measured against size: null with size
    // 16 and an empty echo ends in k_status_mismatch, while null with size 0 succeeds.
    request_.set_latency_data(data, data == nullptr ? 0 : size);
    if (const std::uint32_t ret = invoke(k_no_timeout, send_mode)) {
        return ret;
    }
    std::uint64_t length = 0;
    const std::uint8_t* echo = response_.get_latency_data(length);
    if (length != size) {
        TIRM_LOG_ERROR(k_tag, "sent {} bytes, but loopback recv {} bytes", size, length);
        return k_status_mismatch;
    }
    // The lengths are equal here, so size bounds both reads. An empty loopback skips memcmp, as
    // its pointers may be null.
    if (perform_check && size != 0 && std::memcmp(echo, data, size) != 0) {
        TIRM_LOG_ERROR(k_tag, "loopback check data fail");
        return k_status_mismatch;
    }
    return TIRM_SUCC;
}

}  // namespace tirm::rt

tirmrtStatus tirmrtLatencyLoopback(const void* data, uint32_t size, bool perform_check,
                                   int32_t send_mode) {
    // No exception may leave a function of the C interface. Whatever is thrown, even while the
    // service is being built, is logged and ends as k_status_no_memory.
    try {
        // One service per thread, kept: its request and answer keep the memory
        // of their bytes, so repeated loopbacks copy into pages already mapped.
        thread_local tirm::rt::latency service;
        return service.loopback(data, size, perform_check, send_mode);
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "latency loopback fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(tirm::rt::k_tag, "latency loopback fail");
    }
    return tirm::rt::k_status_no_memory;
}
