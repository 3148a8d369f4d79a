#!/usr/bin/env bash
# Swarm runs of the host link: one virtual-time run per seed, with the
# host's timing, its flow control, the kernel's call costs and the random
# generator drawn from the run's seed, invariants checked while each run goes on.
#
#   scripts/swarm.sh [FIRST [COUNT [protocol|faults]]]   default: 1 200 protocol
#
# Builds the native `sim` preset, runs seeds FIRST..FIRST+COUNT-1 two at a
# time, shows progress, and ends with the failing seeds and the command
# that repeats one of them.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
first=${1:-1}
count=${2:-200}
mode=${3:-protocol}
case "$mode" in
  protocol) filter=HostLinkSwarm.EveryMessageOnceInOrderBothWays ;;
  faults) filter=HostLinkSwarm.AFaultEndsTheLinkAsDocumented ;;
  *) echo "swarm.sh: the mode is protocol or faults, not '$mode'" >&2; exit 2 ;;
esac
"$top/scripts/setup.sh" >&2
cmake --preset sim >/dev/null
cmake --build --preset sim --target host_link_swarm >&2
bin="$top/build/sim/tests/scenarios/host_link/host_link_swarm"
logs="$top/build/sim/swarm-$mode"
mkdir -p "$logs"

run_one() {  # SEED: prints SEED when its run fails
  if VUMO_SEED="$1" "$bin" --gtest_filter="$filter" >"$logs/seed$1.log" 2>&1; then
    rm -f "$logs/seed$1.log"
  else
    echo "$1"
  fi
}
export -f run_one
export bin filter logs

failed=$(seq "$first" $((first + count - 1)) | xargs -P 2 -I{} bash -c 'run_one {}; printf "." >&2' | sort -n)
printf '\n' >&2
if [ -z "$failed" ]; then
  echo "swarm ($mode): $count seeds from $first, all passed"
  exit 0
fi
echo "swarm ($mode): failed seeds: $(echo $failed)"
seed=$(echo "$failed" | head -n 1)
echo "  log of each: $logs/seedN.log"
echo "  repeat one:  VUMO_SEED=$seed $bin --gtest_filter=$filter"
exit 1
