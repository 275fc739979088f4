#ifndef TIRM_NATIVE_TM_ENGINE_H
#define TIRM_NATIVE_TM_ENGINE_H

/* The chip's NPU engine structures, as the engine functions take them. Every
 * layout is fixed (little-endian, 64-bit pointers); the sizes and offsets that
 * the library and the card rely on are checked below. */

#include <stddef.h>
#include <stdint.h>

#include "tirm_native/tm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A model loaded on the card, and an execution context of one; the host only
 * passes their values. */
typedef void* TM_ENGINE_HANDLE;
typedef void* TM_ENGINE_CONTEXT_T;

typedef int32_t TM_ENGINE_MODEL_TYPE_T;
/* A set of NPU cores, one bit each. */
typedef uint32_t TM_ENGINE_NPU_SET_T;

/* The NPU attributes; travel whole, read by the card only. */
typedef struct TM_ENGINE_NPU_ATTR_T {
    uint32_t hard_mode;
    uint32_t reserved[8];
} TM_ENGINE_NPU_ATTR_T;

/* Optional arguments of a model load: a word of flags and a model name (may be
 * null). */
typedef struct TM_ENGINE_HANDLE_EXTRA_T {
    uint32_t flags;
    uint32_t reserved0;
    const char* name;
    uint32_t reserved[4];
} TM_ENGINE_HANDLE_EXTRA_T;

/* The extra description of one input or output. */
typedef struct TM_ENGINE_IOMETA_EX_T {
    uint32_t color_space;
    uint8_t reserved[148];
} TM_ENGINE_IOMETA_EX_T;

/* One input or output of a model. */
typedef struct TM_ENGINE_IOMETA_T {
    char* name;
    int32_t* shape;     /* shape_size dimensions */
    uint8_t shape_size; /* number of dimensions, at most 8 */
    uint8_t reserved0[3];
    uint32_t layout;
    uint32_t memory_type;
    uint32_t data_type;
    TM_ENGINE_IOMETA_EX_T* extra; /* null when the card gave none */
    uint32_t size;                /* bytes of the buffer it needs */
    uint32_t quantization;
    int32_t* strides; /* shape_size values, null when the card gave none */
    uint8_t reserved[72];
} TM_ENGINE_IOMETA_T;

/* The inputs and outputs of a model (or of one of its shape groups). */
typedef struct TM_ENGINE_IO_INFO_T {
    TM_ENGINE_IOMETA_T* inputs;
    uint32_t input_size;
    uint32_t reserved0;
    TM_ENGINE_IOMETA_T* outputs;
    uint32_t output_size;
    uint8_t reserved[100];
} TM_ENGINE_IO_INFO_T;

/* One card buffer of a run: only its addresses, size and strides travel. */
typedef struct TM_ENGINE_IO_BUFFER_T {
    uint64_t phy;
    uint64_t vir;
    uint32_t size;
    uint32_t reserved0;
    int32_t* strides; /* stride_count values, may be null when stride_count is 0 */
    uint8_t stride_count;
    uint8_t reserved[95];
} TM_ENGINE_IO_BUFFER_T;

/* The buffers of one run. */
typedef struct TM_ENGINE_IO_T {
    TM_ENGINE_IO_BUFFER_T* inputs;
    uint32_t input_size;
    uint32_t reserved0;
    TM_ENGINE_IO_BUFFER_T* outputs;
    uint32_t output_size;
    uint32_t batch_size;
    void* reserved1;
    uint32_t run_flags;
    uint32_t reserved[5];
} TM_ENGINE_IO_T;

/* Card memory a model takes. */
typedef struct TM_ENGINE_CMM_INFO_T {
    uint32_t total_size;
} TM_ENGINE_CMM_INFO_T;

TM_LAYOUT(sizeof(TM_ENGINE_HANDLE) == 8 && sizeof(TM_ENGINE_CONTEXT_T) == 8);
TM_LAYOUT(sizeof(TM_ENGINE_MODEL_TYPE_T) == 4 && sizeof(TM_ENGINE_NPU_SET_T) == 4);
TM_LAYOUT(sizeof(TM_ENGINE_NPU_ATTR_T) == 36);
TM_LAYOUT(offsetof(TM_ENGINE_HANDLE_EXTRA_T, flags) == 0 &&
          offsetof(TM_ENGINE_HANDLE_EXTRA_T, name) == 8);
TM_LAYOUT(sizeof(TM_ENGINE_IOMETA_EX_T) == 152);
TM_LAYOUT(sizeof(TM_ENGINE_IOMETA_T) == 128);
TM_LAYOUT(offsetof(TM_ENGINE_IOMETA_T, shape) == 8 &&
          offsetof(TM_ENGINE_IOMETA_T, shape_size) == 16 &&
          offsetof(TM_ENGINE_IOMETA_T, layout) == 20 &&
          offsetof(TM_ENGINE_IOMETA_T, memory_type) == 24 &&
          offsetof(TM_ENGINE_IOMETA_T, data_type) == 28 &&
          offsetof(TM_ENGINE_IOMETA_T, extra) == 32 && offsetof(TM_ENGINE_IOMETA_T, size) == 40 &&
          offsetof(TM_ENGINE_IOMETA_T, quantization) == 44 &&
          offsetof(TM_ENGINE_IOMETA_T, strides) == 48);
TM_LAYOUT(sizeof(TM_ENGINE_IO_INFO_T) == 128);
TM_LAYOUT(offsetof(TM_ENGINE_IO_INFO_T, input_size) == 8 &&
          offsetof(TM_ENGINE_IO_INFO_T, outputs) == 16 &&
          offsetof(TM_ENGINE_IO_INFO_T, output_size) == 24);
TM_LAYOUT(sizeof(TM_ENGINE_IO_BUFFER_T) == 128);
TM_LAYOUT(offsetof(TM_ENGINE_IO_BUFFER_T, vir) == 8 &&
          offsetof(TM_ENGINE_IO_BUFFER_T, size) == 16 &&
          offsetof(TM_ENGINE_IO_BUFFER_T, strides) == 24 &&
          offsetof(TM_ENGINE_IO_BUFFER_T, stride_count) == 32);
TM_LAYOUT(offsetof(TM_ENGINE_IO_T, input_size) == 8 && offsetof(TM_ENGINE_IO_T, outputs) == 16 &&
          offsetof(TM_ENGINE_IO_T, output_size) == 24 &&
          offsetof(TM_ENGINE_IO_T, batch_size) == 28 && offsetof(TM_ENGINE_IO_T, run_flags) == 40);
TM_LAYOUT(sizeof(TM_ENGINE_CMM_INFO_T) == 4);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_NATIVE_TM_ENGINE_H */
