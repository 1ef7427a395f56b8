#!/usr/bin/env bash
# Prints a deb822 list of deb-src entries for the Debian mirrors and suites that
# an apt folder (default /etc/apt) names, for fetching Debian's source packages
# without touching that folder.
# Usage: deb-src-list.sh [APT_FOLDER]
#
# Both formats are read: deb822 .sources files and one-line sources.list /
# .list files. A mirror and suite named more than once (a machine may list it
# in both formats, one with a keyring and one without) becomes one entry with
# the components of all and the first keyring named: apt refuses two entries
# for one suite whose keyrings differ.
set -euo pipefail
apt=${1:-/etc/apt}

files=()
for f in "$apt/sources.list" "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done
((${#files[@]})) || exit 0

awk '
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
  # One mirror and suite; only Debian'"'"'s own archives are kept.
  function add(uri, suite, components, keyring,   key, count, parts, i) {
    sub(/\/+$/, "", uri)
    if (uri !~ /\/debian(-security)?$/ || suite == "" || suite ~ /\/$/) return
    key = uri " " suite
    if (!(key in known)) { known[key] = 1; order[++entries] = key; uri_of[key] = uri; suite_of[key] = suite }
    count = split(components, parts, /[ \t]+/)
    for (i = 1; i <= count; i++)
      if (parts[i] != "" && !((key, parts[i]) in has)) { has[key, parts[i]] = 1; components_of[key] = components_of[key] " " parts[i] }
    if (keyring != "" && !(key in keyring_of)) keyring_of[key] = keyring
  }
  # deb822: stanzas of "Field: value" lines, a value going on over indented lines.
  function end_stanza(   uris, suites, nu, ns, i, j) {
    if (field["types"] ~ /(^|[ \t])deb(-src)?([ \t]|$)/ && tolower(field["enabled"]) != "no") {
      nu = split(field["uris"], uris, /[ \t\n]+/)
      ns = split(field["suites"], suites, /[ \t\n]+/)
      for (i = 1; i <= nu; i++)
        for (j = 1; j <= ns; j++)
          if (uris[i] != "" && suites[j] != "") add(uris[i], suites[j], field["components"], field["signed-by"])
    }
    delete field
    last = ""
  }
  FNR == 1 { if (deb822) end_stanza(); deb822 = FILENAME ~ /\.sources$/ }
  deb822 && /^#/ { next }
  deb822 && /^[ \t]*$/ { end_stanza(); next }
  deb822 && /^[ \t]/ { if (last != "") field[last] = field[last] "\n" $0; next }
  deb822 {
    colon = index($0, ":")
    if (colon == 0) next
    last = tolower(trim(substr($0, 1, colon - 1)))
    field[last] = trim(substr($0, colon + 1))
    next
  }
  # One line: deb [option=value ...] URI SUITE COMPONENT...
  {
    line = $0
    sub(/#.*/, "", line)
    keyring = ""
    if (match(line, /\[[^]]*\]/)) {
      count = split(substr(line, RSTART + 1, RLENGTH - 2), options, /[ \t]+/)
      for (i = 1; i <= count; i++)
        if (tolower(options[i]) ~ /^signed-by=/) keyring = substr(options[i], 11)
      line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
    }
    count = split(trim(line), word, /[ \t]+/)
    if (count < 3 || (word[1] != "deb" && word[1] != "deb-src")) next
    components = ""
    for (i = 4; i <= count; i++) components = components " " word[i]
    add(word[2], word[3], components, keyring)
  }
  END {
    if (deb822) end_stanza()
    for (i = 1; i <= entries; i++) {
      key = order[i]
      if (components_of[key] == "") continue
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri_of[key], suite_of[key], components_of[key]
      if (key in keyring_of) printf "Signed-By: %s\n", keyring_of[key]
      printf "\n"
    }
  }
' "${files[@]}"
