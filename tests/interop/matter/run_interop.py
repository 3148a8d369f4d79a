#!/usr/bin/python3
"""Interop: a real Matter controller (matter.js 0.17.9) against a Matter light.

Runs inside a network namespace of its own (CMake starts it under
`unshare --net`) and makes two more inside it, joined by a veth pair with
ULA addresses only (fd5a:7e57:17::/64; no IPv4):

- the device's namespace, where the light runs (a `Device`: today matter.js's
  own reference light; our simulated light plugs in as another `Device`
  whose LAN TAP is moved into this namespace);
- the controller's namespace, where controller.mjs runs, one process per
  phase, each with its own storage directory.

The phases:
0. a wrong passcode alone: the controller must report a failed commissioning
   (the judge can fail);
1. by known address: a wrong passcode first (refused), then the right one
   (the commissioning window stays usable): commission, read, toggle,
   subscribe (the device's report of the change arrives), remove;
2. by DNS-SD discovery: commission, read, toggle, subscribe;
3. the node from phase 2 found again over CASE from the controller's storage
   (operational DNS-SD): read, remove.

Every wait is for a JSON line or a process's end; wall-clock time appears only
as generous time-outs that turn a hang into a failure. matter.js's logs go to
files (--log-dir), whose tails are printed on failure. The namespaces and
every process are removed on every exit path.
"""
import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = "fd5a:7e57:17::"
DEVICE_ADDRESS, CONTROLLER_ADDRESS = PREFIX + "10", PREFIX + "20"
READY_TIMEOUT_S = 120.0  # for failure only: node starting on a loaded machine
PHASE_TIMEOUT_S = 600.0  # for failure only; the controller times each step itself
LOG_TAIL_LINES = 150


class Failure(Exception):
    """A check that failed: the message says what and what to look at."""


def run(cmd, ns=None, check=True):
    if ns:
        cmd = ["ip", "netns", "exec", ns] + cmd
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and r.returncode != 0:
        raise Failure(f"{' '.join(cmd)} exited with {r.returncode}: {r.stdout.strip()}")
    return r


def print_tail(path):
    try:
        with open(path, errors="replace") as f:
            lines = f.readlines()
    except OSError as e:
        print(f"--- {path}: {e}", flush=True)
        return
    print(f"--- last {min(len(lines), LOG_TAIL_LINES)} of {len(lines)} lines of {path}:", flush=True)
    sys.stdout.write("".join(lines[-LOG_TAIL_LINES:]))
    sys.stdout.flush()


class Link:
    """Two namespaces, "device" and "controller", joined by a veth pair carrying IPv6 only."""

    def __init__(self, tag):
        self.device_ns, self.controller_ns = f"mdev-{tag}", f"mctl-{tag}"
        self.device_if, self.controller_if = f"md{tag}", f"mc{tag}"
        self.made = []

    def __enter__(self):
        for ns in (self.device_ns, self.controller_ns):
            run(["ip", "netns", "add", ns])
            self.made.append(ns)
            run(["ip", "link", "set", "lo", "up"], ns=ns)
        run(["ip", "link", "add", self.device_if, "type", "veth", "peer", "name", self.controller_if])
        for ns, interface, address in ((self.device_ns, self.device_if, DEVICE_ADDRESS),
                                       (self.controller_ns, self.controller_if, CONTROLLER_ADDRESS)):
            run(["ip", "link", "set", interface, "netns", ns])
            # No duplicate-address detection: a tentative address cannot be bound.
            run(["sysctl", "-qw", f"net.ipv6.conf.{interface}.accept_dad=0"], ns=ns)
            run(["ip", "addr", "add", address + "/64", "dev", interface, "nodad"], ns=ns)
            run(["ip", "link", "set", interface, "up"], ns=ns)
        return self

    def __exit__(self, *exc):
        for ns in self.made:  # the veth pair goes with its namespaces
            run(["ip", "netns", "del", ns], check=False)


