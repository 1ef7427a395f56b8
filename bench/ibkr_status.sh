#!/usr/bin/env bash
# `tolvane-cli status` against the simulated TWS gateway answering at once
# (2 accounts, 50 positions, 30 open orders, the full summary), 20 runs
# alternating with `tolvane-cli --help`: medians of wall and CPU time for both,
# the difference, and the peak resident set size of each.
#   bench/ibkr_status.sh [path/to/tolvane-cli] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/tolvane-cli}
runs=${2:-20}
[ -x "$cli" ] || { echo "no tolvane-cli at $cli (build first: bash scripts/build.sh build)" >&2; exit 1; }

work=$(mktemp -d /tmp/tolvane-bench.XXXXXX)
gateway=
cleanup() {
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; wait "$gateway" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$root/tests/fakes/tws_gateway.py" --port 0 --port-file "$work/port" --scenario bench >/dev/null &
gateway=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "the simulated gateway did not start" >&2; exit 1; }
port=$(cat "$work/port")
cat >"$work/config.toml" <<EOF
[broker]
broker_type = "ibkr"
base_url = "tws://127.0.0.1:$port"
gateway_address = "127.0.0.1:$port"
EOF

/usr/bin/python3 - "$cli" "$work/config.toml" "$runs" <<'PYEOF'
import os, statistics, subprocess, sys, time

cli, config, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {k: v for k, v in os.environ.items() if k not in ("TOLVANE_DEBUG", "APPDATA")}
commands = {"status": [cli, "--config", config, "status"], "--help": [cli, "--help"]}
samples = {name: [] for name in commands}


def measure(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s ended with status %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


for name in commands:  # one warm-up each: page cache, the gateway's first connection
    measure(commands[name])
for _ in range(runs):
    for name, argv in commands.items():
        samples[name].append(measure(argv))

print("%d runs each, alternating" % runs)
medians = {}
for name, rows in samples.items():
    wall = statistics.median(r[0] for r in rows) * 1000
    cpu = statistics.median(r[1] for r in rows) * 1000
    rss = max(r[2] for r in rows) / 1024
    medians[name] = (wall, cpu)
    print("%-8s wall median %7.2f ms   CPU median %7.2f ms   peak RSS %6.1f MB" % (name, wall, cpu, rss))
print("status - --help: wall %+.2f ms, CPU %+.2f ms"
      % (medians["status"][0] - medians["--help"][0], medians["status"][1] - medians["--help"][1]))
PYEOF
