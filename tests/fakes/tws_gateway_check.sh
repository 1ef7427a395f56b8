#!/bin/bash
# Proves the simulated TWS gateway wire-correct with an independent client: installs
# the npm package @stoqey/ib into a temporary folder, drives it against the gateway at
# two server versions and compares what it decoded with what the gateway served.
# Needs Node 20 and the npm registry; not part of CI. Run it whenever the gateway's
# encoders change.
#   tests/fakes/tws_gateway_check.sh [VERSION...]      (default: 176 151)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(176 151)

work="$(mktemp -d)"
gateway_pid=""
cleanup() {
  [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing @stoqey/ib into $work"
(cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund --no-package-lock --silent @stoqey/ib) \
  || { echo "FAIL: npm install"; exit 2; }
echo "@stoqey/ib $(node -p "require('$work/node_modules/@stoqey/ib/package.json').version")," \
     "node $(node --version)"

failed=()
for version in "${versions[@]}"; do
  log="$work/gateway-$version.log"
  port_file="$work/port-$version"
  /usr/bin/python3 "$here/tws_gateway.py" --port 0 --port-file "$port_file" --log "$log" \
    --version "$version" >/dev/null &
  gateway_pid=$!
  for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
  echo "server version $version:"
  if NODE_PATH="$work/node_modules" timeout 60 node "$here/tws_gateway_check.js" "$(cat "$port_file")" "$log"; then
    echo "  PASS"
  else
    echo "  FAIL"
    failed+=("$version")
  fi
  kill "$gateway_pid" 2>/dev/null
  wait "$gateway_pid" 2>/dev/null
  gateway_pid=""
done

if [ ${#failed[@]} -eq 0 ]; then
  echo "PASS: @stoqey/ib agrees with the gateway at versions ${versions[*]}"
else
  echo "FAIL: disagreement at versions ${failed[*]}"
  exit 1
fi
