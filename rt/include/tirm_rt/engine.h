#ifndef TIRM_RT_ENGINE_H
#define TIRM_RT_ENGINE_H

#include <stdint.h>

#include "tirm/export.h"
#include "tirm_rt/base.h"
#include "tirm_rt/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The card's NPU engine: set-up, compiled models loaded from files or card
 * memory, their IO description, IO objects and runs. Every call that needs the
 * card goes on the default stream of the calling thread's current context (its
 * look-up status when there is none) and waits without limit for the answer;
 * only tirmrtEngineExecuteAsync uses the stream given and waits for the send
 * alone. The host keeps no engine state: model ids and context ids are the
 * card's, and 0 is never one of them.
 *
 * Statuses: 0x80300702 a null pointer, 0x80300703 an invalid value (an id 0, an
 * affinity set outside 1 to 7, an index or name not found, a size 0, a model
 * file that is missing or not a regular file), 0x80300704 not
 * supported, 0x80300708 the request could not be encoded, 0x80300709 the answer
 * could not be read, 0x8030070c the card refused, 0x80300781 an input, output
 * or shape group that does not exist; model files that cannot be read or
 * copied to the card give 0x8030050c; task statuses pass through. Outputs are
 * written only on success. Card addresses are 64-bit values carried in
 * pointers. */

/* Virtual-NPU kinds. */
typedef uint32_t tirmrtEngineVNpuKind;
enum {
    TIRM_VNPU_DISABLE = 0,
    TIRM_VNPU_ENABLE = 1,
    TIRM_VNPU_LITTLE_BIG = 2,
    TIRM_VNPU_BIG_LITTLE = 3,
};

/* Model types: the NPU cores a model is compiled for. */
typedef uint32_t tirmrtEngineModelType;
enum {
    TIRM_MODEL_TYPE_1CORE = 0,
    TIRM_MODEL_TYPE_2CORE = 1,
    TIRM_MODEL_TYPE_3CORE = 2,
};

/* The IO description of a model, made by tirmrtEngineGetIOInfo and owned by
 * the caller until tirmrtEngineDestroyIOInfo. */
typedef void* tirmrtEngineIOInfo;
/* The card buffers of one run, made by tirmrtEngineCreateIO and owned by the
 * caller until tirmrtEngineDestroyIO. */
typedef void* tirmrtEngineIO;

/* Dimensions of an input or output: the first dimCount entries of dims, each
 * cut to 32 bits. At most 32 are written; dimCount then says 32. */
typedef struct tirmrtEngineIODims {
    int32_t dimCount;
    int32_t dims[32];
} tirmrtEngineIODims;

/* Results of the card's bandwidth test: count figures (at most 16) in the
 * card's order, each a 32-bit float's bits; the other entries 0. */
typedef struct tirmrtEngineP2pBwResult {
    uint32_t count;
    uint32_t results[16];
} tirmrtEngineP2pBwResult;

/* ---- NPU set-up */

TIRM_EXPORT tirmrtStatus tirmrtEngineInit(tirmrtEngineVNpuKind kind);
TIRM_EXPORT tirmrtStatus tirmrtEngineFinalize(void);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetVNpuKind(tirmrtEngineVNpuKind* npuKind);
/* Affinity sets are masks of the three NPU cores, 1 to 7. */
TIRM_EXPORT tirmrtStatus tirmrtEngineSetAffinity(uint64_t modelId, uint32_t set);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetAffinity(uint64_t modelId, uint32_t* set);
/* Context affinity is not supported: valid arguments give 0x80300704. */
TIRM_EXPORT tirmrtStatus tirmrtEngineSetContextAffinity(uint64_t modelId, uint64_t contextId,
                                                        uint32_t set);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetContextAffinity(uint64_t modelId, uint64_t contextId,
                                                        uint32_t* set);
TIRM_EXPORT tirmrtStatus tirmrtEngineCreateContext(uint64_t modelId, uint64_t* contextId);

/* ---- Models */

/* Copies the file into card memory for the time of the load. */
TIRM_EXPORT tirmrtStatus tirmrtEngineLoadFromFile(const char* modelPath, uint64_t* modelId);
/* Loads the image at a card address; the card keeps what it needs, so the
 * memory may be freed once the call returns. A null model gives 0x80300703. */
TIRM_EXPORT tirmrtStatus tirmrtEngineLoadFromMem(void* model, uint64_t size, uint64_t* modelId);
TIRM_EXPORT tirmrtStatus tirmrtEngineUnload(uint64_t modelId);
/* The model's compiler version in a buffer of the calling thread (at most 255
 * characters), valid until its next call; null on failure. */
TIRM_EXPORT const char* tirmrtEngineGetModelCompilerVersion(uint64_t modelId);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetModelTypeFromModelId(uint64_t modelId,
                                                             tirmrtEngineModelType* modelType);
/* The system and card memory a model needs; the id goes to the card as it is,
 * 0 included. */
TIRM_EXPORT tirmrtStatus tirmrtEngineGetUsageFromModelId(uint64_t modelId, uint64_t* sysSize,
                                                         uint64_t* cmmSize);
/* The same of a model file or image, loaded for the time of the call; a load
 * that fails gives 0x8030050c. The image forms answer 0x80300703 for every
 * null pointer. */
TIRM_EXPORT tirmrtStatus tirmrtEngineGetModelType(const char* modelPath,
                                                  tirmrtEngineModelType* modelType);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetModelTypeFromMem(void* model, uint64_t size,
                                                         tirmrtEngineModelType* modelType);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetUsage(const char* modelPath, uint64_t* sysSize,
                                              uint64_t* cmmSize);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetUsageFromMem(void* model, uint64_t size, uint64_t* sysSize,
                                                     uint64_t* cmmSize);

