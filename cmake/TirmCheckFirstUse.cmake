cmake_minimum_required(VERSION 3.25)

# cmake -DLIBRARY=<shared library> -DNM=<nm> -P TirmCheckFirstUse.cmake
#
# Fails on every object of the library made on first use under a guard: a
# function-local static with a dynamic initialiser. A fork while another
# thread makes such an object leaves the child the guard taken, and no thread
# of the child ever releases it: the child's first use waits for ever. Such an
# object is a process_static (common/include/tirm/process_static.h), which a
# fork cannot leave half made, or a constant. A thread_local's guard is the
# thread's own and is not listed. The guard of a variable at namespace or class
# scope (an inline variable or a class template's static member, which each
# unit that uses it makes, or registers for its destruction, under the guard)
# is taken only while the library loads, before a fork can come, and passes; a
# function-local static is told by its name, which holds its function's
# signature ("f(int) const::name", "{lambda()#1}::operator()() const::name").
# Fails as well on a library that runs a once (std::call_once, pthread_once),
# and on a library with no symbol to read, such as a stripped one, in which
# nothing could be checked.
#
# Guards of code the system does not write, each never taken after a fork
# can come:
# - the schema's enum-name functions (generated, "<enum>_Name(...)::dummy"),
#   which fill their table at the first call: no library calls one (a name a
#   line needs is a constant of its own);
# - std::regex's matcher of the POSIX grammars, which the runtime's one
#   pattern (ECMAScript) never runs.

set(allowed
    "_Name\\[abi:cxx11\\]\\(.*\\)::dummy$"
    "^std::__detail::_AnyMatcher<std::__cxx11::regex_traits<char>, false, (false|true), (false|true)>::operator\\(\\)\\(char\\) const::__nul$")

execute_process(COMMAND "${NM}" --demangle --format=sysv "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "${NM} cannot list the symbols of ${LIBRARY}: ${errors}")
endif()
# sysv format: "name|value|class|type|size|line|section", columns padded. A
# library without symbols is listed as the header alone, and nm says "no
# symbols" on standard error.
set(symbol_line "\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|")
if(errors MATCHES "no symbols" OR NOT listing MATCHES "${symbol_line}")
  message(FATAL_ERROR "${LIBRARY} has no symbols to check (stripped?): ${errors}")
endif()

set(faults "")
string(REGEX MATCHALL "guard variable for [^\n]*" lines "${listing}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^guard variable for (.+[^ ]) *\\|[^|]*\\|[^|]*\\|[^|]*\\|[^|]*\\|[^|]*\\| *([^ ]*) *$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(CMAKE_MATCH_2 MATCHES "^\\.t(bss|data)$")
    continue()
  endif()
  # Only a function's scope ends in ")" (or ") const", ...); clang tags the
  # name of a static that holds a string "[abi:cxx11]".
  if(NOT name MATCHES "\\)( const| volatile| &| &&)*::[A-Za-z_][A-Za-z_0-9]*(\\[abi:[A-Za-z_0-9]+\\])*$")
    continue()
  endif()
  set(known OFF)
  foreach(pattern IN LISTS allowed)
    if(name MATCHES "${pattern}")
      set(known ON)
    endif()
  endforeach()
  if(NOT known)
    list(APPEND faults "${name}")
  endif()
endforeach()

# A once (std::call_once, pthread_once) is a guard too: a child forked while
# another thread runs it waits for ever at its own first call, and a child
# whose parent ran it never runs it again. The library names the C library's
# pthread_once, or the standard library's once proxy.
set(onces "")
string(REGEX MATCHALL "\n(pthread_once|__once_proxy)(@[^ |\n]*)? *\\|" once_lines "\n${listing}")
foreach(line IN LISTS once_lines)
  string(REGEX REPLACE "^\n([^ |@]+).*" "\\1" once "${line}")
  list(APPEND onces "${once}")
endforeach()

if(faults OR onces)
  list(REMOVE_DUPLICATES faults)
  list(REMOVE_DUPLICATES onces)
  list(JOIN faults "\n  " listed)
  list(JOIN onces ", " once_names)
  set(text "")
  if(faults)
    string(APPEND text "${LIBRARY} makes objects on first use under a guard that a fork can leave "
           "taken (make each a process_static, or a constant):\n  ${listed}\n")
  endif()
  if(onces)
    string(APPEND text "${LIBRARY} runs a once (${once_names}), which a fork can leave under way "
           "or done for a child (claim the work per process, with a compare-exchange against "
           "tirm::process_identity)\n")
  endif()
  message(FATAL_ERROR "${text}")
endif()
