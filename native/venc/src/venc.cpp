#include "venc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tirm/pkg/svct.h"
#include "tirm/process_static.h"

namespace tirm::venc {

namespace {

using API = pkg::native::VENC_API;
using proxy::in;
using proxy::outcome;

// The SVC-T configurations that GetChnAttr hands out, per card and channel.
// Left at exit, while a call may still use it: the runtime waits for the
// module calls still running before its own objects go, after this library's.
pkg::svct::chn_data_store& svct_store() {
    static process_static<pkg::svct::chn_data_store> store(left_at_exit);
    return *store;
}

// The SVC-T GOP blob of a channel attribute: its configuration flattened when
// the GOP mode is SVC-T, else empty. Freed when it goes.
class gop_blob {
  public:
    gop_blob() = default;
    gop_blob(const gop_blob&) = delete;
    gop_blob& operator=(const gop_blob&) = delete;
    ~gop_blob() { std::free(data_); }

    // False (after the package's line) when the blob cannot be allocated.
    bool make(const pkg::host::venc_request& request, const TM_VENC_CHN_ATTR_T& attr) {
        if (attr.stGopAttr.enGopMode != TM_VENC_GOPMODE_SVC_T) {
            return true;
        }
        const TM_VENC_GOP_SVC_T_T& svc = attr.stGopAttr.stSvcT;
        return request.serialize_gop_svc_t({svc.pFrameCfg, svc.u32GopSize}, data_, size_);
    }
    pkg::array bytes() const { return {data_, size_}; }

  private:
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
};

}  // namespace

template <typename... A, typename... O>
std::int32_t venc::returned(std::int32_t api, const proxy::inputs<A...>& args, O*... outs) {
    std::int32_t ret = 0;
    const outcome o = call(api, -1, nullptr, args, &ret, outs...);
    return proxy::module_result(venc_library::id, o, ret);
}

std::int32_t venc::TM_VENC_CreateChn(std::int32_t chn, const TM_VENC_CHN_ATTR_T* attr) {
    gop_blob blob;
    if (!blob.make(request, *attr)) {
        return status(CAUSE_ENCODE_FAILED);
    }
    return returned(API::TM_VENC_CreateChn, in(chn, attr, blob.bytes()));
}

std::int32_t venc::TM_VENC_CreateChnEx(std::int32_t* chn, const TM_VENC_CHN_ATTR_T* attr) {
    gop_blob blob;
    if (!blob.make(request, *attr)) {
        return status(CAUSE_ENCODE_FAILED);
    }
    return returned(API::TM_VENC_CreateChnEx, in(attr, blob.bytes()), chn);
}

std::int32_t venc::TM_VENC_SetChnAttr(std::int32_t chn, const TM_VENC_CHN_ATTR_T* attr) {
    gop_blob blob;
    if (!blob.make(request, *attr)) {
        return status(CAUSE_ENCODE_FAILED);
    }
    return returned(API::TM_VENC_SetChnAttr, in(chn, attr, blob.bytes()));
}

// The attribute is taken once the whole answer reads, so that a card's table
// address never stays in the caller's attribute.
std::int32_t venc::TM_VENC_GetChnAttr(std::int32_t chn, TM_VENC_CHN_ATTR_T* attr) {
    TM_VENC_CHN_ATTR_T answer{};
    pkg::array blob;
    std::int32_t ret = 0;
    stream_env env{};
    const outcome o = call(API::TM_VENC_GetChnAttr, -1, &env, in(chn), &ret, &answer, &blob);
    if (!o.ok()) {
        return proxy::module_result(venc_library::id, o, ret);
    }
    *attr = answer;
    if (attr->stGopAttr.enGopMode != TM_VENC_GOPMODE_SVC_T) {
        return ret;
    }
    TM_VENC_GOP_SVC_T_T& svc = attr->stGopAttr.stSvcT;
    if (blob.size == 0) {
        svc.pFrameCfg = nullptr;
        proxy::line_at(spdlog::level::warn, TIRM_SITE, venc_library::tag, "svc size is 0");
        return ret;
    }
    pkg::svct::gop_svc_t rebuilt{};
    const bool read = svct_store().with_entry(
        static_cast<int>(env.device), chn, [&](std::vector<std::uint8_t>& entry) {
            return response.deserialize_gop_svc_t(blob.data, blob.size, rebuilt, entry);
        });
    if (!read) {
        svc.pFrameCfg = nullptr;
        return status(CAUSE_DECODE_FAILED);
    }
    svc.pFrameCfg = rebuilt.strings;
    svc.u32GopSize = rebuilt.u32GopSize;
    return ret;
}

std::int32_t venc::TM_VENC_SetUsrData(std::int32_t chn, const TM_VENC_USR_DATA_T* user) {
    return returned(
        API::TM_VENC_SetUsrData,
        in(chn, user,
           proxy::entries(static_cast<const std::uint8_t*>(user->pu8Data), user->u32DataSize)));
}

// The caller's descriptor and buffer change only when the card's return code
// is 0; the bytes copied are the card's, cut to the caller's capacity.
std::int32_t venc::TM_VENC_GetUsrData(std::int32_t chn, TM_VENC_USR_DATA_T* user) {
    TM_VENC_USR_DATA_T answer{};
    pkg::array data;
    std::int32_t ret = 0;
    const outcome o =
        call(API::TM_VENC_GetUsrData, -1, nullptr, in(chn, user), &ret, &answer, &data);
    if (!o.ok() || ret != 0) {
        return proxy::module_result(venc_library::id, o, ret);
    }
    const std::uint32_t copied = std::min(data.size, user->u32DataSize);
    if (copied < data.size) {
        proxy::line_at(spdlog::level::warn, TIRM_SITE, venc_library::tag,
                       "user data of {} bytes cut to the buffer's {}", data.size, copied);
    }
    if (copied != 0) {
        std::memcpy(user->pu8Data, data.data, copied);
    }
    user->u32Seq = answer.u32Seq;
    user->u32DataSize = copied;
    return 0;
}

std::int32_t venc::TM_VENC_JpegGetThumbnail() {
    return unsupported(TIRM_SITE);
}

}  // namespace tirm::venc
