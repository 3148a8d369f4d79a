#!/usr/bin/env bash
# Sets up the machine, builds the simulator and boots the firmware on it.
# Options are passed to vumo-sim (see --help).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >&2
cmake --preset sim >/dev/null
cmake --build --preset sim --target vumo-sim >&2
sim="$top/build/sim/sim/vumo-sim"
emulator=$(cat build/sim/emulator.txt)
exec $emulator "$sim" "$@"
