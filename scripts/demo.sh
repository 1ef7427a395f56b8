#!/usr/bin/env bash
# Installs what is needed, builds the program, starts the simulated DXtrade
# server on 127.0.0.1 with a demo account and runs tolvane-cli status,
# positions, orders and accounts against it. The credentials stand in the demo
# configuration and move into a private keyring on the first run. Then the same
# four commands run against the simulated TWS gateway with an Interactive
# Brokers configuration.
# Needs no desktop; everything it starts is ended before it returns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# The demo runs the program alone: build that target, not the tests and benchmarks.
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target tolvane-cli
cli="$root/build/tolvane-cli"

demo=$(mktemp -d /tmp/tolvane-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # gnome-keyring-daemon may leave helpers behind: end whatever carries our HOME.
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}; pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if grep -qzx "HOME=$demo" "$env_file" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$demo"
}
trap cleanup EXIT

# Waits until a simulated server has written its port to file $1 (at most 10 s), then prints the port.
port_from() {
  for _ in $(seq 200); do [ -s "$1" ] && break; sleep 0.05; done
  [ -s "$1" ] || { echo "$2 did not start" >&2; exit 1; }
  cat "$1"
}

# A private HOME with its own session bus and an unlocked keyring.
mkdir -m 700 "$demo/run"
mkdir -p "$demo/.local/share"
export HOME="$demo" XDG_DATA_HOME="$demo/.local/share" XDG_RUNTIME_DIR="$demo/run" \
  XDG_CONFIG_HOME="$demo/.config" XDG_CACHE_HOME="$demo/.cache" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL TOLVANE_DEBUG APPDATA
coproc keyring { exec bash "$root/scripts/private-keyring.sh"; }
pids+=("$keyring_PID")
read -r -u "${keyring[0]}" DBUS_SESSION_BUS_ADDRESS
export DBUS_SESSION_BUS_ADDRESS

# The simulated server, on a port of its own choosing.
/usr/bin/python3 tests/fakes/dxtrade_server.py --port 0 --port-file "$demo/port" --log "$demo/server.log" \
  --scenario happy --username demo --password demo-password >/dev/null &
pids+=($!)
port=$(port_from "$demo/port" "the simulated server")

cat >"$demo/config.toml" <<EOF
[broker]
base_url = "http://127.0.0.1:$port"
username = "demo"
password = "demo-password"

[account]
id = "DEMO-1"
EOF

for command in status positions orders accounts; do
  echo "\$ tolvane-cli --config $demo/config.toml $command" >&2
  "$cli" --config "$demo/config.toml" "$command"
  echo >&2
done
echo "The credentials moved into the keyring; the configuration now reads:" >&2
sed -n '/^\[broker\]/,/^$/p' "$demo/config.toml" >&2

# The simulated TWS gateway, also on a port of its own choosing.
/usr/bin/python3 tests/fakes/tws_gateway.py --port 0 --port-file "$demo/tws-port" --log "$demo/tws.log" \
  --scenario happy >/dev/null &
pids+=($!)
tws_port=$(port_from "$demo/tws-port" "the simulated gateway")

cat >"$demo/ibkr.toml" <<EOF
[broker]
broker_type = "ibkr"
base_url = "tws://127.0.0.1:$tws_port"
gateway_address = "127.0.0.1:$tws_port"
EOF

echo >&2
for command in status positions orders accounts; do
  echo "\$ tolvane-cli --config $demo/ibkr.toml $command" >&2
  "$cli" --config "$demo/ibkr.toml" "$command"
  echo >&2
done
