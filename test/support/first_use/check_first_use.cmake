# cmake -DCXX=<compiler> -DSTRIP=<strip> -DNM=<nm> -DCHECK=<TirmCheckFirstUse.cmake>
#       -DSOURCES=<folder> -DWORK=<folder> -P check_first_use.cmake
#
# The first-use check against three small libraries built here: one with the
# guards of inline variables at namespace and class scope only, which passes;
# the same with two function-local statics, in a function and in a lambda,
# which fails and names those two alone; the same with a std::call_once,
# which fails for its once; and a stripped copy of the first, which fails for
# want of symbols.

file(MAKE_DIRECTORY "${WORK}")

function(build library)
  execute_process(COMMAND "${CXX}" -std=c++17 -O1 -fPIC -shared -fvisibility=hidden ${ARGN}
                          -o "${WORK}/${library}"
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${library} does not build: ${errors}")
  endif()
endfunction()

# expect(<library> <status: pass or fail> [<text the message holds>...] [NOT <text it does not>...])
set(failed "")
function(expect library status)
  cmake_parse_arguments(E "" "" "NOT" ${ARGN})
  execute_process(COMMAND "${CMAKE_COMMAND}" -DLIBRARY=${WORK}/${library} -DNM=${NM} -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # The message as one line: cmake breaks it at spaces.
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  set(wrong "")
  set(passed OFF)
  if(result EQUAL 0)
    set(passed ON)
  endif()
  if(status STREQUAL "pass" AND NOT passed OR status STREQUAL "fail" AND passed)
    list(APPEND wrong "exit status ${result}, expected the check to ${status}")
  endif()
  foreach(text IN LISTS E_UNPARSED_ARGUMENTS)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND wrong "no \"${text}\"")
    endif()
  endforeach()
  foreach(text IN LISTS E_NOT)
    string(FIND "${flat}" "${text}" at)
    if(NOT at EQUAL -1)
      list(APPEND wrong "\"${text}\" named")
    endif()
  endforeach()
  if(wrong)
    list(JOIN wrong "; " listed)
    message("${library}: ${listed}:\n${out}")
    set(failed "${failed};${library}" PARENT_SCOPE)
  endif()
endfunction()

build(libnamespace_scope.so "${SOURCES}/namespace_scope.cpp")
build(libfunction_local.so "${SOURCES}/namespace_scope.cpp" "${SOURCES}/function_local.cpp")
build(libonce.so "${SOURCES}/namespace_scope.cpp" "${SOURCES}/once.cpp")
execute_process(COMMAND "${STRIP}" -o "${WORK}/libstripped.so" "${WORK}/libnamespace_scope.so"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${STRIP} cannot strip libnamespace_scope.so")
endif()

expect(libnamespace_scope.so pass)
expect(libfunction_local.so fail "tirm::probe::home[abi:cxx11]()::text" "operator()() const::path"
       NOT "probe_exit_handler" "probe_holder")
expect(libstripped.so fail "has no symbols to check")
expect(libonce.so fail "runs a once (" "pthread_once" NOT "under a guard")

if(failed)
  message(FATAL_ERROR "the first-use check judged wrongly:${failed}")
endif()
