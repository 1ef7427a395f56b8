#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and whole-program
# tests, the unit tests once more under AddressSanitizer and UBSan, the Windows
# program's tests under wine, then the fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
# Whole-program runs mostly wait on fixed pauses: run them wider than the core count.
wide_jobs=$((jobs * 4 > 8 ? jobs * 4 : 8))
# Line tables are all a test failure needs; full debug information costs about
# a sixth of the build on the Beast units.
bash scripts/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir build --output-on-failure -j "$wide_jobs"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF -DTOLVANE_E2E=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

# The Windows program, cross-built, with its unit and whole-program tests under wine.
bash scripts/build-windows.sh build-windows -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir build-windows --output-on-failure -j "$wide_jobs"

bash scripts/fuzz.sh
