#ifndef TIRM_NATIVE_TM_IVPS_H
#define TIRM_NATIVE_TM_IVPS_H

/* The structures of the card's IVPS engines (groups and channels, one-shot
 * operations, drawing, regions, lens correction, pyramids), as the IVPS
 * functions take them. The host carries them whole as their bytes and reads
 * only the mesh fields of a GDC attribute; what the other bytes hold is the
 * card's media interface. Sizes and the offsets the host reads are checked
 * below. */

#include "tirm_native/tm_common.h"
#include "tirm_native/tm_video.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t TM_IVPS_GRP;
typedef int32_t TM_IVPS_CHN;
typedef int32_t TM_IVPS_FILTER;
/* A region, as the card numbers it. */
typedef int32_t TM_IVPS_RGN_HANDLE;
/* A GDC work object, as the card numbers it. */
typedef int32_t TM_IVPS_GDC_WORK;

/* ---- groups, channels and frames */

/* The attributes a group is created with. */
typedef struct TM_IVPS_GRP_ATTR_T {
    uint8_t bytes[8];
} TM_IVPS_GRP_ATTR_T;

/* The processing pipeline of a group: its filters and their outputs. */
typedef struct TM_IVPS_PIPELINE_ATTR_T {
    uint8_t bytes[3184];
} TM_IVPS_PIPELINE_ATTR_T;

/* Lens-distortion correction of a group's or a channel's filter. */
typedef struct TM_IVPS_LDC_ATTR_T {
    uint8_t bytes[20];
} TM_IVPS_LDC_ATTR_T;

/* Where a group or a channel takes its frame buffers from. */
typedef struct TM_IVPS_POOL_ATTR_T {
    uint8_t bytes[12];
} TM_IVPS_POOL_ATTR_T;

/* A frame-rate control set by the caller. */
typedef struct TM_IVPS_USER_FRAME_RATE_CTRL_T {
    uint8_t bytes[288];
} TM_IVPS_USER_FRAME_RATE_CTRL_T;

/* The crop of a group's input. */
typedef struct TM_IVPS_CROP_INFO_T {
    uint8_t bytes[16];
} TM_IVPS_CROP_INFO_T;

/* The attributes of a channel's filter. */
typedef struct TM_IVPS_CHN_ATTR_T {
    uint8_t bytes[56];
} TM_IVPS_CHN_ATTR_T;

/* How busy the engines are, and over which period. */
typedef struct TM_IVPS_DUTY_CYCLE_ATTR_T {
    uint8_t bytes[56];
} TM_IVPS_DUTY_CYCLE_ATTR_T;

/* ---- one-shot operations, drawing, regions, dewarping and pyramids */

/* One crop box of a crop-and-resize. */
typedef struct TM_IVPS_CROP_BOX_T {
    uint8_t bytes[8];
} TM_IVPS_CROP_BOX_T;

/* How a crop-and-resize scales and aligns its output. */
typedef struct TM_IVPS_CROP_RESIZE_ATTR_T {
    uint8_t bytes[24];
} TM_IVPS_CROP_RESIZE_ATTR_T;

/* The further settings of the fourth crop-and-resize form. */
typedef struct TM_IVPS_CROP_RESIZE_EXTRA_T {
    uint8_t bytes[8];
} TM_IVPS_CROP_RESIZE_EXTRA_T;

/* The blending of the second alpha-blending form. */
typedef struct TM_IVPS_ALPHA_BLENDING_V2_T {
    uint8_t bytes[16];
} TM_IVPS_ALPHA_BLENDING_V2_T;

/* The blending of the third alpha-blending form, with its overlay. */
typedef struct TM_IVPS_ALPHA_BLENDING_V3_T {
    uint8_t bytes[80];
} TM_IVPS_ALPHA_BLENDING_V3_T;

/* One overlay drawn on a frame. */
typedef struct TM_IVPS_OSD_T {
    uint8_t bytes[56];
} TM_IVPS_OSD_T;

/* One mosaic area drawn on a frame. */
typedef struct TM_IVPS_MOSAIC_T {
    uint8_t bytes[12];
} TM_IVPS_MOSAIC_T;

/* The scaling that a coefficient level applies to. */
typedef struct TM_IVPS_SCALE_INPUT_T {
    uint8_t bytes[8];
} TM_IVPS_SCALE_INPUT_T;

/* The coefficient levels of a scaling. */
typedef struct TM_IVPS_SCALE_COEF_LEVEL_T {
    uint8_t bytes[16];
} TM_IVPS_SCALE_COEF_LEVEL_T;

/* A picture that lines, polygons and rectangles are drawn on. */
typedef struct TM_IVPS_CANVAS_T {
    uint8_t bytes[32];
} TM_IVPS_CANVAS_T;

/* Colour, thickness and alpha of a drawing; passed by value. */
typedef struct TM_IVPS_DRAW_ATTR_T {
    uint8_t bytes[28];
} TM_IVPS_DRAW_ATTR_T;

/* One point of a line or a polygon. */
typedef struct TM_IVPS_POINT_T {
    uint8_t bytes[4];
} TM_IVPS_POINT_T;

/* A rectangle to draw; passed by value. */
typedef struct TM_IVPS_RECT_T {
    uint8_t bytes[8];
} TM_IVPS_RECT_T;

