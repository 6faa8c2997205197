# Runs cmake/CheckLocks.cmake on a copy of the locks fixture with one misuse
# planted, and checks its verdict.
#   CHECK     the check script       TREE   the fixture's root
#   CLANG     clang++ (14)           INCLUDE  the source tree (its ovcore/)
#   NAME      the case (names its copy in the working directory)
#   PLANT     "file|text|replacement": the one change made in the copy (optional)
#   RC        0 (passes) or 1 (fails)     CONTAINS  a text the output must hold
include(${CMAKE_CURRENT_LIST_DIR}/Verdict.cmake)
set(copy ${CMAKE_CURRENT_BINARY_DIR}/${NAME})
copy_and_plant(${TREE} ${copy} "${PLANT}")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${copy} -DCLANG=${CLANG} -DINCLUDE=${INCLUDE} -P ${CHECK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
expect_verdict("${rc}" "${out}${err}" "${RC}" "${CONTAINS}")
