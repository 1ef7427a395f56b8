#!/usr/bin/env bash
# The wine prefixes of the Windows tests.
#   wine-prefix.sh FOLDER                  makes the prefix the tests copy (once;
#                                          an existing one is kept)
#   wine-prefix.sh --copy TEMPLATE PREFIX  a prefix of its own for one test: hard
#                                          links to the template's files, which
#                                          takes far less than making one, but
#                                          the registry copied, since wine rewrites it
set -euo pipefail
if [[ $1 == --copy ]]; then
  template=$2 prefix=$3
  rm -rf "$prefix"
  cp -al "$template" "$prefix"
  rm -f "$prefix"/*.reg "$prefix/wineserver"
  cp "$template"/*.reg "$prefix"/
  exit 0
fi
prefix=$1
if [[ -f "$prefix/system.reg" ]]; then exit 0; fi
rm -rf "$prefix" "$prefix.new"
mkdir -p "$prefix.new"
# The locale every wine run of the tests has (see wine-run.sh).
export WINEPREFIX="$prefix.new" WINEDEBUG=-all LC_ALL=C.UTF-8
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
# Waits until the server has written the registry and gone.
/usr/lib/wine/wineserver -w
mv "$prefix.new" "$prefix"
