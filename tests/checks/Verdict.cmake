# What the check runners share: a copy of a fixture with one fault planted,
# and the comparison of a check's verdict with the one expected.

# Copies the fixture tree to dest and makes in the copy the one change plant
# describes ("file|text|replacement"; empty: none). Fails when the text is
# not in the file, so a case never passes for want of its fault.
function(copy_and_plant tree dest plant)
  file(REMOVE_RECURSE ${dest})
  file(COPY ${tree}/ DESTINATION ${dest})
  if(NOT plant)
    return()
  endif()
  string(REPLACE "|" ";" plant "${plant}")
  list(GET plant 0 file)
  list(GET plant 1 from)
  list(LENGTH plant n)
  set(to "")
  if(n GREATER 2)
    list(GET plant 2 to)
  endif()
  file(READ ${dest}/${file} text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the fixture's ${file} lacks \"${from}\": the planted fault would not be planted")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE ${dest}/${file} "${text}")
endfunction()

# Fails unless the check's exit status is rc and its output (out) holds
# contains (when given).
function(expect_verdict status out rc contains)
  if(NOT status EQUAL rc)
    message(FATAL_ERROR "exit status ${status}, expected ${rc}\n${out}")
  endif()
  if(contains)
    # CMake wraps long messages: compare with the line breaks as spaces.
    string(REGEX REPLACE "[ \t\n]+" " " flat "${out}")
    string(FIND "${flat}" "${contains}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "output lacks \"${contains}\"\n${out}")
    endif()
  endif()
endfunction()
