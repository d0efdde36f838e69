#!/usr/bin/env python3
"""The store's own cost per call on the part, from a scripted console session.

Runs IMAGE on tolvane-emu with --profile over a fresh flash file and types: 510 writes of IDs 0
to 15 into the first page (writes without a swap), a dump (16 reads of IDs present in a full
page), one write more (a swap with 16 live IDs), a clear, 510 writes of IDs 0 to 14 (a full
page without ID 15) and a read of ID 15 (absent from a full page). From the profile's table of
each console line it takes the store call of that line, with its callees, and prints one row
per kind of call.

    store_profile.py TOLVANE_EMU IMAGE.elf WORK_FOLDER
"""
import os
import re
import subprocess
import sys

SLOTS = 2048 // 4 - 2  # entries in a 2 KB page

ROW = re.compile(r" *(\d+) +[0-9.]+% +(\d+) +[0-9.]+% +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  (\S+)$")


def session():
    """The lines to type, each with the kind of store call it makes and that call's name."""
    lines = [("w %d %d" % (i % 16, i), "write", "SoftEEPROMWrite") for i in range(SLOTS)]
    lines.append(("d", "dump", "SoftEEPROMRead"))
    lines.append(("w 3 4660", "swap", "SoftEEPROMWrite"))
    lines.append(("c", "clear", "SoftEEPROMClear"))
    lines += [("w %d %d" % (i % 15, i), "write", "SoftEEPROMWrite") for i in range(SLOTS)]
    lines.append(("r 15", "absent", "SoftEEPROMRead"))
    return lines


def tables(profile):
    """{heading: {function: (self, with callees, calls, flash self, flash with, bus self, bus with)}}"""
    result = {}
    current = None
    for line in profile.splitlines():
        if line.startswith("start-up:") or line.startswith("line "):
            current = result.setdefault(line.split(": ")[0], {})
            continue
        m = ROW.match(line)
        if m and current is not None:
            current[m.group(8)] = tuple(int(m.group(i)) for i in range(1, 8))
    return result


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    emu, image, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    flash = os.path.join(work, "flash.bin")
    profile_path = os.path.join(work, "profile.txt")
    if os.path.exists(flash):
        os.remove(flash)
    lines = session()
    keys = "".join(text + "\r" for text, _, _ in lines)
    run = subprocess.run([emu, image, "--flash", flash, "--profile", profile_path],
                         input=keys.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         timeout=600)
    if run.returncode != 0:
        sys.exit("tolvane-emu ended with status %d: %s" % (run.returncode, run.stderr.decode()))
    with open(profile_path) as f:
        found = tables(f.read())

    costs = {}  # kind: list of (instructions, flash ops, bus accesses) per call
    opening = found.get("start-up", {}).get("SoftEEPROMInit")
    if opening is None or opening[2] != 1:
        sys.exit("the profile has no opening of the store at start-up")
    costs["open"] = [(opening[1], opening[4], opening[6])]
    for number, (text, kind, call) in enumerate(lines, start=1):
        heading = 'line %d "%s\\r"' % (number, text)
        row = found.get(heading, {}).get(call)
        calls = 16 if kind == "dump" else 1
        if row is None or row[2] != calls:
            sys.exit("%s: expected %d call(s) of %s in the profile" % (heading, calls, call))
        costs.setdefault(kind, []).append(tuple(x // calls for x in (row[1], row[4], row[6])))

    def figure(kind, column):
        values = sorted({cost[column] for cost in costs[kind]})
        return str(values[0]) if len(values) == 1 else "%d to %d" % (values[0], values[-1])

    print("Store cost on the part (%s, 2 KB pages; instructions with callees):" % image)
    print()
    print("| Call | Instructions | Flash ops | Bus accesses |")
    print("|---|---|---|---|")
    for kind, name in [("write", "Write, no swap"),
                       ("swap", "Write with swap, 16 live IDs"),
                       ("absent", "Read, full page, ID absent"),
                       ("dump", "Read, full page, ID present (the dump's 16 reads, average)"),
                       ("clear", "Clear"),
                       ("open", "Open: blank region (formats it)")]:
        print("| %s | %s | %s | %s |" % (name, figure(kind, 0), figure(kind, 1), figure(kind, 2)))
    print()
    print("The whole profile: %s" % profile_path)


if __name__ == "__main__":
    main()
