cmake_minimum_required(VERSION 3.25)

# cmake -DINTERFACES=<interface list>... -DOUT=<header> -P TirmExportedFunctions.cmake
#
# Writes the C functions that shared libraries export, read from their
# interface lists (the "c <name>" lines TirmInterface.cmake wrote), as one
# preprocessor list for a test that calls every export:
# TIRM_EXPORTED_FUNCTIONS(X) expands to X(<library>, <function>) for each, the
# library named by its list's file (tirm_sys.interface: tirm_sys).

set(rows "")
foreach(list IN LISTS INTERFACES)
  get_filename_component(library "${list}" NAME_WE)
  file(STRINGS "${list}" entries REGEX "^c ")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^c " "" name "${entry}")
    string(APPEND rows " \\\n    X(${library}, ${name})")
  endforeach()
endforeach()
if(rows STREQUAL "")
  message(FATAL_ERROR "no C function in ${INTERFACES}")
endif()

set(text "#pragma once\n\n// Made by TirmExportedFunctions.cmake from the libraries' interface lists.\n\n")
string(APPEND text "#define TIRM_EXPORTED_FUNCTIONS(X)${rows}\n")
file(WRITE "${OUT}" "${text}")
