# What the source checks (CheckCatch.cmake, CheckLocalNames.cmake) read: a
# C++ file as a CMake list, one element per line, with escapes, string and
# character literals, comments and preprocessor lines gone, so their braces
# and names do not count. ";" becomes "`" and the square brackets "#", which
# CMake lists would otherwise take apart.
function(ovcore_source_lines path out)
  file(READ ${path} text)
  string(REGEX REPLACE "\\\\[^\n]" "x" text "${text}")
  string(REGEX REPLACE "R\"([^(\n]*)\\([^)]*\\)\\1\"" "\"\"" text "${text}")
  string(REGEX REPLACE "\"[^\"\n]*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "'[^'\n]*'" "''" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "/\\*[^\n]*\\*/" "" text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  string(REPLACE ";" "`" text "${text}")
  string(REPLACE "[" "#" text "${text}")
  string(REPLACE "]" "#" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
