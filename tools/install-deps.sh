#!/usr/bin/env bash
# Installs the build and test tools that a fresh Debian machine lacks.
set -euo pipefail
need=()
for pkg in cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libmimalloc-dev libabsl-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi
