#pragma once

// The decoder module object: the library's description for the framework's
// rows, and the methods of the functions with rules of their own (the user
// data kept for the caller, the bit stream in the message). An exported
// function builds one object for its call; streams have one per thread.

#include <cstdint>

#include "tirm/pkg/host/native.h"
#include "tirm/proxy/module.h"
#include "tirm_native/tm_vdec.h"

namespace tirm::vdec {

struct vdec_library {
    using request = pkg::host::vdec_request;
    using response = pkg::host::vdec_response;
    static constexpr std::uint8_t id = pkg::native::VDEC;
    static constexpr const char* tag = "vdec";
};

// The group count a caller's module attribute may carry at most, the count
// the library asks for when given none, and the status of a larger one.
inline constexpr std::uint32_t k_max_group_count = TM_VDEC_MAX_GRP_NUM;
inline constexpr std::uint32_t k_default_group_count = k_max_group_count + 1;
inline constexpr std::int32_t k_status_group_count = static_cast<std::int32_t>(0x8008010a);

class vdec final : public proxy::module<vdec_library> {
  public:
    // The object that sends the calling thread's streams. It lives as long as
    // the thread: a stream's package is as large as the stream, and the
    // buffer its request keeps between calls for the encoded package is
    // reused instead of being taken from the system afresh for every stream,
    // which costs more than the copy itself.
    static vdec& stream_sender();

    // The stream's bytes travel as the last parameter, behind the descriptor
    // and the time-out, copied from the caller's stream straight into the
    // package (behind its envelope) instead of through the module message.
    std::int32_t TM_VDEC_SendStream(std::int32_t grp, const TM_VDEC_STREAM_T* stream,
                                    std::int32_t timeout_ms);

    // The card's user data kept in the library's store for the caller's card
    // and group; the descriptor points at the stored copy, or at nothing.
    std::int32_t TM_VDEC_GetUserData(std::int32_t grp, TM_VDEC_USERDATA_T* user);
};

}  // namespace tirm::vdec
