#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, into build-fuzz) and runs each for the
# given number of seconds, two at a time, starting from its seeds and its kept
# regressions. Fails on any crash, leak, time-out, memory blow-up or sanitizer
# report; the input that caused it is kept under build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds] [target...]      default: 60 s, every target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
out="$root/build-fuzz"

cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_ASM_COMPILER=clang-16 >/dev/null
cmake --build "$out" -j "$(nproc)"

if (($#)); then
  targets=("$@")
else
  mapfile -t targets < "$out/targets.txt"
fi

mkdir -p "$out/artifacts" "$out/logs"
run_target() {
  local name=$1
  local work="$out/corpus/$name"
  local dirs=("$work" "fuzz/corpus/$name")
  mkdir -p "$work"
  [[ -d fuzz/regressions/$name ]] && dirs+=("fuzz/regressions/$name")
  # New inputs go to the first folder only: the seeds in the tree stay as they are.
  # A fixed seed makes a run repeat the same search (TOLVANE_FUZZ_SEED=0 picks one at random).
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz_$name" "${dirs[@]}" -max_total_time="$seconds" -seed="${TOLVANE_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" >"$out/logs/$name.log" 2>&1
}

declare -A pids=()
failed=()
finish() {
  local name=$1
  if wait "${pids[$name]}"; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED, log $out/logs/$name.log" >&2
    tail -n 60 "$out/logs/$name.log" >&2
    failed+=("$name")
  fi
  unset "pids[$name]"
}

parallel=2
running=()
for name in "${targets[@]}"; do
  if ((${#running[@]} >= parallel)); then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$name" &
  pids[$name]=$!
  running+=("$name")
done
for name in "${running[@]}"; do finish "$name"; done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}; keep a fixed input under fuzz/regressions/<target>/" >&2
  exit 1
fi
