#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Writes the fuzz targets' seed corpus (seeds/store, seeds/console, seeds/table) from the cases below.

Each store seed spells out, in the input layout of store_fuzz.cpp, one state the store must handle
and a few operations on it; each console seed is one buffer size and some keystrokes; each table
seed is a file of values as tolvane-flash make reads it. Run it again
after changing either layout: python3 tests/fuzz/make_seeds.py
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Region indices of store_fuzz.cpp's kRegions, and their page counts.
APP, KB1, KB3, SIX, END = range(5)
PAGES = {APP: 2, KB1: 4, KB3: 4, SIX: 6, END: 2}


def u8(v):
    return struct.pack('<B', v & 0xFF)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


# Page descriptions: counter, marker, slots, check bytes of generated entries.
def page(counter=None, marker=None, fill=None, check=0):
    desc = 0
    body = b''
    if counter == 'next':
        desc |= 3
    elif counter is not None:
        desc |= 2
        body += u32(counter)
    if marker is not None:
        desc |= 4 if marker == 0 else 8
        body += b'' if marker == 0 else u32(marker)
    if fill is not None:
        kind, args = fill[0], fill[1:]
        if kind == 'some':  # (count, seed, id span)
            desc |= 0x10
            body += u16(args[0]) + u32(args[1]) + u8(args[2] - 1)
        elif kind == 'full':  # (seed, id span)
            desc |= 0x20
            body += u32(args[0]) + u8(args[1] - 1)
        elif kind == 'words':  # (word, ...)
            desc |= 0x30
            body += u8(len(args)) + b''.join(u32(w) for w in args)
    desc |= (check & 3) << 6
    return u8(desc) + body


