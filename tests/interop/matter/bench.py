#!/usr/bin/python3
"""Figures of the matter.js controller against a Matter light (root; network namespaces).

- commissioning: the controller's commissionNode by known address, from its
  first message to the node's ID (PASE, attestation, certificates, operational
  DNS-SD, CASE, CommissioningComplete), without Node.js's start; median of 3
  runs, each on a fresh controller storage (each run removes its fabric, so
  the light is commissionable again);
- toggle round trip: Toggle invoked until its response arrives, over CASE,
  20 in a row on the last run's node: median and 90th percentile
  (nearest rank).

    unshare --net python3 tests/interop/matter/bench.py [--device reference]

Wall-clock figures: the machine's load shows in them; run it on a quiet one.
"""
import argparse
import os
import shutil
import statistics
import tempfile

from run_interop import Failure, common_options, with_device

COMMISSION_RUNS = 3
TOGGLES = 20


def measure(controller, device, work_dir):
    commissioning_ms, summary = [], None
    for run in range(1, COMMISSION_RUNS + 1):
        args = ["--address", device.address(), "--steps", "commission,remove"]
        if run == COMMISSION_RUNS:
            args += ["--toggle-rtt", str(TOGGLES)]
        records = controller.run(f"bench-{run}", os.path.join(work_dir, f"storage-{run}"), args)
        commissioning_ms += [r["ms"] for r in records if r.get("step") == "commissioned"]
        summary = next((r for r in records if r.get("step") == "toggle-rtt-summary"), summary)
    if len(commissioning_ms) != COMMISSION_RUNS or summary is None or summary["n"] != TOGGLES:
        raise Failure(f"the controller's figures are incomplete: {commissioning_ms}, {summary}")
    return commissioning_ms, summary


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_options(p)
    args = p.parse_args()
    work_dir = tempfile.mkdtemp(prefix="matterjs-bench-")
    commissioning_ms, rtt, name = with_device(
        args, work_dir, lambda controller, device: (*measure(controller, device, work_dir), device.name))
    shutil.rmtree(work_dir, ignore_errors=True)
    print(f"\nmatter.js 0.17.9 controller against the {name}")
    print("| figure | value |\n|---|---|")
    print(f"| commissioning by known address, median of {COMMISSION_RUNS} | "
          f"{statistics.median(commissioning_ms) / 1000:.2f} s ({', '.join(f'{ms / 1000:.2f}' for ms in commissioning_ms)}) |")
    print(f"| toggle round trip, median of {TOGGLES} | {rtt['medianMs']:.1f} ms |")
    print(f"| toggle round trip, 90th percentile of {TOGGLES} | {rtt['p90Ms']:.1f} ms |")


if __name__ == "__main__":
    main()
