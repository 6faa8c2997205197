#!/usr/bin/env bash
# Installs the build and test tools that a fresh Debian machine lacks.
# Extra groups: "bench" (the libraries the benchmarks compare against),
# "check" (clang 14 with its sanitizer runtimes and lld, clang-format, clang-tidy,
# pkg-config: the sanitizer build and `make check`)
# and "fuzz" (clang with its fuzzer runtime). `make test` takes bench and check.
set -euo pipefail
pkgs=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libffi-dev libedit-dev pkg-config)
# The locale sources the tests' hostile legs are made from (localedef, below).
pkgs+=(locales)
# The soft GDI's libraries (pixels and regions, text, PNG) and the font it draws with.
pkgs+=(libpixman-1-dev libfreetype-dev libfontconfig-dev libpng-dev fonts-dejavu-core)
for group in "$@"; do
  case "$group" in
    bench) pkgs+=(libmimalloc-dev libabsl-dev libcereal-dev libboost-serialization-dev tcl8.6-dev) ;;
    check) pkgs+=(clang libclang-rt-14-dev lld clang-format clang-tidy pkg-config binutils) ;;
    fuzz)  pkgs+=(clang libclang-rt-14-dev) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done
need=()
for pkg in "${pkgs[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The locales the tests run under and switch to (a comma-decimal one, Turkish
# case rules, a single-byte one with letters above 0x7F), made in the build
# folder: the test programs find them by LOCPATH (tests/support/TestSupport.cpp).
locales="$(cd "$(dirname "$0")/.." && pwd)/build/locale"
mkdir -p "$locales"
for spec in de_DE:UTF-8 tr_TR:UTF-8 de_DE:ISO-8859-1; do
  name="${spec%%:*}" charset="${spec#*:}"
  [ -d "$locales/$name.$charset" ] || localedef -i "$name" -f "$charset" "$locales/$name.$charset" >/dev/null 2>&1 \
    || [ -d "$locales/$name.$charset" ] || { echo "install-deps: localedef $name.$charset failed" >&2; exit 1; }
done
