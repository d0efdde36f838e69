#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""stack_depth.py: the worst-case stack depth of the linked image, from its reset entry.

Stack frames come from the compiler: each object's call-graph file (.ci, written by
-fcallgraph-info=su beside the object, or any .ci file in a folder given in the object list, as an
installed package keeps its libraries') gives the frame of every function compiled into it. The
calls come from the disassembly of the linked image, so that they are exactly what was linked:
bl and branches out of the function (tail calls) are calls; an indirect call (blx/bx through a
register) may reach any function whose address is stored in the image outside the vector table.
A function's frame is the larger of the compiler's figure and what its code pushes and subtracts
from sp: the code's count covers library and assembly functions, which have no .ci file, and the
register save area of a variadic function, which the compiler's figure leaves out.

The depth of a function is its frame plus the deepest of its callees; a call is counted with
the caller's frame even when it is a tail call, which can only overstate. Recursion, or a frame
that the compiler cannot bound, is an error. The budget is pulStack to _vStackTop when the image
has a pulStack, otherwise the SRAM between the variables (_ebss) and _vStackTop. One exception
frame is added at the deepest point, since an exception may be taken there: 8 words, plus a word
of alignment.

Prints the figure and the deepest path; exits 1 when it does not fit, naming the parameter of
the image's map to raise, after removing the files --remove-on-failure names (the image and its
.bin and .hex), so that no image of a failed build is left to flash.
"""

import argparse
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elfimage  # noqa: E402

EXCEPTION_FRAME = 8 * 4 + 4

BRANCH = re.compile(r"^b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.[nw])?$")
TARGET = re.compile(r"^([0-9a-f]+)\b")
REGLIST = re.compile(r"\{([^}]*)\}")


class StackError(Exception):
    pass


def call_graph_files(objects):
    """The .ci file beside each object, and every .ci file in each folder given instead."""
    files = []
    for obj in objects:
        if os.path.isdir(obj):
            files += sorted(os.path.join(d, f) for d, _, names in os.walk(obj) for f in names if f.endswith(".ci"))
        else:
            files.append(os.path.splitext(obj)[0] + ".ci")
    return [f for f in files if os.path.exists(f)]


def read_frames(objects):
    """{(file basename, symbol): (bytes, qualifier)} and {symbol: [(bytes, qualifier)]} from .ci files."""
    by_file, by_name = {}, {}
    node = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
    for ci in call_graph_files(objects):
        with open(ci) as f:
            text = f.read()
        graph = re.search(r'graph: \{ title: "([^"]+)"', text)
        source = os.path.basename(graph.group(1)) if graph else ""
        for title, label in node.findall(text):
            m = re.search(r"\\n(\d+) bytes \(([^)]*)\)", label)
            if not m:
                continue  # an external function: no frame here
            frame = (int(m.group(1)), m.group(2))
            if ":" in title:  # a function local to its file: "path:symbol"
                path, title = title.rsplit(":", 1)
                by_file[(os.path.basename(path), title)] = frame
            else:
                by_file[(source, title)] = frame
            by_name.setdefault(title, []).append(frame)
    return by_file, by_name


def disassemble(objdump, elf_path):
    """{function start address: [(mnemonic, operands)]} of the linked image."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf_path], check=True,
                         capture_output=True, text=True).stdout
    code, current = {}, None
    header = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
    insn = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")
    for line in out.splitlines():
        m = header.match(line)
        if m:
            current = code.setdefault(int(m.group(1), 16), [])
            continue
        m = insn.match(line)
        if m and current is not None:
            current.append((m.group(1), m.group(2).split(";")[0].split("@")[0].strip()))
    return code


