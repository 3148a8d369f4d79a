#!/usr/bin/env python3
"""The firmware's size on the Cortex-M4F, from a cortex-m4 build.

Reads the product image's link map (vumo_firmware.map) and prints flash and
static RAM per part of the firmware (runtime, kernel, HAL, services, lwIP,
mbedTLS, SDK, the C library, start-up). Then walks the call graph the
compiler wrote beside every object (-fcallgraph-info=su: .ci files, with
each function's own frame from -fstack-usage) and prints, for every thread
entry of the application tables and the kernel's own tasks, the deepest
chain of frames from that entry against the stack the thread is given.

The depth is a bound under stated limits, printed with each thread:
  - calls through a function pointer are not followed (the chain stops
    there and the thread is marked "indirect");
  - recursion is counted once round the cycle (marked "recursive");
  - frames of dynamic size (alloca, variable-length arrays) count their
    static part (marked "dynamic");
  - functions without a frame record (assembly, the C library built
    without -fstack-usage) count 0 (marked "unknown: N").
  A thread's entry runs under the runtime's thread function, whose frame
  is added. Every task also carries what a context switch leaves on its stack: the
  core's exception frame with the FPU registers (104 bytes) and PendSV's
  saved registers (r4-r11, EXC_RETURN, s16-s31: 100 bytes). Interrupt
  handlers run on the main stack and are not counted.

    tools/size_report/size_report.py [--build build/cortex-m4] [--markdown]
"""

import argparse
import collections
import glob
import os
import re
import sys

SWITCH_FRAME_BYTES = 104 + 100

# Which part of the firmware an input file of the link belongs to, by the
# archive or object directory it comes from (first match wins).
PARTS = [
    ("kernel", [r"libvumo_rtos\.a"]),
    ("HAL", [r"libvumo_quor_hal", r"libvumo_chip\.a"]),
    ("lwIP", [r"libvumo_lwip"]),
    ("mbedTLS", [r"libvumo_mbedtls"]),
    ("SDK", [r"libvumo_sdk", r"libvumo_nvm3"]),
    ("services", [r"libvumo_service_", r"libvumo_system_", r"vumo_firmware_app\.dir", r"libvumo_test_product"]),
    ("runtime", [r"libvumo_runtime\.a", r"libvumo_containers\.a", r"libvumo_cli", r"vumo_board\.dir"]),
    ("start-up", [r"vumo_cortex_m4_startup\.dir", r"vumo_firmware\.dir"]),
    ("C library", [r"libc_nano\.a", r"libm\.a", r"libg_nano\.a", r"libgcc\.a", r"libstdc\+\+", r"libsupc\+\+", r"libnosys"]),
]
PART_ORDER = [name for name, _ in PARTS] + ["other", "alignment padding"]

FLASH_ONLY = (".isr_vector", ".text", ".ARM.extab", ".ARM.exidx", ".init_array", ".rodata")
RAM_AND_FLASH = (".data",)
RAM_ONLY = (".bss",)
RESERVED = (".ram_vectors", ".heap")


def part_of(path):
    for name, patterns in PARTS:
        if any(re.search(p, path) for p in patterns):
            return name
    return "other"


def read_map(map_path):
    """Bytes of flash and RAM per part (and the alignment padding between
    them), the reserved RAM sections, and the image's own totals (its output
    sections)."""
    image = collections.Counter()
    flash = collections.Counter()
    ram = collections.Counter()
    reserved = {}
    output_section = None
    pending_name = None  # an input section whose name filled its own line
    in_memory_map = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            out = re.match(r"^(\.[\w.]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)", line)
            if out:
                output_section = out.group(1)
                size = int(out.group(3), 16)
                if output_section in FLASH_ONLY or output_section in RAM_AND_FLASH:
                    image["flash"] += size
                if output_section in RAM_AND_FLASH or output_section in RAM_ONLY:
                    image["ram"] += size
                if output_section in RESERVED:
                    reserved[output_section] = int(out.group(3), 16)
                continue
            if re.match(r"^(\.[\w.]+)\s*$", line):
                output_section = line.strip()
                continue
            m = re.match(r"^ (\.[^\s]+|COMMON)\s*$", line)
            if m:
                pending_name = m.group(1)
                continue
            fill = re.match(r"^ \*fill\*\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)", line)
            if fill and output_section is not None:
                part = "alignment padding"
                size = int(fill.group(1), 16)
                if output_section in FLASH_ONLY or output_section in RAM_AND_FLASH:
                    flash[part] += size
                if output_section in RAM_AND_FLASH or output_section in RAM_ONLY:
                    ram[part] += size
                continue
            m = re.match(r"^ (\.\S+|COMMON)?\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$", line)
            if not m or output_section is None:
                pending_name = None
                continue
            if m.group(1) is None and pending_name is None:
                continue
            pending_name = None
            size = int(m.group(3), 16)
            source = m.group(4).strip()
            if size == 0 or source.startswith("load address"):
                continue
            part = part_of(source)
            if output_section in FLASH_ONLY:
                flash[part] += size
            elif output_section in RAM_AND_FLASH:
                flash[part] += size
                ram[part] += size
            elif output_section in RAM_ONLY:
                ram[part] += size
    return flash, ram, reserved, image


