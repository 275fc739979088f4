# A bit stream sent to the decoder of a simulated card, and an encoded stream
# taken from its encoder, against runtime copies of as many bytes to and from
# card memory in the same run.
add_executable(tirm_bench_video ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp)
target_link_libraries(tirm_bench_video PRIVATE tirm_vdec tirm_venc tirm_rt tirm_pcie_msg
                                               tirm_sim_card benchmark::benchmark)