def code_frame(name, insns):
    """The stack a function's code claims: every push, store with sp pre-decrement and constant
    sp subtraction in it, added up (several paths each with their own can only overstate). Any
    other change of sp is an error, but for the return to the frame pointer r7 of code built
    without optimisation."""
    total = 0
    for mnem, ops in insns:
        base = mnem.split(".")[0]
        m = re.search(r"\[sp, #-(\d+)\]!", ops)
        if m:
            total += int(m.group(1))
        elif base in ("push", "vpush") or (base in ("stmdb", "stmfd") and ops.startswith("sp!")):
            regs = REGLIST.search(ops).group(1).split(",")
            width = 8 if base == "vpush" and regs[0].strip().startswith("d") else 4
            total += width * _count_regs(regs)
        elif base in ("sub", "subw") and re.match(r"^sp,\s*(sp,\s*)?#", ops):
            total += int(ops.split("#")[1].split()[0], 0)
        elif base in ("sub", "subw") and ops.startswith("sp"):
            raise StackError(f"{name}: stack frame of unknown size ({mnem} {ops})")
        elif base in ("mov", "movs") and ops.replace(" ", "") == "sp,r7":
            pass  # unoptimised code restores sp from its frame pointer, set from sp after the frame
        elif base in ("mov", "movs") and ops.startswith("sp,"):
            raise StackError(f"{name}: sets the stack pointer ({mnem} {ops})")
    return total


def _count_regs(regs):
    count = 0
    for r in regs:
        r = r.strip()
        if "-" in r:
            lo, hi = (int(x.strip()[1:]) for x in r.split("-"))
            count += hi - lo + 1
        elif r:
            count += 1
    return count


def analyse(elf, code, frames_by_file, frames_by_name):
    funcs = {}
    for sym in elf.functions():
        start = sym.value & ~1
        funcs.setdefault(start, sym)
    starts = sorted(funcs)

    def owner(addr):
        for start in starts:
            sym = funcs[start]
            if start <= addr < start + sym.size:
                return start
        return None

    # Functions whose address is stored somewhere: the possible targets of an indirect call.
    vectors = elf.symbol("g_pfnVectors")
    skip = range(vectors.value, vectors.value + vectors.size) if vectors else range(0)
    thumb_starts = {start | 1 for start in starts}
    address_taken = set()
    for sec in elf.alloc_sections():
        if sec.type != elfimage.SHT_PROGBITS:
            continue
        blob = elf.data[sec.offset:sec.offset + sec.size]
        for off in range(0, len(blob) - 3, 4):
            if sec.addr + off in skip:
                continue
            word = int.from_bytes(blob[off:off + 4], "little")
            if word in thumb_starts:
                address_taken.add(word & ~1)

    frame, how, calls = {}, {}, {}
    for start in starts:
        sym = funcs[start]
        insns = code.get(start, [])
        found = frames_by_file.get((sym.file, sym.name)) if sym.file else None
        if found is None and len(frames_by_name.get(sym.name, [])) == 1:
            found = frames_by_name[sym.name][0]
        in_code = code_frame(sym.name, insns)
        if found is not None:
            size, qualifier = found
            if "dynamic" in qualifier and "bounded" not in qualifier:
                raise StackError(f"{sym.name}: stack frame of unbounded size ({qualifier})")
            frame[start], how[start] = (size, "compiler") if size >= in_code else (in_code, "code")
        else:
            frame[start], how[start] = in_code, "code"

        targets = set()
        for mnem, ops in insns:
            m = TARGET.match(ops)
            if mnem in ("bl", "blx") and m:
                targets.add(owner(int(m.group(1), 16)))
            elif BRANCH.match(mnem) and m:
                dest = owner(int(m.group(1), 16))
                if dest != start:
                    targets.add(dest)
            elif mnem in ("blx", "bx") and ops != "lr":
                targets |= address_taken
            elif re.match(r"^(ldr|ldr\.w|mov|pop|pop\.w|ldmia|ldmia\.w|ldm)$", mnem) and re.match(r"^pc\b", ops) and ops != "pc, lr":
                targets |= address_taken
        if None in targets:
            raise StackError(f"{sym.name}: branches to an address outside every function")
        calls[start] = sorted(targets)
    return funcs, frame, how, calls


