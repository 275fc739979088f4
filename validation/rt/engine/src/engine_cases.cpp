/*
 * Each helper checks every runtime call with googletest: ASSERT where a later step needs the
 * result, EXPECT elsewhere, so that the clean-up goes on past a failed call. Image and id leave
 * through reference parameters, because ASSERT can only return from a void function.
 */
#include "engine_cases.h"

void open_pass(int i) {
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineInit(static_cast<tirmrtEngineVNpuKind>(i)));
    tirmrtEngineVNpuKind kind_got = 0;
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineGetVNpuKind(&kind_got));
    EXPECT_EQ(static_cast<tirmrtEngineVNpuKind>(i), kind_got);
}

void copy_model(void*& devMem) {
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, compiled_tmmodel_size, TIRM_MEM_MALLOC_NORMAL_ONLY));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem, compiled_tmmodel, compiled_tmmodel_size,
                                      TIRM_MEMCPY_HOST_TO_DEVICE));
}

void load_model(void* devMem, std::uint64_t& id) {
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineLoadFromMem(devMem, compiled_tmmodel_size, &id));
    EXPECT_NE(0u, id);
}

void release_model(std::uint64_t id, void* devMem) {
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineUnload(id));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineFinalize());
}
