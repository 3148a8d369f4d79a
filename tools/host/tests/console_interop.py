#!/usr/bin/python3
"""Interop: vumo-console starts vumo-sim and runs the host link over RFC 2217.

The console is driven on stdin: `status` at once, then, once it reports
"link up", `channels`. It must report the link up, list the chip's channels
consistently with the announcements it printed, among them Input and
StatusLights, and show the radio information the chip sends once per
boot (and again with `info`); `help` lists the commands, `help light` explains one. Then
the light and the controls end to end: a static red light
must reach the simulated LED (seen through the controls' LED lines), and the
switch and a button moved through the controls must come back from the chip
as input events. Finally `quit`, and a clean end. Wall-clock time appears only
as a generous time-out that turns a hang into a failure.
"""
import argparse
import re

from console_driver import Console, fail

TIMEOUT_S = 240.0  # for failure only: two programs under qemu on a loaded machine


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--console", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator", default="")
    args = p.parse_args()

    console = Console(args.console, args.sim, args.emulator, [], TIMEOUT_S)
    proc = console.proc
    announced = set()
    history = console.history

    def next_line(what):
        line = console.next_line(what)
        m = re.search(r"^chip opened channel (\w+) \((\d+)\)", line)
        if m:
            announced.add(m.group(2))
        return line

    def until(what, pattern):
        while True:
            line = next_line(what)
            if re.search(pattern, line):
                return line

    def until_all(what, patterns):
        """Lines printed from different threads (a reply, an event) come in any order."""
        missing = list(patterns)
        while missing:
            line = next_line(what)
            missing = [p for p in missing if not re.search(p, line)]

    def seen_or_until(what, pattern):
        if not any(re.search(pattern, line) for line in history):
            until(what, pattern)

    send = console.send

    send("status")
    until("the status line", r"^status: link ")
    until("'link up'", r"^link up")
    # The chip announces its channels once the link is up, not before.
    for name, number in (("Input", "0"), ("StatusLights", "3")):
        seen_or_until("the chip opening %s" % name, r"^chip opened channel %s \(%s\)$" % (name, number))
    send("channels")
    line = until("the channels line", r"^channels: chip opened:")
    listed = set(re.findall(r"\((\d+)\)", line.split(";")[0]))
    if listed != announced:
        fail("the channels line lists %s but the console printed announcements of %s"
             % (sorted(listed), sorted(announced)), proc)
    # The radio information comes once per boot: 27 properties, the enclave's
    # verdict among them, the last one flagged.
    seen_or_until("the enclave's verdict", r"^info: sl_enclave_valid = true$")
    seen_or_until("the end of the radio information", r"^info: that was the last of the chip's 27 properties")
    send("info")
    until("the information listed again", r"^info: sl_firmware_commit = ")
    send("help")
    until("the help's heading", r"^commands \(help COMMAND for one\):$")
    until_all("the help's lines", [r"^  help \[COMMAND\] +list the commands", r"^  send CHANNEL TEXT +send ",
                                   r"^  switch vumo\|status\|off\|apps\|settings +move ", r"^  quit +end the console$"])
    send("help light")
    until("the help on one command", r"^  light PRESET \[COLOUR\] +run a light preset")
    send("frobnicate")
    until("the answer to an unknown command", r"^unknown command 'frobnicate' .* type help for the list$")
    send("sendhex 99 00")
    until("the explanation of a bad channel", r"^no channel '99'")
    send("light sideways")
    until("the explanation of a bad preset", r"^no light preset 'sideways' .*off, static, fade, rainbow, blink")

    seen_or_until("the controls' connection", r"^controls: connected to tcp://127\.0\.0\.1:\d+$")
    send("brightness 100")
    until("the brightness sent", r"^sent brightness 100$")
    send("light static ff0000")
    until("the light command sent", r"^sent light static #ff0000$")
    until("the LED red", r"^led #ff0000 ")
    # A raw payload: a StatusLights record by hand (static colour, b g r a = ff 00 00 ff).
    send("sendhex StatusLights 00 01 ff 00 00 ff")
    until("the raw record sent", r"^sent 6 bytes on StatusLights \(3\) in 1 frame")
    until("the LED blue", r"^led #0000ff ")
    send("switch apps")
    until_all("the answer to 'switch apps' and its event", [r"^controls: ok", r"^input: switch Apps$"])
    send("press ok")
    until_all("the answer to 'press ok' and its event", [r"^controls: ok", r"^input: button Ok press$"])
    send("turn -2 20000")
    until_all("the answer to 'turn' and the encoder's events", [r"^controls: ok", r"^input: encoder -1$"])
    seen_or_until("a heartbeat from the chip", r"^heartbeats: [1-9]\d* in, [1-9]\d* out$")
    send("switch sideways")
    until("the controls' error for a bad position", r"^controls: error: ")
    send("quit")
    until("'bye'", r"^bye$")
    status = console.wait_end()
    if status != 0:
        fail("vumo-console ended with status %d" % status)
    print("PASS: link up; chip channels announced: %s; light, switch and button end to end"
          % (sorted(announced) or "none"), flush=True)


if __name__ == "__main__":
    main()
