#!/usr/bin/env bash
# .ci/check-package.sh BUILD_DIR PREFIX [KIND]
# Installs the library built in BUILD_DIR (configured with the install rules)
# to PREFIX and checks the package a host gets:
#   - the files: public headers (no platform stand-ins, no internal/),
#     ovcore/Version.h, the library (shared: with its versioned SONAME),
#     ovcoreConfig.cmake with its version file, ovcore.pc;
#   - each installed header compiles alone against PREFIX, and every one of
#     them is reached from ovcore/ovcore.h, which compiles (KIND=shared only:
#     the headers are the same for both kinds);
#   - a shared library exports nothing of ovcore::platform or ovcore::detail,
#     nor the libbacktrace inside it;
#   - examples/consumer builds with find_package(ovcore) and runs, and builds
#     from pkg-config alone (static: `pkg-config --static`) and runs;
#   - neither package names a path into the compiler's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
prefix=$2
kind=${3:-shared}
jobs=${JOBS:-$(nproc)}
fail() { echo "check-package: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
inc=$prefix/include/ovcore
lib=$prefix/lib

[ -f "$inc/ovcore.h" ] && [ -f "$inc/Version.h" ] || fail "ovcore.h or Version.h not installed"
[ ! -e "$inc/platform" ] || fail "the platform stand-ins were installed"
[ -z "$(find "$inc" -name internal)" ] || fail "an internal/ folder was installed"
[ -z "$(find "$inc" -type f ! -name '*.h')" ] || fail "a file other than a header was installed"
for f in cmake/ovcore/ovcoreConfig.cmake cmake/ovcore/ovcoreConfigVersion.cmake pkgconfig/ovcore.pc; do
  [ -f "$lib/$f" ] || fail "lib/$f not installed"
done

if [ "$kind" = shared ]; then
  [ -L "$lib/libovcore.so" ] || fail "libovcore.so not installed"
  soname=$(readelf -d "$lib/libovcore.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libovcore.so.0 ] || fail "SONAME is '$soname', not libovcore.so.0"
  [ -f "$lib/$soname" ] || fail "$soname not installed"
  leaked=$(nm -D --defined-only -C "$lib/libovcore.so" | grep -E 'ovcore::(platform|detail)::' || true)
  [ -z "$leaked" ] || fail "the shared library exports internals:
$leaked"
  leaked=$(nm -D --defined-only "$lib/libovcore.so" | grep -E ' backtrace_' || true)
  [ -z "$leaked" ] || fail "the shared library exports libbacktrace:
$leaked"

  # Each public header alone, as a host includes it.
  bad=$( (cd "$prefix/include" && find ovcore -name '*.h' | sort) |
    xargs -P "$jobs" -I{} sh -c 'printf "#include <%s>\n" "$1" |
      c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$2" -x c++ - >/dev/null 2>&1 || echo "$1"' \
      _ {} "$prefix/include")
  [ -z "$bad" ] || fail "installed headers that do not compile alone:
$bad"

  # The umbrella: all of them together (no clashes), and none left out.
  printf '#include <ovcore/ovcore.h>\n' | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
    -I"$prefix/include" -MD -MF "$build/umbrella.d" -x c++ - || fail "ovcore/ovcore.h does not compile"
  reached=$(tr ' \\' '\n\n' <"$build/umbrella.d" | sed -n "s|^$prefix/include/||p" | sort -u)
  unreached=$(comm -23 <(cd "$prefix/include" && find ovcore -name '*.h' | sort) <(echo "$reached"))
  [ -z "$unreached" ] || fail "installed headers that ovcore/ovcore.h does not reach:
$unreached"
else
  [ -f "$lib/libovcore.a" ] || fail "libovcore.a not installed"
fi

# The host, through the CMake package.
host=$build/consumer
rm -rf "$host"
cmake -S examples/consumer -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$host" >/dev/null
"$host/ovcore_consumer"

# The same host through pkg-config alone (a static host adds the private libraries).
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion ovcore)" = "$(sed -n 's/#define OVCORE_VERSION_STRING "\(.*\)"/\1/p' "$inc/Version.h")" ] ||
  fail "ovcore.pc and Version.h disagree on the version"
gccdir=$(dirname "$(c++ -print-file-name=libbacktrace.a)")
! grep -rqF "$gccdir" "$lib/pkgconfig" "$lib/cmake" || fail "the package names a path into the compiler's folder"
if [ "$kind" = shared ]; then
  # shellcheck disable=SC2046
  c++ examples/consumer/main.cpp $(pkg-config --cflags --libs ovcore) -Wl,-rpath,"$lib" -o "$host/pc_consumer"
else
  # shellcheck disable=SC2046
  c++ examples/consumer/main.cpp $(pkg-config --cflags --libs --static ovcore) -o "$host/pc_consumer"
fi
"$host/pc_consumer"
echo "check-package: $kind package OK"