class JsonProcess:
    """A process in a namespace whose stdout is JSON lines (read on a thread) and whose stderr goes to a log file."""

    def __init__(self, what, cmd, ns, env, log_path):
        self.what, self.log_path = what, log_path
        self.lines = queue.Queue()
        self.seen = []
        with open(log_path, "w") as log:
            self.proc = subprocess.Popen(["ip", "netns", "exec", ns] + cmd, stdout=subprocess.PIPE,
                                         stderr=log, text=True, env=env, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def next_record(self, timeout):
        """The next JSON object, or None at the end of the output."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"{self.what}: nothing within {timeout:.0f} s (log: {self.log_path})")
        if line is None:
            return None
        print(f"{self.what}: {line.rstrip()}", flush=True)
        try:
            record = json.loads(line)
        except ValueError:
            raise Failure(f"{self.what} printed a line that is not JSON: {line!r}")
        self.seen.append(record)
        return record

    def until(self, predicate, what, timeout):
        while True:
            record = self.next_record(timeout)
            if record is None:
                raise Failure(f"{self.what} ended (status {self.proc.wait()}) before {what} (log: {self.log_path})")
            if predicate(record):
                return record

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def matter_env(storage, interface):
    env = dict(os.environ)
    env.update(MATTER_STORAGE_PATH=storage, MATTER_MDNS_NETWORKINTERFACE=interface, MATTER_LOG_FORMAT="plain",
               MATTER_LOG_LEVEL="debug")
    return env


class ReferenceLight:
    """The device side: matter.js's own On/Off Light (reference_light.mjs) in the device's namespace.

    A device is whatever has start(link), ready(), address() and stop() (and
    name, passcode, discriminator, logs): the harness knows nothing else
    about it. The simulated light will be `vumo-sim --time real --lan tap:NAME`
    whose TAP, once the simulator reports it, moves into link.device_ns and is
    bridged there with link.device_if (the chip's mDNS and link-local
    traffic must reach the controller at layer 2); ready() then waits for the
    light's commissioning window and address() gives the chip's address.
    """

    name = "matter.js reference light"

    def __init__(self, node, passcode, discriminator, work_dir):
        self.node, self.passcode, self.discriminator, self.work_dir = node, passcode, discriminator, work_dir
        self.process = None
        self.logs = []

    def start(self, link):
        storage = os.path.join(self.work_dir, "device-storage")
        os.makedirs(storage, exist_ok=True)
        log = os.path.join(self.work_dir, "device.log")
        self.logs.append(log)
        self.process = JsonProcess("device", [self.node, os.path.join(HERE, "reference_light.mjs"),
                                              "--passcode", str(self.passcode), "--discriminator", str(self.discriminator)],
                                   link.device_ns, matter_env(storage, link.device_if), log)

    def ready(self):
        self.process.until(lambda r: r.get("event") == "ready", "its \"ready\" line", READY_TIMEOUT_S)

    def address(self):
        return DEVICE_ADDRESS

    def stop(self):
        if self.process is not None:
            self.process.stop()


class Controller:
    """controller.mjs in the controller's namespace: one run per call, a log file each."""

    def __init__(self, node, link, device, work_dir):
        self.node, self.link, self.device, self.work_dir = node, link, device, work_dir
        self.logs = []
        self.current = None

    def _invoke(self, name, storage, args):
        """Runs one controller invocation to its end; returns its exit status and JSON records."""
        log = os.path.join(self.work_dir, f"controller-{name}.log")
        self.logs.append(log)
        os.makedirs(storage, exist_ok=True)
        cmd = [self.node, os.path.join(HERE, "controller.mjs"), "--storage", storage,
               "--passcode", str(self.device.passcode), "--discriminator", str(self.device.discriminator)] + args
        print(f"=== {name}: controller.mjs {' '.join(args)}", flush=True)
        self.current = JsonProcess(f"controller[{name}]", cmd, self.link.controller_ns,
                                   matter_env(storage, self.link.controller_if), log)
        try:
            while self.current.next_record(PHASE_TIMEOUT_S) is not None:
                pass
            return self.current.proc.wait(), self.current.seen
        finally:
            self.current.stop()

    def run(self, name, storage, args):
        """Runs the controller; returns its records when every step passed, or raises Failure."""
        status, records = self._invoke(name, storage, args)
        failed = [r for r in records if "failed" in r]
        if status != 0 or failed:
            why = f"step {failed[0]['failed']}: {failed[0]['error']}" if failed else f"exit status {status}"
            raise Failure(f"{name}: the controller failed ({why})")
        return records

    def run_failing(self, name, storage, args, step):
        """Runs the controller where `step` must fail: status 1 and that step's failure line, or raises Failure."""
        status, records = self._invoke(name, storage, args)
        if status != 1 or [r.get("failed") for r in records if "failed" in r] != [step]:
            raise Failure(f"{name}: the controller should have failed at step {step} with status 1, "
                          f"but ended with status {status} and reported {records}")

    def stop(self):
        if self.current is not None:
            self.current.stop()


def expect_steps(name, records, wanted):
    """The records' steps must be exactly `wanted`, in order."""
    got = [r.get("step") for r in records]
    if got != wanted:
        raise Failure(f"{name}: the controller reported steps {got}, expected {wanted}")


def make_device(args, work_dir):
    if args.device == "reference":
        return ReferenceLight(args.node, args.passcode, args.discriminator, work_dir)
    raise Failure(f"unknown device {args.device!r}")


def check_tools(node):
    if os.geteuid() != 0:
        raise Failure("needs root (network namespaces and veth devices)")
    if not node or not shutil.which(node):
        raise Failure(f"node not found ({node!r}): install Node.js 20.19+ with npm (scripts/setup.sh says how)")
    if not os.path.isdir(os.path.join(HERE, "node_modules", "@project-chip", "matter.js")):
        raise Failure(f"matter.js is not installed in {HERE}: run scripts/setup.sh (npm ci there)")


def phases(controller, device, work_dir):
    """The full flow against one device; raises Failure on the first deviation."""
    full = ["commission", "read", "toggle", "subscribe", "remove"]
    # The judge can fail: a wrong passcode alone is a failed commissioning.
    controller.run_failing("wrong-passcode", os.path.join(work_dir, "storage-wrong-passcode"),
                           ["--address", device.address(), "--passcode", str(device.passcode + 1),
                            "--steps", "commission"], "commission")
    # The wrong passcode by known address: matter.js refuses it at once there,
    # while by discovery it goes on looking for another device until its
    # discovery gives up (minutes).
    records = controller.run("known-address", os.path.join(work_dir, "storage-known-address"),
                             ["--address", device.address(), "--expect-fail", "--steps", ",".join(full)])
    expect_steps("known-address", records, ["refused", "commissioned", "connected", "read", "toggled", "subscribed", "removed"])

    storage = os.path.join(work_dir, "storage-discovery")
    records = controller.run("discovery", storage, ["--steps", "commission,read,toggle,subscribe"])
    expect_steps("discovery", records, ["commissioned", "connected", "read", "toggled", "subscribed"])

    records = controller.run("reconnect", storage, ["--reconnect", "--steps", "read,remove"])
    expect_steps("reconnect", records, ["connected", "read", "removed"])


def common_options(parser):
    """The options every run against a device takes (this harness and bench.py)."""
    parser.add_argument("--node", default=shutil.which("node"), help="the Node.js program")
    parser.add_argument("--device", default="reference", choices=["reference"], help="the light under test")
    parser.add_argument("--passcode", type=int, default=20202021)
    parser.add_argument("--discriminator", type=int, default=3840)


def with_device(args, work_dir, body):
    """Makes the link, starts the device, waits until it is ready and returns
    body(controller, device); everything is stopped and removed afterwards.
    On a Failure prints it with the tails of every log and ends the process
    with status 1."""
    # ctest ends a test that runs too long with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(f"{sys.argv[0]}: terminated"))
    device = controller = None
    try:
        check_tools(args.node)
        with Link(str(os.getpid())) as link:
            device = make_device(args, work_dir)
            try:
                device.start(link)
                device.ready()
                controller = Controller(args.node, link, device, work_dir)
                return body(controller, device)
            finally:
                if controller is not None:
                    controller.stop()
                device.stop()
    except Failure as e:
        print(f"FAIL: {e}", flush=True)
        for log in (device.logs if device else []) + (controller.logs if controller else []):
            print_tail(log)
        print(f"(all logs in {work_dir})", flush=True)
        sys.exit(1)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    common_options(p)
    p.add_argument("--log-dir", help="where the logs and storages go (default: a temporary directory, removed on success)")
    args = p.parse_args()
    work_dir = args.log_dir or tempfile.mkdtemp(prefix="matterjs-interop-")
    if args.log_dir:
        shutil.rmtree(work_dir, ignore_errors=True)
        os.makedirs(work_dir)
    device = with_device(args, work_dir, lambda controller, device: phases(controller, device, work_dir) or device)
    print(f"PASS: matter.js commissioned, read, toggled, subscribed to and removed the {device.name}, "
          "by known address (after refusing a wrong passcode) and by DNS-SD", flush=True)
    if not args.log_dir:
        shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
