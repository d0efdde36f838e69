#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Boots the nRF51 counter on QEMU's microbit machine, and on tolvane-emu, and compares them.

QEMU boots it twice over:
- in one machine, reset through its monitor (system_reset) after each boot has printed its last
  line. A system reset keeps the flash, as a power cycle of the part does, and the image's
  start-up sets up every variable afresh, so to the store each boot is a power-on. QEMU's flash
  reads 0 where the image does not lie, not erased as on a part from the factory: the first
  opening finds every page retired with counter 0 and completes a clear (page 1, counter 1);
- in one machine per boot, the store's region that the last one saved written over its flash
  before it starts (erased for the first, as from the factory): the first opening formats. A
  system reset would write that region again, so each boot is a run of its own.
After the last boot of each, the monitor's memsave reads the store's region through the CPU.

tolvane-emu (--emu): the same image, the same boots, each a run of its own over one flash file,
which the emulator keeps as the part's flash, and each ending when the firmware spins (status 3,
halted); the file starts as the QEMU machine's flash did (every byte 0, or erased). It must print
the same, and its region must match QEMU's byte for byte.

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


def qemu_session(qemu, image, boots, start, size, out, name, load=None):
    """Boots `boots` times in one QEMU machine, with a monitor system_reset between two boots,
    over the flash the machine starts with, and the file `load` written over the store's region
    first if given. Returns what UART 0 printed and the region memsave read at the end."""
    uart = os.path.join(out, f"qemu-{name}-uart.txt")
    region = os.path.join(out, f"qemu-{name}-region.bin")
    for path in (uart, region):
        if os.path.exists(path):
            os.remove(path)
    command = [qemu, "-M", "microbit", "-kernel", image, "-display", "none", "-nodefaults",
               "-serial", "file:" + uart, "-monitor", "stdio"]
    if load:
        command += ["-device", f"loader,file={load},addr=0x{start:x}"]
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
                    fail(f"QEMU ({' '.join(command)}): boot {boot} did not finish:\n{printed()}")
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
    return printed(), region


def run_qemu_resets(qemu, image, boots, start, size, out):
    """All boots in one machine, over system resets."""
    text, region = qemu_session(qemu, image, boots, start, size, out, "resets")
    print("qemu: " + f"{qemu} -M microbit -kernel {image}, {boots} boots over system_reset")
    with open(region, "rb") as f:
        return text, f.read()


def run_qemu_runs(qemu, image, boots, start, size, out):
    """One machine per boot, the region the last one left written over the flash first: erased
    for the first, as a part from the factory."""
    load = os.path.join(out, "qemu-erased-region.bin")
    with open(load, "wb") as f:
        f.write(b"\xff" * size)
    text = ""
    for boot in range(boots):
        printed, load = qemu_session(qemu, image, 1, start, size, out, f"run{boot + 1}", load)
        text += printed
    print("qemu: " + f"{qemu} -M microbit -kernel {image} -device loader,file=REGION,"
          f"addr=0x{start:x}, {boots} runs, each over the region the last one saved")
    with open(load, "rb") as f:
        return text, f.read()


def run_emu(emu, image, boots, start, size, out, erased):
    """The boots on tolvane-emu over one flash file: erased to start with (a new file), or every
    byte 0 as QEMU's flash starts."""
    flash = os.path.join(out, "emu-flash.bin")
    if os.path.exists(flash):
        os.remove(flash)
    if not erased:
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
    with open(flash, "rb") as f:
        f.seek(start)
        return text, f.read(size)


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

    # (how QEMU boots, whether the flash starts erased, what the first opening does)
    for run, erased, first in ((run_qemu_resets, False, "completes a clear over zeros"),
                               (run_qemu_runs, True, "formats the erased region")):
        text, region = run(args.qemu, args.image, args.boots, start, end - start, args.out)
        where = "QEMU, " + ("runs over a kept region" if erased else "system resets")
        swaps = check_boots(text, args.boots, where)
        counter = int(LAST_LINE.search(text).group(3))
        if counter != (0 if erased else 1):
            fail(f"{where}: the first opening did not {first} (page counter {counter}):\n{text}")
        print(text.replace("\r\n", "\n"), end="")
        print(f"{where}: {args.boots} boots, the first opening {first}, {swaps} swaps after it")
        if not args.emu:
            continue
        emu_text, emu_region = run_emu(args.emu, args.image, args.boots, start, end - start,
                                       args.out, erased)
        if emu_text != text:
            fail(f"tolvane-emu printed otherwise than {where}:\n{emu_text}")
        if emu_region != region:
            differ = next(i for i in range(len(region)) if region[i] != emu_region[i])
            fail(f"the store's region differs at 0x{start + differ:08x}: {where} "
                 f"{region[differ]:#04x}, tolvane-emu {emu_region[differ]:#04x}")
        print(f"tolvane-emu, the flash {'erased' if erased else 'zeros'} at first: the same text, "
              f"and the same {end - start} bytes of the region")


if __name__ == "__main__":
    main()
