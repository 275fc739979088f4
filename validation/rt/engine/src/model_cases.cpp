// The engine's set-up and the queries of a loaded model, under every
// virtual-NPU kind.

#include <cstring>

#include "engine_cases.h"

TEST_F(tirmrtDeviceTest, Case01_TIRM_EngineInitFinal) {
    // The empty braces give the kind the value 0, which is also the first kind the passes of the
    // other cases use.
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineInit(tirmrtEngineVNpuKind{}));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineFinalize());
}

TEST_F(tirmrtDeviceTest, Case02_tirmrtEngineGetVNpuKind) {
    // open_pass has already compared the kind it read back, so the pass only finalises. Each pass
    // initialises the engine anew and therefore has to end with this call.
    for_each_kind([](int) { EXPECT_EQ(TIRM_SUCC, tirmrtEngineFinalize()); });
}

TEST_F(tirmrtDeviceTest, Case03_tirmrtEngineGetModelTypeFromMem) {
    // The type is read from the image without loading it, so with_model does not fit and the pass
    // frees the image and finalises the engine itself.
    for_each_kind([](int) {
        void* devMem = nullptr;
        copy_model(devMem);
        // This return leaves only the lambda; for_each_kind then sees the same failure and starts
        // no further pass.
        if (HasFatalFailure()) {
            return;
        }
        tirmrtEngineModelType model_kind = 0;
        EXPECT_EQ(TIRM_SUCC,
                  tirmrtEngineGetModelTypeFromMem(devMem, compiled_tmmodel_size, &model_kind));
        EXPECT_EQ(TIRM_MODEL_TYPE_1CORE, model_kind);
        EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineFinalize());
    });
}

TEST_F(tirmrtDeviceTest, Case04_tirmrtEngineLoadFromMem) {
    // The query is empty because the checks wanted here are those that with_model makes while it
    // loads and releases the model.
    for_each_kind_with_model([](std::uint64_t) {});
}

TEST_F(tirmrtDeviceTest, Case05_tirmrtEngineCreateContext) {
    // The engine context ends with its model; no call releases it.
    for_each_kind_with_model([](std::uint64_t id) {
        std::uint64_t ctx_id = 0;
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineCreateContext(id, &ctx_id));
        EXPECT_NE(0u, ctx_id);
    });
}

TEST_F(tirmrtDeviceTest, Case06_tirmrtEngineGetModelTypeFromModelId) {
    for_each_kind_with_model([](std::uint64_t id) {
        tirmrtEngineModelType model_kind = 0;
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineGetModelTypeFromModelId(id, &model_kind));
        // The same type is expected as Case03 reads from the image, here asked through the id of
        // the loaded model.
        EXPECT_EQ(TIRM_MODEL_TYPE_1CORE, model_kind);
    });
}

TEST_F(tirmrtDeviceTest, Case07_tirmrtEngineGetModelCompilerVersion) {
    for_each_kind_with_model([](std::uint64_t id) {
        const char* model_ver_got = tirmrtEngineGetModelCompilerVersion(id);
        EXPECT_NE(nullptr, model_ver_got);
        if (model_ver_got != nullptr) {
            EXPECT_EQ(0, strcmp(model_ver_ref, model_ver_got));
        }
    });
}

TEST_F(tirmrtDeviceTest, Case08_tirmrtEngineGetUsageFromModelId) {
    // The checks repeat the numbers as literals. If the embedded model is replaced by one with
    // another usage, the build stops here instead of the case failing on the card.
    static_assert(model_sys_usage == 0u && model_cmm_usage == 20618160u,
                  "the checks below quote the model's usage");
    for_each_kind_with_model([](std::uint64_t id) {
        std::uint64_t sys_usage = 0;
        std::uint64_t cmm_usage = 0;
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineGetUsageFromModelId(id, &sys_usage, &cmm_usage));
        EXPECT_EQ(0u, sys_usage);
        EXPECT_EQ(20618160u, cmm_usage);
    });
}

TEST_F(tirmrtDeviceTest, Case09_tirmrtEngineSetGetAffinity) {
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineInit(TIRM_VNPU_ENABLE));
    with_model([](std::uint64_t id) {
        // Set 7, which the runtime accepts too, is not tried.
        for (std::uint32_t mask_set = 1; mask_set <= 6; ++mask_set) {
            std::uint32_t mask_got = 0;
            EXPECT_EQ(TIRM_SUCC, tirmrtEngineSetAffinity(id, mask_set));
            EXPECT_EQ(TIRM_SUCC, tirmrtEngineGetAffinity(id, &mask_got));
            EXPECT_EQ(mask_set, mask_got);
        }
    });
}
