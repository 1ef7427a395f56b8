#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own, copied from the one
# scripts/wine-prefix.sh made; the prefix's server and services end with the run.
# Usage: wine-run.sh TEMPLATE PREFIX PROGRAM [ARG...]
set -uo pipefail
template=$1 prefix=$2
shift 2
bash "$(dirname "$0")/wine-prefix.sh" --copy "$template" "$prefix" || exit 1
# Wine maps Windows names to Unix ones through the locale: with none (a bare
# container), a name with an é cannot be made.
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 "$@" </dev/null
status=$?
/usr/lib/wine/wineserver -k
exit $status
