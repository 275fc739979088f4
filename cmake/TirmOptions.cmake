# Warnings and the sanitizer builds, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(TIRM_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(TIRM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TIRM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TIRM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TIRM_SANITIZE must be empty, 'address' or 'thread'")
endif()
# The sanitizers' data for every check is tables of addresses, which each
# process start relocates and the leak check scans. Sanitizer builds link only
# the functions and data a library or program reaches, which makes every test
# process start faster.
if(TIRM_SANITIZE)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

if(TIRM_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TIRM_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
endif()
# Clang alone is checked to take one precompiled header across the targets.
if(TIRM_PCH AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TIRM_PCH needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
endif()
# The fuzzers' coverage counters are unsynchronised by design: they run under
# ASan+UBSan only.
if(TIRM_FUZZ AND TIRM_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "TIRM_FUZZ cannot be combined with TIRM_SANITIZE=thread")
endif()

# Strict builds prove that a warning stops them: the test builds a probe with
# one warning, outside the normal build, and passes on the compiler's error.
if(TIRM_WARNINGS_AS_ERRORS AND TIRM_TESTS)
  add_library(tirm_warning_probe OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/warning_probe.cpp)
  add_test(NAME tirm_warnings_are_errors
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target tirm_warning_probe)
  set_tests_properties(tirm_warnings_are_errors PROPERTIES LABELS unit
                       PASS_REGULAR_EXPRESSION "error: unused variable")
endif()

# The fork-point sweep's build (TIRM_FORK_SWEEP, gcc): every function of the
# SDK's libraries, of the platform layer and of the test support calls the
# entry hooks as it starts and as it returns, so that the sweep
# (rt/tests/integration/fork_sweep/) can stop a thread at any function entry.
# The system headers and the generated protocol-buffers code are left out:
# they only lengthen the paths. The hooks are a library of their own, made
# before every other target (and so without the hooks' compile option) and
# linked by each, so that any program of such a build runs; they do nothing
# until a program installs its own. Such a build is for the sweep, not for
# installing.
if(TIRM_TESTS OR TIRM_FORK_SWEEP)
  add_subdirectory(${PROJECT_SOURCE_DIR}/rt/tests/integration/fork_sweep
                   ${PROJECT_BINARY_DIR}/entry_hooks)
endif()
if(TIRM_FORK_SWEEP)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "TIRM_FORK_SWEEP needs gcc (-finstrument-functions-exclude-file-list)")
  endif()
  if(TIRM_SANITIZE)
    message(FATAL_ERROR "TIRM_FORK_SWEEP cannot be combined with TIRM_SANITIZE")
  endif()
  add_compile_options(-finstrument-functions -finstrument-functions-exclude-file-list=/usr/,.pb.)
  link_libraries(tirm_entry_hooks)
endif()
