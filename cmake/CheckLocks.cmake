# cmake -DROOT=<tree> -DCLANG=<clang++> -DINCLUDE=<source dir> -P CheckLocks.cmake
# (tests/checks runs it on a fixture tree, one misuse planted in each case)
cmake_minimum_required(VERSION 3.25)
# The lock annotations are checked by clang's analysis (docs/style.md,
# Locks): every .cpp of ROOT compiles, with the library's headers of INCLUDE,
# under -Wthread-safety -Werror, as the clang build compiles the library.
file(GLOB_RECURSE files ${ROOT}/*.cpp)
list(SORT files)
set(bad 0)
foreach(f IN LISTS files)
  execute_process(COMMAND ${CLANG} -std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror -I${INCLUDE} ${f}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    message(SEND_ERROR "${rel} fails the lock analysis:\n${out}${err}")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()
list(LENGTH files n)
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} of ${n} files fail the lock analysis")
endif()
message(STATUS "${n} files pass the lock analysis")
