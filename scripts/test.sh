#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and whole-program
# tests, the unit tests once more under AddressSanitizer and UBSan, then the
# fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
bash scripts/build.sh build
# Whole-program runs mostly wait on fixed pauses: run them wider than the core count.
ctest --test-dir build --output-on-failure -j $((jobs * 4 > 8 ? jobs * 4 : 8))

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF -DTOLVANE_E2E=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

bash scripts/fuzz.sh
