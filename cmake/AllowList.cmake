# The allow-list of a source check (CheckCatch.cmake, CheckKillPasses.cmake,
# CheckLocale.cmake): ${ROOT}/cmake/<name>.cmake, when there is one, sets
# <variable> to entries of fields split by "|" (no semicolon), the last one
# the reason. ovcore_allow_list(<name> <variable> <form> <field regex>...)
# reads it: <form> names the fields for the message on an entry that does not
# match ("file|blocks|reason"), a regex per field says what it holds. Each
# field but the reason goes, entry by entry, to the list <variable>_<n>
# (n from 1), and the count of entries that do not match, each said with
# SEND_ERROR, to <variable>_BAD.
function(ovcore_allow_list name variable form)
  set(${variable} "")
  if(EXISTS ${ROOT}/cmake/${name}.cmake)
    include(${ROOT}/cmake/${name}.cmake)
  endif()
  list(JOIN ARGN ")\\|(" pattern)
  list(LENGTH ARGN fields)
  math(EXPR kept "${fields} - 1")
  foreach(n RANGE 1 ${kept})
    set(out_${n} "")
  endforeach()
  set(bad 0)
  foreach(entry IN LISTS ${variable})
    if(NOT entry MATCHES "^(${pattern})$")
      message(SEND_ERROR "cmake/${name}.cmake: \"${entry}\" is not \"${form}\"")
      math(EXPR bad "${bad} + 1")
      continue()
    endif()
    foreach(n RANGE 1 ${kept})
      list(APPEND out_${n} "${CMAKE_MATCH_${n}}")
    endforeach()
  endforeach()
  foreach(n RANGE 1 ${kept})
    set(${variable}_${n} "${out_${n}}" PARENT_SCOPE)
  endforeach()
  set(${variable}_BAD ${bad} PARENT_SCOPE)
endfunction()