class CallGraph:
    """Every function's own frame and callees, from the .ci files."""

    NODE = re.compile(r'^node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
    EDGE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    FRAME = re.compile(r"\\n(\d+) bytes \((static|dynamic|dynamic,bounded)\)")

    def __init__(self, build_dir, source_dir):
        self.frame = {}       # title -> bytes
        self.dynamic = set()  # titles whose frame is partly dynamic
        self.callees = collections.defaultdict(set)
        self.names = {}       # readable name -> titles
        self.source = {}      # title -> the source file it is defined in
        for path in glob.glob(os.path.join(build_dir, "**", "*.ci"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    n = self.NODE.match(line)
                    if n:
                        title, label = n.group(1), n.group(2)
                        fm = self.FRAME.search(label)
                        if fm:
                            self.frame[title] = int(fm.group(1))
                            if fm.group(2) != "static":
                                self.dynamic.add(title)
                        lines = label.split("\\n")
                        readable = lines[0]
                        if len(lines) > 1:
                            # Relative to the checkout, whether the compiler saw the name
                            # relative to the build folder (through ccache) or absolute.
                            where = lines[1].rsplit(":", 2)[0]
                            if where.startswith(source_dir + "/"):
                                where = where[len(source_dir) + 1:]
                            self.source[title] = re.sub(r"^(\.\./)+", "", where)
                        self.names.setdefault(readable, set()).add(title)
                        self.names.setdefault(title.split(":")[-1], set()).add(title)
                        continue
                    e = self.EDGE.match(line)
                    if e:
                        self.callees[e.group(1)].add(e.group(2))

    def find(self, name, source=None):
        """The titles of a function given by its C name or a readable
        prefix; with `source`, only those defined in that file."""
        titles = self._find(name)
        if source:
            titles = [t for t in titles if self.source.get(t) == source]
        return titles

    def _find(self, name):
        if name in self.frame or name in self.callees:
            return [name]
        titles = self.names.get(name, set())
        if not titles:
            titles = {t for readable, ts in self.names.items()
                      if re.search(r"[ :]" + re.escape(name) + r"$", readable.split("(")[0]) for t in ts}
        return sorted(titles)

    def deepest(self, root):
        """(bytes, chain, notes) of the deepest call chain from root."""
        notes = collections.Counter()
        memo = {}
        on_path = set()

        def walk(title):
            if title in memo:
                return memo[title]
            if title in on_path:
                notes["recursive"] += 1
                return (0, [])
            if title == "__indirect_call":
                notes["indirect"] += 1
                return (0, [])
            own = self.frame.get(title)
            if own is None:
                notes["unknown"] += 1
                own = 0
            if title in self.dynamic:
                notes["dynamic"] += 1
            on_path.add(title)
            best = (0, [])
            for callee in sorted(self.callees.get(title, ())):
                depth = walk(callee)
                if depth[0] > best[0]:
                    best = depth
            on_path.discard(title)
            result = (own + best[0], [title] + best[1])
            memo[title] = result
            return result

        depth, chain = walk(root)
        return depth, chain, notes


def constant_value(source_dir, path, name):
    """The value of `name` (a number, or a constant defined as one) in the
    source file or the header beside it."""
    if name.isdigit():
        return int(name)
    base = os.path.splitext(path)[0]
    for candidate in (path, base + ".h"):
        if os.path.exists(candidate):
            m = re.search(r"\b" + re.escape(name) + r"\s*=\s*(\d+)", open(candidate, encoding="utf-8").read())
            if m:
                return int(m.group(1))
    return None


def thread_entries(source_dir):
    """(thread, entry function, stack bytes, wrapper, source file or None)
    of the application
    tables, the start-up hooks, every thread the firmware starts by name,
    and the kernel's own tasks. `wrapper` is the runtime's function the
    entry runs under (its frame counts too)."""
    entries = []
    with open(os.path.join(source_dir, "applications", "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    for app, name, _appid, stack in re.findall(r'"(\w+)\|(\w+)\|(\w+)\|(\d+)"', text):
        entries.append((name, app, int(stack), "thread_body", None))
    for hook, stack in re.findall(r'"(\w+)\|(\d+)"', text):
        entries.append((hook + " (start-up hook)", hook, int(stack), "startup_hook_thread_callback", None))
    started = re.compile(r'quor_thread_alloc_ex\("([^"]+)",\s*(\w+),\s*(\w+)')
    # (platform/sdk is the radio vendor's library on the chip: its event
    # thread is not in this image.)
    for top in ("applications", "lib", "quor_hal", "src"):
        for path in glob.glob(os.path.join(source_dir, top, "**", "*.cpp"), recursive=True):
            if "/tests/" in path or "/bench/" in path:
                continue
            for name, size, entry in started.findall(open(path, encoding="utf-8").read()):
                stack = constant_value(source_dir, path, size)
                if stack is not None:
                    entries.append((name, entry, stack, "thread_body", os.path.relpath(path, source_dir)))
    config = open(os.path.join(source_dir, "platform", "rtos", "include", "FreeRTOSConfig.h"), encoding="utf-8").read()
    words = lambda key: int(re.search(r"#define " + key + r"\s+(\d+)", config).group(1))
    entries.append(("(-_-) idle", "idle_main", words("configMINIMAL_STACK_SIZE") * 4, None,
                    "platform/rtos/src/port_cortex_m4.cpp"))
    entries.append(("TimersSrv", "timer_task", words("configTIMER_TASK_STACK_DEPTH") * 4, None, None))
    return entries


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(source_dir, "build", "cortex-m4"))
    parser.add_argument("--map", help="the link map (default: the product image's in the build)")
    parser.add_argument("--markdown", action="store_true", help="tables for README.md")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 unless the parts add up to the image (within 0.5 %%) and every thread's entry "
                             "is in the call graph (the report's own test)")
    args = parser.parse_args()
    map_path = args.map or os.path.join(args.build, "platform", "cortex_m4", "vumo_firmware.map")
    if not os.path.exists(map_path):
        sys.exit(f"size_report: {map_path} is missing: build the product image first "
                 "(cmake --preset cortex-m4 && cmake --build --preset cortex-m4 --target vumo_firmware)")

    flash, ram, reserved, image = read_map(map_path)
    md = args.markdown
    print("| part | flash (bytes) | static RAM (bytes) |" if md else f"{'part':<18} {'flash':>9} {'static RAM':>11}")
    if md:
        print("|---|---:|---:|")
    for part in PART_ORDER:
        if flash[part] or ram[part]:
            print(f"| {part} | {flash[part]:,} | {ram[part]:,} |" if md else f"{part:<18} {flash[part]:>9,} {ram[part]:>11,}")
    total = ("whole image", image["flash"], image["ram"])
    print(f"| **{total[0]}** | **{total[1]:,}** | **{total[2]:,}** |" if md else f"{total[0]:<18} {total[1]:>9,} {total[2]:>11,}")
    for section, size in sorted(reserved.items()):
        what = {".heap": "heap section", ".ram_vectors": "vector table in RAM"}[section]
        print(f"\n{what}: {size:,} bytes of RAM" if not md else f"\n{what}: {size:,} bytes of RAM, besides the above")

    problems = []
    for what, parts, whole in (("flash", flash, image["flash"]), ("static RAM", ram, image["ram"])):
        if abs(sum(parts.values()) - whole) > whole / 200:
            problems.append(f"the parts' {what} ({sum(parts.values()):,}) is not the image's ({whole:,}): "
                            "the map's format has changed under read_map")
    if flash["other"] or ram["other"]:
        problems.append("some of the image belongs to no part (\"other\"): add its library to PARTS")

    graph = CallGraph(args.build, source_dir)
    print()
    header = ("| thread | entry | worst-case stack (bytes) | given (bytes) | limits |" if md else
              f"{'thread':<50} {'worst':>6} {'given':>6}  limits")
    print(header)
    if md:
        print("|---|---|---:|---:|---|")
    for thread, entry, given, wrapper, source in thread_entries(source_dir):
        titles = graph.find(entry, source)
        if not titles:
            problems.append(f"thread {thread}: its entry {entry} is not in the call graph")
            print(f"| {thread} | `{entry}` | not in the image | {given:,} | |" if md else
                  f"{thread:<50} {'-':>6} {given:>6}  not in the image")
            continue
        depth, chain, notes = max((graph.deepest(t) for t in titles), key=lambda r: r[0])
        depth += SWITCH_FRAME_BYTES
        if wrapper:
            depth += max((graph.frame.get(t, 0) for t in graph.find(wrapper)), default=0)
        limits = ", ".join(f"{k}: {v}" if k == "unknown" else k for k, v in sorted(notes.items()))
        flag = "" if depth <= given else " OVER"
        if md:
            print(f"| {thread} | `{entry}` | {depth:,}{flag} | {given:,} | {limits} |")
        else:
            print(f"{thread:<50} {depth:>6} {given:>6}  {limits}{flag}")

    if args.check and problems:
        sys.exit("size_report: " + "\nsize_report: ".join(problems))


if __name__ == "__main__":
    main()
