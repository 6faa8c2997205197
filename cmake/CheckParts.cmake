# cmake -DROOT=<source dir> -DCOMPONENT=<name> -P CheckParts.cmake
# (tests/checks runs it on a small fixture tree, one fault planted in each case)
cmake_minimum_required(VERSION 3.25)
# The parts of a component, as its page docs/components/<name>.md lists them
# in a table between the markers <!-- parts --> and <!-- /parts -->, one row
# per part, lowest first: "| part | `File.h`, `File.cpp`, `internal/X.h`,
# `folder/` |" (paths inside ovcore/<name>/; a folder names every file in
# it). What LayerIncludes holds for the components, this holds inside one:
#   - every .h and .cpp of ovcore/<name>/ is in exactly one part, and every
#     file a row lists exists;
#   - a file includes "ovcore/<name>/..." only for a file of its own part or
#     of a part below it.
set(folder ovcore/${COMPONENT})
set(page docs/components/${COMPONENT}.md)

set(bad 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR bad "${bad} + 1")
endmacro()

# The table: the parts in order, each with its files.
file(READ ${ROOT}/${page} text)
string(REGEX MATCH "<!-- parts -->(.*)<!-- /parts -->" m "${text}")
if(NOT m)
  message(FATAL_ERROR "${page}: no part table between <!-- parts --> and <!-- /parts -->")
endif()
string(REPLACE "\n" ";" rows "${CMAKE_MATCH_1}")
set(parts "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^\\| ([a-z][a-z ]*[a-z]) \\| (`.*`) \\|$")
    continue()  # the header, its rule, blank lines
  endif()
  set(part "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "`[^`]+`" entries "${CMAKE_MATCH_2}")
  list(LENGTH parts rank)
  list(APPEND parts "${part}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^`(.*)`$" "\\1" entry "${entry}")
    if(entry MATCHES "/$")
      file(GLOB_RECURSE listed RELATIVE ${ROOT}/${folder} ${ROOT}/${folder}/${entry}*.h
           ${ROOT}/${folder}/${entry}*.cpp)
      if(NOT listed)
        fail("${page}: part \"${part}\" lists ${entry}, which holds no file of ${folder}/")
      endif()
    elseif(EXISTS ${ROOT}/${folder}/${entry})
      set(listed ${entry})
    else()
      fail("${page}: part \"${part}\" lists ${entry}, which is not in ${folder}/")
      continue()
    endif()
    foreach(f IN LISTS listed)
      string(MAKE_C_IDENTIFIER "${f}" id)
      if(DEFINED part_of_${id})
        fail("${folder}/${f} is in two parts, \"${name_of_${id}}\" and \"${part}\"")
      endif()
      set(part_of_${id} ${rank})
      set(name_of_${id} "${part}")
    endforeach()
  endforeach()
endforeach()
if(NOT parts)
  message(FATAL_ERROR "${page}: the part table has no rows")
endif()

# Every file in a part; every include of the component down or level.
file(GLOB_RECURSE files RELATIVE ${ROOT}/${folder} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
list(SORT files)
foreach(f IN LISTS files)
  string(MAKE_C_IDENTIFIER "${f}" id)
  if(NOT DEFINED part_of_${id})
    fail("${folder}/${f} is in no part: add it to a row of the part table in ${page}")
    continue()
  endif()
  file(STRINGS ${ROOT}/${folder}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${folder}/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"${folder}/([^\"]+)\"" m "${line}")
    set(h "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${h}" hid)
    if(NOT DEFINED part_of_${hid})
      fail("${folder}/${f} includes ${folder}/${h}, which is in no part")
    elseif(part_of_${hid} GREATER part_of_${id})
      set(where "${folder}/${f} (part \"${name_of_${id}}\")")
      fail("${where} includes ${folder}/${h} (part \"${name_of_${hid}}\"), a part above its own: move what it needs down, or offer a hook")
    endif()
  endforeach()
endforeach()

if(bad GREATER 0)
  message(FATAL_ERROR "${bad} part-order fault(s)")
endif()
list(JOIN parts " -> " order)
message(STATUS "every include of ${folder}/ keeps the part order: ${order}")