/* What a region draws, replacing what it drew before. */
typedef struct TM_IVPS_RGN_UPDATE_T {
    uint8_t bytes[2608];
} TM_IVPS_RGN_UPDATE_T;

/* The correction of a dewarp. */
typedef struct TM_IVPS_DEWARP_ATTR_T {
    uint8_t bytes[144];
} TM_IVPS_DEWARP_ATTR_T;

/* One side of a pyramid generation or reconstruction. */
typedef struct TM_PYRA_LITE_T {
    uint8_t bytes[56];
} TM_PYRA_LITE_T;

/* ---- GDC work and fisheye queries */

/* One entry of a GDC mesh table. */
typedef struct TM_IVPS_GDC_MESH_T {
    uint8_t bytes[16];
} TM_IVPS_GDC_MESH_T;

/* The type word of a GDC attribute that carries a mesh table. */
#define TM_IVPS_GDC_TYPE_MESH 2u

/* The attribute of a GDC work object. With the type TM_IVPS_GDC_TYPE_MESH the
 * mesh table of mesh_columns x mesh_rows entries goes to the card with it. */
typedef struct TM_IVPS_GDC_ATTR_T {
    uint32_t type;
    uint8_t reserved0[12];
    uint8_t mesh_columns;
    uint8_t mesh_rows;
    uint8_t reserved1[6];
    const TM_IVPS_GDC_MESH_T* mesh;
    uint8_t reserved[280];
} TM_IVPS_GDC_ATTR_T;

/* A point of a fisheye picture or of its corrected view. */
typedef struct TM_IVPS_FISHEYE_POINT_T {
    uint8_t bytes[8];
} TM_IVPS_FISHEYE_POINT_T;

/* The fisheye correction that a point query follows. */
typedef struct TM_IVPS_FISHEYE_ATTR_T {
    uint8_t bytes[288];
} TM_IVPS_FISHEYE_ATTR_T;

#ifdef __cplusplus
}
#endif

TM_LAYOUT(sizeof(TM_IVPS_GRP) == 4 && sizeof(TM_IVPS_CHN) == 4 && sizeof(TM_IVPS_FILTER) == 4);
TM_LAYOUT(sizeof(TM_IVPS_RGN_HANDLE) == 4 && sizeof(TM_IVPS_GDC_WORK) == 4);
TM_LAYOUT(sizeof(TM_IVPS_GRP_ATTR_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_PIPELINE_ATTR_T) == 3184);
TM_LAYOUT(sizeof(TM_IVPS_LDC_ATTR_T) == 20);
TM_LAYOUT(sizeof(TM_IVPS_POOL_ATTR_T) == 12);
TM_LAYOUT(sizeof(TM_IVPS_USER_FRAME_RATE_CTRL_T) == 288);
TM_LAYOUT(sizeof(TM_IVPS_CROP_INFO_T) == 16);
TM_LAYOUT(sizeof(TM_IVPS_CHN_ATTR_T) == 56);
TM_LAYOUT(sizeof(TM_IVPS_DUTY_CYCLE_ATTR_T) == 56);
TM_LAYOUT(sizeof(TM_IVPS_CROP_BOX_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_CROP_RESIZE_ATTR_T) == 24);
TM_LAYOUT(sizeof(TM_IVPS_CROP_RESIZE_EXTRA_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_ALPHA_BLENDING_V2_T) == 16);
TM_LAYOUT(sizeof(TM_IVPS_ALPHA_BLENDING_V3_T) == 80);
TM_LAYOUT(sizeof(TM_IVPS_OSD_T) == 56);
TM_LAYOUT(sizeof(TM_IVPS_MOSAIC_T) == 12);
TM_LAYOUT(sizeof(TM_IVPS_SCALE_INPUT_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_SCALE_COEF_LEVEL_T) == 16);
TM_LAYOUT(sizeof(TM_IVPS_CANVAS_T) == 32);
TM_LAYOUT(sizeof(TM_IVPS_DRAW_ATTR_T) == 28);
TM_LAYOUT(sizeof(TM_IVPS_POINT_T) == 4);
TM_LAYOUT(sizeof(TM_IVPS_RECT_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_RGN_UPDATE_T) == 2608);
TM_LAYOUT(sizeof(TM_IVPS_DEWARP_ATTR_T) == 144);
TM_LAYOUT(sizeof(TM_PYRA_LITE_T) == 56);
TM_LAYOUT(sizeof(TM_IVPS_GDC_MESH_T) == 16);
TM_LAYOUT(sizeof(TM_IVPS_GDC_ATTR_T) == 312);
TM_LAYOUT(offsetof(TM_IVPS_GDC_ATTR_T, type) == 0 &&
          offsetof(TM_IVPS_GDC_ATTR_T, mesh_columns) == 16 &&
          offsetof(TM_IVPS_GDC_ATTR_T, mesh_rows) == 17 &&
          offsetof(TM_IVPS_GDC_ATTR_T, mesh) == 24);
TM_LAYOUT(sizeof(TM_IVPS_FISHEYE_POINT_T) == 8);
TM_LAYOUT(sizeof(TM_IVPS_FISHEYE_ATTR_T) == 288);

#endif /* TIRM_NATIVE_TM_IVPS_H */
