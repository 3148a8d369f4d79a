#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), then builds and runs the test suite
# in every preset:
#   sim        the whole suite, native 64-bit (the fast build)
#   sim-asan   the whole suite with address, leak and undefined-behaviour
#              sanitizers
#   sim32      the 32-bit target ABI (under qemu-i386 here): the whole suite
#              (layouts, heap-size outcomes, scenarios, the memory report)
#   fuzz       every libFuzzer target for a short run from its seed corpus
#
#   scripts/test.sh              every preset
#   scripts/test.sh sim sim32    the ones named
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

"$top/scripts/setup.sh"

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(sim sim-asan sim32 fuzz)
jobs=$(nproc 2>/dev/null || echo 2)

status=0
failed=()
for preset in "${presets[@]}"; do
  start=$SECONDS
  printf '\n=== %s: configure ===\n' "$preset"
  cmake --preset "$preset" >/dev/null
  printf '=== %s: build ===\n' "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  printf '=== %s: test ===\n' "$preset"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
    failed+=("$preset")
    printf '=== %s: FAILED (rerun one test with: ctest --preset %s -R NAME --output-on-failure) ===\n' "$preset" "$preset"
  fi
  printf '=== %s: %d s ===\n' "$preset" $((SECONDS - start))
done
[ "$status" -eq 0 ] || printf '\nFailed presets: %s\n' "${failed[*]}"
exit "$status"
