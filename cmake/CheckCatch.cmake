# cmake -DROOT=<source dir> -P CheckCatch.cmake
# (tests/checks runs it on a fixture tree, one fault planted in each case)
cmake_minimum_required(VERSION 3.25)
# Clean-up belongs to owners (docs/style.md, Ownership): a `catch (...)` block
# of ovcore/ or tools/ that ends in `throw;` frees by hand what a scope guard,
# an object owner or NewObject would hold. Such a block fails the check
# unless its file is on the allow-list of ${ROOT}/cmake/CatchRethrows.cmake,
# which sets ALLOWED_RETHROWS to "file|reason" entries; an entry whose file
# has no such block fails too, so the list stays short and true.
include(${CMAKE_CURRENT_LIST_DIR}/SourceLines.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/AllowList.cmake)
# An entry that is not "file|reason" fails through its SEND_ERROR alone.
ovcore_allow_list(CatchRethrows ALLOWED_RETHROWS "file|reason" "[^|]+" ".+")
set(allowed ${ALLOWED_RETHROWS_1})

set(bad 0)
set(blocks 0)
set(used "")
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/ovcore/*.h ${ROOT}/ovcore/*.cpp ${ROOT}/tools/*.h
     ${ROOT}/tools/*.cpp)
list(SORT files)
set(catch_all "catch[ \t]*\\([ \t]*\\.\\.\\.[ \t]*\\)[ \t]*{")
foreach(f IN LISTS files)
  file(READ ${ROOT}/${f} text)
  if(NOT text MATCHES "${catch_all}")
    continue()
  endif()
  ovcore_source_lines(${ROOT}/${f} lines)
  set(index 0)
  foreach(line IN LISTS lines)
    math(EXPR index "${index} + 1")
    if(NOT line MATCHES "${catch_all}")
      continue()
    endif()
    math(EXPR blocks "${blocks} + 1")
    # Walk from the opening brace to the one that closes it.
    string(REGEX REPLACE "^.*${catch_all}" "" rest "${line}")
    ovcore_block_body("${lines}" ${index} "${rest}" body at after)
    if(at EQUAL 0)
      message(SEND_ERROR "${f}:${index}: the catch (...) block does not end")
      math(EXPR bad "${bad} + 1")
    endif()
    if(NOT body MATCHES "(^|[^A-Za-z0-9_])throw[ \t\n]*`[ \t\n]*$")
      continue()
    endif()
    if(f IN_LIST allowed)
      list(APPEND used ${f})
      continue()
    endif()
    message(SEND_ERROR "${f}:${index}: catch (...) ends in throw: let an owner clean up "
                       "(ovcore::ScopeExit, ovcore::ObjectOwner, ovcore::NewObject, OvCatchGuard)")
    math(EXPR bad "${bad} + 1")
  endforeach()
endforeach()

foreach(f IN LISTS allowed)
  if(NOT f IN_LIST used)
    message(SEND_ERROR "cmake/CatchRethrows.cmake allows ${f}, which has no catch (...) ending in throw")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()

if(bad GREATER 0)
  message(FATAL_ERROR "${bad} catch (...) fault(s)")
endif()
list(REMOVE_DUPLICATES used)
list(LENGTH used n)
message(STATUS "${blocks} catch (...) blocks, none ending in throw outside the allow-list (${n} files)")
