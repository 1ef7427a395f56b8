#!/usr/bin/env bash
# Start-up cost of tolvane-cli against an empty C++ program: --help, --version
# and a configuration error, each run alternately with the empty program
# (31 pairs by default), medians and their ratio, and the peak resident set.
#
#   bench/startup.sh [path/to/tolvane-cli] [pairs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../build/tolvane-cli}
pairs=${2:-31}
[[ -x $cli ]] || { echo "no executable at $cli" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++23 -O2 -o "$work/spawn_timer" "$here/startup/spawn_timer.cpp"
echo 'int main() {}' > "$work/empty.cpp"
g++ -std=c++23 -O2 -o "$work/empty" "$work/empty.cpp"
# For reference: the same empty program with the libraries the CLI keeps
# dynamically linked (OpenSSL for updates from the distribution, zlib).
cat > "$work/floor.cpp" <<'CPP'
#include <openssl/ssl.h>
#include <zlib.h>
int main(int argc, char**) {
    if (argc > 99) SSL_CTX_free(SSL_CTX_new(TLS_client_method())), inflateEnd(nullptr);
}
CPP
g++ -std=c++23 -O2 -o "$work/floor" "$work/floor.cpp" -Wl,--no-as-needed -lssl -lcrypto -lz

# A configuration that fails to parse: the run ends before any network or keyring.
printf 'broker = [\n' > "$work/broken.toml"

export HOME=$work XDG_CONFIG_HOME=$work/config
unset TOLVANE_DEBUG DBUS_SESSION_BUS_ADDRESS
"$work/spawn_timer" "$pairs" "$work/empty" \
  -- --help "$cli" --help \
  -- --version "$cli" --version \
  -- config-error "$cli" -c "$work/broken.toml" status \
  -- ssl-zlib-floor "$work/floor"
