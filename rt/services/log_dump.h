#pragma once

#include <cstdint>
#include <string>

#include "tirm/pkg/host/system.h"
#include "tirm_rt/stream.h"

namespace tirm::rt {

// The card log dump: the card packs the selected logs into one archive, which
// is written into a host folder. One service per call, on the calling thread's
// current context.
class log {
  public:
    log() = default;
    log(const log&) = delete;
    log& operator=(const log&) = delete;

    std::uint32_t dump(std::int32_t type, std::int32_t flag, const char* path);

    // Whether a file name from the card stays one plain entry of the folder.
    static bool is_plain_name(const std::string& name);

  private:
    std::uint32_t invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout);

    pkg::host::log_request request_;
    pkg::host::log_response response_;
};

}  // namespace tirm::rt
