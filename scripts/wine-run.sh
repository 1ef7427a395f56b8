#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own, copied (hard links,
# the registry copied) from the one scripts/wine-prefix.sh made; the prefix's
# server and services end with the run.
# Usage: wine-run.sh TEMPLATE PREFIX PROGRAM [ARG...]
set -uo pipefail
template=$1 prefix=$2
shift 2
rm -rf "$prefix"
cp -al "$template" "$prefix" && rm -f "$prefix"/*.reg "$prefix/wineserver" && cp "$template"/*.reg "$prefix"/ || exit 1
export WINEPREFIX=$prefix WINEDEBUG=-all
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 "$@" </dev/null
status=$?
/usr/lib/wine/wineserver -k
exit $status
