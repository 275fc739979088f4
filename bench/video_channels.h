#pragma once

// The encoder channel and the decoder group that benchmarks drive on a
// simulated card: a picture in card memory that an H.264 channel takes, and a
// group whose streams become small pictures in preview.

#include <cstdint>
#include <vector>

#include "tirm/sim/video.h"
#include "tirm_rt.h"
#include "tirm_vdec.h"
#include "tirm_venc.h"

namespace tirm::bench {

// A semi-planar picture whose stream (its bytes behind the stream's head) is
// just under 1 MiB.
constexpr std::uint32_t k_picture_width = 1024;
constexpr std::uint32_t k_picture_height = 682;
constexpr std::size_t k_picture_size = std::size_t{k_picture_width} * k_picture_height * 3 / 2;
static_assert(k_picture_size + sim::video::k_stream_head_size <= 1 << 20);

// A picture in card memory (*picture, to free with tirmrtFree) and the encoder
// channel, started, that takes it as *frame, its streams in a buffer of
// buffer_size bytes. TIRM_VENC_Init must have been called.
inline bool start_encoder(std::int32_t channel, std::uint32_t buffer_size, void** picture,
                          TM_VIDEO_FRAME_INFO_T* frame) {
    namespace video = sim::video;
    const std::vector<std::uint8_t> pixels(k_picture_size, 0x6B);
    if (tirmrtMalloc(picture, k_picture_size, 0) != TIRM_SUCC ||
        tirmrtMemcpy(*picture, pixels.data(), k_picture_size, TIRM_MEMCPY_HOST_TO_DEVICE) !=
            TIRM_SUCC) {
        return false;
    }
    video::frame_info info{};
    video::frame& f = info.stVFrame;
    f.u32Width = k_picture_width;
    f.u32Height = k_picture_height;
    f.enImgFormat = video::k_yuv420sp;
    f.u32PicStride[0] = f.u32PicStride[1] = k_picture_width;
    f.u64PhyAddr[0] = reinterpret_cast<std::uintptr_t>(*picture);
    f.u64PhyAddr[1] = f.u64PhyAddr[0] + std::uint64_t{k_picture_width} * k_picture_height;
    *frame = video::chip_of(info);
    TM_VENC_CHN_ATTR_T attr{};
    attr.stVencAttr.enType = TM_PT_H264;
    attr.stVencAttr.u32MaxPicWidth = k_picture_width;
    attr.stVencAttr.u32MaxPicHeight = k_picture_height;
    attr.stVencAttr.u32BufSize = buffer_size;
    attr.stRcAttr.enRcMode = TM_VENC_RC_CBR;
    attr.stRcAttr.u32Gop = 30;
    const TM_VENC_RECV_PIC_PARAM_T recv{-1};
    return TIRM_VENC_CreateChn(channel, &attr) == 0 &&
           TIRM_VENC_StartRecvFrame(channel, &recv) == 0;
}

// A started decoder group whose streams, of up to stream_buffer_size bytes,
// each become a small picture that replaces the one before, so that the card's
// queue never fills. TIRM_VDEC_Init must have been called.
inline bool start_decoder(std::int32_t group, std::uint32_t stream_buffer_size) {
    TM_VDEC_GRP_ATTR_T attr{};
    attr.enCodecType = TM_PT_H264;
    attr.u32MaxPicWidth = 64;
    attr.u32MaxPicHeight = 48;
    attr.u32StreamBufSize = stream_buffer_size;
    const TM_VDEC_RECV_PIC_PARAM_T recv{-1};
    return TIRM_VDEC_CreateGrp(group, &attr) == 0 &&
           TIRM_VDEC_SetDisplayMode(group, TM_VDEC_DISPLAY_MODE_PREVIEW) == 0 &&
           TIRM_VDEC_StartRecvStream(group, &recv) == 0;
}

}  // namespace tirm::bench
