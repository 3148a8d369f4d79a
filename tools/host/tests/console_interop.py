#!/usr/bin/python3
"""Interop: vumo-console starts vumo-sim and runs the host link over RFC 2217.

The console is driven on stdin: `status` at once, then, once it reports
"link up", `channels` and `quit`. It must report the link up, list the
chip's channels consistently with the announcements it printed, and end
cleanly. Wall-clock time appears only as a generous time-out that turns a
hang into a failure.
"""
import argparse
import queue
import re
import shlex
import subprocess
import sys
import threading
import time

TIMEOUT_S = 240.0  # for failure only: two programs under qemu on a loaded machine


def fail(message, proc=None):
    print("FAIL: " + message, flush=True)
    if proc is not None and proc.poll() is None:
        proc.kill()
    sys.exit(1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--console", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator", default="")
    args = p.parse_args()

    emulator = shlex.split(args.emulator)
    cmd = emulator + [args.console, "--sim", args.sim]
    if emulator:
        cmd += ["--emulator", args.emulator]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()

    def pump():
        for line in proc.stdout:
            sys.stdout.write(line)
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    deadline = time.monotonic() + TIMEOUT_S
    announced = set()

    def until(what, pattern):
        while True:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                fail("gave up waiting for " + what, proc)
            if line is None:
                fail("vumo-console ended before " + what, proc)
            m = re.search(r"^chip opened channel (\w+) \((\d+)\)", line)
            if m:
                announced.add(m.group(2))
            if re.search(pattern, line):
                return line

    def send(text):
        proc.stdin.write(text + "\n")
        proc.stdin.flush()

    send("status")
    until("the status line", r"^status: link ")
    until("'link up'", r"^link up")
    send("channels")
    line = until("the channels line", r"^channels: chip opened:")
    listed = set(re.findall(r"\((\d+)\)", line.split(";")[0]))
    if listed != announced:
        fail("the channels line lists %s but the console printed announcements of %s"
             % (sorted(listed), sorted(announced)), proc)
    send("sendhex 99 00")
    until("the explanation of a bad channel", r"^no channel '99'")
    send("quit")
    until("'bye'", r"^bye$")
    try:
        status = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        fail("vumo-console did not end after quit", proc)
    if status != 0:
        fail("vumo-console ended with status %d" % status)
    print("PASS: link up; chip channels announced: %s" % (sorted(announced) or "none"), flush=True)


if __name__ == "__main__":
    main()
