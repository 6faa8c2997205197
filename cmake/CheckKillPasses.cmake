# cmake -DROOT=<source dir> -P CheckKillPasses.cmake
# (tests/checks runs it on a fixture tree, one fault planted in each case)
cmake_minimum_required(VERSION 3.25)
# A server thread's deletion ends it by raising "KILL_THREAD_SIGNAL" out of
# its next yield or wait; a catch that keeps that error lets a host loop over
# the call for ever. So every catch of ovcore/ that can take an XError (one
# of XError or of ..., but a catch (...) right after one of XError) passes it
# on: its block asks IsThreadKill or calls PassThreadKill, or ends by
# raising again (throw, xraisexerror, xreraise, RaiseFromDestructor), or
# raises again on a condition a kill meets (throw on a code the error lacks).
# A block that does none of these must be on the list of
# ${ROOT}/cmake/KillFreeCatches.cmake, which sets KILL_FREE_CATCHES to
# "file|blocks|reason" entries: the file has exactly that many such blocks,
# each for the reason given (nothing in its try yields, or it sits where no
# error may leave, a destructor). An entry that counts wrong fails too.
include(${CMAKE_CURRENT_LIST_DIR}/SourceLines.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/AllowList.cmake)
ovcore_allow_list(KillFreeCatches KILL_FREE_CATCHES "file|blocks|reason" "[^|]+" "[0-9]+" ".+")
set(listed ${KILL_FREE_CATCHES_1})
set(bad ${KILL_FREE_CATCHES_BAD})
foreach(f want IN ZIP_LISTS KILL_FREE_CATCHES_1 KILL_FREE_CATCHES_2)
  set(want_${f} ${want})
endforeach()

set(blocks 0)
set(kept 0)
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/ovcore/*.h ${ROOT}/ovcore/*.cpp)
list(SORT files)
# A catch that can take an XError: of ..., or of an XError.
set(catch_x "catch[ \t]*\\(([ \t]*\\.\\.\\.[ \t]*|[^)]*XError[^)]*)\\)[ \t]*{")
set(passes "(^|[^A-Za-z0-9_])(IsThreadKill|PassThreadKill|throw|xraisexerror|xreraise|RaiseFromDestructor)([^A-Za-z0-9_]|$)")
foreach(f IN LISTS files)
  file(READ ${ROOT}/${f} text)
  if(NOT text MATCHES "catch")
    continue()
  endif()
  ovcore_source_lines(${ROOT}/${f} lines)
  set(index 0)
  set(found 0)
  set(where "")
  set(after_xerror 0)
  foreach(line IN LISTS lines)
    math(EXPR index "${index} + 1")
    if(NOT line MATCHES "${catch_x}")
      continue()
    endif()
    if(index EQUAL after_xerror AND line MATCHES "}[ \t]*catch[ \t]*\\([ \t]*\\.\\.\\.")
      continue()  # only what is no XError reaches it
    endif()
    set(takes_xerror 0)
    if(line MATCHES "catch[ \t]*\\([^)]*XError")
      set(takes_xerror 1)
    endif()
    math(EXPR blocks "${blocks} + 1")
    string(REGEX REPLACE "^.*${catch_x}" "" rest "${line}")
    ovcore_block_body("${lines}" ${index} "${rest}" body at rest)
    if(at EQUAL 0)
      message(SEND_ERROR "${f}:${index}: the catch block does not end")
      math(EXPR bad "${bad} + 1")
    endif()
    if(takes_xerror AND rest MATCHES "^[ \t]*catch")
      set(after_xerror ${at})
    endif()
    if(body MATCHES "${passes}")
      continue()
    endif()
    math(EXPR found "${found} + 1")
    list(APPEND where ${index})
  endforeach()
  if(found EQUAL 0 AND NOT f IN_LIST listed)
    continue()
  endif()
  math(EXPR kept "${kept} + ${found}")
  if(NOT f IN_LIST listed)
    foreach(at IN LISTS where)
      message(SEND_ERROR "${f}:${at}: the catch keeps a thread's kill: pass it on "
                         "(if (ovcore::detail::IsThreadKill(e)) throw;)")
      math(EXPR bad "${bad} + 1")
    endforeach()
  elseif(NOT found EQUAL want_${f})
    list(JOIN where ", " at)
    message(SEND_ERROR "cmake/KillFreeCatches.cmake lists ${want_${f}} catch(es) of ${f} that keep "
                       "a kill, and it has ${found} (lines ${at})")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()

if(bad GREATER 0)
  message(FATAL_ERROR "${bad} catch fault(s) of a thread's kill")
endif()
list(LENGTH listed n)
message(STATUS "${blocks} catch blocks take an XError, ${kept} keep it, on the list (${n} files)")