def region(index, pages, pokes=(), first_counter=0):
    pages = list(pages) + [page()] * (PAGES[index] - len(pages))
    out = u8(index) + u8(first_counter) + b''.join(pages)
    out += u8(len(pokes)) + b''.join(u16(off // 4) + u32(word) for off, word in pokes)
    return out


def write(id_, value):
    return u8(0) + u8(id_) + u16(value)


def burst(count, span, seed):
    return u8(2) + u8(count - 1) + u8(span - 1) + u32(seed)


def read(id_):
    return u8(3) + u8(id_)


CLEAR, OPEN, READ_ALL = u8(4), u8(5), u8(6)


def poke_and_open(off, word):
    return u8(7) + u16(off // 4) + u32(word)


ERASED = None
STORE = {
    # A blank application region: formatted, written through two swaps, reopened.
    'blank': region(APP, [page(), page()]) + burst(255, 16, 1) + burst(255, 16, 2) + burst(255, 16, 3)
    + READ_ALL + OPEN + READ_ALL + write(5, 0x1234) + read(5),
    # A consistent region: the page before the active one retired with its counter - 1.
    'consistent': region(APP, [page(7, 0, ('full', 9, 40)), page(8, None, ('some', 30, 5, 40))])
    + READ_ALL + CLEAR + READ_ALL + write(254, 0xFFFF) + OPEN + read(254),
    # A clear cut short: no active page, the retired page with the greatest counter is completed.
    'clear_cut': region(KB3, [page(3, 0, ('some', 10, 1, 8)), page(9, 0, ('some', 4, 2, 8)),
                              page(9, 0), page()]) + READ_ALL + burst(200, 255, 4) + OPEN + READ_ALL,
    # A swap cut short after the new page got its counter: two active pages, the first full.
    'swap_cut': region(APP, [page(20, None, ('full', 5, 60)), page(21, None, ('some', 60, 5, 60))])
    + READ_ALL + write(1, 1) + READ_ALL + OPEN + READ_ALL,
    # An erase cut short in a clear: the active page does not follow the retired one.
    'rebuild': region(APP, [page(7, 0, ('some', 50, 3, 20)), page(5, None, ('some', 20, 4, 20))])
    + READ_ALL + write(3, 3) + OPEN + read(3),
    # 1 KB pages holding every ID: the swap leaves the new page full.
    'all_ids': region(KB1, [page(0, None, ('full', 6, 256))]) + burst(255, 255, 7) + READ_ALL + OPEN,
    # Six pages with two active pages that are not neighbours.
    'stray_pair': region(SIX, [page(4, None, ('full', 8, 30)), page(), page(), page(9, None, ('some', 5, 9, 5))])
    + READ_ALL + burst(250, 30, 10) + OPEN + READ_ALL + CLEAR + OPEN,
    # A region ending where the flash ends, with holes and junk above the last entry.
    'holes': region(END, [page(1, None, ('words', 0x01000001, 0x02000002, 0xFFFFFFFF, 0x03000003))],
                    pokes=[(0x1010, 0x00FF1234), (0x0FFC, 0x12345678)])
    + READ_ALL + write(1, 9) + OPEN + READ_ALL + poke_and_open(4, 0) + READ_ALL,
    # Three active pages, and a page with a programmed marker but no counter.
    'refused': region(KB3, [page(1), page(2), page(3), page(marker=0)]) + write(1, 1) + read(1) + CLEAR,
    # Check bytes of every kind: the earlier format's 0, well formed, any.
    'check_bytes': region(APP, [page(0, None, ('some', 100, 11, 12), check=2),
                                page(ERASED, None, ('some', 10, 12, 12), check=3)]) + READ_ALL
    + burst(255, 12, 13) + burst(255, 12, 14) + READ_ALL,
}

CONSOLE = {
    # Each command with words to parse and formats to print.
    'commands': b'\x40n 0x12 -7 +0 abc 0X 077 1b 4294967296\r'
    b'p %5d|%s|%08x|%c|%% 12 hello 0xbeef 65\rr a b c\r',
    # Every conversion, widths, unknown conversions, and a format ending inside one.
    'formats': b'\x40p %u%x%X%p 1 2 3 4\rp %015d%-3s%q%099x%0 -5 ab 7\rp %s%s%s%s%s a b c d e\rp 10%\r',
    # Editing: backspaces, every line end, the LF of a CR LF pair, ESC.
    'editing': b'\x10ab\x08\x08\x08cd\r\nn 12\n\rp x\x1bp %d\x08\x08%c 66\r',
    # A line longer than the buffer, more words than the processor takes, empty lines.
    'limits': b'\x08p %d %d %d %d %d %d %d %d %d\r\x4fn 1 2 3 4 5 6 7 8 9\r\r  \r r  r \r',
    # Bytes of every kind in the line, NUL included.
    'binary': b'\x20n \x00\x01\x7f\x80\xff 0x\xff\rp \x01%\xffs \xfe\r',
}

TABLE = {
    # ID,value lines with comments, blank lines, CR LF, spaces, tabs and hexadecimal.
    'csv': b'# serial and calibration\r\n0,0x1234  # low half\r\n\r\n 1 ,\t0X42\n254,65535\n7,1500',
    # Lines that are refused: an ID twice, out of range, no value, a third field.
    'csv_faults': b'5,1\n5,2\n300,1\n5,\n1,2,3\n0x,1\n',
    # What inspect --json writes, with the version of its form.
    'json': b'{\n  "version": 1,\n  "region": {"start": 16384, "end": 20480, "pageSize": 2048},\n'
    b'  "pages": [\n    {"address": 16384, "state": "active", "counter": 0, "marker": 4294967295, '
    b'"entries": 2, "failed": 0, "full": false, "active": true}\n  ],\n'
    b'  "formats": [{"format": 1, "entries": 0}, {"format": 2, "entries": 2}],\n  "opening": {\n    "result": 0,\n'
    b'    "case": "accept",\n    "description": "accepts the active page 0x4000 (counter 0) as it stands",\n'
    b'    "operations": [],\n    "activePage": 16384,\n    "nextWrite": {"swaps": false, "address": 16400}\n'
    b'  },\n  "values": [{"id": 5, "value": 1234}, {"id": 9, "value": 119}],\n  "failedEntries": []\n}\n',
    # Every kind of JSON value, escapes, numbers with fractions and exponents, nesting.
    'json_grammar': b'{"values": [], "x": [true, false, null, -0.5e+3, 1E2, "a\\u00e9\\n\\"", {"y": [[{}]]}]}',
    # JSON that is refused: a key twice, a leading zero, nesting too deep.
    'json_faults': b'{"values": [{"id": 1, "id": 2}, {"id": 05}], "z": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[',
}


def main():
    for name, cases in (('store', STORE), ('console', CONSOLE), ('table', TABLE)):
        folder = HERE / 'seeds' / name
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
        for case, data in cases.items():
            (folder / case).write_bytes(data)


if __name__ == '__main__':
    main()
