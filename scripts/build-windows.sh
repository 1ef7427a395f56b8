#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 into the given folder
# (default: build-windows). Extra arguments go to cmake, after these: the file
# a trader is given, optimised as the tests build it and without debug
# information (a Release link strips it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-windows}
shift || true
bash "$root/scripts/install-deps.sh"
libraries=$(bash "$root/scripts/mingw-libraries.sh")
mapfile -t libraries <<<"$libraries"
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  "${libraries[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" >/dev/null
cmake --build "$root/$dir" -j 3
