#ifndef TIRM_NATIVE_TM_VENC_H
#define TIRM_NATIVE_TM_VENC_H

/* The chip's video and JPEG encoder structures, as the encoder functions take
 * them. Every structure travels whole; the layouts are fixed (little-endian,
 * 64-bit pointers) and the sizes and offsets that the library and the card
 * rely on are checked below. Fields the card does not read are kept as bytes. */

#include "tirm_native/tm_codec.h"
#include "tirm_native/tm_video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channels and selection groups of the encoder. */
#define TM_VENC_MAX_CHN_NUM 64
#define TM_VENC_MAX_GRP_NUM 16
#define TM_VENC_MAX_ROI_NUM 8

/* The encoder parts whose module parameters are kept apart. */
typedef enum TM_VENC_TYPE_E TM_ENUM_BASE {
    TM_VENC_TYPE_VIDEO = 0,
    TM_VENC_TYPE_JPEG = 1,
    TM_VENC_TYPE_COUNT = 2,
} TM_VENC_TYPE_E;

typedef enum TM_VENC_GOP_MODE_E TM_ENUM_BASE {
    TM_VENC_GOPMODE_NORMALP = 0,
    TM_VENC_GOPMODE_DUALP = 1,
    TM_VENC_GOPMODE_SVC_T = 2, /* temporal scalable coding, configured by strings */
} TM_VENC_GOP_MODE_E;

typedef enum TM_VENC_RC_MODE_E TM_ENUM_BASE {
    TM_VENC_RC_CBR = 0,
    TM_VENC_RC_VBR = 1,
    TM_VENC_RC_FIXQP = 2,
} TM_VENC_RC_MODE_E;

/* The kind of picture a stream holds. */
typedef enum TM_VENC_DATA_TYPE_E TM_ENUM_BASE {
    TM_VENC_DATA_IDR = 1,
    TM_VENC_DATA_P = 2,
    TM_VENC_DATA_PICTURE = 3, /* a JPEG picture */
} TM_VENC_DATA_TYPE_E;

typedef struct TM_VENC_MOD_ATTR_T {
    TM_VENC_TYPE_E enVencType;
    uint32_t u32MaxChnNum;
    uint8_t reserved[12];
} TM_VENC_MOD_ATTR_T;

/* What a channel encodes and how many pictures and streams it queues. */
typedef struct TM_VENC_ATTR_T {
    TM_PAYLOAD_TYPE_E enType;
    uint32_t u32MaxPicWidth;
    uint32_t u32MaxPicHeight;
    uint32_t u32BufSize;
    uint32_t enProfile;
    uint32_t u32PicWidthSrc;
    uint32_t u32PicHeightSrc;
    uint32_t u32InFifoDepth;
    uint32_t u32OutFifoDepth; /* streams kept until fetched; 0: 4 */
    uint8_t reserved[28];
} TM_VENC_ATTR_T;

typedef struct TM_VENC_RC_ATTR_T {
    TM_VENC_RC_MODE_E enRcMode;
    uint32_t u32Gop; /* pictures from one IDR picture to the next; 0: only the first */
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
    uint32_t u32BitRate;
    uint8_t reserved[108];
} TM_VENC_RC_ATTR_T;

typedef struct TM_VENC_GOP_NORMALP_T {
    int32_t s32IPQpDelta;
} TM_VENC_GOP_NORMALP_T;

typedef struct TM_VENC_GOP_DUALP_T {
    uint32_t u32SPInterval;
    int32_t s32SPQpDelta;
    int32_t s32IPQpDelta;
} TM_VENC_GOP_DUALP_T;

/* An SVC-T configuration: a table of frame-configuration strings ended by a
 * null entry, and the GOP size. Only the strings' values cross to the card. */
typedef struct TM_VENC_GOP_SVC_T_T {
    char** pFrameCfg;
    uint32_t u32GopSize;
    uint32_t reserved;
} TM_VENC_GOP_SVC_T_T;

typedef struct TM_VENC_GOP_ATTR_T {
    TM_VENC_GOP_MODE_E enGopMode;
    uint32_t reserved0;
    union {
        TM_VENC_GOP_NORMALP_T stNormalP;
        TM_VENC_GOP_DUALP_T stDualP;
        TM_VENC_GOP_SVC_T_T stSvcT;
        uint8_t reserved[24];
    };
} TM_VENC_GOP_ATTR_T;

typedef struct TM_VENC_CHN_ATTR_T {
    TM_VENC_ATTR_T stVencAttr;
    TM_VENC_RC_ATTR_T stRcAttr;
    TM_VENC_GOP_ATTR_T stGopAttr;
} TM_VENC_CHN_ATTR_T;

/* The frame of SendFrameEx: a picture with its rate-control hints. */
typedef struct TM_VENC_USER_RC_INFO_T {
    uint32_t bQpMapValid;
    uint32_t u32BlkStartQp;
    uint64_t u64QpMapPhyAddr;
    uint8_t reserved[920];
} TM_VENC_USER_RC_INFO_T;

typedef struct TM_USER_FRAME_INFO_T {
    TM_VIDEO_FRAME_INFO_T stUserFrame;
    TM_VENC_USER_RC_INFO_T stUserRcInfo;
} TM_USER_FRAME_INFO_T;

/* The channels of a selection group that hold streams. */
typedef struct TM_CHN_STREAM_INFO_T {
    int32_t VeChn;
    uint32_t u32StreamNum;
} TM_CHN_STREAM_INFO_T;

typedef struct TM_CHN_STREAM_STATUS_T {
    uint32_t u32TotalChnNum;
    TM_CHN_STREAM_INFO_T astChnStream[TM_VENC_MAX_CHN_NUM];
} TM_CHN_STREAM_STATUS_T;

/* The channels of a selection group. */
typedef struct TM_VENC_SELECT_GRP_PARAM_T {
    uint16_t u16TotalChnNum;
    uint16_t u16ChnInGrp[TM_VENC_MAX_CHN_NUM];
} TM_VENC_SELECT_GRP_PARAM_T;

/* One encoded picture in card memory. */
typedef struct TM_VENC_PACK_T {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Len;
    uint32_t u32Offset;
    uint64_t u64PTS;
    uint64_t u64SeqNum;
    TM_PAYLOAD_TYPE_E enType;
    TM_VENC_DATA_TYPE_E enDataType;
    uint32_t bFrameEnd;
    uint32_t u32UserDataLen; /* user data bytes inside the stream */
    uint8_t reserved[8];
} TM_VENC_PACK_T;

typedef struct TM_VENC_STREAM_T {
    TM_VENC_PACK_T stPack;
    uint32_t u32PackCount;
    uint32_t u32Seq;
    int32_t VeChn;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t reserved0;
    uint8_t reserved[1112];
} TM_VENC_STREAM_T;

typedef struct TM_VENC_STREAM_BUF_INFO_T {
    uint64_t u64PhyAddr; /* the oldest stream not yet fetched; 0 when none */
    uint64_t u64UserAddr;
    uint32_t u32BufSize;
    uint32_t u32DataLen; /* bytes of the streams not yet fetched */
} TM_VENC_STREAM_BUF_INFO_T;

typedef struct TM_VENC_RECV_PIC_PARAM_T {
    int32_t s32RecvPicNum; /* pictures to take, -1: no limit */
} TM_VENC_RECV_PIC_PARAM_T;

typedef struct TM_VENC_ROI_ATTR_T {
    uint32_t u32Index;
    uint32_t bEnable;
    uint32_t bAbsQp;
    int32_t s32Qp;
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
} TM_VENC_ROI_ATTR_T;

typedef struct TM_VENC_RC_PARAM_T {
    uint32_t u32RowQpDelta;
    uint32_t u32FirstFrameStartQp;
    uint8_t reserved[112];
} TM_VENC_RC_PARAM_T;

typedef struct TM_VENC_MOD_PARAM_T {
    uint32_t u32OneStreamBuffer;
} TM_VENC_MOD_PARAM_T;

typedef TM_VUI_PARAM_T TM_VENC_VUI_PARAM_T;

typedef struct TM_VENC_RATE_JAM_CFG_T {
    uint32_t enDropFrmMode;
    uint32_t u32EncFrmGaps;
    uint32_t u32MaxApplyTimes;
    uint32_t reserved;
} TM_VENC_RATE_JAM_CFG_T;

typedef struct TM_VENC_SUPERFRAME_CFG_T {
    uint32_t enSuperFrmMode;
    uint32_t u32SuperIFrmBitsThr;
    uint32_t u32SuperPFrmBitsThr;
    uint32_t u32SuperBFrmBitsThr;
    uint32_t enRcPriority;
} TM_VENC_SUPERFRAME_CFG_T;

typedef struct TM_VENC_INTRA_REFRESH_T {
    uint32_t bRefreshEnable;
    uint32_t enIntraRefreshMode;
    uint32_t u32RefreshNum;
    uint32_t u32ReqIQp;
} TM_VENC_INTRA_REFRESH_T;

/* User data of a channel: pu8Data holds u32DataSize bytes. For GetUsrData,
 * u32DataSize is the capacity of pu8Data on entry and the bytes copied on
 * return. */
typedef struct TM_VENC_USR_DATA_T {
    uint32_t u32Seq; /* the card's count of the channel's user data */
    uint32_t reserved0;
    uint8_t* pu8Data;
    uint32_t u32DataSize;
    uint32_t reserved1;
} TM_VENC_USR_DATA_T;

typedef struct TM_VENC_SLICE_SPLIT_T {
    uint32_t bSplitEnable;
    uint32_t u32LcuLineNum;
} TM_VENC_SLICE_SPLIT_T;

