# A bit stream sent to the decoder of a simulated card against a runtime copy
# of as many bytes to card memory in the same run.
add_executable(tirm_bench_video ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp)
target_link_libraries(tirm_bench_video PRIVATE tirm_vdec tirm_rt tirm_pcie_msg
                                               benchmark::benchmark)
