# The shared libraries' interfaces and the installed SDK.
#
# `cmake --install` installs, by component:
#   Runtime      every shared library with its versioned soname (the stand-ins
#                of the platform layer included, which the system loads) and
#                the programs: what running needs;
#   Simulator    the simulated card's library and the headers of what it reads
#                and answers (tirm/sim/: its return codes and the layouts it
#                reads of the opaque chip structures) and of its test controls
#                (tirm/sim/card.h, tirm/sim/driver.h), for programs run
#                against it;
#   Development  the public headers (one include folder, the status code
#                tables tirm/status.h among them), the library name links, the
#                CMake package (find_package(tirm [COMPONENTS rt npu ...]):
#                tirm::rt and one target per module library), one pkg-config
#                file per library of the package (tirm-rt, tirm-npu, ...) and
#                the example programs with their CMake files
#                (share/tirm/examples);
#   Validation   the validation programs and the package conformance program
#                (tirm_ut_*), with the files they read at run time under
#                share/tirm/validation/<program>, which each program finds
#                from its own location;
#   Benchmarks   the benchmarks, installed only when asked for by name.
# A plain install holds every component but the benchmarks. The target
# tirm_component_<component> (lower case: tirm_component_runtime, ...) builds
# the targets one component installs and nothing else, for an install of that
# component alone (scripts/run).
# Installed libraries find each other beside themselves, programs in the
# library folder, so an installed tree runs wherever it is put.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TIRM_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# tirm_component_builds(<component> <target>...)
# Adds the targets to what tirm_component_<component> builds.
function(tirm_component_builds component)
  string(TOLOWER "tirm_component_${component}" all)
  if(NOT TARGET ${all})
    add_custom_target(${all})
  endif()
  add_dependencies(${all} ${ARGN})
endfunction()

# tirm_objects_go_at_unload(<target>): the shared library <target> destroys
# every process-wide object it made in a process when it is unloaded there
# (common/src/library_unload.cpp), and it can be unloaded: gcc marks an
# exported inline variable, or a static one of an inline function, that it
# does not fold away (at -O1, at -O0: a constant passed by reference) as
# unique to the process, which keeps its library loaded to the end
# (-fno-gnu-unique, what clang always does; a library of the system never
# needs the same such object as a library it does not link).
function(tirm_objects_go_at_unload target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common/src/library_unload.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common/include)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
endfunction()

# tirm_shared_library(<target> [PACKAGE] [COMPONENT <component>] [HEADERS <C header>...]
#                     [CXX <entry>...] [LIBS_PRIVATE <link flag>...])
# Makes the shared library <target> (already added) one of the system's: a
# versioned soname; an export list that holds exactly its interface, in every
# build, checked by the CTest "<target>_exports" (label unit), whose file the
# target's property TIRM_EXPORT_LIST names; no object made on first use under
# a guard that a fork can leave taken, checked by the CTest
# "<target>_first_use" (label unit, TirmCheckFirstUse.cmake); every
# process-wide object it made in a process destroyed at its unload
# (tirm_objects_go_at_unload); installation.
# The interface is every function marked for export in HEADERS plus the C++
# entries CXX (see TirmInterface.cmake). A PACKAGE library is part of the SDK:
# exported as tirm::<target without "tirm_"> with the public include folder,
# described by tirm-<name>.pc, which requires the package libraries that it
# links publicly and lists the link flags LIBS_PRIVATE of what it links
# privately (for static links only) as plain flags: its headers expose nothing
# of them, so no outside pkg-config module needs to be installed to use the
# file. Other libraries install for running only, into COMPONENT (default
# Runtime).
function(tirm_shared_library target)
  cmake_parse_arguments(L "PACKAGE" "COMPONENT" "HEADERS;CXX;LIBS_PRIVATE" ${ARGN})
  if(NOT L_COMPONENT)
    set(L_COMPONENT Runtime)
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
  tirm_objects_go_at_unload(${target})

  set(headers "")
  foreach(header IN LISTS L_HEADERS)
    get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND headers ${header})
  endforeach()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(interface ${CMAKE_CURRENT_BINARY_DIR}/${target}.interface)
  set_target_properties(${target} PROPERTIES TIRM_EXPORT_LIST ${interface})
  add_custom_command(
    OUTPUT ${map} ${interface}
    COMMAND ${CMAKE_COMMAND} "-DHEADERS=${headers}" "-DCXX=${L_CXX}" -DMAP=${map}
            -DLIST=${interface} -P ${TIRM_CMAKE_DIR}/TirmInterface.cmake
    DEPENDS ${headers} ${TIRM_CMAKE_DIR}/TirmInterface.cmake
    COMMENT "Export list of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${map})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(TIRM_TESTS)
    add_test(NAME ${target}_exports
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DINTERFACE=${interface}
                     -DNM=${CMAKE_NM} -P ${TIRM_CMAKE_DIR}/TirmCheckExports.cmake)
    set_tests_properties(${target}_exports PROPERTIES LABELS unit)
    add_test(NAME ${target}_first_use
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM} -P
                     ${TIRM_CMAKE_DIR}/TirmCheckFirstUse.cmake)
    set_tests_properties(${target}_first_use PROPERTIES LABELS unit)
  endif()

  if(NOT L_PACKAGE)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_COMPONENT}
            NAMELINK_SKIP)
    tirm_component_builds(${L_COMPONENT} ${target})
    return()
  endif()
  string(REGEX REPLACE "^tirm_" "" name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name}
                        TIRM_PKG_CONFIG_LIBS_PRIVATE "${L_LIBS_PRIVATE}")
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT tirm-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                  NAMELINK_COMPONENT Development)
  tirm_component_builds(Runtime ${target})
  set_property(GLOBAL APPEND PROPERTY TIRM_PACKAGE_LIBRARIES ${target})
