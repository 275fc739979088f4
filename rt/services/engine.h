#pragma once

// The runtime's NPU engine: one engine request and its answer per call, sent
// as a task on a stream of the calling thread's current context. The host
// keeps no engine state; the IO information and IO objects behind the handles
// of the C interface belong to their callers.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "tirm/log.h"
#include "tirm/pkg/host/engine.h"
#include "tirm/status.h"
#include "tirm_rt/engine.h"
#include "tirm_rt/init_guard.hpp"
#include "tirm_rt/stream.h"
#include "tirm_rt/task.h"

namespace tirm::rt {

// The stream a call runs on: the one given, or (null) the default stream of
// the calling thread's current context, which is stored back; then its ids.
// The look-ups' failures come back unchanged.
std::uint32_t resolve_stream(tirmrtStream& stream, stream_env& env);

// The object behind tirmrtEngineIOInfo, as the engine answer gives it: its
// inputs and outputs in the card's order, each with name, layout, data type
// and one shape (size, dimensions) per shape group.
using engine_io_info = pkg::host::engine_io_info;
using engine_io_meta = pkg::host::engine_io_meta;
using engine_io_shape = pkg::host::engine_io_shape;

// One card buffer of a run.
struct engine_io_buffer {
    std::string name;
    std::uint64_t buffer = 0;
    std::uint64_t size = 0;
};

// The object behind tirmrtEngineIO.
struct engine_io {
    std::vector<engine_io_buffer> inputs;
    std::vector<engine_io_buffer> outputs;
    std::uint64_t batch_size = 0;
};

// The engine service of one call: the request, then the card's answer.
class engine {
  public:
    engine() = default;
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    pkg::host::engine_request& request() { return request_; }
    const pkg::host::engine_response& response() const { return response_; }

    // Sends the request that a setter has filled on the stream and, when an
    // answer is expected, decodes and checks it (a non-zero card status fails).
    std::uint32_t invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout,
                         bool expect_reply);
    // The card's bandwidth test on the current context's default stream.
    std::uint32_t start_p2p(std::vector<std::uint32_t>& results, std::uint32_t mode,
                            std::uint64_t size);
    // One run of a model with the buffers of io; without a reply it only sends.
    std::uint32_t execute(std::uint64_t model_id, std::uint64_t context_id, std::uint32_t group,
                          const engine_io& io, tirmrtStream stream, bool expect_reply);

    // The usual road of a call: the current context's default stream, the
    // request that `fill` sets, and the answer awaited.
    template <typename Fill>
    std::uint32_t call(Fill fill) {
        tirmrtStream stream = nullptr;
        stream_env env{};
        if (const std::uint32_t status = resolve_stream(stream, env)) {
            return status;
        }
        fill(request_);
        return invoke(stream, env, -1, true);
    }

  private:
    pkg::host::engine_request request_;
    pkg::host::engine_response response_;
};

// Engine statuses.
inline constexpr std::uint32_t k_engine_nil = rt_status(PART_ENGINE, CAUSE_NULL_POINTER);
inline constexpr std::uint32_t k_engine_invalid = rt_status(PART_ENGINE, CAUSE_INVALID_VALUE);
inline constexpr std::uint32_t k_engine_unsupported = rt_status(PART_ENGINE, CAUSE_NOT_SUPPORTED);
inline constexpr std::uint32_t k_engine_encode = rt_status(PART_ENGINE, CAUSE_ENCODE_FAILED);
inline constexpr std::uint32_t k_engine_decode = rt_status(PART_ENGINE, CAUSE_DECODE_FAILED);
inline constexpr std::uint32_t k_engine_card = rt_status(PART_ENGINE, CAUSE_CARD_FAILED);
inline constexpr std::uint32_t k_engine_no_entry = rt_status(PART_ENGINE, CAUSE_ENGINE_NO_ENTRY);
// Model files and images that cannot be read, copied or loaded.
inline constexpr std::uint32_t k_engine_load_failed = rt_status(PART_MEMORY, CAUSE_CARD_FAILED);

// The engine's log lines: the tag "engine", the function and line named.
inline constexpr const char* k_engine_tag = "engine";

inline void log_start(const char* function, int line) {
    ::tirm::log::line(spdlog::level::debug, k_engine_tag, function, line, "Start...");
}

inline std::uint32_t null_pointer(const char* function, int line, const char* name,
                                  std::uint32_t status = k_engine_nil) {
    ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line, "Null pointer({}).", name);
    return status;
}

template <typename Value>
std::uint32_t invalid(const char* function, int line, const char* what, const Value& value,
                      std::uint32_t status = k_engine_invalid) {
    ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line, "Invalid {}({}).", what,
                      value);
    return status;
}

inline std::uint32_t invalid_id(const char* function, int line, const char* kind,
                                std::uint64_t id) {
    ::tirm::log::line(spdlog::level::err, k_engine_tag, function, line, "Invalid {} id({}).", kind,
                      id);
    return k_engine_invalid;
}

// No exception crosses the C boundary: one that escapes a call (no memory for
// a request or a copy) ends it as a failed encode.
template <typename Call>
auto guarded(Call call, decltype(call()) failure) noexcept {
    try {
        return call();
    } catch (const std::exception& e) {
        TIRM_LOG_ERROR(k_engine_tag, "engine call fail: {}", e.what());
    } catch (...) {
        TIRM_LOG_ERROR(k_engine_tag, "engine call fail");
    }
    return failure;
}

}  // namespace tirm::rt
