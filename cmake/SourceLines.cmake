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
