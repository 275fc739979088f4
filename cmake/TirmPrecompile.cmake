# Precompiled headers for the clang builds (TIRM_PCH): every C++ library and
# program of the tree takes the system headers most sources include from a
# precompiled header of its kind, which saves parsing them in each source.
# Clang takes a precompiled header only where the code model matches, so the
# libraries share one (-fPIC) and the programs another (-fPIE, with
# googletest), and the googletest programs a third where TIRM_TEST_FLAGS are
# set. The targets built with the fuzzers' instrumentation parse their
# headers. The normal build keeps plain includes, so that a library or program
# source which leaves out one of its includes still fails there (its unit and
# integration test programs may compile a few sources at a time).

set(tirm_pch_system_headers
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
    <memory> <mutex> <string> <thread> <unordered_map> <vector>
    <google/protobuf/arena.h> <google/protobuf/generated_message_util.h>
    <google/protobuf/io/coded_stream.h> <google/protobuf/message_lite.h>
    <google/protobuf/repeated_field.h> <google/protobuf/wire_format_lite.h>
    <spdlog/spdlog.h> <fmt/format.h>)

# The targets of dir and of every folder below it.
function(tirm_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tirm_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tirm_pch_program_owner(<name> <main> <compile option>...): a program that owns
# a precompiled header of the system headers and googletest, compiled with the
# options.
function(tirm_pch_program_owner name main)
  add_executable(${name} ${main})
  target_compile_options(${name} PRIVATE ${ARGN})
  target_link_libraries(${name} PRIVATE protobuf::libprotobuf-lite spdlog::spdlog fmt::fmt
                                        GTest::gtest)
  target_precompile_headers(${name} PRIVATE ${tirm_pch_system_headers} <gtest/gtest.h>)
endfunction()

# Makes the owners of the precompiled headers and points every other C++
# target of the tree at the one of its kind.
function(tirm_precompile_headers)
  if(NOT TIRM_PCH)
    return()
  endif()
  add_subdirectory(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch ${PROJECT_BINARY_DIR}/pch)

  tirm_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(test_program ${target} TIRM_TEST_PROGRAM)
    if(target MATCHES "^tirm_pch_" OR options MATCHES "fsanitize=fuzzer"
       OR NOT sources MATCHES "\\.(cpp|cc)(;|$)")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE" AND test_program AND TIRM_TEST_FLAGS)
      target_precompile_headers(${target} REUSE_FROM tirm_pch_test)
    elseif(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM tirm_pch_program)
    elseif(type MATCHES "^(SHARED|STATIC|OBJECT|MODULE)_LIBRARY$")
      target_precompile_headers(${target} REUSE_FROM tirm_pch_library)
    endif()
  endforeach()
endfunction()
