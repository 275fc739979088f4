# Runs tirm_ut_rt_parallel on two cards with a verify folder made fresh in WORK
# from the references of another one, after planting something where the run
# dumps, and checks the run (as run_check.cmake does) and what it left:
#   cmake -DPROGRAM=<path> -DMODELS=<pattern> -DREFERENCES=<verify folder>
#         -DWORK=<folder> -DPLANTED=<case> -DOUTPUT=<regex> -P planted_dumps.cmake
# WORK/runner_file.bin is a file of the runner's (mode 0600) that no dump may
# reach. The cases:
#   open_folder    output_hw that everyone may write (0777), with a link at
#                  rank0_out0.bin to the runner's file: the folder is refused,
#                  the dumps go elsewhere and it stays as planted.
#   linked_folder  output_hw a link to another folder of the runner's: refused
#                  the same way, and nothing is dumped into that folder.
#   link_and_fifo  the runner's own output_hw (0755) with a link at
#                  rank0_out0.bin to the runner's file and a FIFO at
#                  rank1_out0.bin: each dump takes the place of what stood there.
#   earlier_dump   the runner's own output_hw with an earlier dump at
#                  rank0_out0.bin (mode 0644) that has a second name: the dump
#                  replaces it, and the second name keeps the earlier bytes.
# In the last two every dump is a regular file of mode 0600 that holds the
# card's output, which the run found equal to its reference.

set(verify ${WORK}/verify)
set(dumps ${verify}/output_hw)
set(runner_file ${WORK}/runner_file.bin)
set(runner_text "the runner's own file\n")
set(earlier_text "an earlier dump\n")

function(make_file path text mode)
  file(WRITE ${path} "${text}")
  file(CHMOD ${path} FILE_PERMISSIONS ${mode})
endfunction()

# "<type> <octal mode>" of what stands at the path, its links not followed.
function(file_kind path out)
  execute_process(COMMAND stat -c "%F %a" ${path} OUTPUT_VARIABLE kind
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

function(expect_text path text)
  file(READ ${path} found)
  if(NOT found STREQUAL text)
    message(FATAL_ERROR "${path} holds \"${found}\", not \"${text}\"")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${verify} ${WORK}/tmp)
file(COPY ${REFERENCES}/input ${REFERENCES}/output DESTINATION ${verify})
make_file(${runner_file} "${runner_text}" "OWNER_READ;OWNER_WRITE")
if(PLANTED STREQUAL "linked_folder")
  file(MAKE_DIRECTORY ${WORK}/elsewhere)
  file(CREATE_LINK ${WORK}/elsewhere ${dumps} SYMBOLIC)
else()
  file(MAKE_DIRECTORY ${dumps})
endif()
if(PLANTED STREQUAL "open_folder")
  file(CHMOD ${dumps} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
elseif(NOT PLANTED STREQUAL "linked_folder")
  file(CHMOD ${dumps} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
if(PLANTED MATCHES "^(open_folder|link_and_fifo)$")
  file(CREATE_LINK ${runner_file} ${dumps}/rank0_out0.bin SYMBOLIC)
endif()
if(PLANTED STREQUAL "link_and_fifo")
  execute_process(COMMAND mkfifo ${dumps}/rank1_out0.bin COMMAND_ERROR_IS_FATAL ANY)
elseif(PLANTED STREQUAL "earlier_dump")
  make_file(${dumps}/rank0_out0.bin "${earlier_text}" "OWNER_READ;OWNER_WRITE;GROUP_READ;WORLD_READ")
  file(CREATE_LINK ${dumps}/rank0_out0.bin ${WORK}/second_name.bin)
endif()

set(ARGS -w 2 -m ${MODELS} -v ${verify})
set(ENV "TIRM_SIM_CARDS=2;TMPDIR=${WORK}/tmp")
set(STATUS 0)
include(${CMAKE_CURRENT_LIST_DIR}/../../common/run_check.cmake)

expect_text(${runner_file} "${runner_text}")
if(PLANTED STREQUAL "open_folder")
  file_kind(${dumps}/rank0_out0.bin kind)
  if(NOT kind STREQUAL "symbolic link 777")
    message(FATAL_ERROR "the refused folder's rank0_out0.bin is now: ${kind}")
  endif()
elseif(PLANTED STREQUAL "linked_folder")
  file(GLOB dumped ${WORK}/elsewhere/*)
  if(dumped)
    message(FATAL_ERROR "dumped through the linked folder: ${dumped}")
  endif()
else()
  if(out MATCHES "dump folder")
    message(FATAL_ERROR "the dumps did not stay in ${dumps}")
  endif()
  foreach(output rank0_out0 rank0_out1 rank1_out0 rank1_out1)
    file_kind(${dumps}/${output}.bin kind)
    if(NOT kind STREQUAL "regular file 600")
      message(FATAL_ERROR "${dumps}/${output}.bin is a ${kind}, not a regular file of mode 600")
    endif()
    file(SHA256 ${dumps}/${output}.bin dumped)
    file(SHA256 ${verify}/output/${output}.bin reference)
    if(NOT dumped STREQUAL reference)
      message(FATAL_ERROR "${dumps}/${output}.bin does not hold the card's output")
    endif()
  endforeach()
endif()
if(PLANTED STREQUAL "earlier_dump")
  expect_text(${WORK}/second_name.bin "${earlier_text}")
endif()
