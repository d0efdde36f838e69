#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""check_image.py: checks a linked firmware image as the part will see it.

The vector table is read from tolvane.bin (what is flashed at address 0), everything else from
tolvane.elf and tolvane.map:
- the vector table: 60 words at 0, the same in the ELF file and the .bin;
- entry 0, the initial stack pointer of the configuration (debug: 0x2000FFF0; without DEBUG:
  the end of pulStack, which starts SRAM);
- every handler entry has the Thumb bit set and names the expected handler; the exception
  handlers are a branch to themselves; entries 7 to 10 and 13 are 0;
- the SRAM layout of the configuration, and the initial values stored at _etext;
- nothing lies in the EEPROM region 0x4000 to 0x5000, and the image ends at or below 0x4000, where
  _vCodeTop says the code region ends; _vImageEnd is where the image ends;
- the link script's memory regions and the stack are those of the board's map, inc/board.h
  (where the numbers above are read from);
- of the C library only strcmp is linked, and nothing of the C++ library.

--self-test then damages copies of the image in the ways these checks exist for and confirms
that each damage is caught. Prints one line per check and a closing verdict; exits 1 on failure.
"""

import argparse
import copy
import os
import re
import sys
from dataclasses import dataclass, replace

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elfimage  # noqa: E402
from boardmap import BOARD  # noqa: E402

FLASH_START, FLASH_END = BOARD["BOARD_CODE_START"], BOARD["BOARD_CODE_END"]
EEPROM_START, EEPROM_END = BOARD["BOARD_STORE_START"], BOARD["BOARD_STORE_END"]
SRAM_START, SRAM_END = BOARD["BOARD_SRAM_START"], BOARD["BOARD_SRAM_END"]
DEBUG_STACK_TOP = BOARD["BOARD_DEBUG_STACK_TOP"]
RELEASE_STACK_SIZE = BOARD["BOARD_RELEASE_STACK_SIZE"]
VECTOR_COUNT = 60
RESERVED = (7, 8, 9, 10, 13)
BRANCH_TO_SELF = 0xE7FE  # Thumb "b ." (b.n to its own address)
LIBC_ALLOWED = {"strcmp"}


@dataclass
class Image:
    config: str  # "debug" or "release"
    elf: elfimage.Elf
    bin: bytearray
    map_text: str

    def word(self, addr):
        return int.from_bytes(self.bin[addr:addr + 4], "little") if addr + 4 <= len(self.bin) else None

    def sym(self, name):
        sym = self.elf.symbol(name, local=True)
        if sym is None:
            raise CheckError(f"symbol {name} not found")
        return sym.value

    def function_at(self, addr):
        for s in self.elf.functions():
            if s.value & ~1 == addr:
                return plain_name(s.name)
        return None


class CheckError(Exception):
    pass


def plain_name(symbol):
    """NmiSR for _ZL5NmiSRv: the name of a function without arguments, C or C++."""
    m = re.match(r"^_ZL?(\d+)(\w+)$", symbol)
    if m and len(m.group(2)) > int(m.group(1)):
        return m.group(2)[:int(m.group(1))]
    return symbol


def release_stack_size(img):
    """The size of pulStack, the section .stack that the link reserves for it."""
    section = next((s for s in img.elf.sections if s.name == ".stack"), None)
    if section is None:
        raise CheckError("no .stack section holds pulStack")
    return section.size


def vectors(img):
    return [img.word(4 * i) for i in range(VECTOR_COUNT)]


def check_vector_table(img):
    sym = img.elf.symbol("g_pfnVectors")
    if sym is None or sym.value != 0 or sym.size != VECTOR_COUNT * 4:
        return ["g_pfnVectors is not 60 words at address 0"]
    if bytes(img.bin[:VECTOR_COUNT * 4]) != img.elf.read(0, VECTOR_COUNT * 4):
        return ["the vector table in tolvane.bin differs from tolvane.elf"]
    return []


def check_stack_pointer(img):
    sp = vectors(img)[0]
    if img.config == "debug":
        expected, what = DEBUG_STACK_TOP, "_vStackTop"
    else:
        start = img.sym("pulStack")
        size = release_stack_size(img)
        if start != SRAM_START:
            return [f"pulStack is at 0x{start:08X}, not at the start of SRAM"]
        expected, what = start + size, "the end of pulStack"
    faults = []
    if sp != expected:
        faults.append(f"entry 0 is 0x{sp:08X}, expected {what} 0x{expected:08X}")
    if img.sym("_vStackTop") != expected:
        faults.append(f"_vStackTop is 0x{img.sym('_vStackTop'):08X}, expected 0x{expected:08X}")
    if sp % 8 or not SRAM_START < sp <= SRAM_END:
        faults.append(f"entry 0 0x{sp:08X} is not an 8-byte aligned SRAM address")
    return faults


def expected_handler(index, config):
    if index == 1:
        return "ResetISR" if config == "debug" else "StartupEntry"
    return {2: "NmiSR", 3: "FaultISR"}.get(index, "IntDefaultHandler")


def check_handlers(img):
    faults = []
    table = vectors(img)
    for i in range(1, VECTOR_COUNT):
        if i in RESERVED:
            continue
        entry = table[i]
        if not entry & 1:
            faults.append(f"entry {i} 0x{entry:08X} lacks the Thumb bit")
            continue
        name = img.function_at(entry & ~1)
        want = expected_handler(i, img.config)
        if name != want:
            faults.append(f"entry {i} points at {name or hex(entry)}, expected {want}")
        elif i >= 2 and img.word(entry & ~1) is not None and img.word(entry & ~1) & 0xFFFF != BRANCH_TO_SELF:
            faults.append(f"{want} (entry {i}) is not a branch to itself")
    if img.elf.entry != table[1]:
        faults.append(f"the ELF entry 0x{img.elf.entry:08X} is not the reset vector 0x{table[1]:08X}")
    return faults


def check_reserved(img):
    table = vectors(img)
    return [f"reserved entry {i} is 0x{table[i]:08X}, not 0" for i in RESERVED if table[i] != 0]


def check_sram_layout(img):
    s = {n: img.sym(n) for n in ("_data", "_edata", "_bss", "_ebss", "_vStackTop", "_vRamTop")}
    faults = []
    if s["_vRamTop"] != SRAM_END:
        faults.append(f"_vRamTop is 0x{s['_vRamTop']:08X}, not the end of SRAM")
    if img.config == "debug":
        if s["_data"] != SRAM_START or s["_bss"] != s["_edata"] or s["_ebss"] > s["_vStackTop"]:
            faults.append("debug layout is not _data at 0x20000000, then _bss at _edata, below _vStackTop")
    else:
        if s["_bss"] != s["_vStackTop"] or s["_data"] != s["_ebss"]:
            faults.append("layout is not pulStack, then _bss at its end, then _data at _ebss")
    if any(v % 4 for v in s.values()):
        faults.append("a layout symbol is not word aligned")
    return faults


def check_initial_values(img):
    etext, data, edata = img.sym("_etext"), img.sym("_data"), img.sym("_edata")
    section = next((x for x in img.elf.sections if x.name == ".data"), None)
    if section is None or section.size == 0:
        return [] if data == edata else [".data is empty but _data != _edata"]
    faults = []
    if section.lma != etext:
        faults.append(f"the initial values are stored at 0x{section.lma:08X}, not at _etext 0x{etext:08X}")
    image = img.elf.data[section.offset:section.offset + section.size]
    if bytes(img.bin[etext:etext + (edata - data)]) != image:
        faults.append("tolvane.bin does not hold the initial values at _etext")
    return faults


def _overlaps(start, size, lo, hi):
    return size > 0 and start < hi and lo < start + size


def check_eeprom_region(img):
    faults = []
    for s in img.elf.alloc_sections():
        for kind, addr in (("address", s.addr), ("load address", s.lma)):
            if _overlaps(addr, s.size, EEPROM_START, EEPROM_END):
                faults.append(f"section {s.name} ({kind} 0x{addr:08X}, {s.size} bytes) is in the EEPROM region")
                break
    for p in img.elf.segments:
        if p.type == elfimage.PT_LOAD and _overlaps(p.paddr, p.filesz, EEPROM_START, EEPROM_END):
            faults.append(f"a loaded segment at 0x{p.paddr:08X} reaches the EEPROM region")
    if len(img.bin) > EEPROM_START:
        faults.append(f"tolvane.bin ({len(img.bin)} bytes) reaches the EEPROM region")
    return faults


def check_image_end(img):
    faults = []
    flash = [p for p in img.elf.segments if p.type == elfimage.PT_LOAD and p.filesz > 0]
    end = max(p.paddr + p.filesz for p in flash)
    if end > FLASH_END:
        faults.append(f"the image ends at 0x{end:08X}, above 0x{FLASH_END:04X}")
    if len(img.bin) > FLASH_END:
        faults.append(f"tolvane.bin is {len(img.bin)} bytes, more than 0x{FLASH_END:04X}")
    if len(img.bin) != end:
        faults.append(f"tolvane.bin is {len(img.bin)} bytes, the ELF image ends at 0x{end:08X}")
    if img.sym("_vImageEnd") != end:
        faults.append(f"_vImageEnd is 0x{img.sym('_vImageEnd'):08X}, the ELF image ends at 0x{end:08X}")
    if img.sym("_vCodeTop") != FLASH_END:
        faults.append(f"_vCodeTop is 0x{img.sym('_vCodeTop'):08X}, not the end of the code region 0x{FLASH_END:04X}")
    return faults


def check_board_map(img):
    """The MEMORY regions the link used (from the map file) and the stack, against inc/board.h."""
    faults = []
    found = {m.group(1): (int(m.group(2), 16), int(m.group(3), 16))
             for m in re.finditer(r"^(\w+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)", img.map_text, re.M)}
    for name, start, end in (("FLASH", FLASH_START, FLASH_END), ("EEPROM", EEPROM_START, EEPROM_END),
                             ("SRAM", SRAM_START, SRAM_END)):
        if found.get(name) != (start, end - start):
            origin, length = found.get(name, (None, None))
            faults.append(f"the link's {name} region is {origin and hex(origin)}, {length and hex(length)} "
                          f"long, not 0x{start:X}, 0x{end - start:X} long as inc/board.h says")
    if img.config == "release":
        size = release_stack_size(img)
        if size != RELEASE_STACK_SIZE:
            faults.append(f"pulStack is {size} bytes, not BOARD_RELEASE_STACK_SIZE {RELEASE_STACK_SIZE}")
    return faults


def check_libraries(img):
    faults = []
    for lib, member in re.findall(r"^(\S+\.a)\((\S+)\)$", img.map_text, re.M):
        name = os.path.basename(lib)
        func = re.sub(r"^lib_a-|\.o$", "", member)
        if re.match(r"^lib(c|g)(_nano)?\.a$", name) and func not in LIBC_ALLOWED:
            faults.append(f"C library function {func} is linked ({name})")
        elif re.match(r"^lib(stdc\+\+|supc\+\+|nosys)(_nano)?\.a$", name):
            faults.append(f"{member} of {name} is linked")
    return faults


CHECKS = [
    ("vector table at 0", check_vector_table),
    ("initial stack pointer", check_stack_pointer),
    ("handlers: Thumb bit, targets, spin", check_handlers),
    ("reserved entries are 0", check_reserved),
    ("SRAM layout", check_sram_layout),
    ("initial values at _etext", check_initial_values),
    ("nothing in the EEPROM region", check_eeprom_region),
    ("image ends below 0x4000", check_image_end),
    ("link layout of inc/board.h", check_board_map),
    ("C library: strcmp only", check_libraries),
]


def run_checks(img):
    """[(check name, [faults])] for every check."""
    results = []
    for name, check in CHECKS:
        try:
            results.append((name, check(img)))
        except CheckError as e:
            results.append((name, [str(e)]))
    return results


# Damage to a copy of the image, and the check that must catch it.
def _set_word(index, value):
    def damage(img):
        img.bin[4 * index:4 * index + 4] = value(img, vectors(img)[index]).to_bytes(4, "little")
    return damage


def _section_in_eeprom(img):
    img.elf.sections.append(elfimage.Section(".store_cache", elfimage.SHT_NOBITS, elfimage.SHF_ALLOC,
                                             0x4800, 0, 16, 0x4800))


def _grow_bin(img):
    img.bin.extend(b"\xff" * (FLASH_END + 4 - len(img.bin)))


def _handler_code(img):
    addr = vectors(img)[3] & ~1
    img.bin[addr:addr + 2] = (0xBF00).to_bytes(2, "little")  # a nop instead of the loop
    for s in img.elf.sections:
        if s.type == elfimage.SHT_PROGBITS and s.addr <= addr < s.addr + s.size:
            data = bytearray(img.elf.data)
            data[s.offset + addr - s.addr:s.offset + addr - s.addr + 2] = img.bin[addr:addr + 2]
            img.elf.data = bytes(data)


def _initial_value(img):
    etext = img.sym("_etext")
    img.bin[etext] ^= 0xFF


def _flash_region_grown(img):
    img.map_text = re.sub(r"^(FLASH\s+0x[0-9a-fA-F]+\s+)0x[0-9a-fA-F]+", r"\g<1>0x00004800", img.map_text,
                          count=1, flags=re.M)


def _image_end_short(img):
    sym = img.elf.symbol("_vImageEnd")
    img.elf.symbols[img.elf.symbols.index(sym)] = replace(sym, value=sym.value - 4)


def _printf_linked(img):
    img.map_text += "\n/usr/lib/arm-none-eabi/lib/thumb/v7-m/nofp/libc_nano.a(lib_a-printf.o)\n"


DAMAGE = [
    ("Thumb bit cleared on the hard fault entry", _set_word(3, lambda img, w: w & ~1), "handlers: Thumb bit, targets, spin"),
    ("reset entry points at the NMI handler", _set_word(1, lambda img, w: vectors(img)[2]), "handlers: Thumb bit, targets, spin"),
    ("hard fault handler falls through", _handler_code, "handlers: Thumb bit, targets, spin"),
    ("reserved entry 9 set", _set_word(9, lambda img, w: vectors(img)[4]), "reserved entries are 0"),
    ("reserved entry 13 set", _set_word(13, lambda img, w: 1), "reserved entries are 0"),
    ("stack pointer one word off", _set_word(0, lambda img, w: w - 4), "initial stack pointer"),
    ("a section placed at 0x4800", _section_in_eeprom, "nothing in the EEPROM region"),
    ("image grown past 0x4000", _grow_bin, "image ends below 0x4000"),
    ("_vImageEnd a word short of the image", _image_end_short, "image ends below 0x4000"),
    ("initial values damaged in the .bin", _initial_value, "initial values at _etext"),
    ("printf linked from the C library", _printf_linked, "C library: strcmp only"),
    ("the link's flash region longer than the board's code region", _flash_region_grown,
     "link layout of inc/board.h"),
]


def self_test(img):
    """[(damage, caught)]: each damage applied to a fresh copy of the image."""
    results = []
    for what, damage, check in DAMAGE:
        broken = copy.deepcopy(img)
        damage(broken)
        failed = {name for name, faults in run_checks(broken) if faults}
        results.append((what, check in failed))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--elf", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--map", required=True)
    ap.add_argument("--config", choices=("debug", "release"), required=True)
    ap.add_argument("--self-test", action="store_true", help="also confirm that damaged copies fail")
    args = ap.parse_args()

    with open(args.bin, "rb") as f:
        binary = bytearray(f.read())
    with open(args.map) as f:
        map_text = f.read()
    img = Image(args.config, elfimage.load(args.elf), binary, map_text)

    ok = True
    print(f"image check ({args.config}): {args.bin}, {len(binary)} bytes")
    for name, faults in run_checks(img):
        ok = ok and not faults
        print(f"  {'PASS' if not faults else 'FAIL'} {name}")
        for fault in faults:
            print(f"       {fault}")
    if args.self_test:
        for what, caught in self_test(img):
            ok = ok and caught
            print(f"  {'PASS' if caught else 'FAIL'} self-test: {what} is {'caught' if caught else 'NOT caught'}")
    print(f"image check ({args.config}): {'PASS' if ok else 'FAIL'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
