#ifndef TIRM_NATIVE_TM_VDEC_H
#define TIRM_NATIVE_TM_VDEC_H

/* The chip's video and JPEG decoder structures, as the decoder functions take
 * them. Every structure travels whole; the layouts are fixed (little-endian,
 * 64-bit pointers) and the sizes and offsets that the library and the card
 * rely on are checked below. Fields the card does not read are kept as bytes. */

#include "tirm_native/tm_codec.h"
#include "tirm_native/tm_video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most decoder groups a caller's module attribute may ask for. */
#define TM_VDEC_MAX_GRP_NUM 164
/* Output channels of a group. */
#define TM_VDEC_MAX_CHN_NUM 3

typedef enum TM_VDEC_DISPLAY_MODE_E TM_ENUM_BASE {
    TM_VDEC_DISPLAY_MODE_PREVIEW = 0,  /* a full frame queue drops its oldest picture */
    TM_VDEC_DISPLAY_MODE_PLAYBACK = 1, /* a full frame queue makes the sender wait */
    /* The number of modes, no mode itself: a value of the type that the card
     * refuses, and one that a variable of the type can hold. */
    TM_VDEC_DISPLAY_MODE_COUNT = 2,
} TM_VDEC_DISPLAY_MODE_E;

typedef struct TM_VDEC_MOD_ATTR_T {
    uint32_t u32MaxGroupCount;
    uint32_t enDecModule;
    uint8_t reserved[8];
} TM_VDEC_MOD_ATTR_T;

typedef struct TM_VDEC_GRP_ATTR_T {
    TM_PAYLOAD_TYPE_E enCodecType;
    uint32_t enInputMode;
    uint32_t u32MaxPicWidth;
    uint32_t u32MaxPicHeight;
    uint32_t u32StreamBufSize; /* card bytes for one stream; 0: 1 MiB */
    uint32_t u32FrameBufCnt;   /* pictures a channel holds; 0: 4 */
    uint32_t enOutputOrder;
    uint32_t reserved0;
    uint8_t reserved[24];
} TM_VDEC_GRP_ATTR_T;

typedef struct TM_VDEC_RECV_PIC_PARAM_T {
    int32_t s32RecvPicNum; /* pictures to decode, -1: no limit */
} TM_VDEC_RECV_PIC_PARAM_T;

typedef struct TM_VDEC_GRP_STATUS_T {
    TM_PAYLOAD_TYPE_E enCodecType;
    uint32_t u32LeftStreamBytes;
    uint32_t u32LeftStreamFrames;
    uint32_t u32LeftPics; /* decoded pictures not yet fetched, over all channels */
    uint32_t bStartRecvStream;
    uint32_t u32RecvStreamFrames;
    uint32_t u32DecodeStreamFrames;
    uint32_t u32DroppedPics;
    uint32_t u32UserDataCount;
    uint8_t reserved[44];
} TM_VDEC_GRP_STATUS_T;

typedef struct TM_VDEC_GRP_PARAM_T {
    int32_t s32DisplayFrameNum;
    uint32_t enVideoFormat;
    uint32_t enCompressMode;
} TM_VDEC_GRP_PARAM_T;

/* The groups that hold pictures when a selection ends. */
typedef struct TM_VDEC_GRP_SET_ENTRY_T {
    int32_t VdGrp;
    uint32_t u32ChnMask;                       /* channels with pictures */
    uint32_t u32FrameNum[TM_VDEC_MAX_CHN_NUM]; /* pictures per channel */
    uint32_t u32LeftStreamBytes;
    uint8_t reserved[24];
} TM_VDEC_GRP_SET_ENTRY_T;

typedef struct TM_VDEC_GRP_SET_INFO_T {
    uint32_t u32GrpCount;
    uint32_t reserved;
    TM_VDEC_GRP_SET_ENTRY_T astGrp[TM_VDEC_MAX_GRP_NUM];
} TM_VDEC_GRP_SET_INFO_T;

/* A piece of bit stream. SendStream sends the u32StreamPackLen bytes at the
 * host address pu8Addr; the calls that read a stream in card memory take it
 * from u64PhyAddr. */
typedef struct TM_VDEC_STREAM_T {
    uint64_t u64PTS;
    uint64_t u64PhyAddr;
    uint32_t bEndOfFrame;
    uint32_t bEndOfStream;
    uint32_t bSkipDisplay;
    uint32_t u32StreamPackLen;
    const uint8_t* pu8Addr;
    uint64_t u64UserData;
    uint32_t reserved[2];
} TM_VDEC_STREAM_T;

/* User data of a decoded stream. After GetUserData, pu8Addr points at the
 * library's copy of the u32Len bytes (valid until the next GetUserData of the
 * same card and group); it is null when nothing was copied. */
typedef struct TM_VDEC_USERDATA_T {
    uint64_t u64PhyAddr;
    uint32_t u32Len;
    uint32_t bValid;
    uint64_t u64PTS;
    uint32_t u32Seq; /* the card's count of the group's user data */
    uint32_t reserved0;
    uint8_t reserved[72];
    uint8_t* pu8Addr;
} TM_VDEC_USERDATA_T;

typedef struct TM_VDEC_USRPIC_T {
    TM_VIDEO_FRAME_INFO_T stUsrPicFrm;
    uint32_t bUsrPicValid;
    uint8_t reserved[492];
} TM_VDEC_USRPIC_T;

typedef struct TM_VDEC_CHN_ATTR_T {
    uint32_t u32PicWidth;
    uint32_t u32PicHeight;
    uint32_t enImgFormat;
    uint32_t u32FrameBufCnt;
    uint32_t u32FrameBufSize;
    uint32_t enOutputMode;
    uint8_t reserved[44];
} TM_VDEC_CHN_ATTR_T;

/* One JPEG picture decoded from card memory into a picture buffer in card
 * memory: stStream gives the picture's card address and bytes, stFrame the
 * buffer (u64PhyAddr[0], u32Width, u32Height); the card fills in the rest. */
typedef struct TM_VDEC_DEC_ONE_FRM_T {
    TM_VDEC_STREAM_T stStream;
    TM_VIDEO_FRAME_T stFrame;
    TM_PAYLOAD_TYPE_E enCodecType;
    uint32_t reserved;
} TM_VDEC_DEC_ONE_FRM_T;

typedef struct TM_VDEC_STREAM_BUF_INFO_T {
    uint64_t u64PhyStart;
    uint64_t u64VirStart;
    uint32_t u32TotalSize;
    uint32_t u32ReadOffset;
    uint32_t u32WriteOffset;
    uint32_t u32DataLen;
    uint32_t reserved[2];
} TM_VDEC_STREAM_BUF_INFO_T;

typedef TM_VUI_PARAM_T TM_VDEC_VUI_PARAM_T;

/* What the header of a bit stream says. */
typedef struct TM_VDEC_STREAM_HEADER_INFO_T {
    TM_PAYLOAD_TYPE_E enCodecType;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enImgFormat;
    uint32_t u32RefFrameNum;
} TM_VDEC_STREAM_HEADER_INFO_T;

TM_LAYOUT(sizeof(TM_VDEC_DISPLAY_MODE_E) == 4);
TM_LAYOUT(sizeof(TM_VDEC_MOD_ATTR_T) == 16 && offsetof(TM_VDEC_MOD_ATTR_T, u32MaxGroupCount) == 0);
TM_LAYOUT(sizeof(TM_VDEC_GRP_ATTR_T) == 56);
TM_LAYOUT(sizeof(TM_VDEC_RECV_PIC_PARAM_T) == 4);
TM_LAYOUT(sizeof(TM_VDEC_GRP_STATUS_T) == 80);
TM_LAYOUT(sizeof(TM_VDEC_GRP_PARAM_T) == 12);
TM_LAYOUT(sizeof(TM_VDEC_GRP_SET_ENTRY_T) == 48 && sizeof(TM_VDEC_GRP_SET_INFO_T) == 7880);
TM_LAYOUT(sizeof(TM_VDEC_STREAM_T) == 56);
TM_LAYOUT(offsetof(TM_VDEC_STREAM_T, u32StreamPackLen) == 28 &&
          offsetof(TM_VDEC_STREAM_T, pu8Addr) == 32);
TM_LAYOUT(sizeof(TM_VDEC_USERDATA_T) == 112);
TM_LAYOUT(offsetof(TM_VDEC_USERDATA_T, u64PhyAddr) == 0 &&
          offsetof(TM_VDEC_USERDATA_T, pu8Addr) == 104);
TM_LAYOUT(sizeof(TM_VDEC_USRPIC_T) == 736);
TM_LAYOUT(sizeof(TM_VDEC_CHN_ATTR_T) == 68);
TM_LAYOUT(sizeof(TM_VDEC_DEC_ONE_FRM_T) == 296 && offsetof(TM_VDEC_DEC_ONE_FRM_T, stFrame) == 56);
TM_LAYOUT(sizeof(TM_VDEC_STREAM_BUF_INFO_T) == 40);
TM_LAYOUT(sizeof(TM_VDEC_VUI_PARAM_T) == 36);
TM_LAYOUT(sizeof(TM_VDEC_STREAM_HEADER_INFO_T) == 20);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_VDEC_H */
