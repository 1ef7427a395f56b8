#!/usr/bin/env bash
# The deb-src list the Windows build fetches its libraries' sources through,
# made from each apt layout a Debian 12 machine has: apt must accept it (no
# network is used: apt only prints what it would fetch) and name each Debian
# mirror and suite once, with the machine's keyring where one is given.
# Usage: deb_src_list_test.sh [SCRIPT]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=${1:-$here/../../scripts/deb-src-list.sh}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The container image's deb822 file.
image_sources="Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: $keyring
"
# What debootstrap and the installer write.
installer_list="deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main
"
# Other archives than Debian's are left out.
other_list="deb [signed-by=/usr/share/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x nodistro main
"
signed="http://deb.debian.org/debian bookworm main $keyring
http://deb.debian.org/debian bookworm-updates main $keyring
http://deb.debian.org/debian-security bookworm-security main $keyring"
unsigned="http://deb.debian.org/debian bookworm main -
http://deb.debian.org/debian-security bookworm-security main -
http://deb.debian.org/debian bookworm-updates main -"

# name | file in the apt folder | its text (one case may fill several files)
layout() {
  local folder=$tmp/$1/apt
  mkdir -p "$folder/sources.list.d"
  printf '%s' "$3" >"$folder/$2"
}
layout image sources.list.d/debian.sources "$image_sources"
layout image sources.list.d/nodesource.list "$other_list"
layout installer sources.list "$installer_list"
layout both sources.list "$installer_list"
layout both sources.list.d/debian.sources "$image_sources"
# Both, the one-line file with its own keyring option, a trailing slash and
# one more component.
layout both_signed sources.list "deb [arch=amd64 signed-by=$keyring] http://deb.debian.org/debian/ bookworm main contrib
"
layout both_signed sources.list.d/debian.sources "$image_sources"
# Both, neither naming a keyring.
layout both_unsigned sources.list "$installer_list"
layout both_unsigned sources.list.d/debian.sources "${image_sources//Signed-By: $keyring
/}"

declare -A expected=(
  [image]=$signed
  [installer]=$unsigned
  [both]="http://deb.debian.org/debian bookworm main $keyring
http://deb.debian.org/debian-security bookworm-security main $keyring
http://deb.debian.org/debian bookworm-updates main $keyring"
  [both_signed]="http://deb.debian.org/debian bookworm main contrib $keyring
http://deb.debian.org/debian bookworm-updates main $keyring
http://deb.debian.org/debian-security bookworm-security main $keyring"
  [both_unsigned]=$unsigned
)

status=0
fail() {
  echo "FAIL $1: $2" >&2
  status=1
}
for name in image installer both both_signed both_unsigned; do
  case=$tmp/$name
  before=$(cd "$case/apt" && find . -type f -exec sha256sum {} + | sort)
  mkdir -p "$case/parts" "$case/lists/partial"
  if ! bash "$script" "$case/apt" >"$case/parts/debian.sources"; then
    fail "$name" "the script failed"
    continue
  fi
  [[ $(cd "$case/apt" && find . -type f -exec sha256sum {} + | sort) == "$before" ]] ||
    fail "$name" "the apt folder was changed"
  # Each entry as "URI SUITE COMPONENTS KEYRING" ("-": none).
  entries=$(awk 'BEGIN { RS = ""; FS = "\n" }
    { uri = suite = components = ""; keyring = "-"
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types: /) types = substr($i, 8)
        if ($i ~ /^URIs: /) uri = substr($i, 7)
        if ($i ~ /^Suites: /) suite = substr($i, 9)
        if ($i ~ /^Components: /) components = substr($i, 13)
        if ($i ~ /^Signed-By: /) keyring = substr($i, 12)
      }
      if (types != "deb-src") print "not deb-src: " $0
      print uri, suite, components, keyring }' "$case/parts/debian.sources")
  [[ $entries == "${expected[$name]}" ]] ||
    fail "$name" $'entries\n'"$entries"$'\nexpected\n'"${expected[$name]}"
  # apt reads the list as the fetch does, and prints the indexes it would fetch.
  if ! uris=$(apt-get -o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null \
                -o "Dir::Etc::SourceParts=$case/parts" -o "Dir::State::Lists=$case/lists" \
                -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= --print-uris update 2>"$case/apt.err"); then
    fail "$name" "apt refused the list: $(cat "$case/apt.err")"
    continue
  fi
  [[ -s $case/apt.err ]] && fail "$name" "apt warned: $(cat "$case/apt.err")"
  indexes=$(sed -n "s|^'\([^']*\)/source/Sources\.xz'.*|\1|p" <<<"$uris" | sort)
  wanted=$(awk '{ for (i = 3; i < NF; i++) print $1 "/dists/" $2 "/" $i }' <<<"${expected[$name]}" | sort)
  [[ $indexes == "$wanted" ]] || fail "$name" $'apt would fetch\n'"$indexes"$'\nexpected\n'"$wanted"
done
[[ $status == 0 ]] && echo "deb-src lists: all layouts accepted"
exit $status
