# Runs one self-test through the console host and checks its verdict and
# its output.
#   CONSOLE  the ovconsole binary          LINE     the command line of the test
#   SETUP    a line run first, in a process of its own, its output not checked (optional)
#   DIR      a fresh directory: the working and temporary-files directory of both runs
#   RC       the exit status expected ("aborted" for a failed check: the
#            process stopped by abort(), as CMake words it)
#   GOLDEN   the file the masked output must equal (optional)
#   CONTAINS a text the output must hold (optional)
#   SUPP     the leak checker's suppressions (the example objects are left in place)
# Standard input is closed: the fatal routine of the test framework reads a
# line, so a failed check ends the process at once. With OVCORE_UPDATE_GOLDEN
# set in the environment, the masked output is written to GOLDEN instead.
# The output is compared byte for byte, a NUL byte written as \0.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(ENV{TMPDIR} ${DIR})
if(SUPP)
  set(ENV{LSAN_OPTIONS} "suppressions=${SUPP}:print_suppressions=0")
  # Deep enough that a leak's stack still shows the entry point the
  # suppressions name, below the library's guards and copy brackets.
  if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
    set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:malloc_context_size=100")
  else()
    set(ENV{ASAN_OPTIONS} "malloc_context_size=100")
  endif()
endif()

# The text of a file with each NUL byte written as the two characters \0:
# execute_process drops NULs from what it captures, and most string
# commands end a string at one, so without the mark "''" and "'<four NULs>'"
# would read alike. (Like execute_process, file(READ) drops the CR of a CR LF.)
function(read_showing_nul file out_var)
  file(READ ${file} all)
  string(HEX "${all}" hex)
  set(text "")
  set(taken 0)  # characters of all already in text
  set(seen 0)   # hex digits before rest
  set(rest "${hex}")
  while(TRUE)
    string(FIND "${rest}" "00" i)
    if(i EQUAL -1)
      break()
    endif()
    math(EXPR at "${seen} + ${i}")
    math(EXPR odd "${at} % 2")
    if(odd)  # the low digit of one character and the high digit of the next
      math(EXPR skip "${i} + 1")
    else()
      math(EXPR nul "${at} / 2")
      math(EXPR count "${nul} - ${taken}")
      string(SUBSTRING "${all}" ${taken} ${count} piece)
      string(APPEND text "${piece}\\0")
      math(EXPR taken "${nul} + 1")
      math(EXPR skip "${i} + 2")
    endif()
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    math(EXPR seen "${seen} + ${skip}")
  endwhile()
  string(SUBSTRING "${all}" ${taken} -1 piece)
  string(APPEND text "${piece}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(run_console line out_var rc_var)
  set(raw ${DIR}.stdout)
  execute_process(COMMAND ${CONSOLE} -c "${line}" INPUT_FILE /dev/null WORKING_DIRECTORY ${DIR}
                  OUTPUT_FILE ${raw} ERROR_VARIABLE err RESULT_VARIABLE rc)
  read_showing_nul(${raw} out)
  file(REMOVE ${raw})
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

if(SETUP)
  run_console("${SETUP}" out rc)
  if(NOT "${rc}" STREQUAL "0")
    message(FATAL_ERROR "setup \"${SETUP}\": exit status ${rc}\n--- output\n${out}\n--- errors\n${last_err}")
  endif()
endif()
run_console("${LINE}" out rc)
if(RC STREQUAL "aborted" AND rc MATCHES "aborted")
  set(rc aborted)
endif()
if(NOT "${rc}" STREQUAL "${RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${RC}\n--- output\n${out}\n--- errors\n${last_err}")
endif()

# What changes from run to run: addresses, clock times and dates, unique ids
# (as fields and as the raw bytes a traced document copy shows) and the
# memory layer's running totals.
set(hex "[0-9A-F]")
set(digit "3[0-9]")
string(REGEX REPLACE "(object|Handle): 0x${hex}+" "\\1: 0x<address>" out "${out}")
string(REGEX REPLACE "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9]" "<date>" out "${out}")
string(REGEX REPLACE "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]" "<time>" out "${out}")
string(REGEX REPLACE "(uid\\.(high|low) +: )0x${hex}+" "\\1<uid>" out "${out}")
# "YYYY/MM/DD hh:mm:ss" as traced bytes, over two lines.
string(REGEX REPLACE
       "${digit}${digit} ${digit}${digit} 2F${digit} ${digit}2F ${digit}${digit} 20${digit} ${digit}3A ${digit}${digit}\n( +)3A${digit} ${digit}"
       "<timestamp bytes>\n\\1<timestamp bytes>" out "${out}")
# The two words of the unique id follow the byte order 'IIII' as traced bytes.
string(REGEX REPLACE "(: 4949 4949\n[^\n]*: )${hex}${hex}${hex}${hex} ${hex}${hex}${hex}${hex}\n([^\n]*: )${hex}${hex}${hex}${hex} ${hex}${hex}${hex}${hex}\n"
       "\\1<uid bytes>\n\\2<uid bytes>\n" out "${out}")
# The container tests: "address = <%lX>" and the pointer fields of the
# sparse array dumps ("this = <%lx>", "objMem = ..."); a null pointer stays 0.
string(REGEX REPLACE "( address = )[1-9A-F][0-9A-F]*" "\\1<addr>" out "${out}")
set(fields "this|iHeadOfBlockAllocNodeList|iMasterArrayIndex|iRawMemory|iSlots|iMemoryAddress|iDataBlock")
string(APPEND fields "|iPrevNode|iNextNode|Memory Location of slot info|objMem|whichBlock")
string(REGEX REPLACE "([\t ](${fields}) += )[1-9a-f][0-9a-f]*" "\\1<addr>" out "${out}")
string(REGEX REPLACE "(numPtrs|numHdls): +[0-9]+" "\\1: <count>" out "${out}")
string(REGEX REPLACE "(totalPtr|totalHdl): +0x[0-9A-Fa-f]+ \\([0-9]+\\)" "\\1: <bytes>" out "${out}")

include(${CMAKE_CURRENT_LIST_DIR}/../support/CheckOutput.cmake)
if(GOLDEN AND DEFINED ENV{OVCORE_UPDATE_GOLDEN})
  file(WRITE ${GOLDEN} "${out}")
  check_output("${out}" "" "${DIR}" "${CONTAINS}")
else()
  check_output("${out}" "${GOLDEN}" "${DIR}" "${CONTAINS}")
endif()
