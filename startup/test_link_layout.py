#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of the link layout: the image must end at or below the end of its code region (0x4000 on
the board), initial values included, in both configurations, and below a store's region that lies
inside the code region; the layout follows any memory map and stack size; start-up runs no
constructors, so a dynamic initialiser must not link.

Uses the fixture program of test_stack_depth.py, grown with a constant table and an initialised
array of chosen sizes.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elfimage  # noqa: E402
from boardmap import BOARD  # noqa: E402
from test_stack_depth import Program  # noqa: E402

FLASH_END = BOARD["BOARD_CODE_END"]


def image_end(program):
    elf = elfimage.load(program.elf)
    return max(p.paddr + p.filesz for p in elf.segments if p.type == elfimage.PT_LOAD and p.filesz > 0)


class LinkLayoutTest(unittest.TestCase):
    def program(self, debug, defines=(), must_link=True, **memory_map):
        p = Program(debug, defines, must_link, **memory_map)
        self.addCleanup(p.close)
        return p

    def grown_to(self, debug, end, must_link=True, **memory_map):
        """The fixture with a constant table that makes the image end at end."""
        base = image_end(self.program(debug, ["FIXTURE_CONST_BYTES=4"], **memory_map))
        return self.program(debug, [f"FIXTURE_CONST_BYTES={4 + end - base}"], must_link, **memory_map)

    def test_image_may_end_at_0x4000_and_not_one_word_beyond(self):
        # The free flash is taken up once by constants and once by initial values: either kind
        # of content must count against the region.
        for debug in (True, False):
            base = image_end(self.program(debug, ["FIXTURE_DATA_BYTES=4", "FIXTURE_CONST_BYTES=4"]))
            spare = FLASH_END - base
            for kind in ("CONST", "DATA"):
                other = "DATA" if kind == "CONST" else "CONST"
                with self.subTest(debug=debug, grown=kind):
                    full = self.program(debug, [f"FIXTURE_{kind}_BYTES={4 + spare}", f"FIXTURE_{other}_BYTES=4"])
                    self.assertEqual(image_end(full), FLASH_END)
                    over = self.program(debug, [f"FIXTURE_{kind}_BYTES={8 + spare}", f"FIXTURE_{other}_BYTES=4"],
                                        must_link=False)
                    self.assertNotEqual(over.link.returncode, 0)
                    self.assertIn("region `FLASH' overflowed", over.link.stderr)
                    self.assertIn("fixture: the image does not fit its code region 0x00000000-0x00004000 "
                                  "(the store's region is 0x00004000-0x00005000)", over.link.stderr)

    def test_image_ends_below_a_store_region_inside_its_code_region(self):
        # A store's region at 0x1000 to 0x2000 in a 32 KB code region: the image may end at 0x1000,
        # and one word more fails the link, naming both ranges.
        memory_map = {"code_size": 0x8000, "store": (0x1000, 0x2000)}
        for debug in (True, False):
            with self.subTest(debug=debug):
                full = self.grown_to(debug, 0x1000, **memory_map)
                elf = elfimage.load(full.elf)
                self.assertEqual(image_end(full), 0x1000)
                self.assertEqual(elf.symbol("_vImageEnd").value, 0x1000)
                self.assertEqual(elf.symbol("_vCodeTop").value, 0x8000)
                over = self.grown_to(debug, 0x1004, must_link=False, **memory_map)
                self.assertNotEqual(over.link.returncode, 0)
                self.assertIn("fixture: the image reaches into the store's region 0x00001000-0x00002000 "
                              "(its code region is 0x00000000-0x00008000)", over.link.stderr)
                self.assertNotIn("overflowed", over.link.stderr)

    def test_layout_follows_the_memory_map(self):
        # 128 KB of code and 32 KB of SRAM: the debug stack moves below the new end of SRAM, the
        # stack without DEBUG stays at its start.
        memory_map = {"code_size": 0x20000, "store": (0x30000, 0x31000), "sram_size": 0x8000}
        for debug, stack_top in ((True, BOARD["BOARD_SRAM_START"] + 0x8000 - 16),
                                 (False, BOARD["BOARD_SRAM_START"] + BOARD["BOARD_RELEASE_STACK_SIZE"])):
            with self.subTest(debug=debug):
                p = self.grown_to(debug, 0x6000, **memory_map)
                elf = elfimage.load(p.elf)
                self.assertEqual(image_end(p), 0x6000)
                self.assertEqual(elf.symbol("_vStackTop").value, stack_top)
                self.assertEqual(elf.symbol("_vRamTop").value, BOARD["BOARD_SRAM_START"] + 0x8000)
                self.assertEqual(elf.symbol("_vCodeTop").value, 0x20000)
                self.assertEqual(int.from_bytes(elf.read(0, 4), "little"), stack_top)

    def test_initial_values_follow_the_code_and_variables_land_in_sram(self):
        for debug in (True, False):
            with self.subTest(debug=debug):
                elf = elfimage.load(self.program(debug, ["FIXTURE_DATA_BYTES=64"]).elf)
                data = next(s for s in elf.sections if s.name == ".data")
                self.assertEqual(data.lma, elf.symbol("_etext").value)
                self.assertEqual(data.addr, elf.symbol("_data").value)
                self.assertGreaterEqual(data.addr, BOARD["BOARD_SRAM_START"])
                self.assertEqual(elf.symbol("_edata").value - elf.symbol("_data").value, data.size)

    def test_stack_size_sizes_pulStack_and_bounds_the_debug_stack(self):
        # Without DEBUG, pulStack is the stack size at the start of SRAM, the variables after it;
        # with DEBUG, the variables must leave at least that much SRAM below _vStackTop.
        p = self.program(False, stack_size=0x400)
        elf = elfimage.load(p.elf)
        sram = BOARD["BOARD_SRAM_START"]
        self.assertEqual(elf.symbol("pulStack").value, sram)
        self.assertEqual(elf.symbol("_vStackTop").value, sram + 0x400)
        self.assertEqual(elf.symbol("_bss").value, sram + 0x400)
        self.assertEqual(int.from_bytes(elf.read(0, 4), "little"), sram + 0x400)
        code, out = p.check()
        self.assertEqual(code, 0, out)
        self.assertIn("stack is 1024 bytes (pulStack, 1024 bytes at 0x20000000)", out)
        room = self.program(True, stack_size=0x8000, sram_size=0x8000, must_link=False)
        self.assertNotEqual(room.link.returncode, 0)
        self.assertIn("the variables leave less SRAM for the stack than its size", room.link.stderr)
        self.program(True, stack_size=0x4000, sram_size=0x8000)

    def test_dynamic_initialiser_does_not_link(self):
        for debug in (True, False):
            with self.subTest(debug=debug):
                p = self.program(debug, ["FIXTURE_CTOR"], must_link=False)
                self.assertNotEqual(p.link.returncode, 0)
                self.assertIn("start-up does not run constructors", p.link.stderr)


if __name__ == "__main__":
    unittest.main()
