#pragma once

// The bit streams of the simulated card's video encoder and decoder. The card
// does not compress; what it writes and reads is fixed here, so that a test can
// compute every byte it expects.
//
// A picture's bytes are the rows of its planes, each row u32Width bytes (the
// stride's padding left out): the luma plane's u32Height rows, then for a
// semi-planar 4:2:0 picture the chroma plane's u32Height / 2 rows. A luma-only
// picture has the luma rows alone.
//
// The encoder's stream of one picture is a head of k_stream_head_size bytes
// (below), then the user data set on the channel since its last picture, then
// the picture's bytes. A JPEG picture is the same stream with the data type of
// a picture.
//
// The decoder reads a stream in one of two ways:
//   - a stream of the card's encoder (its head and sizes add up to its length)
//     is decoded to the picture it holds: same size, format and bytes; its user
//     data become user data of the group, with the stream's time stamp;
//   - any other stream is decoded to a semi-planar 4:2:0 picture of the group's
//     largest size whose i-th byte is the stream's byte i modulo its length.
// A decoded picture lies in card memory with its planes back to back, each row
// u32Width bytes long.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tirm_native/tm_video.h"

namespace tirm::sim::video {

// Pixel formats of a picture. Semi-planar 4:2:0 pictures have a luma plane of
// height rows and a chroma plane of height / 2 rows, each row width bytes.
enum image_format : std::uint32_t {
    k_yuv400 = 0,    // luma only
    k_yuv420sp = 1,  // luma, then interleaved U and V
    k_yvu420sp = 2,  // luma, then interleaved V and U
};

// How the simulated card reads and writes the bytes of a TM_VIDEO_FRAME_T: one
// picture in card memory, up to three planes, each at a card address with its
// own stride (0: the width). The host carries the bytes whole; only the card
// and the tests that build pictures for it look inside.
struct frame {
    std::uint32_t u32Width;
    std::uint32_t u32Height;
    std::uint32_t enImgFormat;  // image_format
    std::uint32_t enCompressMode;
    std::uint32_t u32PicStride[3];
    std::uint32_t u32ExtStride[3];
    std::uint64_t u64PhyAddr[3];
    std::uint64_t u64VirAddr[3];
    std::uint64_t u64ExtPhyAddr[3];
    std::uint64_t u64ExtVirAddr[3];
    std::uint32_t u32BlkId[3];
    std::int16_t s16CropX;
    std::int16_t s16CropY;
    std::int16_t s16CropWidth;
    std::int16_t s16CropHeight;
    std::uint32_t u32TimeRef;
    std::uint64_t u64PTS;
    std::uint64_t u64SeqNum;
    std::uint64_t u64UserData[2];
    std::uint32_t u32FrameFlag;
    std::uint32_t u32FrameSize;  // bytes of all planes
    std::uint8_t reserved[32];
};

// The bytes of a TM_VIDEO_FRAME_INFO_T: a picture with the pool and module it
// comes from.
struct frame_info {
    frame stVFrame;
    std::uint32_t u32PoolId;
    std::uint32_t enModId;
};

static_assert(sizeof(frame) == sizeof(TM_VIDEO_FRAME_T));
static_assert(sizeof(frame_info) == sizeof(TM_VIDEO_FRAME_INFO_T) &&
              offsetof(frame_info, u32PoolId) == 232);

inline frame frame_of(const TM_VIDEO_FRAME_T& chip) {
    frame f;
    std::memcpy(&f, &chip, sizeof(f));
    return f;
}
inline frame_info frame_of(const TM_VIDEO_FRAME_INFO_T& chip) {
    frame_info f;
    std::memcpy(&f, &chip, sizeof(f));
    return f;
}
inline TM_VIDEO_FRAME_T chip_of(const frame& f) {
    TM_VIDEO_FRAME_T chip;
    std::memcpy(&chip, &f, sizeof(chip));
    return chip;
}
inline TM_VIDEO_FRAME_INFO_T chip_of(const frame_info& f) {
    TM_VIDEO_FRAME_INFO_T chip;
    std::memcpy(&chip, &f, sizeof(chip));
    return chip;
}

// "TMVS" in the stream's first four bytes.
inline constexpr std::uint32_t k_stream_magic = 0x53564D54;
inline constexpr std::uint32_t k_stream_head_size = 56;

// Offsets of the head's fields, little-endian.
namespace stream_head {
inline constexpr std::size_t magic = 0;            // u32 k_stream_magic
inline constexpr std::size_t head_size = 4;        // u32 k_stream_head_size
inline constexpr std::size_t channel = 8;          // i32 encoder channel, -1 for a one-shot JPEG
inline constexpr std::size_t payload_type = 12;    // u32 TM_PAYLOAD_TYPE_E
inline constexpr std::size_t data_type = 16;       // u32 TM_VENC_DATA_TYPE_E
inline constexpr std::size_t width = 20;           // u32
inline constexpr std::size_t height = 24;          // u32
inline constexpr std::size_t format = 28;          // u32 image_format
inline constexpr std::size_t seq = 32;             // u64 the channel's pictures before this one
inline constexpr std::size_t pts = 40;             // u64 the picture's time stamp
inline constexpr std::size_t user_data_size = 48;  // u32
inline constexpr std::size_t picture_size = 52;    // u32
}  // namespace stream_head

// The encoder's first picture after the channel is created or reset, after an
// IDR request, and every u32Gop pictures (when u32Gop is not 0) is an IDR
// picture, every other one a P picture; JPEG channels make pictures only.

}  // namespace tirm::sim::video
