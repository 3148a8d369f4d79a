#!/usr/bin/python3
"""Interop: Linux's own IP stacks reach the simulated device over Wi-Fi.

Runs inside a network namespace of its own (CMake starts it under
`unshare --net`) and makes two more inside it, so that nothing outside is
touched:

- "lan": the network behind the simulated access points (vumo-sim
  --lan tap:...), 192.0.2.1/24;
- "host": the host's side of the packet tunnel (vumo-console
  --tunnel tap:...), 192.0.2.2/24, IPv4 only (the host's networking is IPv4;
  its TAP carries the station's MAC, and its MTU leaves no room for IPv6).

The console starts the simulator, joins VumoLab, and then:
1. `ping -6` from "lan" to the chip's link-local address: answered by lwIP;
2. `ping` (IPv4) from "host" to "lan": through the host link, the chip, the
   simulated air and back;
3. a TCP transfer of 256 KiB from "host" to "lan", whose SHA-256 comes back.

Wall-clock time appears only as a generous time-out that turns a hang into
a failure.
"""
import argparse
import os
import subprocess
import sys

from console_driver import Console, fail

TIMEOUT_S = 240.0  # for failure only: two programs, maybe under qemu, on a loaded machine
TRANSFER_BYTES = 256 * 1024

SERVER = r"""
import hashlib, socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("192.0.2.1", 5001)); s.listen(1); print("listening", flush=True)
c, _ = s.accept(); h = hashlib.sha256(); n = 0
while n < int(sys.argv[1]):
    b = c.recv(65536)
    if not b: break
    h.update(b); n += len(b)
c.sendall(h.hexdigest().encode()); c.close()
"""
CLIENT = r"""
import hashlib, socket, sys
data = bytes((i * 7 + 3) % 251 for i in range(int(sys.argv[1])))
c = socket.create_connection(("192.0.2.1", 5001), timeout=120)
c.sendall(data)
print(c.recv(64).decode() == hashlib.sha256(data).hexdigest() and "digest ok" or "digest WRONG", flush=True)
"""


def run(cmd, ns=None, check=True):
    if ns:
        cmd = ["ip", "netns", "exec", ns] + cmd
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print("$ " + " ".join(cmd) + "\n" + r.stdout, end="", flush=True)
    if check and r.returncode != 0:
        fail(f"{' '.join(cmd)} exited with {r.returncode}")
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--console", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--emulator", default="")
    args = p.parse_args()
    if os.geteuid() != 0:
        fail("needs root (network namespaces and TAP devices)")

    tag = str(os.getpid())
    lan_tap, host_tap = "vl" + tag, "vh" + tag
    lan_ns, host_ns = "vumo-lan-" + tag, "vumo-host-" + tag
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "netns", "add", lan_ns])
    run(["ip", "netns", "add", host_ns])
    console = None
    try:
        console = Console(args.console, args.sim, args.emulator,
                          ["--sim-arg", "--lan", "--sim-arg", "tap:" + lan_tap, "--tunnel", "tap:" + host_tap],
                          TIMEOUT_S)

        def wait_for(pattern, what):
            return console.until(what, pattern)

        type_line = console.send

        # The LAN's TAP goes to "lan" as soon as the simulator has it.
        wait_for(r"the access points' network is TAP " + lan_tap, "the simulator's LAN TAP")
        run(["ip", "link", "set", lan_tap, "netns", lan_ns])
        run(["sysctl", "-qw", f"net.ipv6.conf.{lan_tap}.accept_dad=0"], ns=lan_ns)
        run(["ip", "link", "set", lan_tap, "up"], ns=lan_ns)
        run(["ip", "addr", "add", "192.0.2.1/24", "dev", lan_tap], ns=lan_ns)

        # The tunnel's TAP, once it carries the station's MAC, goes to "host".
        mac = wait_for(r"wifi: Init: Ok, station ([0-9a-f:]{17})", "the station's MAC").group(1)
        wait_for(host_tap + " takes the station's MAC", "the tunnel's MAC")
        run(["ip", "link", "set", host_tap, "netns", host_ns])
        # No IPv6 there: its MTU (1005) is below IPv6's minimum, so Linux runs
        # none on it, and the chip's own link-local address is not contested.
        if run(["test", "-e", f"/proc/sys/net/ipv6/conf/{host_tap}"], ns=host_ns, check=False).returncode == 0:
            fail("the tunnel's TAP should carry no IPv6")
        run(["ip", "link", "set", host_tap, "up"], ns=host_ns)
        run(["ip", "addr", "add", "192.0.2.2/24", "dev", host_tap], ns=host_ns)

        type_line("wifi join VumoLab vumo-lab-pass wpa2")
        wait_for(r"wifi: Connect: Ok", "the join")

        octets = [int(x, 16) for x in mac.split(":")]
        eui = [octets[0] ^ 2, octets[1], octets[2], 0xff, 0xfe, octets[3], octets[4], octets[5]]
        link_local = "fe80::" + ":".join(f"{eui[i] << 8 | eui[i + 1]:x}" for i in range(0, 8, 2))
        run(["ping", "-6", "-c", "3", "-W", "10", f"{link_local}%{lan_tap}"], ns=lan_ns)
        run(["ping", "-c", "3", "-W", "10", "192.0.2.1"], ns=host_ns)

        server = subprocess.Popen(["ip", "netns", "exec", lan_ns, sys.executable, "-c", SERVER, str(TRANSFER_BYTES)],
                                  stdout=subprocess.PIPE, text=True)
        if server.stdout.readline().strip() != "listening":
            fail("the TCP server in the LAN did not start")
        client = run([sys.executable, "-c", CLIENT, str(TRANSFER_BYTES)], ns=host_ns)
        server.wait(timeout=TIMEOUT_S)
        if "digest ok" not in client.stdout:
            fail("the TCP transfer did not arrive whole")
        type_line("status")
        type_line("quit")
        wait_for(r"^bye$", "the console's end")
        print("PASS", flush=True)
    finally:
        if console is not None:
            console.kill()
        run(["ip", "netns", "del", lan_ns], check=False)
        run(["ip", "netns", "del", host_ns], check=False)


if __name__ == "__main__":
    main()
