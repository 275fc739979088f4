# Transport speed against plain baselines in the same run.
add_executable(tirm_bench_comm ${CMAKE_CURRENT_LIST_DIR}/comm_bench.cpp)
target_link_libraries(tirm_bench_comm PRIVATE tirm_comm tirm_pcie_msg benchmark::benchmark
                                              Threads::Threads)
