#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), then builds and runs the whole test
# suite in both presets: `sim` (the 32-bit simulated chip) and `sim-asan`
# (native, with address, leak and undefined-behaviour sanitizers).
#
#   scripts/test.sh              both presets
#   scripts/test.sh sim          one preset
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

"$top/scripts/setup.sh"

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(sim sim-asan)
jobs=$(nproc 2>/dev/null || echo 2)

status=0
for preset in "${presets[@]}"; do
  printf '\n=== %s: configure ===\n' "$preset"
  cmake --preset "$preset" >/dev/null
  printf '=== %s: build ===\n' "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  printf '=== %s: test ===\n' "$preset"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
    printf '=== %s: FAILED (rerun one test with: ctest --preset %s -R NAME --output-on-failure) ===\n' "$preset" "$preset"
  fi
done
exit "$status"
