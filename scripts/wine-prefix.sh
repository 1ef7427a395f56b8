#!/usr/bin/env bash
# Makes the wine prefix that the Windows tests copy (once; an existing one is kept).
# Usage: wine-prefix.sh FOLDER
set -euo pipefail
prefix=$1
if [[ -f "$prefix/system.reg" ]]; then exit 0; fi
rm -rf "$prefix" "$prefix.new"
mkdir -p "$prefix.new"
export WINEPREFIX="$prefix.new" WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
# Waits until the server has written the registry and gone.
/usr/lib/wine/wineserver -w
mv "$prefix.new" "$prefix"
