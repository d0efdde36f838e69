#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""The store's own cost per call on the part, in target time, from scripted console sessions.

Runs each IMAGE on tolvane-emu with --profile and --stats, in four sessions on one flash file:

1. a blank flash (the start-up formats the region), then 255 writes of IDs 0 to 15 in turn;
2. a start-up on that half-full page, then 255 writes more;
3. a start-up on the full page, a dump (16 reads of IDs present in a full page), one write (a swap
   with 16 live IDs), a clear, 510 writes of IDs 0 to 14 (a full page without ID 15) and a read of
   ID 15 (absent from a full page);
4. a flash that tolvane-store-fill leaves with a full page of all 255 IDs, two reads and one write
   (a swap with 255 live IDs).

An image that prepares the next page after every line (TOLVANE_PROFILE_PREPARE) has erased both
blocks of the next page by the swaps of sessions 3 and 4 and by the clear: its swaps and its clear
go into a prepared page, and each line's SoftEEPROMPrepare that erases is one preparing call.

From the profile's table of each console line (and of each start-up) it takes the store call of
that line, with its callees, and prints one row per kind of call, worst case first: the time at
each image's system clock (which --stats reports), the instructions, flash operations and bus
accesses.

    store_profile.py TOLVANE_EMU TOLVANE_STORE_FILL WORK_FOLDER IMAGE.elf...
"""
import os
import re
import subprocess
import sys

SLOTS = 2048 // 4 - 2  # entries in a 2 KB page
HALF = SLOTS // 2

# self, share, with callees, share, calls, flash self, flash with, bus self, bus with, cycles
# self, cycles with, name
ROW = re.compile(r" *(\d+) +[0-9.]+% +(\d+) +[0-9.]+% +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)"
                 r"  (\S+)$")
CLOCK = re.compile(r"stats: system clock at the end: (\d+) Hz")

WRITE, READ, CLEAR, OPEN = "SoftEEPROMWrite", "SoftEEPROMRead", "SoftEEPROMClear", "SoftEEPROMInit"
PREPARE = "SoftEEPROMPrepare"

# The rows of the table: kind, what the row says.
KINDS = [
    ("swap255", "Write with swap, 255 live IDs"),
    ("swap16", "Write with swap, 16 live IDs"),
    ("write", "Write, no swap"),
    ("absent", "Read, ID absent (full page)"),
    ("present", "Read, ID present (a dump's 16 reads of a full page, average)"),
    ("clear", "Clear"),
    ("open-blank", "Open: blank region (formats it)"),
    ("open-full", "Open: full page"),
    ("open-half", "Open: half-full page"),
    ("prepare", "Prepare: one call (one block erased)"),
]


def writes(count, ids, first=0):
    return [("w %d %d" % (i % ids, i), "write", WRITE) for i in range(first, first + count)]


def sessions():
    """Each session: the flash it starts from (None: go on with the last), the kind of the
    start-up's opening, and the lines to type, each with its kind and store call."""
    return [
        ("blank", "open-blank", writes(HALF, 16)),
        (None, "open-half", writes(SLOTS - HALF, 16, HALF)),
        (None, "open-full",
         [("d", "present", READ), ("r 3", None, READ), ("w 3 4660", "swap16", WRITE), ("r 4", None, READ), ("c", "clear", CLEAR)] +
         writes(SLOTS, 15) + [("r 15", "absent", READ)]),
        ("255-ids", None, [("r 3", None, READ), ("r 4", None, READ), ("w 3 1", "swap255", WRITE)]),
    ]


def tables(profile):
    """{heading: {function: (self, with callees, calls, flash self, flash with, bus self, bus
    with, cycles self, cycles with)}}"""
    result = {}
    current = None
    for line in profile.splitlines():
        if line.startswith("start-up:") or line.startswith("line "):
            current = result.setdefault(line.split(": ")[0], {})
            continue
        m = ROW.match(line)
        if m and current is not None:
            current[m.group(10)] = tuple(int(m.group(i)) for i in range(1, 10))
    return result


