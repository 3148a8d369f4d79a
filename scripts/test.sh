#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), then builds and runs the test suite
# in every preset:
#   sim        the whole suite, native 64-bit (the fast build)
#   sim-asan   the whole suite with address, leak and undefined-behaviour
#              sanitizers
#   sim32      the 32-bit target ABI (under qemu-i386 here): the whole suite
#              (layouts, heap-size outcomes, scenarios, the memory report)
#   fuzz       every libFuzzer target for a short run from its seed corpus
#   cortex-m4  the firmware built for the Cortex-M4F itself, and the kernel's
#              and runtime's checks on an emulated core (qemu-system-arm)
#
#   scripts/test.sh              every preset
#   scripts/test.sh sim sim32    the ones named
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

"$top/scripts/setup.sh"

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(sim sim-asan sim32 fuzz cortex-m4)
jobs=$(nproc 2>/dev/null || echo 2)

status=0
failed=()
for preset in "${presets[@]}"; do
  start=$SECONDS
  if [ "$preset" = cortex-m4 ] && { ! command -v arm-none-eabi-g++ >/dev/null || ! command -v qemu-system-arm >/dev/null; }; then
    printf '\n=== %s: the Cortex-M toolchain or emulator is missing: install the Debian packages gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm (scripts/setup.sh does) ===\n' "$preset"
    status=1
    failed+=("$preset")
    continue
  fi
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
