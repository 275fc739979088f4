#pragma once

#include <cstdint>

#include "tirm/os/process.h"
#include "tirm/pkg/head.h"
#include "tirm_rt/context.h"
#include "tirm_rt/stream.h"

namespace tirm::rt {

// The caller's process and thread, read once per process and once per thread.
inline pkg::environment caller_env() {
    static const std::uint32_t pid = os::process_id();
    thread_local const std::uint32_t tid = os::thread_id();
    return {pid, tid};
}

// The default stream of the calling thread's current context, with its ids:
// the status of the look-up that failed.
inline std::uint32_t current_default_stream(tirmrtStream& stream, stream_env& env) {
    tirmrtContext context = nullptr;
    if (const std::uint32_t status = tirmrtGetCurrentContext(&context)) {
        return status;
    }
    if (const std::uint32_t status = tirmrtGetDefaultStream(context, &stream)) {
        return status;
    }
    return tirmrtGetEnviromentByStream(stream, &env);
}

}  // namespace tirm::rt
