#include "vdec.h"

#include <vector>

#include "tirm/pkg/svct.h"
#include "tirm/process_static.h"

namespace tirm::vdec {

namespace {

// The user data handed out, per card and group. Left at exit, while a call
// may still use it: the runtime waits for the module calls still running
// before its own objects go, after this library's.
pkg::svct::chn_data_store& user_data_store() {
    static process_static<pkg::svct::chn_data_store> store(left_at_exit);
    return *store;
}

}  // namespace

vdec& vdec::stream_sender() {
    thread_local vdec sender;
    return sender;
}

std::int32_t vdec::TM_VDEC_SendStream(std::int32_t grp, const TM_VDEC_STREAM_T* stream,
                                      std::int32_t timeout_ms) {
    // Each package is stamped with the time it is built.
    request.set_timestamp(0);
    std::int32_t ret = 0;
    // The bytes go out from the caller's stream, behind the package's envelope.
    const proxy::outcome o = call_referring(pkg::native::VDEC_API::TM_VDEC_SendStream, timeout_ms,
                                            nullptr, proxy::in(grp, stream, timeout_ms),
                                            {stream->pu8Addr, stream->u32StreamPackLen}, &ret);
    return proxy::module_result(vdec_library::id, o, ret);
}

// The descriptor is taken once the whole answer reads, and never keeps the
// card's addresses: the data address is the stored copy's, or null when
// nothing was stored.
std::int32_t vdec::TM_VDEC_GetUserData(std::int32_t grp, TM_VDEC_USERDATA_T* user) {
    TM_VDEC_USERDATA_T answer{};
    pkg::array data;
    std::int32_t ret = 0;
    stream_env env{};
    const proxy::outcome o = call(pkg::native::VDEC_API::TM_VDEC_GetUserData, -1, &env,
                                  proxy::in(grp), &ret, &answer, &data);
    if (!o.ok()) {
        return proxy::module_result(vdec_library::id, o, ret);
    }
    answer.u64PhyAddr = 0;
    answer.pu8Addr = nullptr;
    if (ret == 0 && data.size != 0) {
        user_data_store().with_entry(static_cast<int>(env.device), grp,
                                     [&](std::vector<std::uint8_t>& entry) {
                                         entry.assign(data.data, data.data + data.size);
                                         answer.pu8Addr = entry.data();
                                     });
    }
    *user = answer;
    return ret;
}

}  // namespace tirm::vdec
