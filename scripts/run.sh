#!/usr/bin/env bash
# Sets up the machine, builds the simulator and the host console, and boots
# the firmware in real time with the console attached: the log scrolls, the
# status LED shows as a colour swatch, and the console's commands drive the
# host link, the light and the controls (type help).
#
#   scripts/run.sh [vumo-console options]         e.g. --announce 0,3,10
#   scripts/run.sh --sim-only [vumo-sim options]  the simulator alone, e.g.
#                                                 --time virtual --run-for 10
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >&2
cmake --preset sim >/dev/null
sim="$top/build/sim/sim/vumo-sim"
console="$top/build/sim/tools/host/console/vumo-console"
emulator=$(cat build/sim/emulator.txt)
if [[ "${1:-}" == "--sim-only" ]]; then
  shift
  cmake --build --preset sim --target vumo-sim >&2
  exec $emulator "$sim" "$@"
fi
cmake --build --preset sim --target vumo-sim vumo-console >&2
if [[ -n "$emulator" ]]; then
  exec $emulator "$console" --sim "$sim" --emulator "$emulator" "$@"
fi
exec "$console" --sim "$sim" "$@"
