#!/usr/bin/env bash
# A private D-Bus session bus and, unless --no-keyring, an unlocked
# gnome-keyring serving the Secret Service on it. The caller's environment
# names the private folders: the bus listens in $XDG_RUNTIME_DIR and the keyring
# lives under $HOME. Once everything is up the bus address is printed as one
# line; the daemons then run until standard input closes or this script is
# told to end, and it ends them. The bus has no service activation, so nothing
# but these daemons can appear on it.
set -euo pipefail
keyring=1
[ "${1:-}" = "--no-keyring" ] && keyring=0
run=${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR must name a private folder}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

cat >"$run/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
exec {bus_out}< <(exec dbus-daemon --config-file="$run/bus.conf" --nofork --print-address=1 </dev/null 2>/dev/null)
pids+=($!)
if ! read -r -u "$bus_out" address || [ -z "$address" ]; then
  echo "dbus-daemon gave no address" >&2
  exit 1
fi
export DBUS_SESSION_BUS_ADDRESS=$address

if [ "$keyring" = 1 ]; then
  printf 'private-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  up=0
  for _ in $(seq 400); do
    owner=$(timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
              org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)
    if [[ $owner == *"boolean true"* ]]; then up=1; break; fi
    sleep 0.05
  done
  if [ "$up" != 1 ]; then
    echo "the keyring did not appear on the session bus" >&2
    exit 1
  fi
fi

echo "$address"
# Hold the daemons until the caller lets go.
while read -r _; do :; done
