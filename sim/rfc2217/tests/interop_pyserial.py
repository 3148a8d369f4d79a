#!/usr/bin/python3
"""Interop: Debian's pyserial RFC 2217 client against the simulator's USART0.

Starts vumo-sim in real time serving USART0 on a free loopback port, opens
rfc2217://127.0.0.1:PORT with pyserial (which negotiates the Telnet options
and waits for the answer to every setting and SET-CONTROL), and checks that
the chip's RTS reaches the client as CTS. With --handshake (the firmware's
host-link service is built in) it also plays the host's side of the link's
opening: presence on RTS, then the build's version hash one character at a
time, each echoed, and the first frame of the running link checked.

Wall-clock time appears only as generous time-outs that turn a hang into a
failure; nothing passes because something was fast.
"""
import argparse
import queue
import re
import shlex
import subprocess
import sys
import threading
import time

import serial

TIMEOUT_S = 60.0  # for failure only: qemu and a loaded machine are slow
NETWORK_TIMEOUT_S = 20  # pyserial's wait for each answer (its default is 3)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def until(what, condition):
    """Polls `condition` until it is true; fails after TIMEOUT_S."""
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.01)


def start_sim(args):
    cmd = shlex.split(args.emulator) + [args.sim, "--time", "real", "--serial", "tcp:0", "--serial-wait",
                                         "--log", args.log]
    proc = subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()

    def pump():
        for line in proc.stderr:
            sys.stderr.write("vumo-sim: " + line if not line.startswith("vumo-sim") else line)
            lines.put(line)

    threading.Thread(target=pump, daemon=True).start()
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            proc.kill()
            fail("vumo-sim did not say which port it serves (expected 'rfc2217://127.0.0.1:PORT' on stderr)")
        m = re.search(r"rfc2217://127\.0\.0\.1:(\d+)", line)
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            fail("vumo-sim ended with status %d before serving USART0" % proc.returncode)


def open_port(port):
    """Opens with RTS off: the chip sees us present only once we say so, after
    pyserial's opening purge, so none of the chip's first bytes is lost."""
    url = "rfc2217://127.0.0.1:%d?timeout=%d" % (port, NETWORK_TIMEOUT_S)
    try:
        s = serial.serial_for_url(url, baudrate=11250000, rtscts=False, timeout=TIMEOUT_S, do_not_open=True)
        s.rts = False
        s.open()
        return s
    except serial.SerialException as e:
        fail("pyserial could not open %s: %s (Telnet negotiation or a setting went unanswered)" % (url, e))


def modem_state_arrived(s):
    try:
        s.cts
        return True
    except serial.SerialException:
        return False  # no NOTIFY-MODEMSTATE yet


def version_hash(log_path):
    def find():
        try:
            with open(log_path, "rb") as f:
                m = re.search(rb"Git Commit:\s+(\S+)", f.read())
        except FileNotFoundError:
            return None
        return m.group(1).decode() if m else None

    return until("the boot log's 'Git Commit:' line in " + log_path, find)


def handshake(s, text):
    """The host's side: each character sent, then awaited as the echo."""
    for c in text.encode():
        s.write(bytes([c]))
        while True:
            got = s.read(1)
            if not got:
                fail("no echo of %r within %d s: the firmware's handshake did not answer" % (chr(c), TIMEOUT_S))
            if got[0] == c:
                break


FRAME_SIZE = 1024


def frame_check(data):
    """The host link's frame checksum: CRC-16, polynomial 0x0007, from 0."""
    crc = 0
    for byte in data:
        t = byte ^ (crc >> 8)
        crc = ((crc << 8) ^ t ^ (t << 1) ^ (t << 2)) & 0xFFFF
    return crc


def expect_a_frame(s):
    """After the handshake the link runs: its first whole frame must check."""
    frame = s.read(FRAME_SIZE)
    if len(frame) != FRAME_SIZE:
        fail("only %d of a %d-byte frame arrived after the handshake" % (len(frame), FRAME_SIZE))
    size = frame[1] | frame[2] << 8
    check = frame[1022] | frame[1023] << 8
    if size >= 1020 or frame_check(frame[: 3 + size]) != check:
        fail("the first frame after the handshake does not check (channel %d, size %d): %s"
             % (frame[0], size, frame[:16].hex()))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--log", required=True)
    p.add_argument("--handshake", action="store_true")
    args = p.parse_args()

    proc, port = start_sim(args)
    try:
        s = open_port(port)
        until("NOTIFY-MODEMSTATE after connecting", lambda: modem_state_arrived(s))
        # Each SET-CONTROL is acknowledged (pyserial raises otherwise).
        s.dtr = False
        s.dtr = True
        s.rts = True  # presence, for the firmware's host-link service
        if args.handshake:
            # The service sets the port up with flow control: the chip's RTS
            # becomes active, and reaches us as CTS.
            until("CTS (the chip's RTS) to become active", lambda: s.cts)
            handshake(s, version_hash(args.log))
            expect_a_frame(s)
        else:
            # Nothing on the chip opens USART0, so its RTS stays inactive.
            if s.cts:
                fail("CTS is active though nothing on the chip has enabled its RTS")
            # Data with IAC bytes is accepted (the chip's CTS gate holds it).
            s.write(b"\xff\x00\xffdata")
        s.close()

        # The server takes the next client once the first has gone.
        s = open_port(port)
        until("NOTIFY-MODEMSTATE on the second connection", lambda: modem_state_arrived(s))
        s.close()
        if proc.poll() is not None:
            fail("vumo-sim ended with status %d while serving" % proc.returncode)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
