# One module call of each of the system, DMA and DSP libraries against the
# runtime's memset, against simulated cards in the same run.
add_executable(tirm_bench_modules ${CMAKE_CURRENT_LIST_DIR}/modules_bench.cpp)
target_link_libraries(tirm_bench_modules PRIVATE tirm_sys tirm_dmadim tirm_dsp tirm_rt
                                                 tirm_pcie_msg benchmark::benchmark
                                                 Threads::Threads)
