# The latency loopback in each send mode against simulated cards, against the
# bare fabric ports and memcpy in the same run.
add_executable(tirm_bench_latency ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp)
target_link_libraries(tirm_bench_latency PRIVATE tirm_rt tirm_pcie_msg benchmark::benchmark
                                                 Threads::Threads)
