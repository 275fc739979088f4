# A mixed load of every module library in threads against one simulated card,
# with and without a fork and exec of a child every second, in the same run.
add_executable(tirm_bench_fork ${CMAKE_CURRENT_LIST_DIR}/fork_bench.cpp)
target_link_libraries(tirm_bench_fork PRIVATE tirm_sys tirm_dmadim tirm_dsp tirm_ive tirm_ivps
                                              tirm_npu tirm_venc tirm_vdec tirm_rt tirm_pcie_msg
                                              tirm_sim_card tirm_sim_model benchmark::benchmark
                                              Threads::Threads)
