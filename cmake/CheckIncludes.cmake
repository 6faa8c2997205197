# cmake -DROOT=<source dir> -DLAYERS=<ovcore_layers.cmake> -P CheckIncludes.cmake
# (tests/checks runs it on small fixture trees, one fault planted in each)
cmake_minimum_required(VERSION 3.25)
# What the top CMakeLists.txt declares must be what the sources include:
#   - a file of component c includes "ovcore/<x>/..." only where x is c or a
#     declared dependency of c (header-only edges the link checks never see);
#   - every declared dependency of c is included by some file of c;
#   - a declared component has files (ovcore/<c> exists and is not empty);
#   - only ovcore/platform/ includes system headers: elsewhere an
#     #include <...> names a C++ standard header, or is on the allow-list;
#   - only ovcore/platform/ reads the clocks, sleeps, breaks time down, reads
#     the environment or opens a C stream: elsewhere the code (comments
#     stripped) names none of SYSTEM_CALLS, or is on their allow-list.
include(${LAYERS})

# The C++20 standard library headers, the C ones in their <cxxx> form included.
set(STANDARD_HEADERS
    algorithm any array atomic barrier bit bitset charconv chrono compare complex concepts
    condition_variable coroutine deque exception execution filesystem format forward_list fstream
    functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
    list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
    ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
    stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)

# Non-standard headers allowed outside platform, each in one file: "file|header".
set(ALLOWED_SYSTEM_HEADERS
    # The command language calls its handlers with their declared parameters.
    "ovcore/quelt/CallCommand.cpp|ffi.h"
    # The allocators poison and unpoison their free memory under AddressSanitizer.
    "ovcore/base/internal/Sanitizers.h|sanitizer/asan_interface.h"
    # The CRC-32 folds 16 bytes at a time with carry-less multiplication
    # (compiler intrinsics, not an operating-system service).
    "ovcore/stream/ACrcStream.cpp|immintrin.h")

# Calls that reach the host outside any stand-in: time (Time.h), the
# environment (Process.h) and C streams (Files.h), each matched as a whole
# name.
set(SYSTEM_CALLS
    localtime_r gmtime_r mktime getenv std::time sleep_for steady_clock::now system_clock::now fopen)
# Calls allowed outside platform, each in one file: "file|call".
set(ALLOWED_SYSTEM_CALLS
    # A spin of microseconds before the heap lock's holder is asked to hand
    # over: it bounds real time even while a test's fake clock stands still.
    "ovcore/mem/AltMemLock.cpp|steady_clock::now"
    # The same for the exclusive section's spin before it waits on its slot.
    "ovcore/threads/internal/ExclusiveSection.h|steady_clock::now"
    # The deadline of a condition-variable wait, which only the standard
    # clock can drive; it spans the lock taken before the wait.
    "ovcore/threads/PreemptiveThread.cpp|steady_clock::now")

set(bad 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR bad "${bad} + 1")
endmacro()

# The include edges: one component at a time.
foreach(c IN LISTS COMPONENTS)
  file(GLOB_RECURSE files ${ROOT}/ovcore/${c}/*.h ${ROOT}/ovcore/${c}/*.cpp)
  if(NOT files)
    fail("component ${c} is declared but ovcore/${c}/ has no files: declare it when its first file lands")
    continue()
  endif()
  set(used "")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"ovcore/[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"ovcore/([A-Za-z0-9_]+)/" m "${line}")
      set(x ${CMAKE_MATCH_1})
      if(x STREQUAL c)
        continue()
      endif()
      list(APPEND used ${x})
      if(NOT x IN_LIST DEPS_${c})
        fail("${rel}: component ${c} includes ${x}, which it does not declare (${line})")
      endif()
    endforeach()
  endforeach()
  foreach(d IN LISTS DEPS_${c})
    if(NOT d IN_LIST used)
      fail("component ${c} declares ${d} but includes nothing of it: drop it from its DEPENDS")
    endif()
  endforeach()
endforeach()

# The system headers: every file of the library outside platform.
file(GLOB_RECURSE files ${ROOT}/ovcore/*.h ${ROOT}/ovcore/*.cpp)
foreach(f IN LISTS files)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(rel MATCHES "^ovcore/platform/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "<([^>]+)>" m "${line}")
    set(h ${CMAKE_MATCH_1})
    if(NOT h IN_LIST STANDARD_HEADERS AND NOT "${rel}|${h}" IN_LIST ALLOWED_SYSTEM_HEADERS)
      fail("${rel}: system header <${h}> outside ovcore/platform/: move the call into a platform stand-in")
    endif()
  endforeach()
endforeach()

# The calls: every file of the library outside platform, comments stripped
# (block comments first, then line comments; a "//" inside a string literal
# only hides what follows it, never makes a fault).
foreach(f IN LISTS files)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(rel MATCHES "^ovcore/platform/")
    continue()
  endif()
  file(READ ${f} code)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " code "${code}")
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  foreach(call IN LISTS SYSTEM_CALLS)
    if("${rel}|${call}" IN_LIST ALLOWED_SYSTEM_CALLS)
      continue()
    endif()
    if(code MATCHES "(^|[^A-Za-z0-9_])${call}([^A-Za-z0-9_]|$)")
      fail("${rel}: calls ${call} outside ovcore/platform/: go through a platform stand-in (Time.h, Process.h, Files.h) or allow-list it with its reason")
    endif()
  endforeach()
endforeach()

if(bad GREATER 0)
  message(FATAL_ERROR "${bad} layering fault(s)")
endif()
message(STATUS "every include edge is declared and used; system headers and calls only in platform")
