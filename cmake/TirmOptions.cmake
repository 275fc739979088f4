# Warnings and the sanitizer builds, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(TIRM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TIRM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TIRM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TIRM_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(TIRM_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TIRM_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
endif()
# The fuzzers' coverage counters are unsynchronised by design: they run under
# ASan+UBSan only.
if(TIRM_FUZZ AND TIRM_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "TIRM_FUZZ cannot be combined with TIRM_SANITIZE=thread")
endif()
