# cmake -DROOT=<source dir> -P CheckLocale.cmake
# (tests/checks runs it on a fixture tree, one fault planted in each case)
cmake_minimum_required(VERSION 3.25)
# Results never depend on the host's locale (docs/style.md): number text that
# is read again goes through ovcore/base/internal/NumberText.h, case and
# character classes through ovcore/base/internal/CaseBlind.h. In a file of
# ovcore/ this check fails on
#   - a call of the C library's locale-dependent number readers (strtod,
#     strtof, strtold, atof, std::stod, std::stof, std::stold);
#   - a call of its ctype classes and case (toupper, isalpha, ... and their
#     wide forms, also named without a call, as a function pointer), of
#     strcasecmp, strncasecmp, strcoll, strxfrm, setlocale or localeconv;
#   - a call of the scanf family whose format is not a literal without a
#     floating conversion;
#   - a strftime of names or forms of the host's locale (%a, %b, %c, %p,
#     %x, ...);
#   - a text literal holding a floating conversion (%f, %g, %e, %a, any
#     flags, width and length), which printf would print with the host's
#     decimal mark, unless its line hands it to CFormat or CScan (literals
#     on a strftime line are its own conversions).
# A site that must stay is on the allow-list of ${ROOT}/cmake/LocaleAllowed.cmake,
# which sets ALLOWED_LOCALE to "file|name|reason" entries (name: the call, or
# "float format"); an entry that allows nothing fails too.
include(${CMAKE_CURRENT_LIST_DIR}/SourceLines.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/AllowList.cmake)
ovcore_allow_list(LocaleAllowed ALLOWED_LOCALE "file|name|reason" "[^|]+" "[^|]+" ".+")
set(allowed "")
foreach(f name IN ZIP_LISTS ALLOWED_LOCALE_1 ALLOWED_LOCALE_2)
  list(APPEND allowed "${f}|${name}")
endforeach()
set(bad ${ALLOWED_LOCALE_BAD})

set(locale_calls strtod strtof strtold atof stod stof stold toupper tolower towupper towlower strcasecmp
    strncasecmp strcoll strxfrm setlocale localeconv)
foreach(c alnum alpha blank cntrl digit graph lower print punct space upper xdigit)
  list(APPEND locale_calls is${c} isw${c})
endforeach()
set(scanf_re "(^|[^A-Za-z0-9_])(v?s?f?scanf)[ \t]*\\(")
set(float_conv "%[-+ #0']*([0-9]+|\\*)?(\\.([0-9]+|\\*)?)?[lLqjzt]?[eEfFgGaA]")

set(sites 0)
set(used "")
# name: what was met; adds to bad unless the file allows it.
macro(flag f index name why)
  math(EXPR sites "${sites} + 1")
  if("${f}|${name}" IN_LIST allowed)
    list(APPEND used "${f}|${name}")
  else()
    message(SEND_ERROR "${f}:${index}: ${why}")
    math(EXPR bad "${bad} + 1")
  endif()
endmacro()

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/ovcore/*.h ${ROOT}/ovcore/*.cpp)
list(SORT files)
foreach(f IN LISTS files)
  # Calls: the code without its literals and comments.
  ovcore_source_lines(${ROOT}/${f} code)
  set(index 0)
  foreach(line IN LISTS code)
    math(EXPR index "${index} + 1")
    # Calls (not of a member, not of another namespace's function), and the
    # functions named with "::" where they are passed on.
    string(REGEX MATCHALL "[A-Za-z0-9_.>:]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(" calls "${line}")
    string(REGEX MATCHALL "[A-Za-z0-9_:]*::[A-Za-z_][A-Za-z0-9_]*" named "${line}")
    set(names "")
    foreach(token IN LISTS calls named)
      string(REGEX REPLACE "[ \t(]+$" "" token "${token}")
      string(REGEX REPLACE "^(std)?::" "" token "${token}")
      if(token IN_LIST locale_calls)
        list(APPEND names ${token})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      flag(${f} ${index} ${name} "${name} depends on the host's locale: use ovcore/base/internal/NumberText.h or CaseBlind.h")
    endforeach()
  endforeach()
  # Formats: the lines with their text literals, without comments.
  ovcore_source_lines(${ROOT}/${f} lines KEEP_LITERALS)
  if(NOT lines MATCHES "%|scanf")
    continue()
  endif()
  set(index 0)
  foreach(line IN LISTS lines)
    math(EXPR index "${index} + 1")
    if(line MATCHES "${scanf_re}")
      set(name "${CMAKE_MATCH_2}")
      string(REGEX REPLACE "^.*${scanf_re}" "" args "${line}")
      if(args MATCHES "^[^,]*,[ \t]*\"([^\"]*)\"" AND NOT CMAKE_MATCH_1 MATCHES "${float_conv}")
        # a literal format without a floating conversion
      else()
        flag(${f} ${index} ${name} "${name} of a floating or unknown format reads with the host's decimal mark: use CScan (ovcore/base/internal/NumberText.h)")
      endif()
    endif()
    if(line MATCHES "strftime")
      # Its names of days and months, its AM/PM and its date and time forms
      # follow the host's locale; its numbers do not.
      string(REGEX MATCHALL "\"[^\"]*\"" literals "${line}")
      foreach(lit IN LISTS literals)
        if(lit MATCHES "%[EO]?[aAbBchprxX]")
          flag(${f} ${index} strftime "strftime's ${CMAKE_MATCH_0} follows the host's locale: write the names of the C locale")
          break()
        endif()
      endforeach()
      continue()
    endif()
    if(line MATCHES "CFormat|CScan|CVFormat")
      continue()
    endif()
    string(REGEX MATCHALL "\"[^\"]*\"" literals "${line}")
    foreach(lit IN LISTS literals)
      if(lit MATCHES "${float_conv}")
        flag(${f} ${index} "float format" "${CMAKE_MATCH_0} prints with the host's decimal mark: use CFormat (ovcore/base/internal/NumberText.h) for text that is read again")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(entry IN LISTS allowed)
  if(NOT entry IN_LIST used)
    message(SEND_ERROR "cmake/LocaleAllowed.cmake allows ${entry}, which that file does not have")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()

if(bad GREATER 0)
  message(FATAL_ERROR "${bad} locale-dependent conversion(s)")
endif()
list(REMOVE_DUPLICATES used)
list(LENGTH used n)
message(STATUS "${sites} locale-dependent sites, all on the allow-list (${n} entries)")
