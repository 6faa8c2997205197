# Runs the console host once and checks its exit status and its output.
#   CONSOLE   the ovconsole binary        ARG1, ARG2, ...  its arguments
#   RC        the exit status expected     EXPECTED  a file the output must equal (optional)
#   CONTAINS  a text the output must hold (optional)
set(args)
foreach(i RANGE 1 9)
  if(DEFINED ARG${i})
    list(APPEND args "${ARG${i}}")
  endif()
endforeach()
execute_process(COMMAND ${CONSOLE} ${args} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT "${rc}" STREQUAL "${RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${RC}\n--- output\n${out}\n--- errors\n${err}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../support/CheckOutput.cmake)
check_output("${out}" "${EXPECTED}" "${CMAKE_CURRENT_BINARY_DIR}" "${CONTAINS}")
