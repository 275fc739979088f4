# Runs one program and checks its exit status and its output (standard output
# and standard error together) against a regular expression:
#   cmake -DPROGRAM=<path> "-DARGS=<arg;...>" "-DENV=<NAME=value;...>"
#         -DSTATUS=<n> "-DOUTPUT=<regex>" -P run_check.cmake
foreach(entry IN LISTS ENV)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 value)
  set(ENV{${name}} "${value}")
endforeach()
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
message("${out}")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(NOT out MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output does not match: ${OUTPUT}")
endif()
