include(GoogleTest)

# The googletest programs' own compile options, after the build type's: a build
# whose library code is optimised need not optimise the cases that drive it.
# They apply to the tests, the validation programs and the conformance program.
set(TIRM_TEST_FLAGS "" CACHE STRING "Compile options of the googletest programs, e.g. -Og")

# tirm_test_program(<target>): gives a googletest program TIRM_TEST_FLAGS, and
# marks it so that the clang builds' precompiled headers match those flags.
function(tirm_test_program target)
  target_compile_options(${target} PRIVATE ${TIRM_TEST_FLAGS})
  set_target_properties(${target} PROPERTIES TIRM_TEST_PROGRAM ON)
endfunction()

# tirm_add_gtest(<name> LABELS <label>... SOURCES <src>... LIBS <lib>...)
# Builds one googletest program, with the shared test support, and registers
# each of its cases with CTest as <name>.<suite>.<case> under the labels, so
# that a parallel ctest spreads the cases of a long program over the cores. The
# cases are listed as soon as the program is linked (the program run once with
# --gtest_list_tests), in parallel with the rest of the build, instead of one
# program after another when ctest starts. With TIRM_SHARDED_TESTS, as in the
# sanitizer builds, whose runtimes make each process slow to start and to end
# (a third of a second of CPU for a case of a few milliseconds), the program is
# registered instead in shares of its cases, <name>.shard.<n>, each run in one
# process, which costs a few processes in place of one for each case. A
# program is also registered whole and shuffled (label "shuffled"): an
# integration program twice (<name>.shuffled.1 and .2), a unit program once,
# repeated three times (<name>.shuffled.1): a case that leans on what another
# case left behind fails it.
# The program is part of the target tirm_tests_<label>, which builds what the
# tests of that label run.
# With TIRM_UNITY_TESTS the sources compile a few at a time, in one compiler run
# each, which parses googletest and the headers the cases share once; the order
# in which the cases register then changes, which none of these programs leans
# on. Sources of one program that define the same names keep them in a
# namespace named after the file, so that they do not meet in a batch.
function(tirm_add_gtest name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tirm_test_program(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${TIRM_UNITY_TESTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tirm_test_support GTest::gtest GTest::gtest_main
                                              Threads::Threads)
  # A fresh build has no times of its own, and ctest then starts the entries in
  # descending COST, so that the cores do not wait on a few long ones at the end.
  if(TIRM_SHARDED_TESTS)
    # A share of the cases in one process (googletest's sharding): an
    # integration program, whose cases mostly wait on the card, in 8 shares,
    # a unit program in 2. The shares, among the longest entries, go first.
    set(shards 2)
    if("integration" IN_LIST T_LABELS)
      set(shards 8)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.shard.${shard} COMMAND ${name})
      set_tests_properties(
        ${name}.shard.${shard}
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600 COST 1000
                   ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    # The cases against the card, which take longest, go first.
    set(cost 0)
    if("integration" IN_LIST T_LABELS)
      set(cost 10)
    endif()
    gtest_discover_tests(${name} TEST_PREFIX ${name}. NO_PRETTY_VALUES DISCOVERY_MODE POST_BUILD
                         DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600 COST ${cost})
  endif()
  # Whole runs in an order of their own, their seeds drawn when the build is
  # configured, so that each fresh build tries new orders (a failing run prints
  # its seed): an integration program twice, side by side; a unit program, which
  # takes a second or two, once, three times over in a new order each time, so
  # that a case that leaves process-wide state behind fails the next round.
  if("integration" IN_LIST T_LABELS)
    set(shuffled_runs 1 2)
    set(repeats 1)
    # The longest entries: started first when ctest has no times of its own yet.
    set(shuffled_cost 1000)
  elseif("unit" IN_LIST T_LABELS)
    set(shuffled_runs 1)
    set(repeats 3)
    set(shuffled_cost 10)
  else()
    set(shuffled_runs "")
  endif()
  foreach(run IN LISTS shuffled_runs)
    string(RANDOM LENGTH 4 ALPHABET 123456789 seed)
    add_test(NAME ${name}.shuffled.${run}
             COMMAND ${name} --gtest_shuffle --gtest_repeat=${repeats} --gtest_random_seed=${seed})
    set_tests_properties(${name}.shuffled.${run} PROPERTIES LABELS shuffled TIMEOUT 900
                                                            COST ${shuffled_cost})
  endforeach()
  foreach(label ${T_LABELS})
    if(NOT TARGET tirm_tests_${label})
      add_custom_target(tirm_tests_${label})
    endif()
    add_dependencies(tirm_tests_${label} ${name})
  endforeach()
endfunction()

# tirm_test_needs(<test program> <file> <target>): the cases of the test program
# read the file, which the target makes, and which is made before the program
# is linked. Ninja knows the rule of every file of the build, so there the link
# alone waits for it and the test program's sources compile beside it; the
# other generators build a target's files only with the rules of the targets it
# depends on.
function(tirm_test_needs target file maker)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  else()
    add_dependencies(${target} ${maker})
  endif()
endfunction()

# tirm_test_runs(<test program> <program>...): the cases of the test program run
# the programs.
function(tirm_test_runs target)
  foreach(program ${ARGN})
    tirm_test_needs(${target} $<TARGET_FILE:${program}> ${program})
  endforeach()
endfunction()

# tirm_test_reads_export_lists(<test program> <library>...): the cases of the
# test program read the export lists of the shared libraries (the files their
# exports checks read), each by the path that the compile definition
# <LIBRARY>_EXPORT_LIST names (TIRM_IVE_EXPORT_LIST for tirm_ive).
function(tirm_test_reads_export_lists target)
  foreach(library ${ARGN})
    get_target_property(list ${library} TIRM_EXPORT_LIST)
    string(TOUPPER ${library}_EXPORT_LIST definition)
    target_compile_definitions(${target} PRIVATE "${definition}=\"${list}\"")
    tirm_test_needs(${target} ${list} ${library})
  endforeach()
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
  # Among the longest entries: started before the cases (see tirm_add_gtest).
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900 COST 100
                       FIXTURES_REQUIRED ${name}_dir)
  add_test(NAME ${name}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_mkdir PROPERTIES FIXTURES_SETUP ${name}_dir LABELS fuzz)
endfunction()
