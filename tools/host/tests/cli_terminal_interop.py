"""A person at the chip's command line: vumo-console --sim ... --cli runs in
a tmux pane (a real terminal, put in raw mode by the console); keys are
typed with tmux send-keys and the screen read with tmux capture-pane until
what the chip should show is there. Checked: the welcome text and the
"917>: " prompt, a command edited in the middle (Left arrows, an inserted
character) and run, a command name completed with Tab and run, Ctrl-]
leaving the session with the terminal restored and the console ended.
Wall-clock time appears only as one generous deadline per wait, a guard
against a hang."""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 120


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET] + list(args), check=check, capture_output=True, text=True)


def screen():
    return tmux("capture-pane", "-p", "-J", "-S", "-200", "-t", PANE).stdout


def fail(message):
    print("FAIL: " + message, flush=True)
    print("---- the screen ----\n" + screen(), flush=True)
    tmux("kill-server", check=False)
    sys.exit(1)


def wait_for(text, what, count=1):
    """Until the screen shows `text` at least `count` times."""
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        if screen().count(text) >= count:
            return
        if tmux("has-session", "-t", PANE, check=False).returncode != 0:
            fail("the console ended before " + what)
        time.sleep(0.1)
    fail("gave up waiting for " + what + " (" + repr(text) + ")")


def keys(*k):
    tmux("send-keys", "-t", PANE, *k)


def main():
    global SOCKET, PANE
    ap = argparse.ArgumentParser()
    ap.add_argument("--console", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    SOCKET = "vumo-cli-%d" % os.getpid()
    PANE = "cli"
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "sim.log")
        done = os.path.join(tmp, "done")
        words = shlex.split(a.emulator)
        cmd = words + [a.console, "--sim", a.sim, "--sim-arg", "--log", "--sim-arg", log, "--cli"]
        if words:
            cmd += ["--emulator", a.emulator]
        # The pane's shell records the console's exit status, then stays for
        # the screen to be read.
        script = shlex.join(cmd) + "; echo $? > " + shlex.quote(done) + "; sleep 600"
        tmux("new-session", "-d", "-s", PANE, "-x", "200", "-y", "50", "sh", "-c", script)
        try:
            wait_for("Welcome to VUMO Bar", "the chip's welcome text")
            wait_for("917>: ", "the prompt")
            # A command edited in the middle: "echo hllo", two Lefts past
            # "lo"... to after the h, insert e.
            keys("-l", "echo hllo")
            keys("Left", "Left", "Left")
            keys("-l", "e")
            keys("Enter")
            wait_for("\nhello", "the edited command's output")
            # A command name completed by Tab: "upt" becomes "uptime".
            keys("-l", "upt")
            keys("Tab")
            wait_for("917>: uptime", "the completed command name")
            keys("Enter")
            wait_for("Uptime: 00d", "uptime's output")
            # Ctrl-] leaves: Disconnect sent, the terminal restored, the console ends.
            keys("C-]")
            wait_for("cli: you left the session", "the console's word that the session is over")
            deadline = time.monotonic() + DEADLINE_S
            while not os.path.exists(done) or not open(done).read().strip():
                if time.monotonic() > deadline:
                    fail("the console did not end after Ctrl-]")
                time.sleep(0.1)
            status = open(done).read().strip()
            if status != "0":
                fail("the console ended with status " + status)
            with open(log, errors="replace") as f:
                chip_log = f.read()
            for text in ("ProtocolSpawn", "ProtocolDisconnect"):
                if text not in chip_log:
                    fail("the chip's log lacks " + text)
            print("PASS: edited and completed commands at the chip's prompt in a terminal; Ctrl-] left cleanly")
        finally:
            tmux("kill-server", check=False)


if __name__ == "__main__":
    main()