typedef struct TM_VENC_CHN_STATUS_T {
    uint32_t u32LeftPics;
    uint32_t u32LeftStreamBytes;
    uint32_t u32LeftStreamFrames; /* streams not yet fetched */
    uint32_t u32CurPacks;
    uint32_t u32LeftRecvPics; /* pictures the channel still takes; -1: no limit */
    uint32_t u32LeftEncPics;
    uint32_t u32EncodedFrames;
} TM_VENC_CHN_STATUS_T;

typedef struct TM_VENC_JPEG_PARAM_T {
    uint32_t u32Qfactor;
    uint8_t u8YQt[64];
    uint8_t u8CbQt[64];
    uint8_t u8CrQt[64];
    uint32_t u32MCUPerECS;
    uint8_t reserved[240];
} TM_VENC_JPEG_PARAM_T;

/* One picture encoded as JPEG into a card buffer of u32OutBufSize bytes;
 * u32OutLen receives the bytes written. */
typedef struct TM_JPEG_ENCODE_ONCE_PARAMS_T {
    TM_VIDEO_FRAME_T stFrame;
    uint64_t u64OutPhyAddr;
    uint64_t u64OutVirAddr;
    uint32_t u32OutBufSize;
    uint32_t u32OutLen;
    uint32_t u32Qfactor;
    uint8_t reserved[324];
} TM_JPEG_ENCODE_ONCE_PARAMS_T;

TM_LAYOUT(sizeof(TM_VENC_TYPE_E) == 4 && sizeof(TM_VENC_GOP_MODE_E) == 4 &&
          sizeof(TM_VENC_RC_MODE_E) == 4 && sizeof(TM_VENC_DATA_TYPE_E) == 4);
TM_LAYOUT(sizeof(TM_VENC_MOD_ATTR_T) == 20);
TM_LAYOUT(sizeof(TM_VENC_ATTR_T) == 64 && sizeof(TM_VENC_RC_ATTR_T) == 128 &&
          sizeof(TM_VENC_GOP_ATTR_T) == 32);
TM_LAYOUT(sizeof(TM_VENC_CHN_ATTR_T) == 224);
TM_LAYOUT(offsetof(TM_VENC_CHN_ATTR_T, stGopAttr) == 192 &&
          offsetof(TM_VENC_CHN_ATTR_T, stGopAttr.enGopMode) == 192 &&
          offsetof(TM_VENC_CHN_ATTR_T, stGopAttr.stSvcT.pFrameCfg) == 200 &&
          offsetof(TM_VENC_CHN_ATTR_T, stGopAttr.stSvcT.u32GopSize) == 208);
TM_LAYOUT(sizeof(TM_USER_FRAME_INFO_T) == 1176);
TM_LAYOUT(sizeof(TM_CHN_STREAM_STATUS_T) == 516);
TM_LAYOUT(sizeof(TM_VENC_SELECT_GRP_PARAM_T) == 130);
TM_LAYOUT(sizeof(TM_VENC_PACK_T) == 64 && sizeof(TM_VENC_STREAM_T) == 1200);
TM_LAYOUT(sizeof(TM_VENC_STREAM_BUF_INFO_T) == 24);
TM_LAYOUT(sizeof(TM_VENC_RECV_PIC_PARAM_T) == 4);
TM_LAYOUT(sizeof(TM_VENC_ROI_ATTR_T) == 32);
TM_LAYOUT(sizeof(TM_VENC_RC_PARAM_T) == 120);
TM_LAYOUT(sizeof(TM_VENC_MOD_PARAM_T) == 4);
TM_LAYOUT(sizeof(TM_VENC_VUI_PARAM_T) == 36);
TM_LAYOUT(sizeof(TM_VENC_RATE_JAM_CFG_T) == 16);
TM_LAYOUT(sizeof(TM_VENC_SUPERFRAME_CFG_T) == 20);
TM_LAYOUT(sizeof(TM_VENC_INTRA_REFRESH_T) == 16);
TM_LAYOUT(sizeof(TM_VENC_USR_DATA_T) == 24);
TM_LAYOUT(offsetof(TM_VENC_USR_DATA_T, u32Seq) == 0 && offsetof(TM_VENC_USR_DATA_T, pu8Data) == 8 &&
          offsetof(TM_VENC_USR_DATA_T, u32DataSize) == 16);
TM_LAYOUT(sizeof(TM_VENC_SLICE_SPLIT_T) == 8);
TM_LAYOUT(sizeof(TM_VENC_CHN_STATUS_T) == 28);
TM_LAYOUT(sizeof(TM_VENC_JPEG_PARAM_T) == 440);
TM_LAYOUT(sizeof(TM_JPEG_ENCODE_ONCE_PARAMS_T) == 584);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_VENC_H */
