# Host package encode and decode against plain protobuf-lite on the same envelope.
add_executable(tirm_bench_pkg ${CMAKE_CURRENT_LIST_DIR}/pkg_bench.cpp)
target_link_libraries(tirm_bench_pkg PRIVATE tirm_pkg_host benchmark::benchmark)
