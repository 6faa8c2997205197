# Runs one console line with standard input closed and compares the output,
# addresses masked, with a golden file.
#   CONSOLE  the ovconsole binary     LINE    the command line (ovconsole -c)
#   RC       the exit status expected  GOLDEN  the file the masked output must equal
# Addresses differ from run to run: "address = <%lX>" and the pointer fields
# of the sparse array dumps ("this = <%lx>", "objMem = ...") become <addr>;
# a null pointer stays 0.
execute_process(COMMAND ${CONSOLE} -c "${LINE}" INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT "${rc}" STREQUAL "${RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${RC}\n--- output\n${out}\n--- errors\n${err}")
endif()
string(REGEX REPLACE "( address = )[1-9A-F][0-9A-F]*" "\\1<addr>" out "${out}")
set(fields "this|iHeadOfBlockAllocNodeList|iMasterArrayIndex|iRawMemory|iSlots|iMemoryAddress|iDataBlock")
string(APPEND fields "|iPrevNode|iNextNode|Memory Location of slot info|objMem|whichBlock")
string(REGEX REPLACE "([\t ](${fields}) += )[1-9a-f][0-9a-f]*" "\\1<addr>" out "${out}")
file(READ ${GOLDEN} expected)
if(NOT out STREQUAL expected)
  get_filename_component(name ${GOLDEN} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual "${out}")
  message(FATAL_ERROR "output differs from ${GOLDEN}; the masked output is in "
                      "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual")
endif()
