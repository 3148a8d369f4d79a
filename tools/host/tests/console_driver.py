"""vumo-console run by a test: started with its arguments (under the build's
emulator, if any), its output echoed and read line by line, commands typed
on its stdin. Wall-clock time appears only as one generous deadline that
turns a hang into a failure."""
import queue
import re
import shlex
import subprocess
import sys
import threading
import time


def fail(message, proc=None):
    print("FAIL: " + message, flush=True)
    if proc is not None and proc.poll() is None:
        proc.kill()
    sys.exit(1)


class Console:
    def __init__(self, console, sim, emulator, extra, timeout_s):
        words = shlex.split(emulator)
        cmd = words + [console, "--sim", sim] + extra
        if words:
            cmd += ["--emulator", emulator]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.lines = queue.Queue()
        self.history = []
        self.deadline = time.monotonic() + timeout_s
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            sys.stdout.write(line)
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, what):
        try:
            line = self.lines.get(timeout=max(0.0, self.deadline - time.monotonic()))
        except queue.Empty:
            fail("gave up waiting for " + what, self.proc)
        if line is None:
            fail("vumo-console ended before " + what, self.proc)
        self.history.append(line)
        return line

    def until(self, what, pattern):
        """The first line from now on that matches, as a match."""
        while True:
            m = re.search(pattern, self.next_line(what))
            if m:
                return m

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def wait_end(self):
        try:
            return self.proc.wait(timeout=max(1.0, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            fail("vumo-console did not end after quit", self.proc)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
