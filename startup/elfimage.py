# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""elfimage.py: a small reader of the firmware's ELF file (32-bit, little-endian ARM).

Just what the image checks need: sections, program headers, symbols with the source file each
local symbol belongs to, and the bytes at an address.
"""

import struct
from dataclasses import dataclass, field

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_NOBITS = 8
SHF_ALLOC = 0x2
PT_LOAD = 1
STT_OBJECT = 1
STT_FUNC = 2
STT_FILE = 4
STB_LOCAL = 0


@dataclass
class Section:
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int
    lma: int = 0  # load address, from the program header that holds the section


@dataclass
class Segment:
    type: int
    offset: int
    vaddr: int
    paddr: int
    filesz: int
    memsz: int


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    type: int
    bind: int
    shndx: int
    file: str = ""  # source file of a local symbol


@dataclass
class Elf:
    path: str
    entry: int
    data: bytes
    sections: list = field(default_factory=list)
    segments: list = field(default_factory=list)
    symbols: list = field(default_factory=list)

    def symbol(self, name, local=False):
        """The global (or only) symbol of that name, or None. With local, a file-level static
        of that name also matches (C++ gives it the name _ZL<length><name>)."""
        names = {name, f"_ZL{len(name)}{name}"} if local else {name}
        found = [s for s in self.symbols if s.name in names and s.type != STT_FILE]
        globals_ = [s for s in found if s.bind != STB_LOCAL]
        return (globals_ or found or [None])[0]

    def functions(self):
        return [s for s in self.symbols if s.type == STT_FUNC and s.size > 0]

    def alloc_sections(self):
        return [s for s in self.sections if s.flags & SHF_ALLOC and s.size > 0]

    def read(self, addr, length):
        """Bytes at a run-time address in a section with contents, or None."""
        for s in self.sections:
            if s.type == SHT_PROGBITS and s.flags & SHF_ALLOC and s.addr <= addr and addr + length <= s.addr + s.size:
                start = s.offset + addr - s.addr
                return self.data[start:start + length]
        return None


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
    (_, _, _, entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from(
        "<HHIIIIIHHHHHH", data, 16)
    elf = Elf(path, entry, data)

    raw = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    names = raw[shstrndx]
    for (name, stype, flags, addr, offset, size, link, info, align, entsize) in raw:
        elf.sections.append(Section(_cstr(data, names[4] + name), stype, flags, addr, offset, size))

    for i in range(phnum):
        (ptype, offset, vaddr, paddr, filesz, memsz, _, _) = struct.unpack_from("<IIIIIIII", data, phoff + i * phentsize)
        elf.segments.append(Segment(ptype, offset, vaddr, paddr, filesz, memsz))
    for s in elf.sections:
        s.lma = s.addr
        for p in elf.segments:
            if p.type == PT_LOAD and s.flags & SHF_ALLOC and p.vaddr <= s.addr < p.vaddr + max(p.memsz, 1):
                s.lma = p.paddr + s.addr - p.vaddr
                break

    for (name, stype, flags, addr, offset, size, link, info, align, entsize) in raw:
        if stype != SHT_SYMTAB:
            continue
        strtab = raw[link][4]
        current_file = ""
        for i in range(size // entsize):
            (st_name, value, ssize, sinfo, _, shndx) = struct.unpack_from("<IIIBBH", data, offset + i * entsize)
            sym = Symbol(_cstr(data, strtab + st_name), value, ssize, sinfo & 0xF, sinfo >> 4, shndx)
            if sym.type == STT_FILE:
                current_file = sym.name
            elif sym.bind == STB_LOCAL:
                sym.file = current_file
            elf.symbols.append(sym)
    return elf


def _cstr(data, start):
    return data[start:data.index(b"\0", start)].decode("ascii", "replace")
