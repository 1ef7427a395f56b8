#!/usr/bin/env bash
# Installs what is needed, builds, and runs tolvane-cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build
./build/tolvane-cli --version
