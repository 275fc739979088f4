// The model's IO description, and one run on the embedded input compared with
// the golden output.

#include <cstring>
#include <vector>

#include "engine_cases.h"

TEST_F(tirmrtDeviceTest, Case10_tirmrtEngineGetIOInfo) {
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineInit(TIRM_VNPU_ENABLE));
    // with_model releases the model once the lambda returns, whatever its checks found, so nothing
    // here unloads or finalises. The checks are EXPECTs, which do not end the lambda; the
    // conditions around them keep a failed query's result from being used.
    with_model([](std::uint64_t id) {
        tirmrtEngineIOInfo io_info = nullptr;
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineGetIOInfo(id, &io_info));
        EXPECT_NE(nullptr, io_info);
        if (io_info != nullptr) {
            int count = 0;
            // Only the status is checked; the count itself is not compared with anything.
            EXPECT_EQ(0, tirmrtEngineGetShapeGroupsCount(io_info, &count));
            EXPECT_EQ(1u, tirmrtEngineGetNumInputs(io_info));
            if (tirmrtEngineGetNumInputs(io_info) == 1) {
                const char* input_name = tirmrtEngineGetInputNameByIndex(io_info, 0);
                EXPECT_NE(nullptr, input_name);
                // strcmp must not be given a null pointer, and the EXPECT above does not stop the
                // code from getting here.
                if (input_name != nullptr) {
                    EXPECT_EQ(0, strcmp(model_input_name, input_name));
                }
                // 1 * 224 * 224 * 3 = 150528 bytes. The same four factors are checked below as the
                // dimensions, so the input takes one byte per element.
                EXPECT_EQ(static_cast<uint64_t>(1 * 224 * 224 * 3),
                          tirmrtEngineGetInputSizeByIndex(io_info, 0, 0));
                // The dimension checks follow only a query that succeeded; it is
                // asked again for that, so that the check shows the call itself.
                tirmrtEngineIODims dims{};
                EXPECT_EQ(0, tirmrtEngineGetInputDims(io_info, 0, 0, &dims));
                if (tirmrtEngineGetInputDims(io_info, 0, 0, &dims) == 0) {
                    EXPECT_EQ(4, dims.dimCount);
                    // The entries are compared only when their number is right; otherwise a wrong
                    // count would bring further failures that say nothing new.
                    if (dims.dimCount == 4) {
                        EXPECT_EQ(1, dims.dims[0]);
                        EXPECT_EQ(224, dims.dims[1]);
                        EXPECT_EQ(224, dims.dims[2]);
                        EXPECT_EQ(3, dims.dims[3]);
                    }
                }
            }
            EXPECT_EQ(1u, tirmrtEngineGetNumOutputs(io_info));
            // The output block runs for a model with exactly one output, as the
            // input block does; the model reports "prob" as 1 x 1000.
            if (tirmrtEngineGetNumOutputs(io_info) == 1) {
                const char* output_name = tirmrtEngineGetOutputNameByIndex(io_info, 0);
                EXPECT_NE(nullptr, output_name);
                if (output_name != nullptr) {
                    EXPECT_EQ(0, strcmp(model_output_name, output_name));
                }
                // 1000 floats, 4000 bytes where a float has four, which agrees with the 1 x 1000
                // dimensions checked below.
                EXPECT_EQ(sizeof(float) * 1000, tirmrtEngineGetOutputSizeByIndex(io_info, 0, 0));
                tirmrtEngineIODims dims{};
                EXPECT_EQ(0, tirmrtEngineGetOutputDims(io_info, 0, 0, &dims));
                if (tirmrtEngineGetOutputDims(io_info, 0, 0, &dims) == 0) {
                    EXPECT_EQ(2, dims.dimCount);
                    if (dims.dimCount == 2) {
                        EXPECT_EQ(1, dims.dims[0]);
                        EXPECT_EQ(1000, dims.dims[1]);
                    }
                }
            }
        }
        // Also made without a description, and then it fails.
        EXPECT_EQ(TIRM_SUCC, tirmrtEngineDestroyIOInfo(io_info));
    });
}

// Writes the steps out instead of using with_model, since the run needs a context, an IO object
// and two card buffers besides the model. A failed ASSERT ends the case at once and skips the
// releases at its end; the EXPECTs let it run on to them.
TEST_F(tirmrtDeviceTest, Case11_tirmrtEngineExecute) {
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineInit(TIRM_VNPU_ENABLE));
    void* devMem = nullptr;
    std::uint64_t id = 0;
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&devMem, compiled_tmmodel_size, TIRM_MEM_MALLOC_NORMAL_ONLY));
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(devMem, compiled_tmmodel, compiled_tmmodel_size,
                                      TIRM_MEMCPY_HOST_TO_DEVICE));
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineLoadFromMem(devMem, compiled_tmmodel_size, &id));
    // The id starts at 0, so a value other than 0 also shows that the load has written it.
    ASSERT_NE(0u, id);
    // Never released by a call of its own: it ends with the model.
    std::uint64_t ctx_id = 0;
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineCreateContext(id, &ctx_id));
    ASSERT_NE(0u, ctx_id);
    tirmrtEngineIOInfo io_info = nullptr;
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineGetIOInfo(id, &io_info));
    ASSERT_NE(nullptr, io_info);
    tirmrtEngineIO io = nullptr;
    ASSERT_EQ(TIRM_SUCC, tirmrtEngineCreateIO(io_info, &io));
    ASSERT_NE(nullptr, io);
    void* input = nullptr;
    void* output = nullptr;
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&input, data_0_bin_size, TIRM_MEM_MALLOC_NORMAL_ONLY));
    // The golden output's size sets the card buffer, the host copy and the length compared, so the
    // three cannot drift apart.
    ASSERT_EQ(TIRM_SUCC, tirmrtMalloc(&output, prob_0_bin_size, TIRM_MEM_MALLOC_NORMAL_ONLY));
    ASSERT_NE(nullptr, input);
    ASSERT_NE(nullptr, output);
    // The input has to be in card memory before the run, and both buffers have to be attached to
    // the IO object before tirmrtEngineExecute gets it.
    EXPECT_EQ(TIRM_SUCC,
              tirmrtMemcpy(input, data_0_bin, data_0_bin_size, TIRM_MEMCPY_HOST_TO_DEVICE));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineSetInputBufferByIndex(io, 0, input, data_0_bin_size));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineSetOutputBufferByIndex(io, 0, output, prob_0_bin_size));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineExecute(id, ctx_id, 0, io));
    // Zero-filled, so that a failed copy from the card leaves known bytes for the comparison
    // instead of unset memory.
    std::vector<std::uint8_t> hw_prob_0_bin(prob_0_bin_size, 0);
    EXPECT_EQ(TIRM_SUCC, tirmrtMemcpy(hw_prob_0_bin.data(), output, prob_0_bin_size,
                                      TIRM_MEMCPY_DEVICE_TO_HOST));
    // Compares bytes, with no tolerance: a single differing bit in one float fails the case, even
    // 0.0 against -0.0.
    EXPECT_EQ(0, memcmp(prob_0_bin, hw_prob_0_bin.data(), prob_0_bin_size));
    // The card buffers go only now, after the output has been copied back. Then the set-up is
    // undone from the inside out: the IO object before the description it was made from, the model
    // before its image, and the engine last.
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(input));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(output));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineDestroyIO(io));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineDestroyIOInfo(io_info));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineUnload(id));
    EXPECT_EQ(TIRM_SUCC, tirmrtFree(devMem));
    EXPECT_EQ(TIRM_SUCC, tirmrtEngineFinalize());
}
