#pragma once

// The model that the engine validation program carries, with one input and
// the output the card must produce from it. The three arrays are generated
// while the program builds (by the data maker beside it, in the simulated
// card's model format); the program reads no file.

#include <cstddef>
#include <cstdint>

// A compiled model image, as it is copied to card memory.
extern const unsigned char compiled_tmmodel[];
inline constexpr std::size_t compiled_tmmodel_size = 4429263;
// One input: 1 x 224 x 224 x 3 elements of one byte.
extern const unsigned char data_0_bin[];
inline constexpr std::size_t data_0_bin_size = 1 * 224 * 224 * 3;
// The output of a run on data_0_bin: 1000 FP32 values.
extern const unsigned char prob_0_bin[];
inline constexpr std::size_t prob_0_bin_size = sizeof(float) * 1000;

// What the program expects of its model: the compiler version text stored in
// it, the memory it needs once loaded and the names of its input and output.
inline constexpr char model_ver_ref[] = "2.4.0-rc1 5d0c41ab";
inline constexpr std::uint64_t model_sys_usage = 0;
inline constexpr std::uint64_t model_cmm_usage = 20618160;
inline constexpr char model_input_name[] = "data";
inline constexpr char model_output_name[] = "prob";
