# tirm_add_gtest(<name> LABELS <label>... SOURCES <src>... LIBS <lib>...)
# Builds one googletest program, with the shared test support, and registers it
# with CTest under the labels.
function(tirm_add_gtest name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tirm_test_support GTest::gtest GTest::gtest_main
                                              Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()

# tirm_add_fuzzer(<name> RUNS <n> SOURCES <src>... LIBS <lib>... [CORPUS <dir>])
# Builds one libFuzzer target (TIRM_FUZZ builds only) and registers a bounded run
# over its seed corpus with CTest under the label "fuzz".
function(tirm_add_fuzzer name)
  if(NOT TIRM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "RUNS;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seeds "")
  if(F_CORPUS)
    set(seeds ${F_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -runs=${F_RUNS} -timeout=10 -rss_limit_mb=2048
                   ${work} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900
                       FIXTURES_REQUIRED ${name}_dir)
  add_test(NAME ${name}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_mkdir PROPERTIES FIXTURES_SETUP ${name}_dir LABELS fuzz)
endfunction()
