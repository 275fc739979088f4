cmake_minimum_required(VERSION 3.25)

# cmake -DHEADERS=<header>... -DCXX=<entry>... -DMAP=<file> -DLIST=<file> -P TirmInterface.cmake
#
# Writes the interface of one shared library twice: as the linker version
# script MAP, which exports exactly that interface and hides everything else
# (the default-visible instantiations of library templates above all), and as
# the list LIST that the export check compares the built library with.
#
# HEADERS are C headers (declarations inside extern "C"): every function they
# mark TIRM_EXPORT or visibility("default") is exported by its plain name.
# CXX entries are the C++ interface, as demangled names: an entry with an
# opening parenthesis is one function signature; any other names a namespace or
# class, whose members, type information and virtual table are exported.
#
# LIST holds one line per entry: "c <name>", "scope <name>" or "function <signature>".

# Removes /* */ and // comments, so that only declarations are read.
function(tirm_strip_comments text out)
  set(code "")
  while(TRUE)
    string(FIND "${text}" "/*" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${open} before)
    string(APPEND code "${before}")
    string(SUBSTRING "${text}" ${open} -1 text)
    string(FIND "${text}" "*/" close)
    if(close EQUAL -1)
      set(text "")
      break()
    endif()
    math(EXPR after "${close} + 2")
    string(SUBSTRING "${text}" ${after} -1 text)
  endwhile()
  string(APPEND code "${text}")
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

set(marker "(TIRM_EXPORT|__attribute__\\(\\(visibility\\(\"default\"\\)\\)\\))")
set(c_names "")
foreach(header IN LISTS HEADERS)
  file(READ "${header}" text)
  tirm_strip_comments("${text}" code)
  if(NOT code MATCHES "extern \"C\"")
    message(FATAL_ERROR "${header} declares no C interface; name its C++ interface as CXX entries")
  endif()
  # The marker, then the return type and the name up to the parameter list.
  string(REGEX MATCHALL "${marker}[^;{}()]*\\(" declarations "${code}")
  foreach(declaration IN LISTS declarations)
    if(NOT declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\($")
      message(FATAL_ERROR "${header}: cannot read the name in \"${declaration}\"")
    endif()
    list(APPEND c_names ${CMAKE_MATCH_1})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES c_names)
list(SORT c_names)

if("${c_names}" STREQUAL "" AND "${CXX}" STREQUAL "")
  message(FATAL_ERROR "the library has no interface: give its C headers or its C++ entries")
endif()

set(lines "")
set(global "")
foreach(name IN LISTS c_names)
  string(APPEND lines "c ${name}\n")
  string(APPEND global "    ${name};\n")
endforeach()
set(cxx "")
foreach(entry IN LISTS CXX)
  if(entry MATCHES "\\(")
    string(APPEND lines "function ${entry}\n")
    string(APPEND cxx "      \"${entry}\";\n")
  else()
    string(APPEND lines "scope ${entry}\n")
    # Unquoted patterns are globs; '?' stands for the blanks they cannot hold.
    string(APPEND cxx "      ${entry}::*;\n")
    foreach(kind typeinfo?for typeinfo?name?for vtable?for)
      string(APPEND cxx "      ${kind}?${entry};\n      ${kind}?${entry}::*;\n")
    endforeach()
  endif()
endforeach()
if(NOT cxx STREQUAL "")
  string(APPEND global "    extern \"C++\" {\n${cxx}    };\n")
endif()

file(WRITE "${LIST}" "${lines}")
file(WRITE "${MAP}" "{\n  global:\n${global}  local: *;\n};\n")
