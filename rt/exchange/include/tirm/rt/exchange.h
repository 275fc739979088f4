#pragma once

// The one way a package goes to the card and its answer comes back, for the
// runtime's services and for every module library: over the runtime's task
// interface, on a stream of the calling thread's context.

#include <cstdint>

#include "tirm/byte_runs.h"
#include "tirm/export.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/host/request.h"
#include "tirm/pkg/host/response.h"
#include "tirm_rt/stream.h"
#include "tirm_rt/task.h"

namespace tirm::rt {

// The ids of the calling process and thread.
pkg::environment caller_env();

// The default stream of the calling thread's current context, with its ids:
// the status of the look-up that failed.
std::uint32_t current_default_stream(tirmrtStream& stream, stream_env& env);

// A header for a package on the stream `env` names, with its type word and
// command; its sequence number is a fresh token.
pkg::head make_head(const stream_env& env, std::uint32_t type, std::uint32_t command = 0);

// Makes and queues the task of a package that may lie in two runs, as
// tirmrtCreateTask does for one, so that the bytes a request refers to go out
// from where their caller keeps them. The runtime exports it for the SDK's own
// libraries; no installed header declares it.
TIRM_EXPORT std::uint32_t create_task(tirmrtTask* out, tirmrtStream stream, std::uint64_t seq_num,
                                      const byte_runs& package, std::int32_t timeout,
                                      bool expect_reply, std::int64_t send_mode);

// How a package is sent: the task's time-out in ms (negative: no limit),
// whether the card answers it and the send mode (0 one message, 1 framed, -1
// chosen by size).
struct send_options {
    std::int32_t timeout = -1;
    bool expect_reply = true;
    std::int64_t send_mode = 0;
};

// The step of an exchange that failed, or done.
enum class exchange_stage : std::uint8_t {
    encode,  // the request gave no package
    create,  // the task could not be created or queued
    wait,    // the package was not sent or not answered in time
    answer,  // the answer could not be taken from the task
    decode,  // the answer does not decode into the response
    done,
};

struct exchange_result {
    exchange_stage at = exchange_stage::done;
    // The task interface's status when create, wait or answer failed, else 0.
    std::uint32_t status = 0;

    bool ok() const { return at == exchange_stage::done; }
    // The caller's status for the exchange: 0 when done, its own codes for a
    // request that gave no package and an answer that did not decode, else the
    // task interface's status.
    std::uint32_t status_or(std::uint32_t encode_failed, std::uint32_t decode_failed) const {
        switch (at) {
            case exchange_stage::encode:
                return encode_failed;
            case exchange_stage::decode:
                return decode_failed;
            default:
                return status;
        }
    }
};

// Stamps the request with the caller's process and thread, encodes it behind
// `hd`, runs it as a task on `stream` and, when an answer is expected, decodes
// the answer into `response`. The task is destroyed before this returns; the
// response holds its own copy of what it decoded.
exchange_result exchange(pkg::host::request& request, pkg::host::response* response,
                         tirmrtStream stream, const pkg::head& hd, const send_options& how);

}  // namespace tirm::rt
