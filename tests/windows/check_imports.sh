#!/usr/bin/env bash
# Refuses a Windows program that imports a DLL Windows does not ship: such a
# program stops before main on a stock machine, while wine, which brings
# DLLs of its own (zlib1.dll among them), runs it as if nothing were wrong.
# Usage: check_imports.sh OBJDUMP PROGRAM...
set -uo pipefail
objdump=$1
shift
# Windows' own, by the names the import table uses (compared in lower case).
declare -A allowed
for name in kernel32 ntdll advapi32 user32 gdi32 shell32 ole32 ws2_32 mswsock iphlpapi \
            dnsapi crypt32 bcrypt ncrypt secur32 rpcrt4 userenv msvcrt ucrtbase; do
  allowed[$name.dll]=1
done
status=0
for program in "$@"; do
  if ! table=$("$objdump" -p "$program"); then
    echo "$program: objdump could not read it" >&2
    status=1
    continue
  fi
  names=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$table" | tr -d '\r' | tr '[:upper:]' '[:lower:]')
  if [[ -z $names ]]; then
    echo "$program: no import table found" >&2
    status=1
    continue
  fi
  while read -r name; do
    # The universal runtime's API sets come with Windows 10 and later.
    if [[ -n ${allowed[$name]:-} || $name == api-ms-win-crt-*.dll ]]; then continue; fi
    echo "$program imports $name, which Windows does not ship" >&2
    status=1
  done <<<"$names"
done
exit $status
