#!/usr/bin/env python3
"""Boots the nRF51 counter on QEMU's microbit machine, and on tolvane-emu, and compares them.

QEMU: one machine, started from the image, reset through its monitor (system_reset) after each
boot has printed its last line; a system reset keeps the flash, as a power cycle of the part
does, and the image's start-up sets up every variable afresh, so to the store each boot is a
power-on. After the last boot the monitor's memsave reads the store's region through the CPU.

tolvane-emu (--emu): the same image, the same boots, each a run of its own over one flash file,
which the emulator keeps as the part's flash, and each ending when the firmware spins (status 3,
halted); its region must match QEMU's byte for byte. The file starts as QEMU's flash does: every
byte the image does not cover reads 0, not erased as a part from the factory, so both stores open
the same flash first.

Each boot must print "boot N, setting S" with N counting up from 1 and S the setting the boot
before left, then "setting S', active page ..., page counter C"; the counter must have grown
from the first boot to the last: the boots swapped.

Usage: boots.py --qemu QEMU [--emu EMU] --image ELF --boots N --region START END --out DIR
"""

import argparse
import os
import re
import subprocess
import sys
import time

WRITES = 120  # the settings each boot writes (COUNTER_WRITES in main.c)
FLASH_SIZE = 0x40000  # the micro:bit's nRF51822
HALTED = 3  # tolvane-emu's status when the firmware spins
LAST_LINE = re.compile(r"setting (\d+), active page (0x[0-9a-f]{8}), page counter (\d+)\r\n")


def fail(text):
    print("boots.py: " + text, file=sys.stderr)
    sys.exit(1)


def check_boots(text, boots, where):
    """The printed text of boots 1 to `boots`: each boot's two lines, as they must be."""
    lines = text.replace("\r\n", "\n").splitlines()
    if len(lines) != 2 * boots:
        fail(f"{where}: {len(lines)} lines for {boots} boots:\n{text}")
    counters = []
    for i in range(boots):
        setting = i * WRITES
        if lines[2 * i] != f"boot {i + 1}, setting {setting}":
            fail(f"{where}: boot {i + 1} printed {lines[2 * i]!r}:\n{text}")
        m = LAST_LINE.fullmatch(lines[2 * i + 1] + "\r\n")
        if not m or int(m.group(1)) != setting + WRITES:
            fail(f"{where}: boot {i + 1} ended with {lines[2 * i + 1]!r}:\n{text}")
        counters.append(int(m.group(3)))
    swaps = counters[-1] - counters[0]
    if swaps <= 0:
        fail(f"{where}: no swap in {boots} boots:\n{text}")
    return swaps


def run_qemu(qemu, image, boots, start, size, out):
    uart = os.path.join(out, "qemu-uart.txt")
    region = os.path.join(out, "qemu-region.bin")
    for path in (uart, region):
        if os.path.exists(path):
            os.remove(path)
    command = [qemu, "-M", "microbit", "-kernel", image, "-display", "none", "-nodefaults",
               "-serial", "file:" + uart, "-monitor", "stdio"]
    print("qemu: " + " ".join(command))
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)

    def monitor(line):
        proc.stdin.write(line + "\n")
        proc.stdin.flush()

    def printed():
        try:
            with open(uart, encoding="latin-1", newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    try:
        for boot in range(1, boots + 1):
            deadline = time.monotonic() + 60
            while len(LAST_LINE.findall(printed())) < boot and "store error" not in printed():
                if proc.poll() is not None or time.monotonic() > deadline:
                    fail(f"QEMU: boot {boot} did not finish:\n{printed()}")
                time.sleep(0.05)
            if "store error" in printed():
                fail(f"QEMU: boot {boot}:\n{printed()}")
            if boot < boots:
                monitor("system_reset")
        monitor(f'memsave 0x{start:x} {size} "{region}"')
        monitor("quit")
        proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if not os.path.exists(region) or os.path.getsize(region) != size:
        fail(f"QEMU: memsave left no region of {size} bytes in {region}")
    text = printed()
    swaps = check_boots(text, boots, "QEMU")
    with open(region, "rb") as f:
        return text, swaps, f.read()


def run_emu(emu, image, boots, start, size, out):
    flash = os.path.join(out, "emu-flash.bin")
    with open(flash, "wb") as f:
        f.write(bytes(FLASH_SIZE))
    text = ""
    for boot in range(1, boots + 1):
        result = subprocess.run([emu, image, "--flash", flash], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        printed = result.stdout.decode("latin-1")
        if result.returncode != HALTED:
            fail(f"tolvane-emu: boot {boot} exited {result.returncode}:\n{printed}\n"
                 f"{result.stderr.decode('latin-1')}")
        text += printed
    swaps = check_boots(text, boots, "tolvane-emu")
    with open(flash, "rb") as f:
        f.seek(start)
        return text, swaps, f.read(size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--emu")
    parser.add_argument("--image", required=True)
    parser.add_argument("--boots", type=int, required=True)
    parser.add_argument("--region", nargs=2, required=True, type=lambda s: int(s, 0))
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    start, end = args.region
    os.makedirs(args.out, exist_ok=True)

    text, swaps, region = run_qemu(args.qemu, args.image, args.boots, start, end - start, args.out)
    print(text.replace("\r\n", "\n"), end="")
    print(f"QEMU: {args.boots} boots, {swaps} swaps after the first")
    if args.emu:
        emu_text, emu_swaps, emu_region = run_emu(args.emu, args.image, args.boots, start,
                                                  end - start, args.out)
        if emu_text != text:
            fail(f"tolvane-emu printed otherwise than QEMU:\n{emu_text}")
        if emu_region != region:
            differ = next(i for i in range(len(region)) if region[i] != emu_region[i])
            fail(f"the store's region differs at 0x{start + differ:08x}: QEMU "
                 f"{region[differ]:#04x}, tolvane-emu {emu_region[differ]:#04x}")
        print(f"tolvane-emu: the same text, and the same {end - start} bytes of the region")


if __name__ == "__main__":
    main()
