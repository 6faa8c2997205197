# What the source checks (CheckCatch.cmake, CheckLocalNames.cmake,
# CheckLocale.cmake) read: a C++ file as a CMake list, one element per line,
# with escapes, string and character literals, comments and preprocessor
# lines gone, so their braces and names do not count. With KEEP_LITERALS the
# string literals and preprocessor lines stay (a check of formats reads
# them), and a "//" inside a literal starts no comment. ";" becomes "`" and
# the square brackets "#", which CMake lists would otherwise take apart.
function(ovcore_source_lines path out)
  cmake_parse_arguments(arg "KEEP_LITERALS" "" "" ${ARGN})
  file(READ ${path} text)
  string(REGEX REPLACE "\\\\[^\n]" "x" text "${text}")
  if(arg_KEEP_LITERALS)
    string(REGEX REPLACE "'[^'\n]*'" "''" text "${text}")
    string(REGEX REPLACE "(^|\n)([^\"\n]*(\"[^\"\n]*\"[^\"\n]*)*)//[^\n]*" "\\1\\2" text "${text}")
    string(REGEX REPLACE "/\\*[^\n]*\\*/" "" text "${text}")
  else()
    string(REGEX REPLACE "R\"([^(\n]*)\\([^)]*\\)\\1\"" "\"\"" text "${text}")
    string(REGEX REPLACE "\"[^\"\n]*\"" "\"\"" text "${text}")
    string(REGEX REPLACE "'[^'\n]*'" "''" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX REPLACE "/\\*[^\n]*\\*/" "" text "${text}")
    string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  endif()
  string(REPLACE ";" "`" text "${text}")
  string(REPLACE "[" "#" text "${text}")
  string(REPLACE "]" "#" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The body of the block whose opening brace ends `rest`, the text of line
# `index` (1-based) of `lines` after that brace: its text with inner braces
# kept and lines joined by "\n", into out_body; the line of its closing brace
# into out_end, 0 when the file ends first; what follows that brace on its
# line into out_after.
function(ovcore_block_body lines index rest out_body out_end out_after)
  list(LENGTH lines count)
  set(body "")
  set(depth 1)
  set(at ${index})
  while(depth GREATER 0)
    if(rest MATCHES "^([^{}]*)([{}])(.*)$")
      string(APPEND body "${CMAKE_MATCH_1}")
      set(rest "${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_2 STREQUAL "{")
        math(EXPR depth "${depth} + 1")
        string(APPEND body "{")
      else()
        math(EXPR depth "${depth} - 1")
        if(depth GREATER 0)
          string(APPEND body "}")
        endif()
      endif()
    else()
      string(APPEND body "${rest}\n")
      if(at GREATER_EQUAL count)
        set(at 0)
        break()
      endif()
      list(GET lines ${at} rest)
      math(EXPR at "${at} + 1")
    endif()
  endwhile()
  set(${out_body} "${body}" PARENT_SCOPE)
  set(${out_end} ${at} PARENT_SCOPE)
  set(${out_after} "${rest}" PARENT_SCOPE)
endfunction()
