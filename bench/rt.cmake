# The runtime's calls against simulated cards, against the bare fabric ports
# and memcpy in the same run.
add_executable(tirm_bench_rt ${CMAKE_CURRENT_LIST_DIR}/rt_bench.cpp)
target_link_libraries(tirm_bench_rt PRIVATE tirm_rt tirm_pcie_msg benchmark::benchmark
                                            Threads::Threads)