/* ---- IO description (read on the host; indices are 0-based positions) */

TIRM_EXPORT tirmrtStatus tirmrtEngineGetIOInfo(uint64_t modelId, tirmrtEngineIOInfo* ioInfo);
TIRM_EXPORT tirmrtStatus tirmrtEngineDestroyIOInfo(tirmrtEngineIOInfo ioInfo);
/* The count, or 0x80300702 in its place for a null description. */
TIRM_EXPORT uint32_t tirmrtEngineGetNumInputs(tirmrtEngineIOInfo ioInfo);
TIRM_EXPORT uint32_t tirmrtEngineGetNumOutputs(tirmrtEngineIOInfo ioInfo);
/* The shape groups of the first input. */
TIRM_EXPORT tirmrtStatus tirmrtEngineGetShapeGroupsCount(tirmrtEngineIOInfo ioInfo, int32_t* count);
/* The name, owned by the description; null when there is none. */
TIRM_EXPORT const char* tirmrtEngineGetInputNameByIndex(tirmrtEngineIOInfo ioInfo, uint32_t index);
TIRM_EXPORT const char* tirmrtEngineGetOutputNameByIndex(tirmrtEngineIOInfo ioInfo, uint32_t index);
/* The index of the first entry of exactly that name, or the status in its place. */
TIRM_EXPORT int32_t tirmrtEngineGetInputIndexByName(tirmrtEngineIOInfo ioInfo, const char* name);
TIRM_EXPORT int32_t tirmrtEngineGetOutputIndexByName(tirmrtEngineIOInfo ioInfo, const char* name);
/* Data types and layouts: the schema's values (data types INT4 0 to FP64 15,
 * layouts NONE 0, NCHW 1, NHWC 2). A null out pointer gives 0x80300702. */
TIRM_EXPORT tirmrtStatus tirmrtEngineGetInputDataType(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                                      uint32_t* type);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetOutputDataType(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                                       uint32_t* type);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetInputDataLayout(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                                        uint32_t* layout);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetOutputDataLayout(tirmrtEngineIOInfo ioInfo, uint32_t index,
                                                         uint32_t* layout);
/* The size in bytes in a shape group; a failure comes back as its status
 * widened with its sign (0xFFFFFFFF80300702, 0xFFFFFFFF80300781). */
TIRM_EXPORT uint64_t tirmrtEngineGetInputSizeByIndex(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                                     uint32_t index);
TIRM_EXPORT uint64_t tirmrtEngineGetOutputSizeByIndex(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                                      uint32_t index);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetInputDims(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                                  uint32_t index, tirmrtEngineIODims* dims);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetOutputDims(tirmrtEngineIOInfo ioInfo, uint32_t group,
                                                   uint32_t index, tirmrtEngineIODims* dims);

/* ---- IO objects and runs (the IO object is a host table of card buffers) */

TIRM_EXPORT tirmrtStatus tirmrtEngineCreateIO(tirmrtEngineIOInfo ioInfo, tirmrtEngineIO* io);
TIRM_EXPORT tirmrtStatus tirmrtEngineDestroyIO(tirmrtEngineIO io);
TIRM_EXPORT tirmrtStatus tirmrtEngineSetInputBufferByIndex(tirmrtEngineIO io, uint32_t index,
                                                           void* dataBuffer, uint64_t size);
TIRM_EXPORT tirmrtStatus tirmrtEngineSetOutputBufferByIndex(tirmrtEngineIO io, uint32_t index,
                                                            void* dataBuffer, uint64_t size);
TIRM_EXPORT tirmrtStatus tirmrtEngineSetInputBufferByName(tirmrtEngineIO io, const char* name,
                                                          void* dataBuffer, uint64_t size);
TIRM_EXPORT tirmrtStatus tirmrtEngineSetOutputBufferByName(tirmrtEngineIO io, const char* name,
                                                           void* dataBuffer, uint64_t size);
/* A null size pointer gives 0x80300703. */
TIRM_EXPORT tirmrtStatus tirmrtEngineGetInputBufferByIndex(tirmrtEngineIO io, uint32_t index,
                                                           void** dataBuffer, uint64_t* size);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetOutputBufferByIndex(tirmrtEngineIO io, uint32_t index,
                                                            void** dataBuffer, uint64_t* size);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetInputBufferByName(tirmrtEngineIO io, const char* name,
                                                          void** dataBuffer, uint64_t* size);
TIRM_EXPORT tirmrtStatus tirmrtEngineGetOutputBufferByName(tirmrtEngineIO io, const char* name,
                                                           void** dataBuffer, uint64_t* size);
TIRM_EXPORT tirmrtStatus tirmrtEngineSetDynamicBatchSize(tirmrtEngineIO io, uint32_t batchSize);
/* Runs the model in a context and shape group; on 0 the outputs are in their
 * card buffers. */
TIRM_EXPORT tirmrtStatus tirmrtEngineExecute(uint64_t modelId, uint64_t contextId, uint32_t group,
                                             tirmrtEngineIO io);
/* Sends the run on the stream (null: the current context's default stream) and
 * returns once it is sent; the run's own result does not come back. The IO
 * object may change as soon as the call returns. */
TIRM_EXPORT tirmrtStatus tirmrtEngineExecuteAsync(uint64_t modelId, uint64_t contextId,
                                                  uint32_t group, tirmrtEngineIO io,
                                                  tirmrtStream stream);

/* ---- Card-to-card bandwidth test of the card's engine */

/* Mode 0 gives 0x80300703, size 0 0x80300702. On failure count is 0 and the
 * results keep what they held. */
TIRM_EXPORT tirmrtStatus tirmrtEngineP2pBwTest(tirmrtEngineP2pBwResult* bw, uint32_t mode,
                                               uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* TIRM_RT_ENGINE_H */