def deepest(entry, funcs, frame, calls):
    """(depth, path) of the deepest call chain from entry; raises on recursion."""
    memo, active = {}, []

    def visit(start):
        if start in memo:
            return memo[start]
        if start in active:
            cycle = active[active.index(start):] + [start]
            raise StackError("recursion: " + " > ".join(funcs[s].name for s in cycle))
        active.append(start)
        best, best_path = 0, []
        for callee in calls[start]:
            depth, path = visit(callee)
            if depth > best:
                best, best_path = depth, path
        active.pop()
        memo[start] = (frame[start] + best, [start] + best_path)
        return memo[start]

    return visit(entry)


def demangle(objdump, names):
    """{key: plain function name} for {key: symbol}, through the toolchain's c++filt."""
    tool = os.path.join(os.path.dirname(objdump), os.path.basename(objdump).replace("objdump", "c++filt"))
    keys = list(names)
    try:
        out = subprocess.run([tool], input="\n".join(names[k] for k in keys), check=True,
                             capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return dict(names)
    if len(out) != len(keys):
        return dict(names)
    return {k: o.split("(")[0] for k, o in zip(keys, out)}


def budget(elf):
    top = elf.symbol("_vStackTop").value
    stack = elf.symbol("pulStack", local=True)
    if stack is not None:
        if stack.value >= top:
            raise StackError("_vStackTop is not above pulStack")
        return top - stack.value, f"pulStack, {top - stack.value} bytes at 0x{stack.value:08X}"
    ebss = elf.symbol("_ebss").value
    return top - ebss, f"SRAM from _ebss 0x{ebss:08X} to _vStackTop 0x{top:08X}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--elf", required=True)
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--objects", nargs="*", default=[], help="objects, or folders of .ci files")
    ap.add_argument("--list", action="store_true", help="print every function reached, its frame and callees")
    ap.add_argument("--remove-on-failure", nargs="*", default=[], metavar="FILE",
                    help="files to remove when the check fails")
    args = ap.parse_args()
    status = check(args)
    if status != 0:
        removed = [path for path in args.remove_on_failure if os.path.exists(path)]
        for path in removed:
            os.remove(path)
        if removed:
            print(f"stack: removed {', '.join(removed)}: a failed build leaves no image")
    return status


def advice(need, has_stack):
    """What to change in the image's map for a stack that must hold need bytes."""
    if has_stack:
        size = (need + 7) // 8 * 8
        return (f"raise STACK_SIZE (tolvane_add_firmware or tolvane_firmware_map) to at least {size}, "
                f"or make the deepest path shallower")
    return "give the stack more SRAM: raise SRAM_SIZE, or make the variables or the deepest path smaller"


def check(args):

    try:
        elf = elfimage.load(args.elf)
        by_file, by_name = read_frames(args.objects)
        funcs, frame, how, calls = analyse(elf, disassemble(args.objdump, args.elf), by_file, by_name)
        entry = elf.entry & ~1
        if entry not in funcs:
            raise StackError(f"the entry 0x{elf.entry:08X} is not a function")
        depth, path = deepest(entry, funcs, frame, calls)
        room, where = budget(elf)
    except StackError as e:
        print(f"stack: FAIL: {e}")
        return 1

    names = demangle(args.objdump, {s: funcs[s].name for s in funcs})
    if args.list:
        reached, todo = set(), [entry]
        while todo:
            f = todo.pop()
            if f not in reached:
                reached.add(f)
                todo.extend(calls[f])
        for f in sorted(reached, key=lambda a: names[a]):
            callees = ", ".join(names[c] for c in calls[f])
            print(f"  {names[f]:24} {frame[f]:4} {how[f]:8} -> {callees}")

    need = depth + EXCEPTION_FRAME
    chain = " > ".join(f"{names[s]}({frame[s]}{'' if how[s] == 'compiler' else '*'})" for s in path)
    print(f"stack: deepest path from {names[entry]}: {chain}  (* frame counted from the code)")
    verdict = "ok" if need <= room else "FAIL"
    print(f"stack: {verdict}: worst case {depth} bytes from reset, {need} with an exception frame; "
          f"stack is {room} bytes ({where})")
    if need > room:
        print(f"stack: {advice(need, elf.symbol('pulStack', local=True) is not None)}")
    return 0 if need <= room else 1


if __name__ == "__main__":
    sys.exit(main())