def measure(emu, fill, work, image):
    """{kind: list of (microseconds, instructions, flash ops, bus accesses) per call}, and the
    system clock in Hz."""
    flash = os.path.join(work, "flash.bin")
    profile_path = os.path.join(work, "profile.txt")
    costs = {}
    clock = None
    for number, (start, opening, lines) in enumerate(sessions(), start=1):
        if start == "blank" and os.path.exists(flash):
            os.remove(flash)
        elif start == "255-ids":
            subprocess.run([fill, flash, "--ids", "255", "--writes", str(SLOTS)], check=True)
        keys = "".join(text + "\r" for text, _, _ in lines)
        run = subprocess.run([emu, image, "--flash", flash, "--profile", profile_path, "--stats"],
                             input=keys.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             timeout=600)
        stderr = run.stderr.decode()
        if run.returncode != 0:
            sys.exit("tolvane-emu ended with status %d in session %d: %s" % (run.returncode, number, stderr))
        m = CLOCK.search(stderr)
        if not m:
            sys.exit("tolvane-emu --stats gave no system clock: %s" % stderr)
        clock = int(m.group(1))
        with open(profile_path) as f:
            found = tables(f.read())
        # The profile names its own copy of each session's lines; keep it beside the last one.
        os.replace(profile_path, os.path.join(work, "profile-%d.txt" % number))

        def take(heading, kind, call, calls=1):
            row = found.get(heading, {}).get(call)
            if row is None or row[2] != calls:
                sys.exit("%s, session %d: %s: expected %d call(s) of %s in the profile"
                         % (image, number, heading, calls, call))
            cost = tuple(x // calls for x in (row[8], row[1], row[4], row[6]))
            costs.setdefault(kind, []).append((cost[0] * 1e6 / clock,) + cost[1:])

        if opening:
            take("start-up", opening, OPEN)
        for line_number, (text, kind, call) in enumerate(lines, start=1):
            heading = 'line %d "%s\\r"' % (line_number, text)
            if kind is not None:
                take(heading, kind, call, 16 if kind == "present" else 1)
            # An image that prepares erases a block after a line while the next page is not
            # ready; once it is, a call erases nothing and is not a preparing call.
            row = found.get(heading, {}).get(PREPARE)
            if row is not None and row[4] > 0:
                take(heading, "prepare", PREPARE)
    return costs, clock


def microseconds(values):
    def one(us):
        return "%.1f" % us if us < 100 else "{:,}".format(int(round(us))).replace(",", " ")
    low, high = min(values), max(values)
    return one(low) if one(low) == one(high) else "%s to %s" % (one(low), one(high))


def counts(values):
    def one(count):
        return "{:,}".format(count).replace(",", " ")
    low, high = min(values), max(values)
    return one(low) if low == high else "%s to %s" % (one(low), one(high))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    emu, fill, work = sys.argv[1:4]
    images = sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    results = []
    for index, image in enumerate(images):
        image_work = os.path.join(work, str(index))
        os.makedirs(image_work, exist_ok=True)
        results.append(measure(emu, fill, image_work, image))

    clocks = ["%g MHz%s" % (clock / 1e6, ", preparing" if "prepare" in costs else "") for costs, clock in results]
    print("Store calls on the part (%s; 2 KB pages): target time on tolvane-emu, a cycle for each"
          % ", ".join(images))
    print("instruction and two for each register access, each flash command its own time;")
    print("instructions, flash operations and bus accesses with callees.")
    print()
    print("| Call | " + " | ".join("Time at %s (µs)" % c for c in clocks) +
          " | Instructions | Flash ops | Bus accesses |")
    print("|---|" + "---|" * (len(clocks) + 3))
    for kind, name in KINDS:
        times = [microseconds([c[0] for c in costs[kind]]) if kind in costs else "-" for costs, _ in results]
        first = next(costs[kind] for costs, _ in results if kind in costs)
        print("| %s | %s | %s | %s | %s |" % (name, " | ".join(times), counts([c[1] for c in first]),
                                             counts([c[2] for c in first]), counts([c[3] for c in first])))
    print()
    print("Instructions and accesses are those of %s; the whole profiles: %s" % (images[0], work))


if __name__ == "__main__":
    main()
