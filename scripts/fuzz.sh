#!/usr/bin/env bash
# Runs the libFuzzer targets (tests/fuzz/<target>/): sets the machine up,
# configures and builds the fuzz preset, then fuzzes one target or all of
# them in turn for SECONDS each.
#
#   scripts/fuzz.sh                     every target, 60 s each
#   scripts/fuzz.sh TARGET [SECONDS]    one target (the folder's name)
#   scripts/fuzz.sh all SECONDS         every target, SECONDS each
#   FUZZ_SAVE=1 scripts/fuzz.sh ...     afterwards, merge what was found into
#                                       the committed corpus (minimised)
#
# Each run starts from build/fuzz/corpus/<target>, a copy of the committed
# corpus that keeps what earlier runs found; new inputs go there, never into
# tests/fuzz/<target>/corpus unless FUZZ_SAVE=1. The log of a run is
# build/fuzz/logs/<target>.log. A crash, leak, time-out or failed property
# ends with a non-zero status, the reproducer's path and the command that
# reruns it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

target=${1:-all}
seconds=${2:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a whole number of seconds, at least 1 (got '$seconds')" >&2
  exit 2
fi

targets=()
for dir in tests/fuzz/*/; do
  name=$(basename "$dir")
  [ -f "$dir/${name}_fuzz.cpp" ] && targets+=("$name")
done
if [ "$target" != all ]; then
  if [ ! -f "tests/fuzz/$target/${target}_fuzz.cpp" ]; then
    echo "fuzz.sh: no fuzz target '$target'; the targets are: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi

"$top/scripts/setup.sh"
echo "=== fuzz: configure and build ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

build=build/fuzz
mkdir -p "$build/logs"
status=0
summary=()
for name in "${targets[@]}"; do
  fuzzer="$build/tests/fuzz/fuzz_$name"
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$artifacts"
  cp -n "tests/fuzz/$name/corpus/"* "$corpus/" 2>/dev/null || true
  max_len=$(cat "$build/fuzz_targets/$name.max_len")
  echo "=== fuzz: $name for $seconds s (corpus $corpus, log $log) ==="
  set +e
  "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1 &
  pid=$!
  # Progress: libFuzzer's latest status line every 15 s.
  while kill -0 "$pid" 2>/dev/null; do
    for _ in $(seq 15); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 1
    done
    line=$(grep -aE '^#[0-9]+' "$log" | tail -n 1 || true)
    [ -n "$line" ] && echo "  $name: ${line:0:110}"
  done
  wait "$pid"
  rc=$?
  set -e
  runs=$(grep -a 'stat::number_of_executed_units' "$log" | tail -n 1 | awk '{print $2}')
  rate=$(grep -a 'stat::average_exec_per_sec' "$log" | tail -n 1 | awk '{print $2}')
  summary+=("$(printf '%-24s %12s executions %8s exec/s' "$name" "${runs:-?}" "${rate:-?}")")
  if [ "$rc" -ne 0 ]; then
    status=1
    repro=$(ls -t "$artifacts" 2>/dev/null | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -n 1 || true)
    echo "=== fuzz: $name FAILED (status $rc); see $log" >&2
    grep -aE 'ERROR|fuzz property failed|runtime error|SUMMARY' "$log" | head -n 5 >&2 || true
    if [ -n "$repro" ]; then
      echo "reproducer: $artifacts$repro" >&2
      echo "rerun it:   $fuzzer $artifacts$repro" >&2
    fi
  elif [ "${FUZZ_SAVE:-0}" = 1 ]; then
    echo "=== fuzz: $name: merging new inputs into tests/fuzz/$name/corpus ==="
    "$fuzzer" -merge=1 -max_len="$max_len" "tests/fuzz/$name/corpus" "$corpus" >>"$log" 2>&1
  fi
done

echo
echo "=== fuzz: results ($seconds s per target) ==="
printf '%s\n' "${summary[@]}"
exit "$status"