endfunction()

# tirm_install_program(<target> [BENCHMARK | VALIDATION])
# Installs a program into the program folder (component Runtime), a VALIDATION
# program there too (component Validation), or a BENCHMARK into libexec/tirm
# (component Benchmarks, not part of a plain install).
function(tirm_install_program target)
  cmake_parse_arguments(P "BENCHMARK;VALIDATION" "" "" ${ARGN})
  set(destination ${CMAKE_INSTALL_BINDIR})
  set(component Runtime)
  set(only_by_name "")
  if(P_BENCHMARK)
    set(destination ${CMAKE_INSTALL_LIBEXECDIR}/tirm)
    set(component Benchmarks)
    set(only_by_name EXCLUDE_FROM_ALL)
  elseif(P_VALIDATION)
    set(component Validation)
  endif()
  file(RELATIVE_PATH to_libraries /${destination} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libraries}")
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${component}
          ${only_by_name})
  tirm_component_builds(${component} ${target})
endfunction()

# The folder of the validation programs' run-time files, one folder per
# program below it, and the path to it from the program folder, by which the
# programs find it (TIRM_VALIDATION_FILES_FROM_PROGRAMS).
set(TIRM_VALIDATION_FILES_DIR ${CMAKE_INSTALL_DATADIR}/tirm/validation)
file(RELATIVE_PATH TIRM_VALIDATION_FILES_FROM_PROGRAMS /${CMAKE_INSTALL_BINDIR}
     /${TIRM_VALIDATION_FILES_DIR})

# tirm_install_validation_files(<program> [FILES <file>...] [DIRECTORIES <folder>...])
# Installs the files and folders (each with what it holds) into the validation
# files folder of <program> (component Validation).
function(tirm_install_validation_files program)
  cmake_parse_arguments(F "" "" "FILES;DIRECTORIES" ${ARGN})
  set(destination ${TIRM_VALIDATION_FILES_DIR}/${program})
  if(F_FILES)
    install(FILES ${F_FILES} DESTINATION ${destination} COMPONENT Validation)
  endif()
  if(F_DIRECTORIES)
    install(DIRECTORY ${F_DIRECTORIES} DESTINATION ${destination} COMPONENT Validation)
  endif()
endfunction()

# In the installed package a library's usage requirements hold only what is
# installed with it: the build tree's own targets (header-only helpers, the
# stand-ins) and folders stay requirements of builds in this tree.
function(tirm_keep_in_build_tree target packaged)
  get_property(links TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES)
  set(kept "")
  foreach(item IN LISTS links)
    if(TARGET ${item} AND NOT item IN_LIST packaged)
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        set(item "$<BUILD_INTERFACE:${item}>")
      endif()
    endif()
    list(APPEND kept "${item}")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${kept}")

  get_property(folders TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES)
  set(kept "")
  foreach(folder IN LISTS folders)
    if(IS_ABSOLUTE "${folder}")
      set(folder "$<BUILD_INTERFACE:${folder}>")
    endif()
    list(APPEND kept "${folder}")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${kept}")
endfunction()

# Writes the CMake package and the pkg-config files once every library of the
# package is known and linked (deferred to the end of the top-level folder).
function(tirm_write_package)
  get_property(packaged GLOBAL PROPERTY TIRM_PACKAGE_LIBRARIES)
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix ${pc_to_prefix})
  foreach(target IN LISTS packaged)
    tirm_keep_in_build_tree(${target} "${packaged}")
    get_target_property(name ${target} EXPORT_NAME)
    get_target_property(library ${target} OUTPUT_NAME)
    if(NOT library)
      set(library ${target})
    endif()
    get_target_property(libs_private ${target} TIRM_PKG_CONFIG_LIBS_PRIVATE)
    set(requires "")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links)
      if(item IN_LIST packaged)
        get_target_property(dependency ${item} EXPORT_NAME)
        list(APPEND requires tirm-${dependency})
      endif()
    endforeach()
    list(JOIN requires " " requires)
    list(JOIN libs_private " " libs_private)
    configure_file(${TIRM_CMAKE_DIR}/tirm.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/tirm-${name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/tirm-${name}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
  endforeach()

  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tirm)
  install(EXPORT tirm-targets NAMESPACE tirm:: FILE tirmTargets.cmake
          DESTINATION ${package_dir} COMPONENT Development)
  set(components "")
  foreach(target IN LISTS packaged)
    get_target_property(name ${target} EXPORT_NAME)
    list(APPEND components ${name})
  endforeach()
  list(JOIN components " " components_text)
  configure_file(${TIRM_CMAKE_DIR}/tirmConfig.cmake.in ${PROJECT_BINARY_DIR}/tirmConfig.cmake @ONLY)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/tirmConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/tirmConfig.cmake ${PROJECT_BINARY_DIR}/tirmConfigVersion.cmake
          DESTINATION ${package_dir} COMPONENT Development)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tirm_write_package)
